// The shell's plugin commands as the page calls them: the grant check, the
// implemented commands and the answer for granted commands without a body.
#include "app/app_config.h"
#include "app/shell/plugin_registry.h"
#include "build_info.h"
#include "core/runtime_thread.h"
#include "support/coro_test.h"
#include "support/gui_test_main.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>

namespace {

struct Outcome {
    bool answered = false;
    CommandResult result;
};

Outcome call_plugin(const std::string &name, json args) {
    static const AppConfig config = build_app_config();
    static PluginRegistry registry = make_plugin_registry();
    static Runtime *runtime = new Runtime();  // never dropped, like the app's
    PluginHost host;
    host.config = &config;
    host.runtime = runtime;
    // Some commands answer on the runtime thread: the answer is stored
    // before `done` is raised, and read only after it.
    struct Answer {
        std::atomic<bool> done{false};
        CommandResult result;
    };
    auto answer = std::make_shared<Answer>();
    dispatch_plugin_call(host, registry, name, std::move(args), nullptr, [answer](CommandResult r) {
        EXPECT_FALSE(answer->done.load()) << "answered twice";
        answer->result = std::move(r);
        answer->done.store(true);
    });
    spin_until([&] { return answer->done.load(); }, std::chrono::seconds(5));
    Outcome out;
    out.answered = answer->done.load();
    if (out.answered) out.result = answer->result;
    return out;
}

struct PluginCase {
    const char *name;
    const char *args;
    bool ok;
    const char *expected;  // JSON of the value, or the error text
};

void PrintTo(const PluginCase &c, std::ostream *os) { *os << c.name << " " << c.args; }

class PluginCommands : public ::testing::TestWithParam<PluginCase> {};

}  // namespace

TEST_P(PluginCommands, Table) {
    const auto &c = GetParam();
    Outcome o = call_plugin(c.name, json::parse(c.args));
    ASSERT_TRUE(o.answered);
    EXPECT_EQ(o.result.ok(), c.ok) << o.result.error();
    if (c.ok)
        EXPECT_EQ(std::get<json>(o.result.value()).dump(), c.expected);
    else
        EXPECT_EQ(o.result.error(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PluginCommands,
    ::testing::Values(
        PluginCase{"plugin:app|version", "{}", true, "\"" KESTRUM_VERSION "\""},
        PluginCase{"plugin:app|name", "{}", true, "\"ORLIX Desktop\""},
        PluginCase{"plugin:fs|read_file", "{}", false, "Command plugin:fs|read_file not allowed by ACL"},
        PluginCase{"plugin:shell|execute", "{}", false, "Command plugin:shell|execute not allowed by ACL"},
        PluginCase{"plugin:window|close", "{}", false, "Command plugin:window|close not allowed by ACL"},
        PluginCase{"plugin:Shell|open", "{}", false, "Command plugin:Shell|open not allowed by ACL"},
        PluginCase{"plugin:window|title", "{}", false, "Command plugin:window|title is not available in this build"},
        PluginCase{"plugin:shell|open", "{}", false,
                   "invalid args `path` for command `open`: command open missing required key path"},
        PluginCase{"plugin:shell|open", R"({"path":5})", false,
                   "invalid args `path` for command `open`: invalid type: integer `5`, expected a string"},
        PluginCase{"plugin:shell|open", R"({"path":"file:///etc/passwd"})", false,
                   "Refusing to open address outside the allowed scope: only http(s), mailto and tel addresses can be opened"},
        PluginCase{"plugin:shell|open", R"({"path":"https://"})", false,
                   "Refusing to open address outside the allowed scope: only http(s), mailto and tel addresses can be opened"},
        PluginCase{"plugin:shell|open", R"({"path":"https://example.com","with":"firefox"})", false,
                   "Opening with a chosen program is not allowed"},
        PluginCase{"plugin:resources|close", R"({"rid":99})", false, "resource id 99 is invalid"},
        PluginCase{"plugin:resources|close", R"({"rid":"1"})", false,
                   "invalid args `rid` for command `close`: invalid type: string \"1\", expected u32"},
        PluginCase{"plugin:process|exit", R"({"code":"x"})", false,
                   "invalid args `code` for command `exit`: invalid type: string \"x\", expected i32"},
        PluginCase{"plugin:process|exit", R"({"code":2147483648})", false,
                   "invalid args `code` for command `exit`: invalid type: integer `2147483648`, expected i32"},
        PluginCase{"plugin:shell|open", R"({"path":null})", false,
                   "invalid args `path` for command `open`: command open missing required key path"},
        PluginCase{"plugin:updater|install", "{}", false,
                   "invalid args `rid` for command `install`: expected an update id"},
        PluginCase{"plugin:updater|download", R"({"rid":-1})", false,
                   "invalid args `rid` for command `download`: expected an update id"},
        PluginCase{"plugin:updater|download_and_install", R"({"rid":"7"})", false,
                   "invalid args `rid` for command `download_and_install`: expected an update id"}));

TEST(PluginCommands, ShellOpenStartsTheSystemOpenerWithTheAddress) {
    QTemporaryDir dir;
    const QString script = dir.filePath("opener.sh");
    const QString seen = dir.filePath("seen");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$*\" > '%1'\n").arg(seen).toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("KESTRUM_OPENER", script.toLocal8Bit());
    Outcome o = call_plugin("plugin:shell|open", json{{"path", "https://example.com/a b?x=1;rm -rf /"}});
    qunsetenv("KESTRUM_OPENER");
    ASSERT_TRUE(o.result.ok()) << o.result.error();
    ASSERT_TRUE(spin_until([&] { return QFile::exists(seen); }));
    QFile s(seen);
    spin_until([&] { return s.size() > 0; });
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    EXPECT_EQ(s.readAll().toStdString(), "https://example.com/a b?x=1;rm -rf /");
}

TEST(PluginCommands, EveryPluginCommandIsRegisteredAndDispatchedByName) {
    PluginRegistry registry = make_plugin_registry();
    for (const char *name : {"shell|open", "process|exit", "process|restart", "resources|close", "app|version",
                             "app|name", "updater|check", "updater|download", "updater|install",
                             "updater|download_and_install"})
        EXPECT_NE(registry.find(name), nullptr) << name;
    EXPECT_EQ(registry.find("updater|Check"), nullptr);

    registry.add("updater|check", [](PluginHost &, PluginCall call) {
        call.reply(CommandResult::success(json{{"name", call.name}}));
    });
    static const AppConfig config = build_app_config();
    PluginHost host;
    host.config = &config;
    CommandResult answer;
    bool answered = false;
    dispatch_plugin_call(host, registry, "plugin:updater|check", json::object(), nullptr, [&](CommandResult r) {
        answer = std::move(r);
        answered = true;
    });
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(std::get<json>(answer.value()).dump(), R"({"name":"updater|check"})");
}

TEST(PluginCommandsDeathTest, ProcessExitEndsWithTheGivenCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(call_plugin("plugin:process|exit", json{{"code", 7}}), ::testing::ExitedWithCode(7), "");
}

int main(int argc, char **argv) { return run_gui_tests(argc, argv); }
