#include "link/skill_executor.h"

#include "link/actions.h"

#include <QString>

#include <chrono>

namespace skill_executor {

std::string decode_lossy(const QByteArray &bytes) { return QString::fromUtf8(bytes).toStdString(); }

std::chrono::milliseconds seconds_deadline(uint64_t seconds) {
    constexpr uint64_t cap = 100ull * 365 * 24 * 3600;  // a century
    return std::chrono::milliseconds((seconds > cap ? cap : seconds) * 1000);
}

// Dispatch of the server's actions by exact (case-sensitive) name.
QCoro::Task<ActionOutcome> execute_local_command(std::string function, json arguments) {
    if (function == "run_shell") co_return co_await run_shell(std::move(arguments));
    if (function == "run_claude_code") co_return co_await run_claude_code(std::move(arguments));
    if (function == "call_mcp_tool") co_return co_await call_mcp_tool(std::move(arguments));
    if (function == "read_file") co_return co_await read_file(std::move(arguments));
    if (function == "write_file") co_return co_await write_file(std::move(arguments));
    if (function == "list_directory") co_return co_await list_directory(std::move(arguments));
    if (function == "send_file") co_return co_await send_file(std::move(arguments));
    co_return ActionOutcome::failure("Unknown function: " + function);
}

}  // namespace skill_executor
