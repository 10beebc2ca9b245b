#pragma once
// CoPaw installation into a private virtual environment under
// ~/.kestrum/copaw, its model configuration (llm-config.json), and the
// Python prerequisites.
#include "core/app_paths.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint16_t kCopawDefaultPort = 8088;

// The CoPaw program inside its environment (in copaw_dir, core/app_paths.h).
QString copaw_program(const QString &home);

// The search path of every CoPaw-related tool run.
std::string copaw_search_path();

// The document of llm-config.json.
json copaw_llm_config(const std::string &provider, const std::string &api_key, const std::string &model,
                      std::optional<uint16_t> port, const std::optional<std::string> &base_url);

// The prerequisites record: python_installed, python_version, python_path,
// pip_installed, can_auto_install, in that order. Tool runs take `limits`
// (the app's ToolLimits) here and below.
QCoro::Task<ojson> probe_copaw_prerequisites(ToolLimits limits);
// Installs Python 3.12 through Homebrew; answers the path of its python3.
QCoro::Task<Result<std::string>> run_python_install_for_copaw(ToolLimits limits);
// What an install is asked for: the model configuration written beside
// the environment.
struct CopawInstallRequest {
    std::string provider;
    std::string api_key;
    std::string model;
    std::optional<uint16_t> port;
    std::optional<std::string> base_url;
};
// The install record (success, config_dir, error); a step that cannot go
// on at all fails.
QCoro::Task<Result<ojson>> run_copaw_install(CopawInstallRequest request, ToolLimits limits);
// Whether the CoPaw program is in its environment.
Result<bool> copaw_program_exists();
