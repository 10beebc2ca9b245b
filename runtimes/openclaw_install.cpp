/*
 * Installs, upgrades and probes the app's private npm copy of the pinned OpenClaw release, kept
 * apart from any global openclaw. app_openclaw_copy builds the prefix, program path and blanked
 * environment that every run of the copy uses, and openclaw_npm_env narrows that environment
 * further for npm. An install checks Node, adds two git URL rewrites, runs npm only when the copy
 * does not already answer with the release, confirms the result with installed_release, and then
 * writes a fresh user configuration whose token it returns. A step that cannot run returns
 * Failure; refusals meant for the page come back as an install record with success false.
 */
#include "runtimes/openclaw_install.h"

#include "core/app_paths.h"
#include "core/runtime_thread.h"
#include "runtimes/agent_files.h"
#include "processes/child_spawn.h"
#include "runtimes/openclaw_config.h"
#include "runtimes/tool_discovery.h"
#include "processes/tool_run.h"
#include "core/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cctype>
#include <string_view>

namespace {

// The git host whose ssh addresses the install rewrites to https.
constexpr const char *kGitHost = "github.com";

// A git value pattern (an extended regular expression) matching exactly
// `value`: every character that means something there is escaped.
std::string whole_value_pattern(const std::string &value) {
    std::string pattern = "^";
    for (const char c : value) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// Progress is optional: with no channel nothing is sent, and a failed send is swallowed so
// reporting never stops an install.
void send_progress(const Channel &ch, const char *step, const char *message) {
    if (!ch) return;
    try {
        ch->send(json{{"message", message}, {"step", step}});
    } catch (...) {
        // A message the page cannot take is dropped; the install goes on.
    }
}

// All four keys are always written, with empty strings where a field does not apply, so the page
// reads one shape for success and refusal alike.
ojson install_result(bool success, const std::string &token, const std::string &config_dir, const std::string &error) {
    ojson r = ojson::object();
    r["success"] = success;
    r["token"] = token;
    r["config_dir"] = config_dir;
    r["error"] = error;
    return r;
}

// With no registry the arguments come back unchanged and npm uses its default.
std::vector<std::string> with_registry(std::vector<std::string> args, const std::optional<std::string> &registry) {
    if (registry) args.push_back("--registry=" + *registry);
    return args;
}

}  // namespace

// A leading "v" is dropped, the first two pieces must each end at a dot, and the third takes the
// rest: "v20.11.1" gives 20, 11, 1, while "20.11" fails because its second piece has no dot after
// it.
std::optional<std::array<uint32_t, 3>> node_version_numbers(const std::string &trimmed_output) {
    std::string_view v = trimmed_output;
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    std::array<uint32_t, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t dot = v.find('.');
        const std::string_view piece = i + 1 < parts.size() ? v.substr(0, dot) : v;
        const auto n = parse_decimal_u32(piece);
        if (!n || (i + 1 < parts.size() && dot == std::string_view::npos)) return std::nullopt;
        parts[i] = *n;
        if (i + 1 < parts.size()) v.remove_prefix(dot + 1);
    }
    return parts;
}

// The std::array comparison is lexicographic, so {22, 9, 0} is below {22, 14, 0}. Output that does
// not parse also counts as too old. A zero patch is left out of the text, giving "22.14".
std::optional<std::string> node_too_old_text(const std::string &node_version) {
    const auto have = node_version_numbers(node_version);
    if (have && *have >= kOpenclawNodeMinimum) return std::nullopt;
    std::string need = std::to_string(kOpenclawNodeMinimum[0]) + "." + std::to_string(kOpenclawNodeMinimum[1]);
    if (kOpenclawNodeMinimum[2] != 0) need += "." + std::to_string(kOpenclawNodeMinimum[2]);
    const std::string has = node_version.empty() ? std::string("no Node") : node_version;
    return std::string("OpenClaw ") + kOpenclawRelease + " needs Node " + need + " or later; this computer has " + has;
}

bool names_openclaw_release(const std::string &version_output) {
    // A whole word: "OpenClaw 2026.5.7 (eeef486)" or "2026.5.7", never 2026.5.70.
    const std::string release = kOpenclawRelease;
    // A letter, digit, dot or hyphen next to a match means it is part of a longer version, so
    // every occurrence is tried. A single dot that ends the whole output is still allowed after
    // the release.
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; };
    for (std::size_t at = version_output.find(release); at != std::string::npos;
         at = version_output.find(release, at + 1)) {
        const std::size_t end = at + release.size();
        const bool starts = at == 0 || !word_char(version_output[at - 1]);
        const bool ends = end == version_output.size() || !word_char(version_output[end]) ||
                          (version_output[end] == '.' && end + 1 == version_output.size());
        if (starts && ends) return true;
    }
    return false;
}

namespace {

// An OpenClaw variable of the app's environment that names a place of an
// OpenClaw: its home, profile, or a folder or file.
bool names_openclaw_place(const QString &name) {
    // Only OPENCLAW_ variables count: the home and the profile by name, and any whose name ends in
    // _DIR or _PATH.
    if (!name.startsWith("OPENCLAW_")) return false;
    return name == "OPENCLAW_HOME" || name == "OPENCLAW_PROFILE" || name.endsWith("_DIR") || name.endsWith("_PATH");
}

}  // namespace

Result<OpenclawCopy> app_openclaw_copy() {
    const auto home = home_dir();
    if (!home) return Failure{"Cannot find home directory"};
    OpenclawCopy copy;
    copy.prefix = openclaw_prefix_dir(*home);
    copy.install_home = openclaw_root(*home) + "/install-home";
    copy.program = path_text(openclaw_program_path(copy.prefix));
    // The copy's bin folder comes before the extended search path, so tools run by name inside the
    // copy are found there first.
    copy.env = search_path_env(path_text(copy.prefix + "/bin") + ":" + extended_path());
    // A blank value is an unset one to OpenClaw.
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        if (names_openclaw_place(name)) copy.env[name.toStdString()] = "";
    return copy;
}

ToolEnv openclaw_npm_env(const OpenclawCopy &copy) {
    // Starting from the copy's environment keeps its PATH and blanked variables. The OpenClaw
    // home, state folder, config file and temporary folder are then all placed under install_home.
    ToolEnv env = copy.env;
    const std::string home = path_text(copy.install_home);
    env["OPENCLAW_HOME"] = home;
    env["OPENCLAW_STATE_DIR"] = home + "/.openclaw";
    env["OPENCLAW_CONFIG_PATH"] = home + "/.openclaw/openclaw.json";
    env["STATE_DIRECTORY"] = "";
    env["TMPDIR"] = home + "/tmp";
    env["NODE_COMPILE_CACHE"] = "";
    return env;
}

namespace {

// The version in the package file of the npm package `openclaw` that holds
// `program` (the package's bin script, reached through npm's link).
std::optional<std::string> package_version_of(const QString &program) {
    // The search starts at the folder of the resolved program, with links followed, and climbs at
    // most six levels, stopping at the root. The first package file named "openclaw" decides: a
    // string version is returned, and any other version value gives nothing. Files that fail to
    // parse or that belong to another package are passed over. At most 1 MiB of each file is read.
    QString dir = QFileInfo(program).canonicalPath();
    for (int depth = 0; depth < 6 && !dir.isEmpty(); ++depth) {
        QFile f(dir + "/package.json");
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.read(1024 * 1024);
            try {
                const json doc = json::parse(bytes.toStdString());
                if (doc.is_object() && doc.value("name", json()) == "openclaw") {
                    const json v = doc.value("version", json());
                    if (v.is_string()) return v.get<std::string>();
                    return std::nullopt;
                }
            } catch (const json::exception &) {
                // not a package file: look further up
            }
        }
        const QString up = QFileInfo(dir).path();
        if (up == dir) break;
        dir = up;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> other_openclaw_text(const std::string &search_path, const QString &prefix) {
    const Result<std::string> found = resolve_program("openclaw", search_path);
    if (!found) return std::nullopt;
    const QString program = QString::fromStdString(*found);
    // Both paths are made canonical before they are compared, so a program reached through npm's
    // link into the app's prefix is seen as the app's own. If the prefix does not exist, its
    // canonical path is empty and no program is excluded.
    const QString real = QFileInfo(program).canonicalFilePath();
    const QString own = QFileInfo(prefix).canonicalFilePath();
    if (!own.isEmpty() && (real == own || real.startsWith(own + "/"))) return std::nullopt;
    const auto version = package_version_of(program);
    const std::string what = version ? "OpenClaw " + *version : std::string("OpenClaw");
    return what + " is installed on this computer; the app uses its own " + kOpenclawRelease;
}

namespace {

// The computer's `node --version`, trimmed; empty when there is no working Node.
QCoro::Task<std::string> node_version_text(ToolEnv env, std::chrono::milliseconds limit) {
    auto node_run = run_tool_async("node", {"--version"}, std::move(env), limit);
    const ToolRun node = co_await std::move(node_run);
    co_return node.ok() ? node.out_trimmed() : std::string();
}

// What `openclaw --version` says after an install or upgrade: the version
// text, or why there is no working program of the release.
QCoro::Task<Result<std::string>> installed_release(OpenclawCopy copy, std::chrono::milliseconds limit) {
    auto version_run = run_tool_async(copy.program, {"--version"}, copy.env, limit);
    const ToolRun version = co_await std::move(version_run);
    const std::string lead = std::string("OpenClaw ") + kOpenclawRelease + " is not installed: ";
    // Every failure carries the same lead. The cases are: the program could not start; it ran but
    // failed, reported with stderr or else stdout, trailing whitespace cut; or its answer does not
    // name the release.
    if (!version.started()) co_return Failure{lead + "openclaw: " + version.start_error()};
    if (!version.ok()) {
        std::string why = version.err_text();
        if (why.empty()) why = version.out_text();
        while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
        co_return Failure{lead + "openclaw --version failed" + (why.empty() ? std::string() : ": " + why)};
    }
    const std::string text = version.out_trimmed();
    if (!names_openclaw_release(text)) co_return Failure{lead + "openclaw --version answers \"" + text + "\""};
    co_return text;
}

// npm installs the release into the app's own prefix; the user's global
// packages are never touched.
std::vector<std::string> npm_install_release(const OpenclawCopy &copy, const std::optional<std::string> &registry) {
    // Using "-g" together with "--prefix" lands npm's global install in the app's prefix, pinned
    // to kOpenclawRelease instead of the newest release.
    return with_registry({"install", "-g", "--prefix", path_text(copy.prefix), std::string("openclaw@") + kOpenclawRelease},
                         registry);
}

// The prefix folder and the install scripts' home with its temporary
// folder, owner-only like the rest of the data folder.
QCoro::Task<Result<void>> make_prefix(OpenclawCopy copy) {
    // The job holds its own copy of the paths because it runs on another thread through
    // run_blocking. The temporary folder is made owner-only with make_private_dirs.
    auto job = [copy]() -> Result<void> {
        Result<void> made = make_dirs(copy.prefix);
        if (!made) return Failure{quoted_path(copy.prefix) + ": " + made.error()};
        const QString tmp = copy.install_home + "/tmp";
        made = make_private_dirs(tmp);
        if (!made) return Failure{quoted_path(tmp) + ": " + made.error()};
        return done();
    };
    co_return co_await run_blocking(std::move(job));
}

}  // namespace

QCoro::Task<ojson> probe_openclaw_prerequisites(ToolLimits limits) {
    const std::string search_path = extended_path();
    const ToolEnv env = search_path_env(search_path);
    const Result<OpenclawCopy> copy = app_openclaw_copy();
    // The tools run one after another, each within the probe limit. Node, npm and git run with the
    // plain extended search path; the app's copy runs with its own environment.
    auto node_run = run_tool_async("node", {"--version"}, env, limits.probe);
    const ToolRun node = co_await std::move(node_run);
    auto npm_run = run_tool_async("npm", {"--version"}, env, limits.probe);
    const ToolRun npm = co_await std::move(npm_run);
    auto git_run = run_tool_async("git", {"--version"}, env, limits.probe);
    const ToolRun git = co_await std::move(git_run);
    // The app's own copy; a global one is only named, never run.
    ToolRun openclaw;
    std::optional<std::string> other;
    // With no home folder there is no copy, so neither the copy nor a global openclaw is looked
    // at.
    if (copy) {
        auto openclaw_run = run_tool_async(copy->program, {"--version"}, copy->env, limits.probe);
        openclaw = co_await std::move(openclaw_run);
        const QString prefix = copy->prefix;
        auto other_job = [search_path, prefix] { return other_openclaw_text(search_path, prefix); };
        other = co_await run_blocking(std::move(other_job));
    }

    const std::string node_version = node.ok() ? node.out_trimmed() : std::string();
    const auto too_old = node_too_old_text(node_version);
    ojson r = ojson::object();
    // A Node that runs but is below the minimum is reported as not installed. The refusal text
    // goes in "error", and its version still goes in "node_version".
    r["node_installed"] = node.ok() && !too_old;
    r["node_version"] = node_version;
    r["npm_installed"] = npm.ok();
    r["git_installed"] = git.ok();
    r["git_version"] = git.ok() ? git.out_trimmed() : std::string();
    r["openclaw_installed"] = openclaw.ok();
    r["openclaw_version"] = openclaw.ok() ? openclaw.out_trimmed() : std::string();
    r["error"] = too_old.value_or(std::string());
    r["other_openclaw"] = other.value_or(std::string());
    co_return r;
}

QCoro::Task<Result<ojson>> run_openclaw_install(OpenclawInstallRequest request, ToolLimits limits) {
    const OpenclawModelChoice choice = std::move(request.choice);
    const uint16_t port = request.port;
    const auto registry = std::move(request.registry);
    const Channel progress = std::move(request.progress);

    // The user folder and the copy are resolved before any tool starts, so a bad user id or a
    // missing home fails first.
    const Result<QString> found_dir = home_openclaw_user_dir(request.user_id);
    if (!found_dir) co_return Failure{found_dir.error()};
    const QString user_dir = *found_dir;
    const Result<OpenclawCopy> found_copy = app_openclaw_copy();
    if (!found_copy) co_return Failure{found_copy.error()};
    const OpenclawCopy copy = *found_copy;
    const ToolEnv env = copy.env;

    send_progress(progress, "check", "Checking prerequisites...");
    const std::string node_version = co_await node_version_text(env, limits.probe);
    if (auto too_old = node_too_old_text(node_version))
        co_return install_result(false, "", "", *too_old);
    const std::string host = kGitHost;
    const std::string key = "url.https://" + host + "/.insteadOf";
    // Both rewrites share one key, so each is kept beside the other (and
    // beside the user's own values of that key): it replaces only a line
    // with its own value, and is added when there is none. A second install
    // changes nothing.
    const std::string ssh_form = "ssh://git@" + host + "/";
    auto git_ssh_run =
        run_tool_async("git", {"config", "--global", "--replace-all", key, ssh_form, whole_value_pattern(ssh_form)}, env,
                       limits.probe);
    co_await std::move(git_ssh_run);
    const std::string scp_form = "git@" + host + ":";
    auto git_scp_run =
        run_tool_async("git", {"config", "--global", "--replace-all", key, scp_form, whole_value_pattern(scp_form)}, env,
                       limits.probe);
    co_await std::move(git_scp_run);

    send_progress(progress, "npm_install", "Installing OpenClaw (npm)...");
    auto probe_run = run_tool_async(copy.program, {"--version"}, env, limits.probe);
    const ToolRun probe = co_await std::move(probe_run);
    // A copy that already answers with the release skips npm, so a repeated install only rewrites
    // the configuration.
    if (!probe.ok() || !names_openclaw_release(probe.out_trimmed())) {
        const Result<void> made = co_await make_prefix(copy);
        if (!made) co_return Failure{"Failed to create " + made.error()};
        const ToolRun npm = co_await run_tool_async("npm", npm_install_release(copy, registry), openclaw_npm_env(copy),
                                                    limits.install);
        // npm that could not start is a Failure. npm that ran and failed, or a copy that still
        // does not name the release, becomes a refusal record.
        if (!npm.started()) co_return Failure{"Failed to run npm: " + npm.start_error()};
        if (!npm.ok()) co_return install_result(false, "", "", "npm install failed: " + npm.err_text());
        const Result<std::string> installed = co_await installed_release(copy, limits.probe);
        if (!installed) co_return install_result(false, "", "", installed.error());
    }

    send_progress(progress, "config", "Writing configuration...");
    // Writing the configuration is blocking file work, so it runs off the event thread. Its result
    // is the token put in the record, with the user folder as config_dir.
    auto write_job = [user_dir, choice, port] { return write_fresh_openclaw_config(user_dir, choice, port); };
    const Result<std::string> token = co_await run_blocking(std::move(write_job));
    if (!token) co_return Failure{token.error()};

    send_progress(progress, "done", "Installation complete");
    co_return install_result(true, *token, path_text(user_dir), "");
}

// Unlike the install, the upgrade always runs npm, whatever the copy answers now. It returns the
// copy's version text afterwards.
QCoro::Task<Result<std::string>> run_openclaw_upgrade(std::optional<std::string> registry, ToolLimits limits) {
    const Result<OpenclawCopy> found_copy = app_openclaw_copy();
    if (!found_copy) co_return Failure{found_copy.error()};
    const OpenclawCopy copy = *found_copy;
    const ToolEnv env = copy.env;
    const std::string node_version = co_await node_version_text(env, limits.probe);
    if (auto too_old = node_too_old_text(node_version)) co_return Failure{*too_old};
    const Result<void> made = co_await make_prefix(copy);
    if (!made) co_return Failure{"Failed to create " + made.error()};
    const ToolRun npm = co_await run_tool_async("npm", npm_install_release(copy, registry), openclaw_npm_env(copy),
                                                limits.install);
    if (!npm.started()) co_return Failure{"Failed to run npm: " + npm.start_error()};
    if (!npm.ok()) co_return Failure{"npm update failed: " + npm.err_text()};
    const Result<std::string> installed = co_await installed_release(copy, limits.probe);
    if (!installed) co_return Failure{installed.error()};
    co_return *installed;
}

Result<bool> openclaw_config_exists(const std::string &user_id) {
    // A user folder that cannot be resolved passes its failure through; otherwise the answer is
    // whether the configuration file's path exists.
    return home_openclaw_user_dir(user_id).transform(
        [](const QString &user_dir) { return path_exists(openclaw_config_path(user_dir)); });
}
