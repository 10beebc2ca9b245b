#pragma once
// Free-form JSON values keep their keys sorted (nlohmann's default map);
// typed result records that must keep their declared field order use ojson.
#include <nlohmann/json.hpp>

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Converts a sorted value into an ordered one (keys stay in sorted order).
inline ojson to_ojson(const json &v) {
    return ojson::parse(v.dump(-1, ' ', false, json::error_handler_t::replace));
}
