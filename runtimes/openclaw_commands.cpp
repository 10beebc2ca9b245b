// Registers the OpenClaw page commands.
#include "core/app_state.h"
#include "core/command_registry.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_runtime_commands.h"
#include "runtimes/openclaw_config.h"
#include "runtimes/openclaw_gateway.h"
#include "runtimes/openclaw_install.h"
#include "runtimes/openclaw_skills.h"

namespace {

// A body whose work is plain blocking file-system work: run it on the pool.
template <CommandResult (*F)(const CommandArgs &)>
QCoro::Task<CommandResult> blocking_body(AppState &, CommandArgs args) {
    auto job = [args = std::move(args)] { return F(args); };
    co_return co_await run_blocking(std::move(job));
}

}  // namespace

void register_openclaw_commands(CommandRegistry &r) {
    r.add("check_openclaw_prerequisites",
          [](AppState &, CommandArgs) -> QCoro::Task<CommandResult> { return check_openclaw_prerequisites(); });
    r.add("install_openclaw",
          [](AppState &, CommandArgs args) -> QCoro::Task<CommandResult> { return install_openclaw(std::move(args)); });
    r.add("upgrade_openclaw",
          [](AppState &, CommandArgs args) -> QCoro::Task<CommandResult> { return upgrade_openclaw(std::move(args)); });
    r.add("check_local_openclaw_installed", blocking_body<check_local_openclaw_installed>);
    r.add("update_local_openclaw_config", blocking_body<update_local_openclaw_config>);
    r.add("start_local_openclaw", [](AppState &state, CommandArgs args) -> QCoro::Task<CommandResult> {
        return start_local_openclaw(state, args.opt_port("port"), args.opt_text("userId"), ReadinessPolicy::openclaw());
    });
    r.add("stop_local_openclaw", [](AppState &state, CommandArgs) -> QCoro::Task<CommandResult> {
        return stop_local_openclaw(state, kOpenclawDefaultPort);
    });
    r.add("get_local_openclaw_status", [](AppState &state, CommandArgs args) -> QCoro::Task<CommandResult> {
        return get_local_openclaw_status(state, args.opt_port("port"));
    });
    r.add("save_skill_md_local", blocking_body<save_skill_md_local>);
    r.add("import_skill_local", blocking_body<import_skill_local>);
    r.add("clawhub_uninstall", blocking_body<clawhub_uninstall>);
}
