#pragma once
#include "core/json.h"

#include <concepts>
#include <string>
#include <type_traits>
#include <variant>

// What a command body answers: a value for the page or a plain error text.
// The value stays in the type it was built in: free-form JSON (`json`), or a
// typed record (`ojson`, fields in declared order; core/json.h).
struct CommandResult {
    bool ok = true;
    std::variant<json, ojson> value;
    std::string error;

    static CommandResult success(json v = nullptr) { return {true, std::move(v), {}}; }
    static CommandResult success_record(ojson record) { return {true, std::move(record), {}}; }
    // A record goes through success_record: as a `json` it would be copied
    // and its fields sorted.
    template <class T>
        requires std::same_as<std::remove_cvref_t<T>, ojson>
    static CommandResult success(T &&) = delete;
    static CommandResult failure(std::string text) { return {false, json(nullptr), std::move(text)}; }

    // The value, of the kind the body answered (std::bad_variant_access for
    // the other).
    const json &json_value() const { return std::get<json>(value); }
    const ojson &record() const { return std::get<ojson>(value); }
};
