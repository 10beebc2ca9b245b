// send_file: uploads one local file to the connected server as a chat
// attachment and answers the attachment record.
#include "core/json_read.h"
#include "core/log.h"
#include "core/nul_check.h"
#include "core/runtime_thread.h"
#include "net/http_reason.h"
#include "net/mime_types.h"
#include "net/multipart_upload.h"
#include "net/net_time_limits.h"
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

std::string too_large_text(uint64_t size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", double(size) / 1048576.0);
    return std::string("File too large (") + buf + "MB). Maximum is 5MB.";
}

struct LocalFile {
    enum class Fail { None, NotFound, NotAFile, Metadata, TooLarge, Read } fail = Fail::None;
    std::string error;
    uint64_t size = 0;
    QByteArray bytes;
};

LocalFile load_local_file(const std::string &path) {
    LocalFile f;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        f.fail = LocalFile::Fail::NotFound;
        return f;
    }
    if (!S_ISREG(st.st_mode)) {
        f.fail = LocalFile::Fail::NotAFile;
        return f;
    }
    if (::stat(path.c_str(), &st) != 0) {
        f.fail = LocalFile::Fail::Metadata;
        f.error = std::strerror(errno);
        return f;
    }
    f.size = uint64_t(st.st_size);
    if (f.size > SEND_FILE_MAX_BYTES) {
        f.fail = LocalFile::Fail::TooLarge;
        return f;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        f.fail = LocalFile::Fail::Read;
        f.error = std::strerror(errno);
        return f;
    }
    // At most one byte past the limit: a file that grew since the size
    // check is refused instead of read whole.
    f.bytes.resize(qsizetype(SEND_FILE_MAX_BYTES + 1));
    qsizetype have = 0;
    while (have < f.bytes.size()) {
        const ssize_t n = ::read(fd, f.bytes.data() + have, size_t(f.bytes.size() - have));
        if (n > 0) {
            have += n;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        f.fail = LocalFile::Fail::Read;
        f.error = std::strerror(errno);
        ::close(fd);
        return f;
    }
    ::close(fd);
    if (uint64_t(have) > SEND_FILE_MAX_BYTES) {
        struct stat now {};
        f.size = ::stat(path.c_str(), &now) == 0 && uint64_t(now.st_size) > SEND_FILE_MAX_BYTES
                     ? uint64_t(now.st_size)
                     : SEND_FILE_MAX_BYTES + 1;
        f.fail = LocalFile::Fail::TooLarge;
        f.bytes.clear();
        return f;
    }
    f.bytes.resize(have);
    f.size = uint64_t(have);
    return f;
}

}  // namespace

QCoro::Task<Result<json>> send_file(json args, ActionContext context) {
    const auto path = action_text(args, "path");
    if (!path) co_return Failure{missing_argument("path")};
    if (auto bad = nul_refusal("path", *path)) co_return Failure{"Failed to read file: " + *bad};
    log_line("[SkillExecutor] send_file: " + *path);

    // The server information is looked at only once the file is known to be
    // acceptable; the bytes are read after that.
    const std::string file_path = *path;
    auto look = [p = file_path]() {
        LocalFile f;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            f.fail = LocalFile::Fail::NotFound;
        } else if (!S_ISREG(st.st_mode)) {
            f.fail = LocalFile::Fail::NotAFile;
        } else if (::stat(p.c_str(), &st) != 0) {
            f.fail = LocalFile::Fail::Metadata;
            f.error = std::strerror(errno);
        } else if (uint64_t(st.st_size) > SEND_FILE_MAX_BYTES) {
            f.fail = LocalFile::Fail::TooLarge;
            f.size = uint64_t(st.st_size);
        }
        return f;
    };
    LocalFile meta = co_await run_blocking(std::move(look));
    switch (meta.fail) {
    case LocalFile::Fail::NotFound: co_return Failure{"File not found: " + *path};
    case LocalFile::Fail::NotAFile: co_return Failure{"Not a file: " + *path};
    case LocalFile::Fail::Metadata: co_return Failure{"Failed to read file metadata: " + meta.error};
    case LocalFile::Fail::TooLarge: co_return Failure{too_large_text(meta.size)};
    default: break;
    }

    const std::optional<ServerInfo> info = context.server_info->get();
    if (!info) co_return Failure{"Server connection info not available. Please reconnect."};

    auto load = [file_path]() { return load_local_file(file_path); };
    LocalFile file = co_await run_blocking(std::move(load));
    switch (file.fail) {
    case LocalFile::Fail::None: break;
    case LocalFile::Fail::NotFound: co_return Failure{"File not found: " + *path};
    case LocalFile::Fail::NotAFile: co_return Failure{"Not a file: " + *path};
    case LocalFile::Fail::Metadata: co_return Failure{"Failed to read file metadata: " + file.error};
    case LocalFile::Fail::TooLarge: co_return Failure{too_large_text(file.size)};
    case LocalFile::Fail::Read: co_return Failure{"Failed to read file: " + file.error};
    }

    const std::string file_name = upload_file_name(*path);
    const std::string mime = mime_type_for_file_name(file_name);
    const uint64_t local_size = file.size;
    const std::optional<std::chrono::milliseconds> deadline = NetTimeLimits::get(net_time_limits().send_file_ms);
    HttpAnswer answer = co_await post_upload(info->base, info->token, file_name, mime, std::move(file.bytes), deadline);
    if (!answer.delivered) co_return Failure{"Upload request failed: " + answer.error};
    if (!answer.status_ok()) {
        const std::string body =
            answer.body_failed ? std::string() : decode_body_text(answer.body, answer.header("content-type"));
        co_return Failure{"Upload failed (" + http_status_text(answer.status) + "): " + body};
    }
    if (answer.body_failed) co_return Failure{"Failed to parse upload response: " + answer.error};
    json reply;
    try {
        reply = read_json_or_throw(answer.body);
    } catch (const json::exception &e) {
        co_return Failure{std::string("Failed to parse upload response: ") + e.what()};
    }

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
