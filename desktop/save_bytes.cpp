#include "desktop/save_bytes.h"
#include "core/private_files.h"
#include "core/utf8.h"

#include "core/os_error.h"

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <climits>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

Failure system_failure() { return Failure{errno_text(errno)}; }

std::string link_refusal(const std::string &path) {
    return path + " is a symbolic link; nothing is written through it";
}

std::atomic<std::int64_t> g_reserve_override{-1};

// Free space is looked at again after this many bytes.
constexpr std::uint64_t kCheckEveryBytes = std::uint64_t(8) << 20;

std::uint64_t free_space_reserve(const struct statvfs &fs) {
    const std::int64_t set = g_reserve_override.load();
    if (set >= 0) return std::uint64_t(set);
    const std::uint64_t twentieth = std::uint64_t(fs.f_blocks) * fs.f_frsize / 20;
    return std::min<std::uint64_t>(std::uint64_t(1) << 30, twentieth);
}

// Whether `name` is one of this app's partial files, ".PID-NUMBER.part";
// the writer's process id when it is.
std::optional<pid_t> partial_file_writer(const char *name) {
    if (name[0] != '.') return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const unsigned long long pid = std::strtoull(name + 1, &end, 10);
    if (end == name + 1 || errno != 0 || *end != '-' || pid == 0 || pid > INT_MAX || name[1] < '0' || name[1] > '9')
        return std::nullopt;
    const char *number = end + 1;
    if (*number < '0' || *number > '9') return std::nullopt;
    (void)std::strtoull(number, &end, 10);
    if (errno != 0 || std::strcmp(end, ".part") != 0) return std::nullopt;
    return pid_t(pid);
}

// How many numbered names are tried before giving up.
constexpr int kMaxNumberedNames = 10000;

}  // namespace

std::string partial_file_name(pid_t writer, std::uint64_t number) {
    return "." + std::to_string(writer) + "-" + std::to_string(number) + ".part";
}

int remove_dead_partial_files(int dir_fd) {
    const int own = ::dup(dir_fd);
    if (own < 0) return 0;
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return 0;
    }
    int removed = 0;
    while (struct dirent *e = ::readdir(dir)) {
        const std::optional<pid_t> writer = partial_file_writer(e->d_name);
        if (!writer) continue;
        // Only a writer known to be gone: a live process of that id (this
        // one, or another whose id came round again) keeps its file.
        if (*writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dir_fd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

int remove_dead_partial_files(const std::string &folder) {
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir_fd < 0) return 0;
    const int removed = remove_dead_partial_files(dir_fd);
    ::close(dir_fd);
    return removed;
}

std::string numbered_file_name(const std::string &name, int number) {
    if (number <= 0) return name;
    const std::string mark = " (" + std::to_string(number) + ")";
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0 && name.size() - dot + mark.size() < NAME_MAX;
    std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    const std::size_t room = NAME_MAX - mark.size() - ext.size();
    if (stem.size() > room) stem.resize(utf8_cut(stem, room));
    return stem + mark + ext;
}

StreamedFile::StreamedFile(int dir_fd, int fd, std::string name, std::string temp_name, Links links)
    : dir_fd_(dir_fd), fd_(fd), name_(std::move(name)), temp_name_(std::move(temp_name)), links_(links) {}

Result<std::unique_ptr<StreamedFile>> StreamedFile::create(const std::string &folder, const std::string &name,
                                                           Links links) {
    const bool refuse = links == Links::Refuse;
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0));
    if (dir_fd < 0) {
        if (errno == ELOOP || (refuse && errno == ENOTDIR)) {
            struct stat st {};
            if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Failure{link_refusal(folder)};
        }
        return system_failure();
    }
    // A name the folder's file system cannot hold is refused now, before
    // anything is fetched for it.
    const long name_max = ::fpathconf(dir_fd, _PC_NAME_MAX);
    if (name.size() > std::size_t(name_max > 0 ? name_max : NAME_MAX)) {
        ::close(dir_fd);
        return Failure{errno_text(ENAMETOOLONG)};
    }
    // What earlier runs that ended mid-way left here goes first.
    remove_dead_partial_files(dir_fd);
    // An existing file of that name: a link is refused (or followed), a
    // regular file is replaced keeping its permissions.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            ::close(dir_fd);
            if (refuse) return Failure{link_refusal(folder + "/" + name)};
            // The place the link names is the file the user chose.
            char *real = ::realpath((folder + "/" + name).c_str(), nullptr);
            if (!real) return system_failure();
            const std::string target(real);
            std::free(real);
            return create_at(target);
        }
        if (S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
            keep_mode = true;
        }
    }
    const std::string temp = partial_file_name(::getpid(), QRandomGenerator::global()->generate64());
    const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const Failure f = system_failure();
        ::close(dir_fd);
        return f;
    }
    // The mode a new file gets here (the umask applied), for a file that is
    // put beside the old one instead of replacing it.
    struct stat fresh {};
    const mode_t fresh_mode = ::fstat(fd, &fresh) == 0 ? (fresh.st_mode & 07777) : 0600;
    if (keep_mode) (void)::fchmod(fd, mode);
    auto file = std::unique_ptr<StreamedFile>(new StreamedFile(dir_fd, fd, name, temp, links));
    file->fresh_mode_ = fresh_mode;
    return file;
}

Result<std::unique_ptr<StreamedFile>> StreamedFile::create_at(const std::string &path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Failure{errno_text(EISDIR)};
    return create(folder, name, Links::Follow);
}

StreamedFile::~StreamedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    ::close(dir_fd_);
}

void StreamedFile::set_free_space_reserve(std::optional<std::uint64_t> bytes) {
    g_reserve_override = bytes ? std::int64_t(*bytes) : -1;
}

Result<void> StreamedFile::write(const char *data, std::size_t size) {
    unchecked_bytes_ += size;
    if (unchecked_bytes_ >= kCheckEveryBytes) {
        unchecked_bytes_ = 0;
        struct statvfs fs {};
        if (::fstatvfs(fd_, &fs) == 0) {
            const std::uint64_t free_bytes = std::uint64_t(fs.f_bavail) * fs.f_frsize;
            const std::uint64_t reserve = free_space_reserve(fs);
            if (free_bytes < reserve + size)
                return Failure{"not enough free disk space (a download leaves " +
                               std::to_string(reserve >> 20) + " MiB free)"};
        }
    }
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure();
        }
        data += n;
        size -= std::size_t(n);
    }
    return done();
}

Result<void> StreamedFile::commit() {
    if (::close(fd_) != 0) {
        fd_ = -1;
        return system_failure();
    }
    fd_ = -1;
    // A link that appeared meanwhile is refused too; the rename itself never
    // writes through one (it would replace the link).
    struct stat st {};
    if (links_ == Links::Refuse && ::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return Failure{link_refusal(name_)};
    if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) return system_failure();
    committed_ = true;
    return done();
}

Result<std::string> StreamedFile::commit_as_new() {
    // A new file of its own: none of the old file's permissions (an
    // executable's among them) carry over.
    (void)::fchmod(fd_, fresh_mode_);
    if (::close(fd_) != 0) {
        fd_ = -1;
        return system_failure();
    }
    fd_ = -1;
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const std::string candidate = numbered_file_name(name_, number);
        const int error = private_files::rename_without_replacing(dir_fd_, temp_name_, candidate);
        if (error == EEXIST) continue;
        if (error != 0) return Failure{errno_text(error)};
        committed_ = true;
        return candidate;
    }
    return Failure{"every name from " + name_ + " to " + numbered_file_name(name_, kMaxNumberedNames - 1) +
                   " is taken"};
}

QCoro::Task<FileDownload> download_into(QUrl url, std::optional<std::chrono::milliseconds> deadline,
                                        std::shared_ptr<StreamedFile> file, bool any_status) {
    auto result = std::make_shared<FileDownload>();
    auto status = std::make_shared<int>(0);
    HttpBodySink sink;
    sink.on_head = [status](int code, std::optional<qint64>) { *status = code; };
    sink.on_data = [status, file, result, any_status](const QByteArray &piece) {
        if (!any_status && (*status < 200 || *status > 299)) return true;  // not the file
        if (auto written = file->write(piece.constData(), std::size_t(piece.size())); !written) {
            result->write_error = written.error();
            return false;
        }
        return true;
    };
    result->answer = co_await http_get(std::move(url), deadline, std::move(sink));
    co_return std::move(*result);
}
