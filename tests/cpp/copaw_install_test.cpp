// CoPaw installation with fake Python, pip, copaw and brew programs:
// prerequisites, Homebrew Python, the install steps and llm-config.json.
#include "core/command_registry.h"
#include "runtimes/agent_files.h"
#include "runtimes/runtime_commands.h"
#include "runtimes/copaw_install.h"
#include "support/command_call.h"
#include "support/agent_fakes.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

namespace {

// A python3 answering `version`, whose `-m venv DIR` creates DIR/bin/pip
// (from tpl/pip), and whose `-m pip --version` succeeds.
void fake_python(const AgentHome &h, const std::string &version, const std::string &venv_body = "") {
    // Arguments of the fake: --version answers with the given version; for -m venv DIR, $3 is DIR,
    // venv_body runs first and may exit to fail the step, then DIR/bin/pip is copied from tpl/pip;
    // any other call, such as -m pip --version, exits 0.
    const std::string tpl = (h.home + "/tpl").toStdString();
    h.tool("python3", "if [ \"$1\" = --version ]; then echo 'Python " + version + "'; exit 0; fi\n"
                      "if [ \"$2\" = venv ]; then " + (venv_body.empty() ? "" : venv_body + "; ") +
                      "/bin/mkdir -p \"$3/bin\"; /bin/cp '" + tpl + "/pip' \"$3/bin/pip\"; exit 0; fi\nexit 0");
    // which answers with a path in the fake bin folder for any name, and that path becomes
    // python_path.
    h.tool("which", "echo '" + h.bin.toStdString() + "/'\"$1\"");
}

// pip (in the environment) that installs tpl/copaw next to itself.
void fake_pip(const AgentHome &h, const std::string &body = "") {
    const std::string tpl = (h.home + "/tpl").toStdString();
    // By default pip copies tpl/copaw into its own folder, so a successful install puts the
    // program into venv/bin beside pip, where the install check looks.
    h.script_at(h.home + "/tpl/pip", "pip",
                body.empty() ? "/bin/cp '" + tpl + "/copaw' \"$(/usr/bin/dirname \"$0\")/copaw\"" : body);
}

// Kept in tpl until the fake pip copies it into the environment.
void fake_copaw(const AgentHome &h, const std::string &body) { h.script_at(h.home + "/tpl/copaw", "copaw", body); }

json install_args(json extra = json::object()) {
    // An empty model is filled with the provider's default; update replaces only the keys given in
    // extra.
    json a = {{"provider", "qwen"}, {"apiKey", "sk-q"}, {"model", ""}};
    a.update(extra);
    return a;
}

bool installed() {
    const Result<bool> exists = copaw_program_exists();
    // A failing check fails the case here, and the function then answers false.
    EXPECT_TRUE(exists.ok()) << exists.error();
    return exists && *exists;
}

}  // namespace

TEST(CopawRegistration, EveryRuntimeCommandHasABody) {
    CommandRegistry r;
    register_runtime_commands(r);
    for (const char *name :
         {"check_openclaw_prerequisites", "install_openclaw", "upgrade_openclaw", "check_local_openclaw_installed",
          "update_local_openclaw_config", "start_local_openclaw", "stop_local_openclaw", "get_local_openclaw_status",
          "save_skill_md_local", "import_skill_local", "clawhub_uninstall", "check_copaw_prerequisites",
          "install_python_for_copaw", "check_local_copaw_installed", "install_copaw", "start_local_copaw",
          "stop_local_copaw", "get_local_copaw_status"})
        EXPECT_NE(r.find(name), nullptr) << name;
}

TEST(CopawPrereqs, FindsPython312) {
    AgentHome h;
    fake_python(h, "3.12.1");
    // The fake exits 0 for -m pip --version, so pip counts as installed; a usable Python makes
    // can_auto_install false.
    const ojson r = run_task(probe_copaw_prerequisites(ToolLimits{}));
    EXPECT_EQ(r.dump(), R"({"python_installed":true,"python_version":"3.12.1","python_path":")" +
                                  h.bin.toStdString() + R"(/python3","pip_installed":true,"can_auto_install":false})");
}

TEST(CopawPrereqs, OnlyPython39GivesTheFallbackRecord) {
    AgentHome h;
    fake_python(h, "3.9.6");
    // Below 3.10 the version is still reported but python_installed is false and the path empty;
    // pip is then judged by a pip3 program on the path, not by the Python's pip module.
    h.tool("pip3", "exit 0");
    ojson r = run_task(probe_copaw_prerequisites(ToolLimits{}));
    EXPECT_EQ(r.dump(),
              R"({"python_installed":false,"python_version":"3.9.6","python_path":"","pip_installed":true,"can_auto_install":false})");
    // With brew answering and pip3 gone, pip_installed turns false and can_auto_install true.
    h.tool("brew", "echo 'Homebrew 4.2.0'");
    QFile::remove(h.bin + "/pip3");
    r = run_task(probe_copaw_prerequisites(ToolLimits{}));
    EXPECT_EQ(r.dump(),
              R"({"python_installed":false,"python_version":"3.9.6","python_path":"","pip_installed":false,"can_auto_install":true})");
}

TEST(CopawPython, HomebrewInstall) {
    AgentHome h;
    // No brew on the path: a fixed message points to a manual install.
    Result<std::string> r = run_task(run_python_install_for_copaw(ToolLimits{}));
    EXPECT_EQ(r.error(), "Homebrew not found. Please install Python 3.10+ manually from python.org");

    // brew passes its --version check but fails the install; the error carries its stderr
    // unchanged, trailing newline included.
    h.tool("brew", "[ \"$1\" = --version ] && exit 0; echo 'no bottle' >&2; exit 1");
    r = run_task(run_python_install_for_copaw(ToolLimits{}));
    EXPECT_EQ(r.error(), "brew install python@3.12 failed: no bottle\n");

    h.tool("brew", "exit 0");
    StdoutCapture out;
    r = run_task(run_python_install_for_copaw(ToolLimits{}));
    ASSERT_TRUE(r.ok()) << r.error();
    // On success the answer is a fixed path, not one asked of brew.
    EXPECT_EQ(*r, "/usr/local/bin/python3.12");
    EXPECT_NE(out.text().find("[CoPaw] Installing Python 3.12 via Homebrew...\n[CoPaw] Python 3.12 installed via Homebrew\n"),
              std::string::npos);
}

// What the page gets from the commands over these steps: the record in its
// field order, the Python path, whether CoPaw is installed, the error text
// unchanged.
TEST(CopawReplies, CommandsReplyWithWhatTheStepsAnswer) {
    AgentHome h;
    fake_python(h, "3.12.1");
    CommandResult r = call_command("check_copaw_prerequisites", json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"python_installed":true,"python_version":"3.12.1","python_path":")" +
                                  h.bin.toStdString() + R"(/python3","pip_installed":true,"can_auto_install":false})");

    r = call_command("install_python_for_copaw", json::object());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Homebrew not found. Please install Python 3.10+ manually from python.org");
    h.tool("brew", "exit 0");
    r = call_command("install_python_for_copaw", json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<json>(r.value()).dump(), R"("/usr/local/bin/python3.12")");

    r = call_command("check_local_copaw_installed", json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    // The install check stays false until the program exists in the environment's bin folder.
    EXPECT_EQ(std::get<json>(r.value()).dump(), "false");
    h.script_at(h.home + "/.kestrum/copaw/venv/bin/copaw", "copaw", "exit 0");
    r = call_command("check_local_copaw_installed", json::object());
    EXPECT_EQ(std::get<json>(r.value()).dump(), "true");
}

TEST(CopawInstall, InstallsAndWritesTheExactConfiguration) {
    AgentHome h;
    fake_python(h, "3.12.1");
    fake_pip(h);
    fake_copaw(h, "/bin/cat > /dev/null; echo 'init' ");  // reads stdin: must see its end at once
    StdoutCapture out;
    // The empty model in the arguments resolves to the provider's default model and base URL in
    // the file below.
    const CommandResult r = run_task(install_copaw(command_state(), page_args("install_copaw", install_args())));
    ASSERT_TRUE(r.ok()) << r.error();
    const QString dir = h.home + "/.kestrum/copaw";
    EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"success":true,"config_dir":")" + dir.toStdString() + R"(","error":""})");
    // Indented by two spaces, keys sorted.
    EXPECT_EQ(read_text(dir + "/llm-config.json"), R"({
  "api_key": "sk-q",
  "base_url": "https://dashscope.aliyuncs.com/compatible-mode/v1",
  "model": "qwen-max",
  "port": 8088,
  "provider": "qwen"
})");
    // The file holding the key is readable only by its owner, and its folder is closed to others.
    EXPECT_EQ(file_mode(dir + "/llm-config.json"), 0600);
    EXPECT_EQ(file_mode(dir), 0700);
    // Steps run in this order: version check, path lookup, venv creation, pip install, init with
    // defaults.
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"python3 --version", "which python3",
                                                   "python3 -m venv " + (dir + "/venv").toStdString(),
                                                   "pip install copaw", "copaw init --defaults"}));
    const std::string log = out.text();
    EXPECT_NE(log.find("[CoPaw Install] Using Python 3.12.1 at " + h.bin.toStdString() + "/python3\n"
                       "[CoPaw Install] Creating venv at \"" + (dir + "/venv").toStdString() + "\"\n"
                       "[CoPaw Install] Installing copaw package via pip...\n"
                       "[CoPaw Install] copaw package installed successfully\n"
                       "[CoPaw Install] Running copaw init --defaults...\n"
                       "[CoPaw Install] copaw init completed\n"),
              std::string::npos)
        << log;
    // The key is written to the file but never logged.
    EXPECT_EQ(log.find("sk-q"), std::string::npos);
    EXPECT_TRUE(installed());
}

TEST(CopawInstall, InitFailureIsOnlyAWarning) {
    AgentHome h;
    fake_python(h, "3.11.0");
    fake_pip(h);
    fake_copaw(h, "echo 'init broke' >&2; exit 1");
    StdoutCapture out;
    const CommandResult r = run_task(install_copaw(command_state(), page_args("install_copaw", install_args())));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<ojson>(r.value())["success"], true);
    // The warning holds init's stderr with its own newline, hence two newlines; the install still
    // succeeds and writes the settings.
    EXPECT_NE(out.text().find("[CoPaw Install] copaw init warning: init broke\n\n"), std::string::npos) << out.text();
    EXPECT_TRUE(QFileInfo::exists(h.home + "/.kestrum/copaw/llm-config.json"));
}

TEST(CopawInstall, FailurePaths) {
    {
        AgentHome h;  // no Python at all
        const CommandResult r = run_task(install_copaw(command_state(), page_args("install_copaw", install_args())));
        // Without Python the install fails before creating any folder.
        EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"success":false,"config_dir":"","error":"Python 3.10+ not found. Please install it first."})");
        EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum"));
    }
    {
        AgentHome h;
        fake_python(h, "3.12.0", "echo 'venv boom' >&2; exit 1");
        const CommandResult r = run_task(install_copaw(command_state(), page_args("install_copaw", install_args())));
        // The venv step's stderr ends the error text; config_dir stays empty on failure.
        EXPECT_EQ(std::get<ojson>(r.value()).dump(), R"({"success":false,"config_dir":"","error":"Failed to create Python venv: venv boom\n"})");
    }
    {
        AgentHome h;
        fake_python(h, "3.12.0");
        fake_pip(h, "echo 'no matching distribution' >&2; exit 1");
        const CommandResult r = run_task(install_copaw(command_state(), page_args("install_copaw", install_args())));
        EXPECT_EQ(std::get<ojson>(r.value()).dump(),
                  R"({"success":false,"config_dir":"","error":"pip install copaw failed: no matching distribution\n"})");
        // The environment made before pip failed stays, yet the program is missing and no settings
        // file exists, so settings are written only after a successful pip step.
        EXPECT_TRUE(QFileInfo::exists(h.home + "/.kestrum/copaw/venv/bin/pip"));
        EXPECT_FALSE(installed());
        EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum/copaw/llm-config.json"));
    }
}

// One table row: provider and model as given, optional base URL and port where nullopt means not
// given, and the expected compact JSON.
struct LlmCase {
    const char *provider;
    const char *model;
    std::optional<std::string> base_url;
    std::optional<uint16_t> port;
    const char *expected;
};

class CopawLlmConfig : public ::testing::TestWithParam<LlmCase> {};

TEST_P(CopawLlmConfig, ResolvesDefaults) {
    const auto &c = GetParam();
    EXPECT_EQ(copaw_llm_config(c.provider, "k", c.model, c.port, c.base_url).dump(), c.expected);
}

// A provider name not matched, a capitalised qwen included, gets the fallback base URL and model;
// an explicit empty base URL and a port of 0 are kept as given; an unset port becomes 8088.
INSTANTIATE_TEST_SUITE_P(
    Table, CopawLlmConfig,
    ::testing::Values(
        LlmCase{"Qwen", "", std::nullopt, std::nullopt,
                R"({"api_key":"k","base_url":"https://api.deepseek.com/v1","model":"deepseek-chat","port":8088,"provider":"Qwen"})"},
        LlmCase{"qwen", "qwen-plus", std::string(""), uint16_t(0),
                R"({"api_key":"k","base_url":"","model":"qwen-plus","port":0,"provider":"qwen"})"},
        LlmCase{"anthropic", "", std::nullopt, uint16_t(9000),
                R"({"api_key":"k","base_url":"https://api.deepseek.com/v1","model":"deepseek-chat","port":9000,"provider":"anthropic"})"},
        LlmCase{"openrouter", "", std::nullopt, std::nullopt,
                R"({"api_key":"k","base_url":"https://openrouter.ai/api/v1","model":"auto","port":8088,"provider":"openrouter"})"}));
