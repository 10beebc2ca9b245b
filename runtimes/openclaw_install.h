#pragma once
// OpenClaw installation and upgrade: prerequisites, npm install with
// progress steps, fresh configuration, npm update, installed check.
#include "core/command_result.h"

#include <QCoroTask>

struct CommandArgs;

QCoro::Task<CommandResult> probe_openclaw_prerequisites();
QCoro::Task<CommandResult> run_openclaw_install(CommandArgs args);
QCoro::Task<CommandResult> run_openclaw_upgrade(CommandArgs args);
CommandResult openclaw_config_exists(const CommandArgs &args);

// The major version of a `node --version` answer ("v20.11.1" -> 20).
std::optional<uint32_t> node_major_version(const std::string &trimmed_output);
