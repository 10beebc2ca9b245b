#include "link/skill_executor.h"

#include "link/actions.h"

#include <QString>

#include <chrono>

namespace skill_executor {

std::string decode_lossy(std::string_view bytes) {
    return QString::fromUtf8(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

std::chrono::milliseconds seconds_deadline(uint64_t seconds) {
    constexpr uint64_t cap = 100ull * 365 * 24 * 3600;  // a century
    return std::chrono::milliseconds((seconds > cap ? cap : seconds) * 1000);
}

// Dispatch of the server's actions by exact (case-sensitive) name.
QCoro::Task<Result<json>> execute_local_command(std::string function, json arguments, ActionContext context) {
    if (function == "run_shell") {
        auto action = run_shell(std::move(arguments));
        co_return co_await std::move(action);
    }
    if (function == "run_claude_code") {
        auto action = run_claude_code(std::move(arguments));
        co_return co_await std::move(action);
    }
    if (function == "call_mcp_tool") {
        auto action = call_mcp_tool(std::move(arguments), std::move(context));
        co_return co_await std::move(action);
    }
    if (function == "read_file") {
        auto action = read_file(std::move(arguments));
        co_return co_await std::move(action);
    }
    if (function == "write_file") {
        auto action = write_file(std::move(arguments));
        co_return co_await std::move(action);
    }
    if (function == "list_directory") {
        auto action = list_directory(std::move(arguments));
        co_return co_await std::move(action);
    }
    if (function == "send_file") {
        auto action = send_file(std::move(arguments), std::move(context));
        co_return co_await std::move(action);
    }
    co_return Failure{"Unknown function: " + function};
}

}  // namespace skill_executor
