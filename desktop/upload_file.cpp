#include "desktop/upload_file.h"
#include "core/os_error.h"

#include "core/debug_text.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/nul_check.h"
#include "core/runtime_thread.h"
#include "net/http_reason.h"
#include "net/mime_types.h"
#include "net/multipart_upload.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open regular file and its size, or "File not found: PATH" /
// "Failed to read file: ...".
struct OpenFile {
    int fd = -1;
    qint64 size = 0;
};
Result<OpenFile> open_for_upload(const std::string &path) {
    const auto unreadable = [](const std::string &why) { return Failure{"Failed to read file: " + why}; };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Failure{"File not found: " + path};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return unreadable(errno_text(errno));
    struct stat now {};
    if (::fstat(fd, &now) == 0 && S_ISDIR(now.st_mode)) {
        ::close(fd);
        return unreadable(errno_text(EISDIR));
    }
    // Devices and pipes never end (or never start): only regular files.
    if (!S_ISREG(now.st_mode)) {
        ::close(fd);
        return unreadable("Not a regular file");
    }
    // A first read tells an unreadable file before anything is sent.
    char probe;
    ssize_t n;
    while ((n = ::pread(fd, &probe, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        const int err = errno;
        ::close(fd);
        return unreadable(errno_text(err));
    }
    return OpenFile{fd, qint64(now.st_size)};
}

}  // namespace

std::string json_debug_text(const json &v) {
    switch (v.type()) {
    case json::value_t::null: return "Null";
    case json::value_t::boolean: return std::string("Bool(") + (v.get<bool>() ? "true" : "false") + ")";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "Number(" + v.dump() + ")";
    case json::value_t::string: return "String(" + debug_quote(v.get<std::string>()) + ")";
    case json::value_t::array: {
        std::string s = "Array [";
        bool first = true;
        for (const auto &e : v) {
            if (!first) s += ", ";
            first = false;
            s += json_debug_text(e);
        }
        return s + "]";
    }
    case json::value_t::object: {
        std::string s = "Object {";
        bool first = true;
        for (const auto &[k, e] : v.items()) {
            if (!first) s += ", ";
            first = false;
            s += debug_quote(k) + ": " + json_debug_text(e);
        }
        return s + "}";
    }
    default: return v.dump();
    }
}

QCoro::Task<Result<json>> upload_one_file(std::string path, std::string server_url,
                                          std::optional<std::string> token, std::chrono::milliseconds stall) {
    if (auto bad = nul_refusal("path", path)) co_return Failure{"Failed to read file: " + *bad};
    auto job = [path]() { return open_for_upload(path); };
    Result<OpenFile> file = co_await run_blocking(std::move(job));
    if (!file) co_return Failure{std::move(file).error()};
    const std::string file_name = upload_file_name(path);
    const std::string mime = mime_type_for_file_name(file_name);
    // The file is read while it is sent: memory stays flat whatever its size.
    HttpAnswer answer = co_await post_upload_file(server_url, token, file_name, mime, file->fd, file->size, stall);
    Result<json> replied = upload_reply(answer);
    if (!replied) co_return Failure{std::move(replied).error()};
    json server_answer = std::move(replied).value();
    json logged = server_answer;
    if (auto url = logged.find("url"); logged.is_object() && url != logged.end() && url->is_string())
        *url = loggable_address(url->get<std::string>());
    log_line(std::string(CMD_TAG) + "upload_local_file: " + file_name + " -> " + json_debug_text(logged));
    co_return server_answer;
}
