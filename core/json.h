#pragma once
// `json` is the program's JSON type: every free-form value (frames, channel
// messages, action results, files, whatever comes from outside) keeps its
// keys sorted, nlohmann's default map.
//
// `ojson` has one use: the typed result records of commands (ConnectResult,
// the install and status records, AgentStatus), which go to the page with
// their fields in declared order. A record is built as an `ojson` and stays
// one; nothing converts between the two types (CommandResult holds either,
// compact_json_object in core/json_text.h writes either).
#include <nlohmann/json.hpp>

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
