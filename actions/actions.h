#pragma once
// The server's local actions, each a function named like the action;
// dispatched through the table of actions in skill_executor.cpp.
#include "actions/skill_executor.h"


namespace skill_executor {

QCoro::Task<Result<json>> run_shell(json args, ActionContext context);
QCoro::Task<Result<json>> run_claude_code(json args, ActionContext context);
QCoro::Task<Result<json>> call_mcp_tool(json args, ActionContext context);
QCoro::Task<Result<json>> read_file(json args, ActionContext context);
QCoro::Task<Result<json>> write_file(json args, ActionContext context);
QCoro::Task<Result<json>> list_directory(json args);
QCoro::Task<Result<json>> send_file(json args, ActionContext context);

// Largest file read_file hands back (bigger files are refused).
inline constexpr uint64_t READ_FILE_MAX_BYTES = 128ull * 1024 * 1024;

// Largest file send_file uploads.
inline constexpr uint64_t SEND_FILE_MAX_BYTES = 5ull * 1024 * 1024;

}  // namespace skill_executor
