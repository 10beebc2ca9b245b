// send_file: uploads one local file to the connected server as a chat
// attachment and answers the attachment record.
#include "core/json_read.h"
#include "core/os_error.h"
#include "core/log.h"
#include "core/runtime_thread.h"
#include "net/http_reason.h"
#include "net/mime_types.h"
#include "net/multipart_upload.h"
#include "actions/action_args.h"
#include "actions/actions.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skill_executor {

namespace {

// Room held for an upload beyond twice the file: the multipart frame around
// it and the server's answer.
constexpr size_t kUploadRoom = size_t(64) << 10;

std::string too_large_text(uint64_t size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", double(size) / 1048576.0);
    return std::string("File too large (") + buf + "MB). Maximum is 5MB.";
}

// A file that may be sent, judged by its metadata: a regular file within
// the size limit. Answers its size.
Result<uint64_t> sendable(const std::string &path, const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return Failure{"Not a file: " + path};
    if (uint64_t(st.st_size) > SEND_FILE_MAX_BYTES) return Failure{too_large_text(uint64_t(st.st_size))};
    return uint64_t(st.st_size);
}

// The file at `path` looked at without opening it.
Result<uint64_t> check_local_file(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Failure{"File not found: " + path};
    return sendable(path, st);
}

// The file's bytes. The checks are made again on the file opened (it may
// have been replaced since it was looked at), and the read stops one byte
// past the limit, so a file that grows meanwhile is refused, not read whole.
Result<QByteArray> load_local_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return Failure{"File not found: " + path};
        return Failure{"Failed to read file: " + errno_text(errno)};
    }
    const auto closing = [fd](Failure failure) {
        ::close(fd);
        return failure;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return closing(Failure{"Failed to read file metadata: " + errno_text(errno)});
    if (Result<uint64_t> size = sendable(path, st); !size) return closing(Failure{std::move(size).error()});
    QByteArray bytes;
    bytes.resize(qsizetype(SEND_FILE_MAX_BYTES + 1));
    qsizetype have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n > 0) {
            have += n;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        return closing(Failure{"Failed to read file: " + errno_text(errno)});
    }
    if (uint64_t(have) > SEND_FILE_MAX_BYTES) {
        struct stat now {};
        const uint64_t size = ::fstat(fd, &now) == 0 && uint64_t(now.st_size) > SEND_FILE_MAX_BYTES
                                  ? uint64_t(now.st_size)
                                  : SEND_FILE_MAX_BYTES + 1;
        return closing(Failure{too_large_text(size)});
    }
    ::close(fd);
    bytes.resize(have);
    return bytes;
}

}  // namespace

QCoro::Task<Result<json>> send_file(json args, ActionContext context) {
    const Result<std::string> path = action_path(args, "send_file", "Failed to read file: ");
    if (!path) co_return Failure{path.error()};

    // The server information is looked at only once the file is known to be
    // acceptable; the bytes are read after that.
    const std::string file_path = *path;
    auto look = [file_path]() { return check_local_file(file_path); };
    const Result<uint64_t> checked = co_await run_action_blocking(std::move(look));
    if (!checked) co_return Failure{checked.error()};

    const std::optional<ServerInfo> info = context.server_info->get();
    if (!info) co_return Failure{"Server connection info not available. Please reconnect."};

    // The bytes and the request body made of them count against the
    // actions' budget until the upload is answered.
    const std::shared_ptr<BudgetShare> held = action_share(context);
    co_await held->hold(held->bytes() + 2 * size_t(*checked) + kUploadRoom);
    auto load = [file_path]() { return load_local_file(file_path); };
    Result<QByteArray> bytes = co_await run_action_blocking(std::move(load));
    if (!bytes) co_return Failure{std::move(bytes).error()};

    const std::string file_name = upload_file_name(*path);
    const std::string mime = mime_type_for_file_name(file_name);
    const uint64_t local_size = uint64_t(bytes->size());
    const std::optional<std::chrono::milliseconds> deadline = context.net.send_file;
    HttpAnswer answer = co_await post_upload(info->base, info->token, file_name, mime, std::move(*bytes), deadline);
    Result<json> replied = upload_reply(answer);
    if (!replied) co_return Failure{std::move(replied).error()};
    const json &reply = *replied;

    auto text_field = [&reply](const char *key, std::string fallback) {
        if (reply.is_object() && reply.contains(key) && reply[key].is_string()) return reply[key].get<std::string>();
        return fallback;
    };
    json attachment = json::object();
    attachment["id"] = text_field("id", "");
    attachment["url"] = text_field("url", "");
    attachment["name"] = text_field("name", file_name);
    uint64_t size = local_size;
    if (reply.is_object() && reply.contains("size")) {
        const json &s = reply["size"];
        if (s.is_number_unsigned()) size = s.get<uint64_t>();
        else if (s.is_number_integer() && s.get<int64_t>() >= 0) size = uint64_t(s.get<int64_t>());
    }
    attachment["size"] = size;
    attachment["mimeType"] = text_field("mimeType", mime);
    const std::string final_mime = attachment["mimeType"].get<std::string>();
    attachment["type"] = final_mime.rfind("image/", 0) == 0 ? "image" : "file";

    log_line("[SkillExecutor] send_file uploaded: " + file_name + " -> " + loggable_address(attachment["url"].get<std::string>()));

    json result = json::object();
    result["uploaded"] = true;
    result["filename"] = attachment["name"];
    result["size"] = attachment["size"];
    result["url"] = attachment["url"];
    result["_attachments"] = json::array({attachment});
    co_return std::move(result);
}

}  // namespace skill_executor
