/*
 * Installs CoPaw and probes what it needs, with every tool run on one search path: the extended
 * Python path plus whichever Homebrew folders it lacks. Both probe_copaw_prerequisites and
 * run_copaw_install start from find_best_python, run as a blocking job through run_blocking. The
 * install then builds a venv under copaw_dir, pip-installs the package into it, runs its init and
 * writes llm-config.json from copaw_llm_config. A step that cannot start gives a Failure, while a
 * tool that ran and failed gives an install_result record with success false.
 * run_python_install_for_copaw installs Python through Homebrew and answers where its interpreter
 * should be.
 */
#include "runtimes/copaw_install.h"

#include "core/log.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_files.h"
#include "runtimes/homebrew_platform.h"
#include "runtimes/provider_table.h"
#include "runtimes/tool_discovery.h"
#include "processes/tool_run.h"

#include <QFileInfo>

namespace {

// Builds the record run_copaw_install answers. Failed steps pass an empty config_dir; only the
// final step passes the folder.
ojson install_result(bool success, const std::string &config_dir, const std::string &error) {
    ojson r = ojson::object();
    r["success"] = success;
    r["config_dir"] = config_dir;
    r["error"] = error;
    return r;
}

}  // namespace

QString copaw_program(const QString &home) { return copaw_dir(home) + "/venv/bin/copaw"; }

// The Homebrew folders go after the extended Python path, so an interpreter found earlier on that
// path is used before Homebrew's.
std::string copaw_search_path() { return with_homebrew_dirs(python_extended_path()); }

json copaw_llm_config(const std::string &provider, const std::string &api_key, const std::string &model,
                      std::optional<uint16_t> port, const std::optional<std::string> &base_url) {
    // An empty model and an absent base_url fall back to the provider row. An explicitly given
    // empty base_url stays empty. Example: an empty model and no port give the row's model and
    // port 8088.
    const ProviderDefaults &row = copaw_provider(provider);
    return {
        {"api_key", api_key},
        {"base_url", base_url ? *base_url : std::string(row.base_url)},
        {"model", model.empty() ? std::string(row.model) : model},
        {"port", port.value_or(kCopawDefaultPort)},
        {"provider", provider},
    };
}

// With a Python found, pip is asked through that interpreter (`-m pip`), or through pip3 when its
// path is empty, and can_auto_install is false. Without one, python_version still carries whatever
// python3 --version answers, and Homebrew's presence alone decides can_auto_install.
QCoro::Task<ojson> probe_copaw_prerequisites(ToolLimits limits) {
    const std::string path = copaw_search_path();
    const ToolEnv env = search_path_env(path);
    const std::chrono::milliseconds probe = limits.probe;
    auto find_job = [path, probe] { return find_best_python(path, probe); };
    const auto python = co_await run_blocking(std::move(find_job));

    ojson r = ojson::object();
    if (python) {
        bool pip = false;
        // With no interpreter path, `-m pip` cannot be run, so pip3 from the search path stands
        // in.
        if (!python->path.empty()) {
            auto pip_check = run_tool_async(python->path, {"-m", "pip", "--version"}, env, probe);
            pip = (co_await std::move(pip_check)).ok();
        } else {
            auto pip3_check = run_tool_async("pip3", {"--version"}, env, probe);
            pip = (co_await std::move(pip3_check)).ok();
        }
        r["python_installed"] = true;
        r["python_version"] = python->version;
        r["python_path"] = python->path;
        r["pip_installed"] = pip;
        r["can_auto_install"] = false;
        co_return std::move(r);
    }
    auto python_check = run_tool_async("python3", {"--version"}, env, probe);
    const ToolRun py = co_await std::move(python_check);
    std::string version;
    if (py.ok()) {
        version = py.out_trimmed();
        // Keeps only the version: "Python 3.9.6" becomes "3.9.6". rfind at position 0 tests for
        // the 7-character prefix and nothing else.
        if (version.rfind("Python ", 0) == 0) version.erase(0, 7);
    }
    auto pip3_probe = run_tool_async("pip3", {"--version"}, env, probe);
    const bool pip = (co_await std::move(pip3_probe)).ok();
    auto brew_job = [path, probe] { return has_homebrew(path, probe); };
    const bool brew = co_await run_blocking(std::move(brew_job));
    r["python_installed"] = false;
    r["python_version"] = version;
    r["python_path"] = "";
    r["pip_installed"] = pip;
    r["can_auto_install"] = brew;
    co_return std::move(r);
}

// Without Homebrew it fails before running anything. brew runs under limits.install rather than
// limits.probe. A brew that would not start and one that exited with an error give different
// messages. The path answered is homebrew_python312_path's, which may be the unchecked last
// candidate.
QCoro::Task<Result<std::string>> run_python_install_for_copaw(ToolLimits limits) {
    const std::string path = copaw_search_path();
    const std::chrono::milliseconds probe = limits.probe;
    auto brew_job = [path, probe] { return has_homebrew(path, probe); };
    const bool brew = co_await run_blocking(std::move(brew_job));
    if (!brew) co_return Failure{"Homebrew not found. Please install Python 3.10+ manually from python.org"};
    log_line("[CoPaw] Installing Python 3.12 via Homebrew...");
    auto brew_run = run_tool_async("brew", {"install", "python@3.12"}, search_path_env(path), limits.install);
    const ToolRun run = co_await std::move(brew_run);
    if (!run.started()) co_return Failure{"Failed to run brew: " + run.start_error()};
    if (!run.ok()) co_return Failure{"brew install python@3.12 failed: " + run.err_text()};
    log_line("[CoPaw] Python 3.12 installed via Homebrew");
    co_return homebrew_python312_path();
}

QCoro::Task<Result<ojson>> run_copaw_install(CopawInstallRequest request, ToolLimits limits) {
    // The request's fields are moved into locals, so the request is not read again after this
    // point.
    const std::string provider = std::move(request.provider);
    const std::string api_key = std::move(request.api_key);
    const std::string model = std::move(request.model);
    const auto port = request.port;
    const auto base_url = std::move(request.base_url);

    const auto home = home_dir();
    if (!home) co_return Failure{"Cannot find home directory"};
    const QString dir = copaw_dir(*home);
    const QString venv = dir + "/venv";

    const std::string path = copaw_search_path();
    const ToolEnv env = search_path_env(path);
    const std::chrono::milliseconds probe = limits.probe;
    auto find_job = [path, probe] { return find_best_python(path, probe); };
    const auto python = co_await run_blocking(std::move(find_job));
    // A missing Python is a record with success false, not a Failure, so the caller gets this text
    // as the install's error.
    if (!python) co_return install_result(false, "", "Python 3.10+ not found. Please install it first.");
    log_line("[CoPaw Install] Using Python " + python->version + " at " + python->path);

    auto mkdir_job = [dir] { return make_private_dirs(dir); };
    const Result<void> made = co_await run_blocking(std::move(mkdir_job));
    if (!made) co_return Failure{"Failed to create config dir: " + made.error()};

    log_line("[CoPaw Install] Creating venv at " + quoted_path(venv));
    // The venv is made by the interpreter that was found, so the environment runs that Python.
    auto venv_run = run_tool_async(python->path, {"-m", "venv", path_text(venv)}, env, limits.install);
    const ToolRun mk = co_await std::move(venv_run);
    if (!mk.started()) co_return Failure{"Failed to create venv: " + mk.start_error()};
    if (!mk.ok()) co_return install_result(false, "", "Failed to create Python venv: " + mk.err_text());

    log_line("[CoPaw Install] Installing copaw package via pip...");
    // pip and copaw are run by their path in the venv's bin, so the package goes into the venv
    // whatever the search path holds.
    auto pip_run = run_tool_async(path_text(venv) + "/bin/pip", {"install", "copaw"}, env, limits.install);
    const ToolRun pip = co_await std::move(pip_run);
    if (!pip.started()) co_return Failure{"Failed to run pip: " + pip.start_error()};
    if (!pip.ok()) co_return install_result(false, "", "pip install copaw failed: " + pip.err_text());
    log_line("[CoPaw Install] copaw package installed successfully");

    log_line("[CoPaw Install] Running copaw init --defaults...");
    auto init_run = run_tool_async(path_text(venv) + "/bin/copaw", {"init", "--defaults"}, env, limits.install);
    const ToolRun init = co_await std::move(init_run);
    // init is best-effort: a run that will not start or that fails is only logged, and the install
    // goes on to write the config.
    if (!init.started()) log_line("[CoPaw Install] copaw init skipped: " + init.start_error());
    else if (!init.ok()) log_line("[CoPaw Install] copaw init warning: " + init.err_text());
    else log_line("[CoPaw Install] copaw init completed");

    // The file holds the API key. It is written inside the private folder made above.
    const std::string config = pretty_json(copaw_llm_config(provider, api_key, model, port, base_url));
    auto write_job = [dir, config] { return write_file_atomic(dir + "/llm-config.json", config, true); };
    const Result<void> saved = co_await run_blocking(std::move(write_job));
    if (!saved) co_return Failure{"Failed to save LLM config: " + saved.error()};
    co_return install_result(true, path_text(dir), "");
}

// Fails only when there is no home directory. Otherwise it answers whether the program file
// exists, without running it.
Result<bool> copaw_program_exists() {
    const auto home = home_dir();
    if (!home) return Failure{"Cannot find home directory"};
    return QFileInfo::exists(copaw_program(*home));
}
