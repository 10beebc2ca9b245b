// OpenClaw installation with fake node/npm/git/openclaw programs that record
// their arguments: prerequisites, the install steps and results, upgrade.
#include "runtimes/openclaw_install.h"
#include "runtimes/runtime_commands.h"
#include "support/command_call.h"
#include "support/agent_fakes.h"
#include "support/coro_test.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Each recorded progress event becomes its JSON text, so a test compares every field of every
// event in one string, in the form the constants below are written in.
std::vector<std::string> steps(const std::vector<json> &events) {
    std::vector<std::string> out;
    for (const auto &e : events) out.push_back(e.dump());
    return out;
}

// The four progress events of a full install, in the order they are sent. A failed install stops
// after the step it failed on: an npm failure leaves only kCheck and kNpm.
const std::string kCheck = R"({"message":"Checking prerequisites...","step":"check"})";
const std::string kNpm = R"({"message":"Installing OpenClaw (npm)...","step":"npm_install"})";
const std::string kConfig = R"({"message":"Writing configuration...","step":"config"})";
const std::string kDone = R"({"message":"Installation complete","step":"done"})";

// The last argument is git's value pattern: --replace-all then replaces only an entry already
// equal to this rewrite, and leaves the key's other values as they are. So a second install adds
// no duplicate (see KeepsBothGitRewritesWithTheRealGit).
const std::string kGitA =
    "git config --global --replace-all url.https://github.com/.insteadOf ssh://git@github.com/ ^ssh://git@github\\.com/$";
const std::string kGitB =
    "git config --global --replace-all url.https://github.com/.insteadOf git@github.com: ^git@github\\.com:$";

// The arguments the page sends to install. update lets `extra` add keys or overwrite these:
// {"userId","u7"} and {"port",18800} add keys, and a second "provider" would replace deepseek.
// onProgress names channel 1, which carries the progress events.
json install_args(json extra = json::object()) {
    json a = {{"provider", "deepseek"}, {"apiKey", "sk-1"}, {"model", ""}, {"onProgress", {{"$channel", 1}}}};
    a.update(extra);
    return a;
}

}  // namespace

// The lead of the Node error. The tail is the version node printed, or "no Node" when node failed.
const std::string kTooOld = "OpenClaw 2026.5.7 needs Node 22.14 or later; this computer has ";

// A fake node's script, and what the probe must make of it: whether it counts as installed, the
// version it reports, and the error text ("" when Node is new enough).
struct PrereqCase {
    const char *node_script;
    bool node_installed;
    const char *node_version;
    std::string error;
};

// Names each generated case by its node script in gtest's output.
void PrintTo(const PrereqCase &c, std::ostream *os) { *os << c.node_script; }

class OpenclawPrereqs : public ::testing::TestWithParam<PrereqCase> {};

// Only node, npm and git are on the PATH. The probe asks each once, in that order, and never tries
// an openclaw it cannot find, so no openclaw line is recorded.
TEST_P(OpenclawPrereqs, ReportsToolsAndVersions) {
    const auto &c = GetParam();
    AgentHome h;
    h.tool("node", c.node_script);
    h.tool("npm", "echo 10.2.0");
    h.tool("git", "echo 'git version 2.43.0'");
    // no openclaw
    const CommandResult r = run_task(probe_openclaw_prerequisites(ToolLimits{}));
    ASSERT_TRUE(r.ok());
    // Built field by field so that comparing the dumps checks the whole record at once,
    // other_openclaw included.
    ojson expected = ojson::object();
    expected["node_installed"] = c.node_installed;
    expected["node_version"] = c.node_version;
    expected["npm_installed"] = true;
    expected["git_installed"] = true;
    expected["git_version"] = "git version 2.43.0";
    expected["openclaw_installed"] = false;
    expected["openclaw_version"] = "";
    expected["error"] = c.error;
    expected["other_openclaw"] = "";
    EXPECT_EQ(std::get<ojson>(r.value()).dump(), expected.dump());
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"node --version", "npm --version", "git --version"}));
}

// v22.14.0 is the lowest version accepted. Spaces around the answer are trimmed ("  v24.1.0 " is
// reported as "v24.1.0"). v22.13.9 is just under the limit; "v23", "vv22" and "vX.1.2" are
// refused. A nonzero exit counts as no Node and leaves the version empty, even after node printed
// a good one.
INSTANTIATE_TEST_SUITE_P(Table, OpenclawPrereqs,
                         ::testing::Values(PrereqCase{"echo v22.14.0", true, "v22.14.0", ""},
                                           PrereqCase{"echo '  v24.1.0 '", true, "v24.1.0", ""},
                                           PrereqCase{"echo v22.23.3", true, "v22.23.3", ""},
                                           PrereqCase{"echo v20.20.2", false, "v20.20.2", kTooOld + "v20.20.2"},
                                           PrereqCase{"echo v22.13.9", false, "v22.13.9", kTooOld + "v22.13.9"},
                                           PrereqCase{"echo v18.0.0", false, "v18.0.0", kTooOld + "v18.0.0"},
                                           PrereqCase{"echo vv22", false, "vv22", kTooOld + "vv22"},
                                           PrereqCase{"echo v23", false, "v23", kTooOld + "v23"},
                                           PrereqCase{"echo vX.1.2", false, "vX.1.2", kTooOld + "vX.1.2"},
                                           PrereqCase{"echo v22.14.0; exit 3", false, "", kTooOld + "no Node"}));

// True only when the answer holds 2026.5.7 as the whole release. An optional lead and a commit in
// parentheses pass. A longer number on either side (2026.5.70, 12026.5.7), a prerelease suffix,
// another release or an empty answer fail.
TEST(OpenclawRelease, VersionAnswersThatNameTheRelease) {
    EXPECT_TRUE(names_openclaw_release("OpenClaw 2026.5.7 (eeef486)"));
    EXPECT_TRUE(names_openclaw_release("2026.5.7"));
    EXPECT_FALSE(names_openclaw_release("OpenClaw 2026.5.70"));
    EXPECT_FALSE(names_openclaw_release("12026.5.7"));
    EXPECT_FALSE(names_openclaw_release("2026.5.7-beta.1"));
    EXPECT_FALSE(names_openclaw_release("0.0.1"));
    EXPECT_FALSE(names_openclaw_release(""));
}

// The lowest Node the release accepts, so a test passes the check with nothing to spare.
const std::string kNodeFits = "echo v22.14.0";

// Thin wrappers of AgentHome's members: where npm installs the app's copy, the program's path
// inside it, and the fake written there.
QString app_prefix(const AgentHome &h) { return h.openclaw_prefix(); }
QString app_program(const AgentHome &h) { return h.openclaw_program(); }
void app_openclaw(const AgentHome &h, const std::string &body) { h.app_openclaw(body); }

// A global openclaw of the user's on the PATH: its calls are recorded as
// "global-openclaw", so a test sees whether the app ever ran it.
void global_openclaw(const AgentHome &h, const std::string &body) {
    h.script_at(h.bin + "/openclaw", "global-openclaw", body);
}

// The recorded calls with the app's prefix written as "<prefix>".
std::vector<std::string> calls_of(const AgentHome &h) {
    std::vector<std::string> out;
    const std::string prefix = app_prefix(h).toStdString();
    for (std::string c : h.calls()) {
        for (std::size_t at = c.find(prefix); at != std::string::npos; at = c.find(prefix))
            c.replace(at, prefix.size(), "<prefix>");
        out.push_back(c);
    }
    return out;
}

// The body of a fake npm that leaves an openclaw program running `body`
// (none when `body` is empty) where the install finds it: in the app's
// prefix, never in the PATH's folders.
std::string npm_leaving(const AgentHome &h, const std::string &body) {
    // An empty body removes any program at the app's path, so after npm the install finds none, as
    // with npm's empty placeholder.
    const std::string target = app_program(h).toStdString();
    if (body.empty()) return "/bin/rm -f '" + target + "'";
    // The script is written beside the home first, under the recorded name "openclaw", then copied
    // into the prefix's bin folder (created if needed). Its runs are therefore recorded as
    // "openclaw --version".
    const QString staged = h.home + "/openclaw-from-npm";
    h.script_at(staged, "openclaw", body);
    return "/bin/mkdir -p '" + (app_prefix(h) + "/bin").toStdString() + "' && /bin/cp '" + staged.toStdString() +
           "' '" + target + "'";
}
// The recorded npm call: the pinned release, installed into the app's prefix and never under the
// plain package name.
const std::string kNpmInstall = "npm install -g --prefix <prefix> openclaw@2026.5.7";

// The app's copy already answers the release, so npm is never called even though the npm step is
// still reported. The calls hold no npm line.
TEST(OpenclawInstall, ProbeSuccessSkipsNpmAndWritesTheConfiguration) {
    AgentHome h;
    h.tool("node", kNodeFits);
    h.tool("git", "exit 0");
    app_openclaw(h, "echo 'OpenClaw 2026.5.7 (eeef486)'");
    h.tool("npm", "exit 0");
    auto events = std::make_shared<RecordingChannel>();
    const CommandResult r =
        run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args({{"userId", "u7"}, {"port", 18800}}), events)));
    ASSERT_TRUE(r.ok()) << r.error();
    const QString dir = h.home + "/.kestrum/openclaw/users/u7";
    EXPECT_EQ(std::get<ojson>(r.value())["success"], true);
    // The token is 48 lowercase hex characters.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{48}$").match(QString::fromStdString(std::get<ojson>(r.value())["token"].get<std::string>())).hasMatch());
    EXPECT_EQ(std::get<ojson>(r.value())["config_dir"], dir.toStdString());
    EXPECT_EQ(std::get<ojson>(r.value())["error"], "");
    // The result's fields start with success, then token. `{"success":true,"token":"` is 25
    // characters, so the first 30 characters of the dump end with the token's first 5.
    EXPECT_EQ(std::get<ojson>(r.value()).dump().substr(0, 30), R"({"success":true,"token":")" + std::get<ojson>(r.value())["token"].get<std::string>().substr(0, 5));
    EXPECT_EQ(steps(events->snapshot()), (std::vector<std::string>{kCheck, kNpm, kConfig, kDone}));
    EXPECT_EQ(calls_of(h), (std::vector<std::string>{"node --version", kGitA, kGitB, "openclaw --version"}));
    // The configuration goes under users/u7 and holds the same token and the requested port 18800.
    const json doc = json::parse(read_text(dir + "/openclaw.json"));
    EXPECT_EQ(doc["gateway"]["auth"]["token"], std::get<ojson>(r.value())["token"].get<std::string>());
    EXPECT_EQ(doc["gateway"]["port"], 18800);
}

// A failing npm still gives an ok command whose result says success false and carries npm's
// stderr, newline included. git exiting 1 does not stop the install: npm still ran after both git
// calls. Neither the configuration nor the state folder is created.
TEST(OpenclawInstall, NpmFailureGivesTheFailedResultAndWritesNothing) {
    AgentHome h;
    h.tool("node", kNodeFits);
    h.tool("git", "exit 1");
    h.tool("npm", "echo 'npm ERR! boom' >&2; exit 1");
    auto events = std::make_shared<RecordingChannel>();
    const CommandResult r = run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args(), events)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"success":false,"token":"","config_dir":"","error":"npm install failed: npm ERR! boom\n"})");
    EXPECT_EQ(steps(events->snapshot()), (std::vector<std::string>{kCheck, kNpm}));
    EXPECT_EQ(calls_of(h), (std::vector<std::string>{"node --version", kGitA, kGitB, kNpmInstall}));
    EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum/openclaw/openclaw.json"));
    EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum/openclaw/state"));
}

// What npm picks for a plain "openclaw" on an old Node is an empty
// placeholder, and any other release may stand on the PATH already: the
// install asks for its release, checks the Node first, and counts only a
// working program of that release.
struct InstallOutcomeCase {
    const char *what;
    std::string node;      // the fake node's script
    std::string openclaw;  // the app's copy before npm ran ("" = none)
    std::string after;     // the app's copy once npm ran ("" = none)
    // The recorded calls in order, with the app's prefix written as "<prefix>".
    std::vector<std::string> calls;
    std::string error;  // "" = success
};

void PrintTo(const InstallOutcomeCase &c, std::ostream *os) { *os << c.what; }

class OpenclawInstallOutcome : public ::testing::TestWithParam<InstallOutcomeCase> {};

// The global fake is written before the install and compared afterwards. Its calls would be
// recorded as "global-openclaw", which no expected list holds, so the install neither ran nor
// overwrote it.
TEST_P(OpenclawInstallOutcome, SucceedsOnlyWithAWorkingProgramOfTheRelease) {
    const auto &c = GetParam();
    AgentHome h;
    h.tool("node", c.node);
    h.tool("git", "exit 0");
    if (!c.openclaw.empty()) app_openclaw(h, c.openclaw);
    // The user's own newer OpenClaw, first on the PATH: never run, never replaced.
    global_openclaw(h, "echo 'OpenClaw 2026.8.2'");
    const std::string global_before = read_text(h.bin + "/openclaw");
    h.tool("npm", npm_leaving(h, c.after));
    auto events = std::make_shared<RecordingChannel>();
    const CommandResult r = run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args(), events)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<ojson>(r.value())["success"], c.error.empty()) << c.what;
    EXPECT_EQ(std::get<ojson>(r.value())["error"], c.error) << c.what;
    EXPECT_EQ(QFileInfo::exists(h.home + "/.kestrum/openclaw/openclaw.json"), c.error.empty()) << c.what;
    EXPECT_EQ(calls_of(h), c.calls) << c.what;
    EXPECT_EQ(read_text(h.bin + "/openclaw"), global_before) << c.what;
    // A failed install never reports the done step.
    if (!c.error.empty()) {
        EXPECT_NE(steps(events->snapshot()).back(), kDone) << c.what;
    }
}

// The lead of every error about the release missing after npm ran.
const std::string kNotInstalled = "OpenClaw 2026.5.7 is not installed: ";

// A Node that fails the check stops everything, with no git or npm call. An existing app copy is
// asked its version before npm and again after. A copy of another release does not skip npm, and
// if npm leaves that release in place the install fails.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenclawInstallOutcome,
    ::testing::Values(
        InstallOutcomeCase{"Node too old", "echo v20.20.2", "", "echo 'OpenClaw 2026.5.7'", {"node --version"},
                           "OpenClaw 2026.5.7 needs Node 22.14 or later; this computer has v20.20.2"},
        InstallOutcomeCase{"no Node", "exit 127", "", "echo 'OpenClaw 2026.5.7'", {"node --version"},
                           "OpenClaw 2026.5.7 needs Node 22.14 or later; this computer has no Node"},
        InstallOutcomeCase{"npm leaves no program (the placeholder)", kNodeFits, "", "",
                           {"node --version", kGitA, kGitB, kNpmInstall},
                           kNotInstalled + "openclaw: No such file or directory (os error 2)"},
        InstallOutcomeCase{"the program does not run", kNodeFits, "", "echo 'needs a newer Node' >&2; exit 1",
                           {"node --version", kGitA, kGitB, kNpmInstall, "openclaw --version"},
                           kNotInstalled + "openclaw --version failed: needs a newer Node"},
        InstallOutcomeCase{"npm leaves another release in the app's copy", kNodeFits, "echo 'OpenClaw 2026.9.6'",
                           "echo 'OpenClaw 2026.9.6'",
                           {"node --version", kGitA, kGitB, "openclaw --version", kNpmInstall, "openclaw --version"},
                           kNotInstalled + "openclaw --version answers \"OpenClaw 2026.9.6\""},
        InstallOutcomeCase{"only a global one of another release, the app's copy installed beside it", kNodeFits, "",
                           "echo 'OpenClaw 2026.5.7 (eeef486)'",
                           {"node --version", kGitA, kGitB, kNpmInstall, "openclaw --version"}, ""},
        InstallOutcomeCase{"the release replaces another", kNodeFits, "echo 'OpenClaw 2026.9.6'",
                           "echo 'OpenClaw 2026.5.7 (eeef486)'",
                           {"node --version", kGitA, kGitB, "openclaw --version", kNpmInstall, "openclaw --version"},
                           ""}));

// The two rewrites share one git key: with the real git both stay, beside
// a value of that key the user had, and a second install adds nothing.
TEST(OpenclawInstall, KeepsBothGitRewritesWithTheRealGit) {
    // The real git is required: the test fails rather than skips without it.
    const QString git = QStandardPaths::findExecutable("git");
    ASSERT_FALSE(git.isEmpty()) << "git is needed on the PATH";
    AgentHome h;
    h.tool("node", kNodeFits);
    h.tool("npm", npm_leaving(h, "echo 'OpenClaw 2026.5.7 (eeef486)'"));
    // The fake git clears these variables and hands over to the real git, so --global reads and
    // writes the .gitconfig in the test's home.
    h.tool("git", "unset GIT_CONFIG_GLOBAL GIT_CONFIG_NOSYSTEM XDG_CONFIG_HOME\nexec '" + git.toStdString() + "' \"$@\"");
    const std::string key = "url.https://github.com/.insteadOf";
    write_text(h.home + "/.gitconfig", "[url \"https://github.com/\"]\n\tinsteadOf = gh:\n");
    // The user's own value comes first, then the two rewrites in the order they are written. Both
    // rounds must give exactly these three lines, which shows that a second install replaces its
    // own entries instead of adding new ones.
    const std::string expected = "gh:\nssh://git@github.com/\ngit@github.com:\n";
    for (int round = 1; round <= 2; ++round) {
        const CommandResult r = run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args())));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(std::get<ojson>(r.value())["success"], true) << std::get<ojson>(r.value()).dump();
        QProcess get;
        get.start(git, {"config", "--global", "--get-all", QString::fromStdString(key)});
        ASSERT_TRUE(get.waitForFinished(30000));
        EXPECT_EQ(get.readAllStandardOutput().toStdString(), expected) << "install " << round;
    }
}

// No fake git exists here, so no git line is recorded, and the install still succeeds. A registry
// argument is passed to npm as --registry=<url>. A bare "2026.5.7" answer names the release.
TEST(OpenclawInstall, RegistryArgumentAndMissingNpm) {
    AgentHome h;
    h.tool("node", kNodeFits);
    h.tool("npm", npm_leaving(h, "echo 2026.5.7"));
    const CommandResult r = run_task(install_openclaw(command_state(),
        page_args("install_openclaw", install_args({{"registry", "https://registry.example/"}}))));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(calls_of(h), (std::vector<std::string>{"node --version",
                                                     kNpmInstall + " --registry=https://registry.example/",
                                                     "openclaw --version"}));
    EXPECT_TRUE(QFileInfo::exists(h.home + "/.kestrum/openclaw/openclaw.json"));

    // With npm gone and no app copy, the failure is a command error about running npm. An npm that
    // runs and fails instead gives an ok result with success false.
    QFile::remove(h.bin + "/npm");
    QFile::remove(app_program(h));
    const CommandResult missing = run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args())));
    EXPECT_EQ(missing.error(), "Failed to run npm: No such file or directory (os error 2)");
}

// Each fake reads its standard input to the end before answering. The install can only finish
// because none of the tools is left waiting on an open input. npm is not faked: the app's copy
// already answers the release, so npm is skipped.
TEST(OpenclawInstall, ToolsNeverWaitOnStandardInput) {
    AgentHome h;
    // Tools that would wait for input forever if they had any.
    h.tool("node", "/bin/cat > /dev/null; echo v22.14.0");
    h.tool("git", "/bin/cat > /dev/null");
    app_openclaw(h, "/bin/cat > /dev/null; echo 2026.5.7");
    const CommandResult r = run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args())));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<ojson>(r.value())["success"], true);
}

// An upgrade checks Node first and runs nothing else when it is too old.
TEST(OpenclawUpgrade, InstallsTheReleaseAndChecksTheProgram) {
    AgentHome h;
    h.tool("node", "echo v20.20.2");
    h.tool("npm", "exit 0");
    CommandResult r = run_task(upgrade_openclaw(command_state(), page_args("upgrade_openclaw", json::object())));
    EXPECT_EQ(r.error(), "OpenClaw 2026.5.7 needs Node 22.14 or later; this computer has v20.20.2");
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"node --version"}));

    h.tool("node", kNodeFits);
    r = run_task(upgrade_openclaw(command_state(), page_args("upgrade_openclaw", json::object())));
    // npm exits 0 but leaves no program, so the upgrade fails with the same not-installed error as
    // an install.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OpenClaw 2026.5.7 is not installed: openclaw: No such file or directory (os error 2)");
    app_openclaw(h, "echo ' OpenClaw 2026.5.7 (eeef486) '");
    global_openclaw(h, "echo 'OpenClaw 2026.8.2'");
    r = run_task(upgrade_openclaw(command_state(), page_args("upgrade_openclaw", {{"registry", "https://r.example"}})));
    // The app copy's answer comes back trimmed of its spaces, and the newer global one is never
    // run.
    EXPECT_EQ(std::get<json>(r.value()), "OpenClaw 2026.5.7 (eeef486)");
    h.tool("npm", "echo 'E403' >&2; exit 1");
    r = run_task(upgrade_openclaw(command_state(), page_args("upgrade_openclaw", json::object())));
    // An npm failure here is a command error, with npm's stderr after "npm update failed: ".
    EXPECT_EQ(r.error(), "npm update failed: E403\n");
    // Calls by index: the first two runs recorded node --version, then node --version and npm; the
    // third recorded node --version, npm with the registry, and openclaw --version. So index 2 is
    // the plain npm call and index 4 the one with --registry.
    const auto calls = calls_of(h);
    EXPECT_EQ(calls[2], kNpmInstall);
    EXPECT_EQ(calls[4], kNpmInstall + " --registry=https://r.example");
    for (const auto &c : calls) EXPECT_EQ(c.find("global-openclaw"), std::string::npos) << c;
}

// Only users/<id>/openclaw.json counts; the configuration beside the users folder does not. A user
// id such as "../u1" is an error, not false.
TEST(OpenclawInstalledCheck, OnlyUnderUsers) {
    AgentHome h;
    write_text(h.home + "/.kestrum/openclaw/openclaw.json", "{}");
    EXPECT_EQ(std::get<json>(run_task(check_local_openclaw_installed(command_state(), page_args("check_local_openclaw_installed", {{"userId", "u1"}}))).value()), false);
    write_text(h.home + "/.kestrum/openclaw/users/u1/openclaw.json", "{}");
    EXPECT_EQ(std::get<json>(run_task(check_local_openclaw_installed(command_state(), page_args("check_local_openclaw_installed", {{"userId", "u1"}}))).value()), true);
    EXPECT_FALSE(run_task(check_local_openclaw_installed(command_state(), page_args("check_local_openclaw_installed", {{"userId", "../u1"}}))).ok());
}

// The user's own OpenClaw is named for what it is, from its package file,
// and never run; the app's copy is the one reported installed.
TEST(OpenclawPrereqsOwnCopy, ReportsTheAppsCopyAndNamesAGlobalOneWithoutRunningIt) {
    AgentHome h;
    h.tool("node", kNodeFits);
    h.tool("npm", "echo 10.2.0");
    h.tool("git", "echo 'git version 2.43.0'");
    // An npm global install: bin/openclaw links to the package's script.
    const QString pkg = h.home + "/global/lib/node_modules/openclaw";
    QDir().mkpath(pkg);
    write_text(pkg + "/package.json", R"({"name": "openclaw", "version": "2026.8.2"})");
    h.script_at(pkg + "/openclaw.mjs", "global-openclaw", "echo 'OpenClaw 2026.8.2'");
    ASSERT_EQ(::symlink(QFile::encodeName(pkg + "/openclaw.mjs").constData(), QFile::encodeName(h.bin + "/openclaw").constData()), 0);

    CommandResult r = run_task(probe_openclaw_prerequisites(ToolLimits{}));
    ASSERT_TRUE(r.ok());
    // Without the app's copy, nothing is installed. The global one is still named with the version
    // read from its package.json, without running it.
    EXPECT_EQ(std::get<ojson>(r.value())["openclaw_installed"], false);
    EXPECT_EQ(std::get<ojson>(r.value())["openclaw_version"], "");
    EXPECT_EQ(std::get<ojson>(r.value())["other_openclaw"], "OpenClaw 2026.8.2 is installed on this computer; the app uses its own 2026.5.7");

    // Once the app's copy exists it is the one reported installed, with its own answer. The note
    // about the global one stays the same.
    app_openclaw(h, "echo 'OpenClaw 2026.5.7 (eeef486)'");
    r = run_task(probe_openclaw_prerequisites(ToolLimits{}));
    EXPECT_EQ(std::get<ojson>(r.value())["openclaw_installed"], true);
    EXPECT_EQ(std::get<ojson>(r.value())["openclaw_version"], "OpenClaw 2026.5.7 (eeef486)");
    EXPECT_EQ(std::get<ojson>(r.value())["other_openclaw"], "OpenClaw 2026.8.2 is installed on this computer; the app uses its own 2026.5.7");
    for (const auto &c : h.calls()) EXPECT_EQ(c.find("global-openclaw"), std::string::npos) << c;

    // One that is no npm package is still named, without a version.
    QFile::remove(h.bin + "/openclaw");
    global_openclaw(h, "echo 'OpenClaw 2026.8.2'");
    r = run_task(probe_openclaw_prerequisites(ToolLimits{}));
    EXPECT_EQ(std::get<ojson>(r.value())["other_openclaw"], "OpenClaw is installed on this computer; the app uses its own 2026.5.7");
    for (const auto &c : h.calls()) EXPECT_EQ(c.find("global-openclaw"), std::string::npos) << c;
}

// npm runs the release's install scripts, which take OpenClaw's home, state
// folder and configuration from the environment and else fall back to
// ~/.openclaw (migrating its plugin index, pruning folders in it), prune
// systemd's STATE_DIRECTORY and clear compile caches in the temporary
// folder. The fake npm here does as they do: with the user's own OpenClaw
// settings in the app's environment, install and upgrade alike write only
// into the app's folder.
TEST(OpenclawInstall, NpmTouchesNothingOfTheUsersOwnOpenclaw) {
    AgentHome h;
    const std::string home = h.home.toStdString();
    // Each variable points at one of the user's own places, or sets a user profile. The fake npm
    // below writes wherever they lead.
    ScopedEnv profile("OPENCLAW_PROFILE", std::string("work"));
    ScopedEnv agent("OPENCLAW_AGENT_DIR", home + "/.openclaw/agents/main");
    ScopedEnv state_directory("STATE_DIRECTORY", home + "/.openclaw-service");
    ScopedEnv tmp("TMPDIR", home + "/user-tmp");
    ScopedEnv cache("NODE_COMPILE_CACHE", home + "/user-cache");
    // Left for the release as it is: not a place.
    ScopedEnv no_update("OPENCLAW_NO_AUTO_UPDATE", std::string("1"));
    h.tool("node", kNodeFits);
    h.tool("git", "exit 0");
    // The state folder falls back to the .openclaw of OPENCLAW_HOME or HOME. The fake then touches
    // every service, cache and agent folder it is given, and records the profile, the auto-update
    // setting and the configuration path that npm saw.
    const std::string scripts =
        "state=\"${OPENCLAW_STATE_DIR:-${OPENCLAW_HOME:-$HOME}/.openclaw}\"; "
        "/bin/mkdir -p \"$state/plugins\" && echo '{}' > \"$state/plugins/installs.json\"; "
        "for d in \"$STATE_DIRECTORY\" \"$NODE_COMPILE_CACHE\" \"${TMPDIR:-/tmp}/node-compile-cache\" \"$OPENCLAW_AGENT_DIR\"; do "
        "[ -n \"$d\" ] && /bin/mkdir -p \"$d\" && echo x > \"$d/touched\"; done; "
        "echo \"$OPENCLAW_PROFILE|$OPENCLAW_NO_AUTO_UPDATE|$OPENCLAW_CONFIG_PATH\" > '" + home + "/npm-env.txt'; ";
    h.tool("npm", scripts + npm_leaving(h, "echo 'OpenClaw 2026.5.7 (eeef486)'"));
    const CommandResult installed = run_task(install_openclaw(command_state(), page_args("install_openclaw", install_args({{"userId", "u1"}}))));
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(std::get<ojson>(installed.value())["success"], true) << std::get<ojson>(installed.value()).dump();
    const CommandResult upgraded = run_task(upgrade_openclaw(command_state(), page_args("upgrade_openclaw", json::object())));
    EXPECT_TRUE(upgraded.ok()) << upgraded.error();
    // The upgrade repeats the Node check, npm and the version question, with no git calls.
    EXPECT_EQ(calls_of(h), (std::vector<std::string>{"node --version", kGitA, kGitB, kNpmInstall, "openclaw --version", "node --version", kNpmInstall,
                                                     "openclaw --version"}));

    // None of the user's places was created, neither the .openclaw folders nor the service folder,
    // temporary folder or compile cache.
    for (const char *place : {"/.openclaw", "/.openclaw-work", "/.openclaw-service", "/user-tmp", "/user-cache"})
        EXPECT_FALSE(QFileInfo::exists(h.home + place)) << place;
    const QString own = h.home + "/.kestrum/openclaw/install-home";
    // Everything landed under install-home: the state folder resolved to its .openclaw, and the
    // temporary folder to its tmp.
    EXPECT_TRUE(QFileInfo::exists(own + "/.openclaw/plugins/installs.json"));
    EXPECT_TRUE(QFileInfo::exists(own + "/tmp/node-compile-cache/touched"));
    // That temporary folder is readable by neither the group nor others.
    EXPECT_EQ(QFileInfo(own + "/tmp").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // npm saw an empty profile, the auto-update setting kept as 1, and a configuration path inside
    // install-home.
    EXPECT_EQ(read_text(h.home + "/npm-env.txt"), "|1|" + own.toStdString() + "/.openclaw/openclaw.json\n");
}
