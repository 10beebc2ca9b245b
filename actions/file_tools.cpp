// read_file, write_file and list_directory: the server's file actions. Paths
// are used exactly as the server sends them. The blocking file-system work
// runs on the actions' own thread pool and is awaited.
#include "core/huge_pages.h"
#include "core/limits.h"
#include "core/os_error.h"
#include "core/runtime_thread.h"
#include "core/utf8.h"
#include "actions/action_args.h"
#include "actions/actions.h"


#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace skill_executor {

namespace {

// Room held for a read_file answer beyond twice the file: its path, keys and
// the link's envelope.
constexpr size_t kReadAnswerRoom = size_t(64) << 10;

Failure read_failure(const std::string &why) { return Failure{"Failed to read file: " + why}; }

// A file opened for read_file, its descriptor closed when it goes.
struct OpenedFile {
    int fd = -1;
    uint64_t size = 0;  // as the file system told it when opened
    OpenedFile() = default;
    OpenedFile(int fd, uint64_t size) : fd(fd), size(size) {}
    OpenedFile(OpenedFile &&o) noexcept : fd(std::exchange(o.fd, -1)), size(o.size) {}
    OpenedFile &operator=(OpenedFile &&o) noexcept {
        std::swap(fd, o.fd);
        size = o.size;
        return *this;
    }
    ~OpenedFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a regular file of at most READ_FILE_MAX_BYTES for reading, or
// "Failed to read file: ..." (the system's text, not a regular file, too
// large).
Result<OpenedFile> open_text_file(const std::string &path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return read_failure(errno_text(errno));
    OpenedFile file(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_failure(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return read_failure(errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return read_failure("Not a regular file");
    if (uint64_t(st.st_size) > READ_FILE_MAX_BYTES)
        return read_failure("File is too large (" + std::to_string(st.st_size) + " bytes; the limit is " +
                            std::to_string(READ_FILE_MAX_BYTES) + " bytes)");
    file.size = uint64_t(st.st_size);
    return file;
}

// The opened file's text, or "Failed to read file: ..." (the system's text,
// too large, not UTF-8, not enough memory).
Result<std::string> read_opened_file(const OpenedFile &file) try {
    // Read in pieces through a small buffer, each piece checked while it
    // is in the cache; at most one byte past the limit, so a file that
    // grows meanwhile is still refused.
    constexpr size_t kPiece = 256 << 10;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    std::string content;
    content.reserve(size_t(file.size) + 1);
    prefer_huge_pages(content.data(), size_t(file.size) + 1);
    size_t checked = 0;  // bytes of content found to be UTF-8
    bool valid = true;
    while (content.size() <= READ_FILE_MAX_BYTES) {
        const ssize_t n = ::read(file.fd, piece.get(), std::min(kPiece, READ_FILE_MAX_BYTES + 1 - content.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_failure(errno_text(errno));
        }
        if (n == 0) break;
        content.append(piece.get(), size_t(n));
        // Up to the start of the last character, which may go on in the
        // next piece.
        const size_t end = std::max(checked, utf8_cut(content, content.size()));
        valid = valid && is_valid_utf8(std::string_view(content).substr(checked, end - checked));
        checked = end;
    }
    if (content.size() > READ_FILE_MAX_BYTES)
        return read_failure("File is too large (more than " + std::to_string(READ_FILE_MAX_BYTES) + " bytes)");
    if (!valid || !is_valid_utf8(std::string_view(content).substr(checked)))
        return read_failure("stream did not contain valid UTF-8");
    return content;
} catch (const std::bad_alloc &) {
    return read_failure("not enough memory to hold its " + std::to_string(file.size) + " bytes");
}

// Holds SIGPIPE back from the calling thread while it lives, and takes away
// one that a write of this thread raised meanwhile (a write into a pipe
// without a reader then just fails with EPIPE).
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        // One already pending (raised elsewhere) is not this thread's to take.
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
    }
    ~PipeSignalHeld() {
        if (!held_) return;
        if (!was_pending_) {
            const struct timespec now {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {}
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld &) = delete;
    PipeSignalHeld &operator=(const PipeSignalHeld &) = delete;

private:
    sigset_t pipe_{};
    sigset_t before_{};
    bool was_pending_ = false;
    bool held_ = false;
};

// Writes `content` to the file at `path`; fails with "Failed to write
// file: ..." (the system's text, or a reader that took nothing for `stall`).
Result<void> write_text_file(const std::string &path, const std::string &content, std::chrono::milliseconds stall) {
    const auto failed = [](const std::string &why) { return Failure{"Failed to write file: " + why}; };
    // O_NONBLOCK for the open: a FIFO without a reader fails at once
    // instead of hanging the action.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return failed(errno_text(errno));
    // A regular file is written blocking; a pipe, socket or device stays
    // non-blocking, so a reader that stops taking bytes ends the write after
    // the stall limit instead of holding the action for ever.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const long long stall_ms = stall.count();
    // A pipe whose reader has gone answers EPIPE, and raises SIGPIPE, which
    // would end the whole program: this thread holds it back meanwhile.
    const PipeSignalHeld sigpipe_held;
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!regular && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                struct pollfd p {fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, int(std::min<long long>(stall_ms, INT32_MAX)));
                if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
                ::close(fd);
                return failed("the reader took nothing for " + duration_text(stall));
            }
            const int err = errno;
            ::close(fd);
            return failed(errno_text(err));
        }
        written += size_t(n);
    }
    if (::close(fd) != 0) return failed(errno_text(errno));
    return done();
}

// The folder's entries ({isDir, name, size}, links not followed), or "Not a
// directory: PATH" / "Failed to read directory: ...".
Result<json> list_dir(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failure{"Not a directory: " + path};
    DIR *dir = ::opendir(path.c_str());
    if (!dir) return Failure{"Failed to read directory: " + errno_text(errno)};
    json entries = json::array();
    const int dfd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        struct dirent *e = ::readdir(dir);
        if (!e) {
            // The end, or a folder that could not be read on: a listing
            // cut short is not answered as the whole.
            const int err = errno;
            ::closedir(dir);
            if (err != 0) return Failure{"Failed to read directory: " + errno_text(err)};
            return entries;
        }
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat es {};
        bool is_dir = false;
        uint64_t size = 0;
        if (::fstatat(dfd, name, &es, AT_SYMLINK_NOFOLLOW) == 0) {
            is_dir = S_ISDIR(es.st_mode);
            size = uint64_t(es.st_size);
        } else if (errno == ENOENT) {
            continue;  // gone since it was read
        } else {
            // Named but not looked into (a folder that may be read but not
            // searched): what the folder itself says, size unknown.
            is_dir = e->d_type == DT_DIR;
        }
        json entry = json::object();
        entry["isDir"] = is_dir;
        entry["name"] = lossy_utf8(name);
        entry["size"] = size;
        entries.push_back(std::move(entry));
    }
}

}  // namespace

QCoro::Task<Result<json>> read_file(json args, ActionContext context) {
    const Result<std::string> path = action_path(args, "read_file", "Failed to read file: ");
    if (!path) co_return Failure{path.error()};
    const std::string file_path = *path;
    auto open_job = [file_path]() { return open_text_file(file_path); };
    auto opening = run_action_blocking(std::move(open_job));
    auto opened = std::make_shared<Result<OpenedFile>>(co_await std::move(opening));
    if (!*opened) co_return Failure{opened->error()};
    // The content and the answer it becomes (as long again, and more for
    // escapes) count against the actions' budget before a byte is read;
    // the link keeps the share until the answer is written.
    const std::shared_ptr<BudgetShare> held = action_share(context);
    co_await held->hold(2 * size_t((*opened)->size) + kReadAnswerRoom);
    auto read_job = [opened]() { return read_opened_file(**opened); };
    auto reading = run_action_blocking(std::move(read_job));
    Result<std::string> content = co_await std::move(reading);
    opened.reset();
    if (!content) co_return Failure{std::move(content).error()};
    json result = json::object();
    result["path"] = *path;
    result["size"] = uint64_t(content->size());
    result["content"] = std::move(*content);
    co_return std::move(result);
}

QCoro::Task<Result<json>> write_file(json args, ActionContext context) {
    const Result<std::string> path = action_path(args, "write_file", "Failed to write file: ", "content");
    if (!path) co_return Failure{path.error()};
    // The content is taken out of the arguments, not copied: it may be large.
    auto content = std::make_shared<const std::string>(std::move(args["content"].get_ref<std::string &>()));
    args = nullptr;
    const std::string file_path = *path;
    const std::chrono::milliseconds stall = context.files.write_stall;
    auto job = [file_path, content, stall]() { return write_text_file(file_path, *content, stall); };
    auto writing = run_action_blocking(std::move(job));
    const Result<void> written = co_await std::move(writing);
    // The content, counted since the link parsed it, goes now.
    const uint64_t size = content->size();
    content.reset();
    if (context.held) context.held->release();
    if (!written) co_return Failure{written.error()};
    json result = json::object();
    result["bytesWritten"] = size;
    result["path"] = *path;
    co_return std::move(result);
}

QCoro::Task<Result<json>> list_directory(json args) {
    const Result<std::string> path = action_path(args, "list_directory", "Failed to read directory: ");
    if (!path) co_return Failure{path.error()};
    const std::string dir_path = *path;
    auto job = [dir_path]() { return list_dir(dir_path); };
    auto listing = run_action_blocking(std::move(job));
    Result<json> entries = co_await std::move(listing);
    if (!entries) co_return Failure{std::move(entries).error()};
    json result = json::object();
    result["count"] = entries->size();
    result["entries"] = std::move(*entries);
    result["path"] = *path;
    co_return std::move(result);
}

}  // namespace skill_executor
