#pragma once
#include "core/json.h"

#include <string>

// What a command body answers: a JSON result (records keep their declared
// field order, hence ojson) or a plain error text.
struct CommandResult {
    bool ok = true;
    ojson value;
    std::string error;

    static CommandResult success(ojson v = nullptr) { return {true, std::move(v), {}}; }
    static CommandResult success_json(const json &v) { return {true, to_ojson(v), {}}; }
    static CommandResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};
