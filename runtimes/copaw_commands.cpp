// The page's CoPaw commands: prerequisites, Python, install, and the local
// CoPaw server.
#include "core/app_state.h"
#include "core/runtime_thread.h"
#include "runtimes/copaw_control.h"
#include "runtimes/copaw_install.h"
#include "runtimes/runtime_commands.h"

QCoro::Task<CommandResult> check_copaw_prerequisites(AppState &state, CommandArgs) {
    // The probe is bounded by the tools limits in the app state.
    co_return CommandResult::success_record(co_await probe_copaw_prerequisites(state.limits.tools));
}

QCoro::Task<CommandResult> install_python_for_copaw(AppState &state, CommandArgs) {
    // On success answers the text the Python install gives.
    Result<std::string> python = co_await run_python_install_for_copaw(state.limits.tools);
    if (!python) co_return CommandResult::failure(std::move(python).error());
    co_return CommandResult::success(std::move(*python));
}

QCoro::Task<CommandResult> check_local_copaw_installed(AppState &, CommandArgs) {
    // The program look touches the file system, so it runs through run_blocking; a failed look is
    // a failure, a missing program is success(false).
    auto job = [] { return copaw_program_exists(); };
    const Result<bool> exists = co_await run_blocking(std::move(job));
    if (!exists) co_return CommandResult::failure(exists.error());
    co_return CommandResult::success(*exists);
}

QCoro::Task<CommandResult> install_copaw(AppState &state, CommandArgs args) {
    // Brace order must match CopawInstallRequest's members: provider, apiKey, model, then the
    // optional port and baseUrl.
    CopawInstallRequest request{args.text("provider"), args.text("apiKey"), args.text("model"),
                                args.opt_port("port"), args.opt_text("baseUrl")};
    co_return CommandResult::from_record(co_await run_copaw_install(std::move(request), state.limits.tools));
}

QCoro::Task<CommandResult> start_local_copaw(AppState &state, CommandArgs args) {
    // Without "port" the server uses the default port; the readiness policy comes from the
    // runtimes limits.
    auto start = start_copaw_server(state, args.opt_port("port"), state.limits.runtimes.copaw_ready);
    Result<RuntimeStart> started = co_await std::move(start);
    if (!started) co_return CommandResult::failure(std::move(started).error());
    // The success value is one of runtime_start_text's words.
    co_return CommandResult::success(runtime_start_text(*started));
}

QCoro::Task<CommandResult> stop_local_copaw(AppState &state, CommandArgs args) {
    // Always answers success, whatever the stop found.
    co_await stop_copaw_server(state, args.opt_port("port"));
    co_return CommandResult::success();
}

QCoro::Task<CommandResult> get_local_copaw_status(AppState &state, CommandArgs args) {
    // Answers the {"running", "pid", "port"} record.
    co_return CommandResult::success_record(co_await copaw_server_status(state, args.opt_port("port")));
}
