/*
 * Starts a child process with posix_spawn. The request is first checked for NUL bytes, then the
 * environment is merged and the program is looked up along the child's own PATH. spawn_child
 * builds the environment and argv strings, optional close-on-exec output pipes, and file actions
 * that leave only descriptors 0 to 2 open in the child. The child gets an empty signal mask,
 * SIGPIPE and SIGCHLD set back to default, and optionally its own session or group. The parent
 * keeps only the pipes' read ends, and every failure closes all pipe ends and carries the errno
 * with its text.
 */
#include "core/nul_check.h"
#include "core/os_error.h"
#include "processes/child_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

// Sets `*err` as exec would see the candidate: stat's errno when it is missing, EACCES for a
// directory or any other non-regular file, and access's errno when it is not executable.
bool is_executable_file(const std::string &p, int *err) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        *err = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = EACCES;
        return false;
    }
    if (::access(p.c_str(), X_OK) != 0) {
        *err = errno;
        return false;
    }
    return true;
}

// Setting the descriptor to -1 makes a second call do nothing, so fail can close pipe ends that
// were never made or were already closed.
void close_fd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Same rules as execvp, applied to the child's own search path: an empty
// component is the working directory; EACCES is remembered but the search
// goes on. `*err` is the errno when nothing is found.
std::optional<std::string> search_program(const std::string &program, const std::string &path, int *err) {
    if (program.empty()) {
        *err = ENOENT;
        return std::nullopt;
    }
    if (program.find('/') != std::string::npos) return program;
    bool saw_eacces = false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty component tries the bare name in the working directory. For PATH ":/bin" and
        // "ls", the search tries "ls" and then "/bin/ls".
        std::string candidate = dir.empty() ? program : dir + "/" + program;
        int e = 0;
        // A hit in the working directory is answered as "./ls": the result then holds a '/', so a
        // later lookup takes it as a path and does not search for it again.
        if (is_executable_file(candidate, &e)) return dir.empty() ? "./" + program : candidate;
        if (e == EACCES) saw_eacces = true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    *err = saw_eacces ? EACCES : ENOENT;
    return std::nullopt;
}

}  // namespace

Result<std::string> resolve_program(const std::string &program, const std::string &path) {
    int err = 0;
    auto found = search_program(program, path, &err);
    if (!found) return Failure{errno_text(err)};
    return std::move(*found);
}

std::map<std::string, std::string> merged_environment(
    const std::optional<std::map<std::string, std::string>> &overrides) {
    std::map<std::string, std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));  // first wins
    }
    // Overrides replace inherited values of the same name and add new ones. The map keeps names
    // sorted, so the child's environment comes out in name order.
    if (overrides)
        for (const auto &[k, v] : *overrides) env[k] = v;
    return env;
}

// A program, argument or environment entry holding U+0000 would be cut
// there by the system: another program or other arguments would run.
static std::optional<std::string> nul_in_request(const SpawnRequest &req) {
    if (has_nul(req.program)) return nul_refusal_text("program");
    if (auto bad = nul_refusal("argument", req.args)) return bad;
    if (req.env)
        for (const auto &[k, v] : *req.env)
            if (has_nul(k) || has_nul(v)) return nul_refusal_text("environment entry");
    return std::nullopt;
}

SpawnOutcome spawn_child(const SpawnRequest &req) {
    // The refusal comes before any pipe is opened, so nothing needs closing.
    if (auto bad = nul_in_request(req)) return SpawnFailure{*bad, EINVAL};
    const auto env = merged_environment(req.env);
    auto path_it = env.find("PATH");
    // The search uses the PATH the child will actually get, overrides included, and falls back to
    // /bin:/usr/bin when it has none.
    const std::string search = path_it != env.end() ? path_it->second : std::string("/bin:/usr/bin");
    int err = 0;
    auto resolved = search_program(req.program, search, &err);
    if (!resolved) return SpawnFailure{errno_text(err), err};

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Closes whatever pipe ends exist at the point of failure and reports `e`.
    auto fail = [&](int e) {
        close_fd(out_pipe[0]); close_fd(out_pipe[1]);
        close_fd(err_pipe[0]); close_fd(err_pipe[1]);
        return SpawnFailure{errno_text(e), e};
    };
    const bool piped = req.output == ChildOutput::Pipe;
    // O_CLOEXEC keeps these pipes out of every other child; the dup2 in the file actions gives the
    // write ends to the child as stdout and stderr without that flag.
    if (piped && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno);
    if (piped && ::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno);

    // envp and argv point into these owned strings, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<std::string> env_strings;
    env_strings.reserve(env.size());
    for (const auto &[k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings;
    // argv[0] is the program as requested, not the resolved path.
    argv_strings.push_back(req.program);
    for (const auto &a : req.args) argv_strings.push_back(a);
    std::vector<char *> argv;
    for (auto &s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (req.stdin_null) posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (piped) {
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, err_pipe[1], STDERR_FILENO);
    }
    // Only the three standard descriptors reach the child: whatever else the
    // app holds without close-on-exec (sockets, files) stays with the app.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the app may ignore it; children must not inherit that
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // own_session takes precedence over own_process_group, since setsid already makes the child
    // lead a new group.
    if (req.own_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (req.own_process_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno, so rc is what goes to fail.
    int rc = ::posix_spawn(&pid, resolved->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(rc);

    // The parent closes its write ends so the read ends see end-of-file once the child closes its
    // copies. When the output is not piped, all four entries are -1 and the child is returned with
    // -1 read ends.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    return SpawnedChild{pid, out_pipe[0], err_pipe[0]};
}
