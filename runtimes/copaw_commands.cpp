// The page's CoPaw commands: prerequisites, Python, install, and the local
// CoPaw server.
#include "core/app_state.h"
#include "core/runtime_thread.h"
#include "runtimes/copaw_control.h"
#include "runtimes/copaw_install.h"
#include "runtimes/runtime_commands.h"

QCoro::Task<CommandResult> check_copaw_prerequisites(AppState &state, CommandArgs) {
    return probe_copaw_prerequisites(state.limits.tools);
}

QCoro::Task<CommandResult> install_python_for_copaw(AppState &state, CommandArgs) {
    return run_python_install_for_copaw(state.limits.tools);
}

QCoro::Task<CommandResult> check_local_copaw_installed(AppState &, CommandArgs) {
    auto job = [] { return copaw_program_exists(); };
    co_return co_await run_blocking(std::move(job));
}

QCoro::Task<CommandResult> install_copaw(AppState &state, CommandArgs args) {
    CopawInstallRequest request{args.text("provider"), args.text("apiKey"), args.text("model"),
                                args.opt_port("port"), args.opt_text("baseUrl")};
    co_return CommandResult::from_record(co_await run_copaw_install(std::move(request), state.limits.tools));
}

QCoro::Task<CommandResult> start_local_copaw(AppState &state, CommandArgs args) {
    return start_copaw_server(state, args.opt_port("port"), state.limits.runtimes.copaw_ready);
}

QCoro::Task<CommandResult> stop_local_copaw(AppState &state, CommandArgs args) {
    return stop_copaw_server(state, args.opt_port("port"));
}

QCoro::Task<CommandResult> get_local_copaw_status(AppState &state, CommandArgs args) {
    return copaw_server_status(state, args.opt_port("port"));
}
