// The command catalogue and argument reading as the page sees them.
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/build_app_state.h"
#include "core/app_state.h"
#include "core/args.h"
#include "core/catalogue.h"
#include "core/runtime_thread.h"
#include "link/ws_client.h"
#include "processes/process_manager.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

Channel fake_channel_factory_result;

// Sink that drops every message, so channel arguments can be read in these tests without any real
// peer on the other end.
class NullChannel : public ChannelSink {
public:
    void send(const json &) override {}
};

// Factory handed to argument reading: any object carrying a "$channel" key becomes a fresh
// NullChannel, and anything else yields nullptr; the onEvent row with 7 expects that case to come
// back as "expected a channel reference".
ChannelFactory channels() {
    return [](std::string_view, const json &ref) -> Channel {
        if (ref.is_object() && ref.contains("$channel")) return std::make_shared<NullChannel>();
        return nullptr;
    };
}

// Returns the reading error for `raw` against the named command's spec, or an empty string when
// the arguments are accepted. A name missing from the catalogue records a test failure but still
// returns text, so a parameterised row fails its comparison instead of dereferencing null.
std::string read_error(std::string_view name, const json &raw) {
    const CommandSpec *spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    if (!spec) return "no such command";
    return read_command_args(*spec, raw, channels()).error();
}

}  // namespace

/** Arguments every argument of `spec` accepts (absent for the optional ones). */
static json valid_args(const CommandSpec &spec) {
    json args = json::object();
    for (const auto &a : spec.args) {
        const std::string key(a.key);
        // Each required type gets the smallest value the reader accepts; a message list needs a
        // full role/content object and a channel needs the "$channel" marker that channels()
        // recognises.
        switch (a.type) {
            case ArgType::Text: args[key] = "x"; break;
            case ArgType::Bool: args[key] = true; break;
            case ArgType::TextList: args[key] = json::array({"x"}); break;
            case ArgType::ChatMessageList: args[key] = json::array({{{"role", "user"}, {"content", "x"}}}); break;
            case ArgType::JsonValue: args[key] = json::object(); break;
            case ArgType::ChannelRef: args[key] = {{"$channel", true}}; break;
            default: break;  // optional: left out
        }
    }
    return args;
}

// Every command of the catalogue reaches its own body through the
// dispatcher and is answered exactly once; a name outside the catalogue is
// not handled, and a catalogue command without a body answers that it is not
// available.
TEST(Dispatcher, EveryCatalogueCommandReachesItsOwnBodyAndAnswersOnce) {
    // Each dispatcher test builds its own state and runtime, so registries and replies never leak
    // between tests.
    AppState *state = build_app_state(Limits::from_environment());
    Runtime runtime;
    CommandRegistry registry;
    const auto &catalogue = command_catalogue();
    ASSERT_FALSE(catalogue.empty());
    // The last catalogue command is kept out of the registry on purpose, so the dispatcher's
    // not-available answer is checked in the same pass as the normal path.
    const std::string without_body(catalogue.back().name);
    for (const auto &spec : catalogue) {
        const std::string name(spec.name);
        if (name == without_body) continue;
        // A body is registered the way its spec runs it, inline or as a coroutine; registering it
        // the other way throws, as Catalogue.EveryTaskCommandHasABodyAndTheInlineOnesNone expects.
        // Each body answers with its own name, so a reply shows which body ran.
        if (spec.is_inline)
            registry.add_inline(name, [name](AppState &, CommandArgs) { return CommandResult::success(name); });
        else
            registry.add(name, [name](AppState &, CommandArgs) -> QCoro::Task<CommandResult> {
                co_return CommandResult::success(name);
            });
    }
    // The registry is moved in and must not be touched after this point.
    Dispatcher d(*state, runtime, std::move(registry));

    // Replies can arrive from the runtime's threads, so the map is only touched under this lock
    // until the runtime is stopped.
    std::mutex lock;
    std::map<std::string, std::vector<CommandResult>> replies;
    for (const auto &spec : catalogue) {
        const std::string name(spec.name);
        // Each catalogue name, the body-less one included, should be accepted (true). The callback
        // captures `name` by value, so every reply is filed under the command that was invoked.
        EXPECT_TRUE(d.invoke(name, valid_args(spec), channels(), [&, name](CommandResult r) {
            std::lock_guard<std::mutex> hold(lock);
            replies[name].push_back(std::move(r));
        })) << name;
    }
    // The map's size counts distinct names, so this only waits until every command has answered at
    // least once; the loop below checks for exactly once.
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard<std::mutex> hold(lock);
        return replies.size() == catalogue.size();
    }));
    // From here the map is read without the lock, after the runtime is stopped.
    runtime.stop();
    for (const auto &spec : catalogue) {
        const std::string name(spec.name);
        ASSERT_EQ(replies[name].size(), 1u) << name;
        const CommandResult &r = replies[name].front();
        if (name == without_body) {
            EXPECT_EQ(r.error(), Dispatcher::not_available_text(name));
        } else {
            EXPECT_TRUE(r.error().empty()) << name << ": " << r.error();
            // A different name here would mean the dispatcher routed the call to another command's
            // body.
            EXPECT_EQ(std::get<json>(r.value()), json(name)) << "answered by another body";
        }
    }
    // Names that differ only in case, an empty name and a plugin-style name are all outside the
    // catalogue: invoke returns false and the callback must never run.
    for (const char *unknown : {"open_URL", "no_such_command", "", "plugin:app|version"})
        EXPECT_FALSE(d.invoke(unknown, json::object(), channels(), [](CommandResult) { FAIL(); })) << unknown;
}

// Lookup is exact: a change of case, a trailing space, a catalogue name with extra text, or a bare
// prefix all miss.
TEST(Catalogue, NamesMatchExactly) {
    for (const char *name : {"open_URL", "Open_url", "open_url ", "", "connect", "frontend_log2",
                             "plugin:shell|open"})
        EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_NE(find_command("check_copaw_prerequisites"), nullptr);
}

TEST(Catalogue, EveryTaskCommandHasABodyAndTheInlineOnesNone) {
    // In the real registry, task commands have only a coroutine body and inline commands only an
    // inline one.
    const CommandRegistry registry = make_command_registry();
    for (const auto &spec : command_catalogue()) {
        EXPECT_EQ(registry.find(spec.name) != nullptr, !spec.is_inline) << spec.name;
        EXPECT_EQ(registry.find_inline(spec.name) != nullptr, spec.is_inline) << spec.name;
    }
    // A body is registered only the way the catalogue runs its command.
    CommandRegistry r;
    // The test expects list_agents to be a task command, open_url an inline one, and open_URL no
    // command at all, so each of these registrations throws.
    EXPECT_THROW(r.add_inline("list_agents", [](AppState &, CommandArgs) { return CommandResult{}; }),
                 std::logic_error);
    EXPECT_THROW(r.add("open_url", [](AppState &, CommandArgs) -> QCoro::Task<CommandResult> { co_return {}; }),
                 std::logic_error);
    EXPECT_THROW(r.add_inline("open_URL", [](AppState &, CommandArgs) { return CommandResult{}; }), std::logic_error);
}

// One table row: the command name, its arguments as JSON text, and the exact error expected.
struct ArgCase {
    const char *command;
    const char *args;
    const char *expected_error;  // "" = accepted
};

class ArgReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgReading, GivesTheExpectedError) {
    const auto &c = GetParam();
    // The row's text is parsed here, so a malformed literal would throw out of json::parse rather
    // than report an argument error.
    EXPECT_EQ(read_error(c.command, json::parse(c.args)), c.expected_error);
}

// Errors read "invalid args `key` for command `name`: detail". Extra keys are ignored, and a null
// for an optional argument counts as absent. Integer ranges are enforced, e.g. port 70000 exceeds
// u16's 65535. For send_vault_password, password 1 reports `password` rather than the missing
// isSetup, so the first failing argument is the one named.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgReading,
    ::testing::Values(
        ArgCase{"open_url", R"({})",
                "invalid args `url` for command `open_url`: command open_url missing required key url"},
        ArgCase{"open_url", R"({"url":null})",
                "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
        ArgCase{"frontend_log", R"({"msg":5})",
                "invalid args `msg` for command `frontend_log`: invalid type: integer `5`, expected a string"},
        ArgCase{"frontend_log", R"({"msg":"a","extra":1})", ""},
        // first failing argument wins
        ArgCase{"send_vault_password", R"({"password":1})",
                "invalid args `password` for command `send_vault_password`: invalid type: integer `1`, expected a string"},
        ArgCase{"send_vault_password", R"({"password":"p"})",
                "invalid args `isSetup` for command `send_vault_password`: command send_vault_password missing required key isSetup"},
        ArgCase{"send_vault_password", R"({"password":"p","confirmPassword":null,"isSetup":false})", ""},
        // optional rules
        ArgCase{"get_agent_logs", R"({"name":"a"})", ""},
        ArgCase{"get_agent_logs", R"({"name":"a","lines":null})", ""},
        ArgCase{"get_agent_logs", R"({"name":"a","lines":"5"})",
                "invalid args `lines` for command `get_agent_logs`: invalid type: string \"5\", expected usize"},
        ArgCase{"get_agent_logs", R"({"name":"a","lines":-1})",
                "invalid args `lines` for command `get_agent_logs`: invalid value: integer `-1`, expected usize"},
        ArgCase{"install_skill", R"({"name":"x","agentType":null})", ""},
        ArgCase{"install_skill", R"({"name":"x"})", ""},
        ArgCase{"start_local_openclaw", R"({"port":70000})",
                "invalid args `port` for command `start_local_openclaw`: invalid value: integer `70000`, expected u16"},
        ArgCase{"start_local_openclaw", R"({"port":18789,"userId":"u1"})", ""},
        ArgCase{"set_skill_config", R"({"skillName":"s","config":null})", ""},
        ArgCase{"set_skill_config", R"({"skillName":"s"})",
                "invalid args `config` for command `set_skill_config`: command set_skill_config missing required key config"},
        ArgCase{"launch_agent", R"({"name":"a","command":"c","args":["x",1]})",
                "invalid args `args` for command `launch_agent`: invalid type: integer `1`, expected a string"},
        // ChatMessage: object or [role, content]
        ArgCase{"send_message", R"({"conversationId":"c","content":"x","history":[{"role":"user","content":"a"},["assistant","b"]]})", ""},
        ArgCase{"send_message", R"({"conversationId":"c","content":"x","history":[["user"]]})",
                "invalid args `history` for command `send_message`: invalid length 1, expected struct ChatMessage with 2 elements"},
        ArgCase{"send_message", R"({"conversationId":"c","content":"x","history":[{"role":"user"}]})",
                "invalid args `history` for command `send_message`: missing field `content`"},
        ArgCase{"send_message", R"({"conversationId":"c","content":"x","history":["hi"]})",
                "invalid args `history` for command `send_message`: invalid type: string \"hi\", expected struct ChatMessage"},
        ArgCase{"send_message", R"({"conversationId":"c","content":"x","history":[],"attachments":{}})",
                "invalid args `attachments` for command `send_message`: invalid type: map, expected a sequence"},
        // channels
        ArgCase{"connect_server", R"({"url":"ws://x","mode":"builtin","onEvent":{"$channel":true}})", ""},
        ArgCase{"connect_server", R"({"url":"ws://x","mode":"builtin","onEvent":7})",
                "invalid args `onEvent` for command `connect_server`: invalid type: integer `7`, expected a channel reference"}));

// A [role, content] pair is stored as a role/content object; the expected dump lists the keys in
// sorted order.
TEST(ArgReading, NormalisesChatMessagePairs) {
    auto r = read_command_args(*find_command("send_message"),
                               json::parse(R"({"conversationId":"c","content":"x","history":[["user","hi"]]})"),
                               channels());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("history").dump(), R"([{"content":"hi","role":"user"}])");
    // An omitted optional text argument reads back as no value, not as an empty string.
    EXPECT_FALSE(r->opt_text("model").has_value());
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndBodiesRunOffThread) {
    AppState *state = build_app_state(Limits::from_environment());
    Runtime runtime;
    CommandRegistry registry;
    // Written on the body's thread and read only after both replies have been counted.
    Qt::HANDLE body_thread = nullptr;
    registry.add("list_agents", [&body_thread](AppState &, CommandArgs) -> QCoro::Task<CommandResult> {
        body_thread = QThread::currentThreadId();
        co_return CommandResult::success(json::array());
    });
    Dispatcher d(*state, runtime, std::move(registry));

    // An unknown name is refused at once, before any reading or dispatch, and the callback is
    // never called.
    EXPECT_FALSE(d.invoke("open_URL", json::object(), channels(), [](CommandResult) { FAIL(); }));
    EXPECT_EQ(Dispatcher::not_found_text("open_URL"), "Command open_URL not found");

    std::atomic<int> replies{0};
    std::string err;
    // Passing `name` as an integer fails argument reading, yet invoke still returns true and the
    // error comes back through the callback.
    ASSERT_TRUE(d.invoke("get_agent_logs", json{{"name", 5}}, channels(), [&](CommandResult r) {
        err = r.error();
        ++replies;
    }));
    std::string ok;
    ASSERT_TRUE(d.invoke("list_agents", json::object(), channels(), [&](CommandResult r) {
        ok = std::get<json>(r.value()).dump();
        ++replies;
    }));
    // The counter is atomic because the callbacks may run on another thread than the test.
    ASSERT_TRUE(spin_until([&] { return replies == 2; }));
    EXPECT_EQ(err, "invalid args `name` for command `get_agent_logs`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(ok, "[]");
    // The body ran on a thread other than the one that called invoke.
    EXPECT_NE(body_thread, QThread::currentThreadId());
    runtime.stop();
}
