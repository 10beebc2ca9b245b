#include "actions/skill_executor.h"

#include "actions/actions.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>

namespace skill_executor {

namespace {

// One server action: its name and the function of that name. An action that
// needs no context is a function of its arguments alone.
struct ActionRow {
    using Plain = QCoro::Task<Result<json>> (*)(json args);
    using WithContext = QCoro::Task<Result<json>> (*)(json args, ActionContext context);
    ActionRow(std::string_view n, Plain f) : name(n), plain(f) {}
    ActionRow(std::string_view n, WithContext f) : name(n), with_context(f) {}

    std::string_view name;
    Plain plain = nullptr;
    WithContext with_context = nullptr;
};

// The server's actions, by exact (case-sensitive) name. A new action is one
// row here and a function of its name (declared in actions.h).
const ActionRow kActions[] = {
    {"run_shell", run_shell},
    {"run_claude_code", run_claude_code},
    {"call_mcp_tool", call_mcp_tool},
    {"read_file", read_file},
    {"write_file", write_file},
    {"list_directory", list_directory},
    {"send_file", send_file},
};

}  // namespace

std::vector<std::string_view> action_names() {
    std::vector<std::string_view> names;
    for (const ActionRow &row : kActions) names.push_back(row.name);
    return names;
}

QCoro::Task<Result<json>> execute_local_command(std::string function, json arguments, ActionContext context) {
    const auto row = std::find_if(std::begin(kActions), std::end(kActions),
                                  [&function](const ActionRow &r) { return r.name == function; });
    if (row == std::end(kActions)) co_return Failure{"Unknown function: " + function};
    auto action = row->with_context ? row->with_context(std::move(arguments), std::move(context))
                                    : row->plain(std::move(arguments));
    co_return co_await std::move(action);
}

}  // namespace skill_executor
