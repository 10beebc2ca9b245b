#pragma once
// The updater's plugin commands as the page calls them:
//   plugin:updater|check                -> update object or null
//   plugin:updater|download             {rid, onEvent}
//   plugin:updater|install              {rid}
//   plugin:updater|download_and_install {rid, onEvent}
// `on_event` receives {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}} and {"event":"Finished"}.
#include "core/channel.h"
#include "core/command_result.h"
#include "core/json.h"

#include <QCoroTask>

#include <string>

class Updater;

// True for the four command names above (without the "plugin:updater|" prefix).
bool is_updater_command(std::string_view command);

QCoro::Task<CommandResult> run_updater_command(Updater &updater, std::string command, json args, Channel on_event);
