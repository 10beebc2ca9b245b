/*
 * Sends the updater's page commands to the Updater: "check" takes no arguments, while the other
 * three first need a non-negative integer "rid" in args naming the update to act on.
 */
#include "update/update_plugin.h"

#include "update/updater.h"

bool is_updater_command(std::string_view command) {
    return command == "check" || command == "download" || command == "install" || command == "download_and_install";
}

QCoro::Task<CommandResult> run_updater_command(Updater &updater, std::string command, json args, Channel on_event) {
    if (command == "check") co_return co_await updater.check();
    if (!is_updater_command(command)) co_return CommandResult::failure("Unknown updater command: " + command);
    const json rid = args.is_object() && args.contains("rid") ? args["rid"] : json(nullptr);
    // Accepts an unsigned value or a signed one of at least zero, so -1, 1.5, "7" or a missing rid
    // fail before any Updater call.
    if (!rid.is_number_unsigned() && !(rid.is_number_integer() && rid.get<long long>() >= 0))
        co_return CommandResult::failure("invalid args `rid` for command `" + command + "`: expected an update id");
    const uint64_t id = rid.get<uint64_t>();
    if (command == "download") co_return co_await updater.download(id, std::move(on_event));
    if (command == "install") co_return co_await updater.install(id);
    co_return co_await updater.download_and_install(id, std::move(on_event));
}
