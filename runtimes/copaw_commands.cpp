// Registers the CoPaw page commands.
#include "core/app_state.h"
#include "core/command_registry.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_runtime_commands.h"
#include "runtimes/copaw_control.h"
#include "runtimes/copaw_install.h"

void register_copaw_commands(CommandRegistry &r) {
    r.add("check_copaw_prerequisites",
          [](AppState &, CommandArgs) -> QCoro::Task<CommandResult> { return check_copaw_prerequisites(); });
    r.add("install_python_for_copaw",
          [](AppState &, CommandArgs) -> QCoro::Task<CommandResult> { return install_python_for_copaw(); });
    r.add("check_local_copaw_installed", [](AppState &, CommandArgs) -> QCoro::Task<CommandResult> {
        auto job = [] { return check_local_copaw_installed(); };
        co_return co_await run_blocking(std::move(job));
    });
    r.add("install_copaw",
          [](AppState &, CommandArgs args) -> QCoro::Task<CommandResult> { return install_copaw(std::move(args)); });
    r.add("start_local_copaw", [](AppState &state, CommandArgs args) -> QCoro::Task<CommandResult> {
        return start_local_copaw(state, args.opt_port("port"), ReadinessPolicy::copaw());
    });
    r.add("stop_local_copaw", [](AppState &state, CommandArgs args) -> QCoro::Task<CommandResult> {
        return stop_local_copaw(state, args.opt_port("port"));
    });
    r.add("get_local_copaw_status", [](AppState &state, CommandArgs args) -> QCoro::Task<CommandResult> {
        return get_local_copaw_status(state, args.opt_port("port"));
    });
}
