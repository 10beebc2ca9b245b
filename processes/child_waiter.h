#pragma once
// The child waiter: the one place where the app waits for its children.
// One thread that does nothing else reads the children's output pipes and
// notices their ends, for every kind of child:
// - a run to completion (run_program, processes/tool_run.h): its output, its
//   end and its deadline;
// - a managed child (processes/process_manager.h): its output, line by line,
//   for as long as it writes, then its exit;
// - a child nobody waits for any more (reap_in_background): collected once
//   it exits, so it does not stay a zombie.
// Each of these is a ChildJob. A job's step never blocks and reads at most
// one piece (READ_PIECE_BYTES) of each ready pipe (a run whose program has
// ended takes what is left in its pipes at once, no more than they hold):
// every job with something
// ready gets a step per turn, so a child that writes without a pause slows
// the others but cannot stop them, however many run. One thread whatever the
// number of children, and at most three descriptors per job (none for a
// child left to be collected); Qt's thread pool is never held, so a long
// install leaves it to file work.
//
// The thread starts on first use and is never stopped: the app ends without
// waiting for it, and managed children keep running after the app.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <sys/types.h>

class ChildJob {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFds = 3;

    virtual ~ChildJob() = default;
    // The descriptors to wait on now: output pipes (readable or closed by
    // the child) and process descriptors (readable once the child ended).
    // Writes at most kMaxFds into `fds` and answers how many; -1 entries are
    // skipped.
    virtual int fds(int fds[kMaxFds]) const = 0;
    // When to take a step even if nothing is ready (a deadline, the next look
    // at an exit); none: only when a descriptor is ready.
    virtual std::optional<Clock::time_point> wake_at() const = 0;
    // One step on the waiter's thread: `ready[i]` holds the poll events of
    // fds()[i] (all 0 when the step is taken for the time). Answers true when
    // the job is done; it is then destroyed. A step that throws ends the job
    // the same way, so a job's destructor finishes what it left open.
    virtual bool step(const short ready[kMaxFds]) = 0;
};

// Hands `job` to the child waiter (from any thread).
void watch_child(std::unique_ptr<ChildJob> job);

// Collects `pid`, a child of this process nobody waits for any more, once it
// exits: within EXIT_LOOK_INTERVAL of its end at first, within REAP_LOOK_MAX
// once it has run a while. It takes no descriptor.
void reap_in_background(pid_t pid);
inline constexpr std::chrono::seconds REAP_LOOK_MAX{1};

// A descriptor that becomes readable when `pid` ends (close-on-exec), or -1
// where the kernel has none; a job without one looks every EXIT_LOOK_INTERVAL.
int open_pidfd(pid_t pid);
inline constexpr std::chrono::milliseconds EXIT_LOOK_INTERVAL{50};

// The most one read of a pipe takes.
inline constexpr std::size_t READ_PIECE_BYTES = 64 * 1024;

// One read of a pipe, without blocking (the waiter's descriptors are
// non-blocking): the bytes read, which stay valid until the next read on the
// same thread.
struct PipeRead {
    enum class State { Data, Nothing, End, Failed };
    State state = State::Nothing;
    std::string_view data;
    int error = 0;  // errno when Failed
};
PipeRead read_pipe(int fd);

// Makes `fd`, the app's read end of a child's pipe, non-blocking (only this
// end: the child's end stays as it was).
void make_nonblocking(int fd);
