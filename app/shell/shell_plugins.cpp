// The shell's own plugin commands the page calls: opening an address with
// the system, ending or restarting the process, dropping a resource, and the
// app's name and version.
#include "app/shell/plugin_registry.h"

#include "app/app_config.h"
#include "app/child_fds.h"
#include "app/open_scope.h"
#include "app/process_exit.h"
#include "app/restart_target.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <limits>

namespace {

// Reads a required string argument; empty optional with the error sent.
std::optional<std::string> text_arg(PluginCall &call, std::string_view cmd, const char *key) {
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) {
        call.reply(CommandResult::failure(arg_error_text(cmd, key, missing_key_reason(cmd, key))));
        return std::nullopt;
    }
    if (!it->is_string()) {
        call.reply(CommandResult::failure(arg_error_text(
            cmd, key, "invalid type: " + describe_json_value(*it) + ", expected a string")));
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<int64_t> int_arg(PluginCall &call, std::string_view cmd, const char *key, int64_t lo, int64_t hi,
                               const char *expected) {
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) {
        call.reply(CommandResult::failure(arg_error_text(cmd, key, missing_key_reason(cmd, key))));
        return std::nullopt;
    }
    const bool fits = (it->is_number_integer() && it->get<int64_t>() >= lo && it->get<int64_t>() <= hi) ||
                      (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(hi));
    if (!fits) {
        call.reply(CommandResult::failure(arg_error_text(
            cmd, key, "invalid type: " + describe_json_value(*it) + ", expected " + expected)));
        return std::nullopt;
    }
    return it->get<int64_t>();
}

void shell_open(PluginHost &, PluginCall call) {
    auto path = text_arg(call, "open", "path");
    if (!path) return;
    auto with = call.args.find("with");
    if (with != call.args.end() && !with->is_null()) {
        call.reply(CommandResult::failure("Opening with a chosen program is not allowed"));
        return;
    }
    if (!url_in_open_scope(*path)) {
        call.reply(CommandResult::failure("Refusing to open address outside the allowed scope: only "
                                          "http(s), mailto and tel addresses can be opened"));
        return;
    }
    if (auto opened = open_with_system(*path); !opened) {
        call.reply(CommandResult::failure(opened.error()));
        return;
    }
    call.reply(CommandResult::success(nullptr));
}

void exit_with(PluginHost &host, int code, std::function<void()> before_exit) {
    if (host.exit_app) {
        host.exit_app(code, std::move(before_exit));
        return;
    }
    if (before_exit) before_exit();
    end_process_now(code);
}

void process_exit(PluginHost &host, PluginCall call) {
    auto code = int_arg(call, "exit", "code", std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), "i32");
    if (!code) return;
    exit_with(host, static_cast<int>(*code), {});
}

void process_restart(PluginHost &host, PluginCall call) {
    const QString program = restart_program();
    if (!QFileInfo(program).isExecutable()) {
        call.reply(CommandResult::failure("Failed to restart: " + program.toStdString() + " is not executable"));
        return;
    }
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // The new instance starts once this one has let go of the page's
    // storage, and inherits none of its open files and sockets.
    exit_with(host, 0, [program, arguments]() {
        mark_descriptors_close_on_exec();
        QProcess::startDetached(program, arguments);
    });
}

void resources_close(PluginHost &host, PluginCall call) {
    auto rid = int_arg(call, "close", "rid", 0, std::numeric_limits<uint32_t>::max(), "u32");
    if (!rid) return;
    close_updater_resource(host, static_cast<uint32_t>(*rid), std::move(call.reply));
}

void app_version(PluginHost &host, PluginCall call) {
    call.reply(CommandResult::success(host.config->version.toStdString()));
}

void app_name(PluginHost &host, PluginCall call) {
    call.reply(CommandResult::success(host.config->product_name.toStdString()));
}

}  // namespace

void register_shell_plugins(PluginRegistry &registry) {
    registry.add("shell|open", shell_open);
    registry.add("process|exit", process_exit);
    registry.add("process|restart", process_restart);
    registry.add("resources|close", resources_close);
    registry.add("app|version", app_version);
    registry.add("app|name", app_name);
}
