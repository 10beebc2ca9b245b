#pragma once
// A file written piece by piece while its bytes arrive (a download), under
// a temporary name in its folder, and put in place whole at commit: the old
// file of that name stays intact until then, and nothing is left behind
// when the writing fails or is given up. Blocking calls: short writes to a
// local file.
#include "core/result.h"
#include "net/http_exchange.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>

#include <sys/types.h>

class StreamedFile {
public:
    // What a symbolic link at the file's name, or at its folder, means:
    // the place the user chose through it (Follow), or a refusal, so that
    // nothing is ever written outside the folder (Refuse).
    enum class Links { Follow, Refuse };

    // Opens a new temporary file in `folder` that commit() puts in place as
    // `name`; fails with the system's text, or says which name is a link.
    static Result<std::unique_ptr<StreamedFile>> create(const std::string &folder, const std::string &name,
                                                        Links links);
    // The same for a full path (Follow).
    static Result<std::unique_ptr<StreamedFile>> create_at(const std::string &path);

    ~StreamedFile();  // removes the temporary file unless committed
    StreamedFile(const StreamedFile &) = delete;
    StreamedFile &operator=(const StreamedFile &) = delete;

    // Fails, writing nothing more, once the file system would be left with
    // less free space than the reserve: an endless body must not fill the
    // disk before its deadline.
    Result<void> write(const char *data, std::size_t size);
    // The free space a download leaves untouched: 1 GiB, or a twentieth of
    // the file system when that is smaller. Tests set their own.
    static void set_free_space_reserve(std::optional<std::uint64_t> bytes);
    // Replaces (or creates) the file with what was written.
    Result<void> commit();
    // Puts what was written in place without ever replacing anything: under
    // the file's name when that is free, else the first free one of
    // "name (1).ext", "name (2).ext", ... Each name is taken in one step, so
    // two files committed at once under one name get two names. Answers the
    // name used.
    Result<std::string> commit_as_new();

private:
    StreamedFile(int dir_fd, int fd, std::string name, std::string temp_name, Links links);
    int dir_fd_;
    int fd_;
    std::string name_;
    std::string temp_name_;
    Links links_;
    bool committed_ = false;
    unsigned fresh_mode_ = 0600;
    std::uint64_t unchecked_bytes_ = 0;
};

// The temporary name a file being written gets in its folder until it is
// put in place: ".PID-NUMBER.part", PID the writing process.
std::string partial_file_name(pid_t writer, std::uint64_t number);

// Removes the partial files (by that pattern, regular files only) whose
// writer is no longer running: what a run that ended mid-way (killed, or
// the machine stopped) left behind. Answers how many went.
int remove_dead_partial_files(int dir_fd);
int remove_dead_partial_files(const std::string &folder);

// The name `name` gets as the `number`th one taken beside it: "stem (n).ext"
// (the extension after the last dot, none for a name led by its only dot),
// the stem shortened at a character boundary to keep a file name's byte
// limit; `name` itself for 0.
std::string numbered_file_name(const std::string &name, int number);

// GET of `url` written into `file` as the body arrives (memory stays flat
// whatever its size); `any_status`: the body of any status is the file's,
// else only a 2xx one. `write_error` holds the system's text when writing
// failed (the exchange was then ended). The file is not committed.
struct FileDownload {
    HttpAnswer answer;
    std::string write_error;
};
QCoro::Task<FileDownload> download_into(QUrl url, std::optional<std::chrono::milliseconds> deadline,
                                        std::shared_ptr<StreamedFile> file, bool any_status);
