#pragma once
#include "core/json.h"
#include "core/result.h"

#include <concepts>
#include <string>
#include <type_traits>
#include <variant>

// The value a command answers the page: free-form JSON (`json`), or a typed
// record (`ojson`, fields in declared order; core/json.h). It stays in the
// type it was built in.
using CommandValue = std::variant<json, ojson>;

// What a command body answers: a `Result` of its value, so a reply is either
// the value or an error text, never both. The helpers below only name which
// kind of value is meant.
class [[nodiscard]] CommandResult : public Result<CommandValue> {
public:
    using Result<CommandValue>::Result;
    CommandResult(Result<CommandValue> result) : Result<CommandValue>(std::move(result)) {}
    // Done, with nothing to say (a null value), like success().
    CommandResult() : CommandResult(success()) {}

    static CommandResult success(json v = nullptr) {
        return CommandResult(CommandValue(std::in_place_type<json>, std::move(v)));
    }
    static CommandResult success_record(ojson record) {
        return CommandResult(CommandValue(std::in_place_type<ojson>, std::move(record)));
    }
    // A record goes through success_record: as a `json` it would be copied
    // and its fields sorted.
    template <class T>
        requires std::same_as<std::remove_cvref_t<T>, ojson>
    static CommandResult success(T &&) = delete;
    static CommandResult failure(std::string text) { return CommandResult(Failure{std::move(text)}); }
    // A domain step's outcome as the page's reply.
    static CommandResult from_record(Result<ojson> r) { return std::move(r).and_then(success_record); }
    static CommandResult from_json(Result<json> r) {
        return std::move(r).and_then([](json v) { return success(std::move(v)); });
    }
    // A step that answers only "done" replies null.
    static CommandResult from_done(Result<void> r) { return r.and_then([] { return success(nullptr); }); }
};
