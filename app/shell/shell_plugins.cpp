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


namespace {

// The "with" argument is checked before the address, so naming a program is refused even for an
// address inside the scope. On success the reply carries null.
void shell_open(PluginHost &, PluginCall call) {
    const std::string path = call.args.text("path");
    if (!call.args.value("with").is_null()) {
        call.reply(CommandResult::failure("Opening with a chosen program is not allowed"));
        return;
    }
    if (!url_in_open_scope(path)) {
        call.reply(CommandResult::failure("Refusing to open address outside the allowed scope: only "
                                          "http(s), mailto and tel addresses can be opened"));
        return;
    }
    if (auto opened = open_with_system(path); !opened) {
        call.reply(CommandResult::failure(opened.error()));
        return;
    }
    call.reply(CommandResult::success(nullptr));
}

// When the host provides exit_app, the exit and before_exit go through it. Otherwise before_exit
// runs here and the process ends at once. The call that led here gets no reply.
void exit_with(PluginHost &host, int code, std::function<void()> before_exit) {
    if (host.exit_app) {
        host.exit_app(code, std::move(before_exit));
        return;
    }
    if (before_exit) before_exit();
    end_process_now(code);
}

// The code taken from the arguments is narrowed to int.
void process_exit(PluginHost &host, PluginCall call) {
    exit_with(host, static_cast<int>(call.args.integer("code")), {});
}

// Failure is reported only when the program to start is not executable. Once it starts, the
// process ends and sends no reply.
void process_restart(PluginHost &host, PluginCall call) {
    const QString program = restart_program();
    if (!QFileInfo(program).isExecutable()) {
        call.reply(CommandResult::failure("Failed to restart: " + program.toStdString() + " is not executable"));
        return;
    }
    // The program name is dropped from the arguments: for "app --flag", the new instance gets
    // ["--flag"].
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // The new instance starts once this one has let go of the page's
    // storage, and inherits none of its open files and sockets.
    exit_with(host, 0, [program, arguments]() {
        mark_descriptors_close_on_exec();
        QProcess::startDetached(program, arguments);
    });
}

// The id is narrowed to 32 bits and the reply is passed on unchanged. The updater side answers
// with a failure when no runtime is present.
void resources_close(PluginHost &host, PluginCall call) {
    close_updater_resource(host, static_cast<uint32_t>(call.args.integer("rid")), std::move(call.reply));
}

void app_version(PluginHost &host, PluginCall call) {
    call.reply(CommandResult::success(host.config->version.toStdString()));
}

void app_name(PluginHost &host, PluginCall call) {
    call.reply(CommandResult::success(host.config->product_name.toStdString()));
}

}  // namespace

// Commands are named "module|command", and each maps to one function above.
void register_shell_plugins(PluginRegistry &registry) {
    registry.add("shell|open", shell_open);
    registry.add("process|exit", process_exit);
    registry.add("process|restart", process_restart);
    registry.add("resources|close", resources_close);
    registry.add("app|version", app_version);
    registry.add("app|name", app_name);
}
