#pragma once
// The upload of one local file for the page's upload commands: the file is
// read while it is sent (no size ceiling, no time limit), sent as the "file" part to
// SERVER_URL + "/upload", and the server's JSON answer comes back unchanged.
#include "core/json.h"
#include "core/result.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>

// The server's answer, or the failure text. An upload that moves no byte
// for `stall` ends (NetLimits::upload_stall).
QCoro::Task<Result<json>> upload_one_file(std::string path, std::string server_url,
                                          std::optional<std::string> token, std::chrono::milliseconds stall);

// A JSON value in debug notation: String("a"), Number(1), Bool(true), Null,
// Array [..], Object {"k": ..}.
std::string json_debug_text(const json &v);
