#pragma once
// Runs one child to completion with a deadline, without blocking the calling
// thread: the child's standard output and error are pipes read as data
// arrives, its exit is watched through a process descriptor. When the
// deadline runs out first, the child is left running (its pipes are closed,
// nothing reads it any more) and reaped in the background when it exits, so
// no zombie remains. Standard input and the working directory are the
// program's own.
#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is looked up on the child's PATH
    // Added to (or replacing in) the program's environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

struct ChildOutcome {
    enum class Kind { Exited, SpawnFailed, TimedOut, Failed };
    Kind kind = Kind::Failed;
    int exit_code = -1;  // -1 when the child was ended by a signal
    QByteArray out;
    QByteArray err;
    std::string error;  // system error text for SpawnFailed / Failed
    int pid = -1;
};

QCoro::Task<ChildOutcome> run_child(ChildSpec spec, std::chrono::milliseconds deadline);
