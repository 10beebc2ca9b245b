#pragma once
// The upload request shared by every upload: POST to BASE + "/upload" with a
// multipart body holding one part named "file" (the file's name, its MIME
// type and its bytes), plus "Authorization: Bearer TOKEN" when a token is
// given.
#include "core/json.h"
#include "core/result.h"
#include "net/http_exchange.h"

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>

// The last component of a path as the part's file name (invalid UTF-8
// replaced); "unknown" when the path has none ("/", "..", "").
std::string upload_file_name(const std::string &path);

// Escapes a file name for a quoted multipart header value: '"', CR and LF
// become %22, %0D and %0A, so a name cannot end the value or the header.
std::string escape_multipart_name(const std::string &name);

// Builds the body for one "file" part with the given boundary: the part's
// head, the content, then the closing tail.
QByteArray multipart_body(const QByteArray &boundary, const std::string &file_name,
                          const std::string &mime_type, const QByteArray &content);
QByteArray multipart_head(const QByteArray &boundary, const std::string &file_name, const std::string &mime_type);
QByteArray multipart_tail(const QByteArray &boundary);

// The same request with the content read from an open regular file of
// `size` bytes while it is sent (the exchange takes the file and closes
// it); no limit on the whole exchange, but one that moves no byte either
// way for `stall` ends (NetLimits::upload_stall).
QCoro::Task<HttpAnswer> post_upload_file(std::string base_url, std::optional<std::string> token,
                                         std::string file_name, std::string mime_type, int fd, qint64 size,
                                         std::chrono::milliseconds stall);

QCoro::Task<HttpAnswer> post_upload(std::string base_url, std::optional<std::string> token,
                                    std::string file_name, std::string mime_type, QByteArray content,
                                    std::optional<std::chrono::milliseconds> deadline);

// The server's JSON answer to an upload, or the upload's failure text:
// "Upload request failed: …" (no answer), "Upload failed (STATUS): BODY"
// (a refusal), "Failed to parse upload response: …" (a body cut short or
// not JSON).
Result<json> upload_reply(const HttpAnswer &answer);
