#pragma once
// Compact JSON text of a value, the same bytes as
// value.dump(-1, ' ', false, json::error_handler_t::replace), written in one
// pass into a buffer sized up front: long texts (a file's content in an
// action result) cost a copy, not a character-by-character re-encoding.
#include "core/json.h"

#include <string>

std::string compact_json(const json &value);

// Appends the compact text of `value` to `out`.
void append_compact_json(std::string &out, const json &value);
