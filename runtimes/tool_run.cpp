#include "runtimes/tool_run.h"

#include "core/runtime_thread.h"
#include "runtimes/agent_files.h"
#include "runtimes/child_spawn.h"
#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How often a run whose pipes stay quiet looks whether the program ended.
constexpr int kExitCheckMs = 50;

}  // namespace

std::string ToolRun::start_error() const { return errno_text(error_code); }
std::string ToolRun::out_text() const { return lossy_utf8(out); }
std::string ToolRun::err_text() const {
    std::string text = lossy_utf8(err);
    if (timed_out)
        text += text.empty() ? "it did not finish in time and was stopped"
                             : "\n(it did not finish in time and was stopped)";
    return text;
}
std::string ToolRun::out_trimmed() const { return trim(out_text()); }

ToolEnv search_path_env(const std::string &search_path) { return ToolEnv{{"PATH", search_path}}; }

ToolTimeLimits &tool_time_limits() {
    static ToolTimeLimits limits;
    return limits;
}

ToolRun run_tool(const std::string &program, const std::vector<std::string> &args,
                 const std::optional<ToolEnv> &env, ToolKind kind) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(kind == ToolKind::Install ? tool_time_limits().install_ms.load()
                                                                           : tool_time_limits().probe_ms.load());
    const Clock::time_point deadline = Clock::now() + limit;
    auto wait_ms = [&deadline]() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::clamp<long long>(left, 0, kExitCheckMs));
    };

    ToolRun run;
    SpawnRequest req{program, args, env, true, true, true};
    req.own_process_group = true;
    SpawnedChild c = spawn_child(req);
    if (!c.ok()) {
        run.error = c.error;
        run.error_code = c.error_code;
        return run;
    }
    run.started = true;

    // Read both pipes until they close. Once the program has ended all it
    // wrote is in the pipes: take what is there and stop, since a program it
    // left running may hold them open. Nothing here waits past the deadline.
    struct pollfd fds[2] = {{c.stdout_fd, POLLIN, 0}, {c.stderr_fd, POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    bool ended = false;       // collected (or lost to someone else)
    bool have_status = false;
    int status = 0;
    char buf[8192];
    auto collect = [&](int options) {
        while (!ended) {
            const pid_t w = ::waitpid(c.pid, &status, options);
            if (w == c.pid) ended = have_status = true;
            else if (w < 0 && errno == EINTR) continue;
            else if (w < 0) ended = true;
            break;
        }
    };
    auto close_all = [&]() {
        for (auto &f : fds)
            if (f.fd >= 0) {
                ::close(f.fd);
                f.fd = -1;
            }
        open_count = 0;
    };
    while (true) {
        collect(WNOHANG);
        if (!ended && Clock::now() >= deadline) {
            // The whole group: helpers it started must not keep the pipes.
            ::kill(-c.pid, SIGKILL);
            ::kill(c.pid, SIGKILL);
            run.timed_out = true;
            collect(0);  // short after SIGKILL
            close_all();
            break;
        }
        if (ended && (open_count == 0 || Clock::now() >= deadline)) break;
        if (open_count == 0) {  // pipes closed, program still running
            ::poll(nullptr, 0, wait_ms());
            continue;
        }
        const int n = ::poll(fds, 2, ended ? 0 : wait_ms());
        if (n < 0) {
            if (errno != EINTR) close_all();
            continue;
        }
        if (n == 0 && ended) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    close_all();
    if (have_status && WIFEXITED(status) && !run.timed_out) run.exit_code = WEXITSTATUS(status);
    return run;
}

QCoro::Task<ToolRun> run_tool_async(std::string program, std::vector<std::string> args, std::optional<ToolEnv> env,
                                    ToolKind kind) {
    // A named lambda: g++ 12 destroys a temporary with owning captures twice
    // when it is created inside the co_await expression.
    auto job = [program = std::move(program), args = std::move(args), env = std::move(env), kind] {
        return run_tool(program, args, env, kind);
    };
    auto task = run_blocking(std::move(job));
    co_return co_await std::move(task);
}
