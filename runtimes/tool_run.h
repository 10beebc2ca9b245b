#pragma once
// Short-lived tool programs (version checks, npm, git, pip, brew...): run to
// completion with standard input closed, output captured, and PATH set to
// the given search path (the rest of the environment inherited). A bare
// program name is looked up along that search path, not the app's own.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <string>

struct ToolExec {
    bool started = false;
    std::string start_error;  // the system's text when it could not start
    bool normal_exit = false; // false when a signal ended it
    int exit_code = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return started && normal_exit && exit_code == 0; }
    std::string out_text() const;          // UTF-8, invalid bytes replaced
    std::string err_text() const;
    std::string out_trimmed() const;
};

// Looks `program` up along `search_path` (":"-separated); a name holding a
// "/" is returned as is. Empty when nothing executable is found.
QString find_program(const QString &program, const QString &search_path);

// Blocking: call it off the runtime thread (exec_tool_async does).
// `search_path` empty = the app's own PATH, passed on unchanged.
ToolExec exec_tool(const QString &program, const QStringList &args, const std::optional<QString> &search_path);

// Runs the tool on the thread pool and awaits it. Build the task in its own
// statement and then `co_await std::move(task)`: GCC 12 destroys temporaries
// of a co_await expression twice (lambdas, strings, initializer lists), so
// command bodies keep such values out of their co_await expressions.
QCoro::Task<ToolExec> exec_tool_async(QString program, QStringList args, std::optional<QString> search_path);

// The text of a byte string, invalid UTF-8 replaced by U+FFFD.
std::string utf8_text(const QByteArray &bytes);

// Reads an unsigned 32-bit decimal number (one leading "+" allowed).
std::optional<uint32_t> parse_decimal_u32(const std::string &s);
