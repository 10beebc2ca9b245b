// OpenClaw installation with fake node/npm/git/openclaw programs that record
// their arguments: prerequisites, the install steps and results, upgrade.
#include "runtimes/openclaw_install.h"
#include "support/agent_fakes.h"
#include "support/coro_test.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> steps(const std::vector<json> &events) {
    std::vector<std::string> out;
    for (const auto &e : events) out.push_back(e.dump());
    return out;
}

const std::string kCheck = R"({"message":"Checking prerequisites...","step":"check"})";
const std::string kNpm = R"({"message":"Installing OpenClaw (npm)...","step":"npm_install"})";
const std::string kConfig = R"({"message":"Writing configuration...","step":"config"})";
const std::string kDone = R"({"message":"Installation complete","step":"done"})";

const std::string kGitA = "git config --global url.https://github.com/.insteadOf ssh://git@github.com/";
const std::string kGitB = "git config --global url.https://github.com/.insteadOf git@github.com:";

json install_args(json extra = json::object()) {
    json a = {{"provider", "deepseek"}, {"apiKey", "sk-1"}, {"model", ""}, {"onProgress", {{"$channel", 1}}}};
    a.update(extra);
    return a;
}

}  // namespace

struct PrereqCase {
    const char *node_script;
    bool node_installed;
    const char *node_version;
};

class OpenclawPrereqs : public ::testing::TestWithParam<PrereqCase> {};

TEST_P(OpenclawPrereqs, ReportsToolsAndVersions) {
    const auto &c = GetParam();
    AgentHome h;
    h.tool("node", c.node_script);
    h.tool("npm", "echo 10.2.0");
    h.tool("git", "echo 'git version 2.43.0'");
    // no openclaw
    const CommandResult r = run_task(probe_openclaw_prerequisites());
    ASSERT_TRUE(r.ok);
    ojson expected = ojson::object();
    expected["node_installed"] = c.node_installed;
    expected["node_version"] = c.node_version;
    expected["npm_installed"] = true;
    expected["git_installed"] = true;
    expected["git_version"] = "git version 2.43.0";
    expected["openclaw_installed"] = false;
    expected["openclaw_version"] = "";
    EXPECT_EQ(r.value.dump(), expected.dump());
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"node --version", "npm --version", "git --version"}));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenclawPrereqs,
                         ::testing::Values(PrereqCase{"echo v20.11.1", true, "v20.11.1"},
                                           PrereqCase{"echo '  v18.0.0 '", true, "v18.0.0"},
                                           PrereqCase{"echo v16.20.2", false, "v16.20.2"},
                                           PrereqCase{"echo vv22", true, "vv22"},
                                           PrereqCase{"echo vX.1.2", false, "vX.1.2"},
                                           PrereqCase{"echo v20.0.0; exit 3", false, ""}));

TEST(OpenclawInstall, ProbeSuccessSkipsNpmAndWritesTheConfiguration) {
    AgentHome h;
    h.tool("git", "exit 0");
    h.tool("openclaw", "echo 2026.1.0");
    h.tool("npm", "exit 0");
    auto events = std::make_shared<RecordingChannel>();
    const CommandResult r =
        run_task(run_openclaw_install(page_args("install_openclaw", install_args({{"userId", "u7"}, {"port", 18800}}), events)));
    ASSERT_TRUE(r.ok) << r.error;
    const QString dir = h.home + "/.kestrum/openclaw/users/u7";
    EXPECT_EQ(r.value["success"], true);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{48}$").match(QString::fromStdString(r.value["token"].get<std::string>())).hasMatch());
    EXPECT_EQ(r.value["config_dir"], dir.toStdString());
    EXPECT_EQ(r.value["error"], "");
    EXPECT_EQ(r.value.dump().substr(0, 30), R"({"success":true,"token":")" + r.value["token"].get<std::string>().substr(0, 5));
    EXPECT_EQ(steps(events->snapshot()), (std::vector<std::string>{kCheck, kNpm, kConfig, kDone}));
    EXPECT_EQ(h.calls(), (std::vector<std::string>{kGitA, kGitB, "openclaw --version"}));
    const json doc = json::parse(read_text(dir + "/openclaw.json"));
    EXPECT_EQ(doc["gateway"]["auth"]["token"], r.value["token"].get<std::string>());
    EXPECT_EQ(doc["gateway"]["port"], 18800);
}

TEST(OpenclawInstall, NpmFailureGivesTheFailedResultAndWritesNothing) {
    AgentHome h;
    h.tool("git", "exit 1");
    h.tool("npm", "echo 'npm ERR! boom' >&2; exit 1");
    auto events = std::make_shared<RecordingChannel>();
    const CommandResult r = run_task(run_openclaw_install(page_args("install_openclaw", install_args(), events)));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.dump(), R"({"success":false,"token":"","config_dir":"","error":"npm install failed: npm ERR! boom\n"})");
    EXPECT_EQ(steps(events->snapshot()), (std::vector<std::string>{kCheck, kNpm}));
    EXPECT_EQ(h.calls(), (std::vector<std::string>{kGitA, kGitB, "npm install -g openclaw"}));
    EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum"));
}

TEST(OpenclawInstall, RegistryArgumentAndMissingNpm) {
    AgentHome h;
    h.tool("npm", "exit 0");
    const CommandResult r = run_task(run_openclaw_install(
        page_args("install_openclaw", install_args({{"registry", "https://registry.example/"}}))));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"npm install -g openclaw --registry=https://registry.example/"}));
    EXPECT_TRUE(QFileInfo::exists(h.home + "/.kestrum/openclaw/openclaw.json"));

    QFile::remove(h.bin + "/npm");
    const CommandResult missing = run_task(run_openclaw_install(page_args("install_openclaw", install_args())));
    EXPECT_EQ(missing.error, "Failed to run npm: No such file or directory (os error 2)");
}

TEST(OpenclawInstall, ToolsNeverWaitOnStandardInput) {
    AgentHome h;
    // A git that would wait for input forever if it had any.
    h.tool("git", "/bin/cat > /dev/null");
    h.tool("openclaw", "/bin/cat > /dev/null; echo 1.0");
    const CommandResult r = run_task(run_openclaw_install(page_args("install_openclaw", install_args())));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["success"], true);
}

TEST(OpenclawUpgrade, VersionUnknownAndFailure) {
    AgentHome h;
    h.tool("npm", "exit 0");
    CommandResult r = run_task(run_openclaw_upgrade(page_args("upgrade_openclaw", json::object())));
    EXPECT_EQ(r.value, "unknown");
    h.tool("openclaw", "echo ' 2026.2.1 '");
    r = run_task(run_openclaw_upgrade(page_args("upgrade_openclaw", {{"registry", "https://r.example"}})));
    EXPECT_EQ(r.value, "2026.2.1");
    h.tool("npm", "echo 'E403' >&2; exit 1");
    r = run_task(run_openclaw_upgrade(page_args("upgrade_openclaw", json::object())));
    EXPECT_EQ(r.error, "npm update failed: E403\n");
    const auto calls = h.calls();
    EXPECT_EQ(calls[0], "npm update -g openclaw");
    EXPECT_EQ(calls[1], "npm update -g openclaw --registry=https://r.example");
}

TEST(OpenclawInstalledCheck, OnlyUnderUsers) {
    AgentHome h;
    write_text(h.home + "/.kestrum/openclaw/openclaw.json", "{}");
    EXPECT_EQ(openclaw_config_exists(page_args("check_local_openclaw_installed", {{"userId", "u1"}})).value, false);
    write_text(h.home + "/.kestrum/openclaw/users/u1/openclaw.json", "{}");
    EXPECT_EQ(openclaw_config_exists(page_args("check_local_openclaw_installed", {{"userId", "u1"}})).value, true);
    EXPECT_FALSE(openclaw_config_exists(page_args("check_local_openclaw_installed", {{"userId", "../u1"}})).ok);
}
