// OpenClaw's configuration files: exact bytes, provider table, token, file
// modes, and the provider rewrite of an existing configuration.
#include "runtimes/agent_files.h"
#include "runtimes/openclaw_config.h"
#include "support/agent_fakes.h"
#include "support/command_call.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// openclaw.json as it must be written byte for byte, with sorted keys and two-space indents; TOKEN
// and WORKSPACE are replaced with the real gateway token and workspace path before comparing.
const char *kGoldenConfig = R"({
  "agents": {
    "defaults": {
      "maxConcurrent": 2,
      "model": {
        "primary": "openrouter/auto"
      },
      "subagents": {
        "maxConcurrent": 4
      },
      "workspace": "WORKSPACE"
    }
  },
  "auth": {
    "profiles": {
      "openrouter:default": {
        "mode": "api_key",
        "provider": "openrouter"
      }
    }
  },
  "commands": {
    "native": "auto",
    "nativeSkills": "auto"
  },
  "gateway": {
    "auth": {
      "mode": "token",
      "token": "TOKEN"
    },
    "bind": "loopback",
    "controlUi": {
      "allowedOrigins": [
        "kestrum://app",
        "null"
      ]
    },
    "mode": "local",
    "port": 18789
  },
  "meta": {
    "lastTouchedVersion": "kestrum-local-install"
  },
  "models": {
    "mode": "merge",
    "providers": {
      "openrouter": {
        "api": "openai-completions",
        "baseUrl": "https://openrouter.ai/api/v1",
        "models": [
          {
            "contextWindow": 128000,
            "cost": {
              "cacheRead": 0,
              "cacheWrite": 0,
              "input": 0,
              "output": 0
            },
            "id": "auto",
            "input": [
              "text"
            ],
            "maxTokens": 8192,
            "name": "auto",
            "reasoning": false
          }
        ]
      }
    }
  },
  "skills": {
    "install": {
      "nodeManager": "npm"
    }
  }
})";

// auth-profiles.json expected for the openrouter choice with key "sk-or".
const char *kGoldenProfiles = R"({
  "lastGood": {
    "openrouter": "openrouter:default"
  },
  "profiles": {
    "openrouter:default": {
      "key": "sk-or",
      "provider": "openrouter",
      "type": "api_key"
    }
  },
  "version": 1
})";

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// scanned again and cannot loop forever.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// Returns the gateway token of a freshly written configuration, or "" after recording a non-fatal
// failure, so the caller's own checks still run; the default port 18789 is the one in the golden
// file.
std::string fresh(const QString &user_dir, OpenclawModelChoice choice, uint16_t port = 18789) {
    auto token = write_fresh_openclaw_config(user_dir, choice, port);
    EXPECT_TRUE(token.ok()) << token.error();
    return token ? *token : std::string();
}

}  // namespace

TEST(OpenclawConfig, FreshFilesHaveTheExactBytesAndModes) {
    AgentHome h;
    const QString dir = h.home + "/.kestrum/openclaw/users/u1";
    // The choice is provider, key, model, base URL; an empty model takes the provider's default,
    // "auto" for openrouter.
    const std::string token = fresh(dir, {"openrouter", "sk-or", "", std::nullopt});
    // The token must be 48 lowercase hex digits; the test cannot predict it, so it only checks its
    // form and splices it into the golden text.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{48}$").match(QString::fromStdString(token)).hasMatch()) << token;

    const std::string expected = replace_all(replace_all(kGoldenConfig, "TOKEN", token), "WORKSPACE",
                                             (dir + "/workspace").toStdString());
    EXPECT_EQ(read_text(dir + "/openclaw.json"), expected);
    EXPECT_EQ(read_text(dir + "/state/agents/main/agent/auth-profiles.json"), kGoldenProfiles);

    // Both files must be 0600 and every folder on the way, .kestrum included, 0700.
    EXPECT_EQ(file_mode(dir + "/openclaw.json"), 0600);
    EXPECT_EQ(file_mode(dir + "/state/agents/main/agent/auth-profiles.json"), 0600);
    EXPECT_EQ(file_mode(dir), 0700);
    EXPECT_EQ(file_mode(dir + "/state/agents/main/agent"), 0700);
    EXPECT_EQ(file_mode(h.home + "/.kestrum"), 0700);
    EXPECT_TRUE(QFileInfo(dir + "/workspace").isDir());
}

// A second fresh write replaces the first completely: a new token, the port back to 18789 because
// this call uses the default, a single provider, and the first key gone from the profiles.
TEST(OpenclawConfig, TwoInstallsGiveTwoTokensAndKeepNothingOfTheFirst) {
    AgentHome h;
    const QString dir = h.home + "/.kestrum/openclaw";
    const std::string first = fresh(dir, {"deepseek", "k1", "m1", std::nullopt}, 1000);
    const std::string second = fresh(dir, {"gemini", "k2", "", std::nullopt});
    EXPECT_NE(first, second);
    const json doc = json::parse(read_text(dir + "/openclaw.json"));
    EXPECT_EQ(doc["gateway"]["auth"]["token"], second);
    EXPECT_EQ(doc["gateway"]["port"], 18789);
    EXPECT_EQ(doc["models"]["providers"].size(), 1u);
    EXPECT_FALSE(read_text(dir + "/state/agents/main/agent/auth-profiles.json").find("k1") != std::string::npos);
}

// The first three fields are the inputs; api, resolved_model and resolved_base are what the entry
// must hold afterwards.
struct ProviderCase {
    const char *provider;
    const char *model;
    std::optional<std::string> base_url;
    const char *api;
    const char *resolved_model;
    const char *resolved_base;
};

class OpenclawProviders : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(OpenclawProviders, FillTheProviderEntryFromTheTable) {
    const auto &c = GetParam();
    AgentHome h;
    const QString dir = h.home + "/.kestrum/openclaw";
    fresh(dir, {c.provider, "key", c.model, c.base_url});
    const json doc = json::parse(read_text(dir + "/openclaw.json"));
    const json &entry = doc["models"]["providers"][c.provider];
    EXPECT_EQ(entry["api"], c.api);
    EXPECT_EQ(entry["baseUrl"], c.resolved_base);
    EXPECT_EQ(entry["models"][0]["id"], c.resolved_model);
    EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], std::string(c.provider) + "/" + c.resolved_model);
    EXPECT_TRUE(doc["auth"]["profiles"].contains(std::string(c.provider) + ":default"));
    const json profiles = json::parse(read_text(dir + "/state/agents/main/agent/auth-profiles.json"));
    EXPECT_EQ(profiles["lastGood"][c.provider], std::string(c.provider) + ":default");
}

// Unknown providers, including "Qwen" with a capital, fall back to the deepseek entry; a given
// model wins over the default; a base URL given as "" is kept as "" rather than replaced by the
// default, while a real URL replaces it.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenclawProviders,
    ::testing::Values(
        ProviderCase{"gemini", "", std::nullopt, "google-generative-ai", "gemini-2.5-flash",
                     "https://generativelanguage.googleapis.com/v1beta/openai"},
        ProviderCase{"anthropic", "", std::nullopt, "anthropic-messages", "claude-sonnet-4-20250514",
                     "https://api.anthropic.com"},
        ProviderCase{"Qwen", "", std::nullopt, "openai-completions", "deepseek-chat", "https://api.deepseek.com/v1"},
        ProviderCase{"dashscope", "my-model", std::nullopt, "openai-completions", "my-model",
                     "https://api.deepseek.com/v1"},
        ProviderCase{"qwen", "", std::string(""), "openai-completions", "qwen-max", ""},
        ProviderCase{"moonshot", "", std::string("http://proxy.local/v1"), "openai-completions", "kimi-k2.5",
                     "http://proxy.local/v1"}));

// --- update_local_openclaw_config -------------------------------------------

namespace {

// The request update_local_openclaw_config makes of the page's arguments.
OpenclawModelConfigRequest model_config_request(const json &page) {
    // baseUrl and userId are read as optional, so a page that leaves them out gives nullopt rather
    // than "".
    const CommandArgs args = page_args("update_local_openclaw_config", page);
    return {{args.text("provider"), args.text("apiKey"), args.text("model"), args.opt_text("baseUrl")},
            args.opt_text("userId")};
}

}  // namespace


// The rewrite must keep members it does not own (zeta, the fallbacks, maxConcurrent) along with
// the gateway's port 18790 and token, and replace the auth profiles wholesale, so other:default
// disappears.
TEST(OpenclawConfigUpdate, ReplacesProvidersAndProfilesAndKeepsForeignMembersSorted) {
    AgentHome h;
    const QString dir = h.home + "/.kestrum/openclaw/users/u1";
    const std::string token = fresh(dir, {"deepseek", "old", "", std::nullopt}, 18790);
    // Members written by the gateway itself, out of order and oddly indented.
    json doc = json::parse(read_text(dir + "/openclaw.json"));
    doc["zeta"] = {{"b", 1}, {"a", 2}};
    doc["agents"]["defaults"]["model"]["fallbacks"] = json::array({"x/y"});
    doc["auth"]["profiles"]["other:default"] = {{"mode", "api_key"}, {"provider", "other"}};
    write_text(dir + "/openclaw.json", "{\"zeta\":{\"b\":1,\"a\":2}," + doc.dump().substr(1));

    // Through the page's command: the reply is null.
    const CommandResult r = call_command("update_local_openclaw_config",
                                         {{"provider", "gemini"}, {"apiKey", "g-key"}, {"model", ""}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(std::get<json>(r.value()).is_null());

    const std::string text = read_text(dir + "/openclaw.json");
    const json after = json::parse(text);
    // The file must equal the pretty form of its own contents, so the rewrite re-sorts zeta's keys
    // and reformats the whole file.
    EXPECT_EQ(text, pretty_json(after));
    EXPECT_EQ(after["zeta"], json({{"a", 2}, {"b", 1}}));
    EXPECT_EQ(after["gateway"]["port"], 18790);
    EXPECT_EQ(after["gateway"]["auth"]["token"], token);
    EXPECT_EQ(after["auth"]["profiles"], json({{"gemini:default", {{"mode", "api_key"}, {"provider", "gemini"}}}}));
    EXPECT_EQ(after["models"]["providers"].size(), 1u);
    EXPECT_EQ(after["models"]["providers"]["gemini"]["api"], "google-generative-ai");
    EXPECT_EQ(after["models"]["mode"], "merge");
    EXPECT_EQ(after["agents"]["defaults"]["model"]["primary"], "gemini/gemini-2.5-flash");
    EXPECT_EQ(after["agents"]["defaults"]["model"]["fallbacks"], json::array({"x/y"}));
    EXPECT_EQ(after["agents"]["defaults"]["maxConcurrent"], 2);
    EXPECT_EQ(file_mode(dir + "/openclaw.json"), 0600);

    const json profiles = json::parse(read_text(dir + "/state/agents/main/agent/auth-profiles.json"));
    EXPECT_EQ(profiles["profiles"]["gemini:default"]["key"], "g-key");
    EXPECT_FALSE(profiles["profiles"].contains("deepseek:default"));
}

TEST(OpenclawConfigUpdate, MissingNullMembersBecomeObjects) {
    AgentHome h;
    const QString dir = h.home + "/.kestrum/openclaw";
    // The agent folder is made first because the update writes the profiles there and does not
    // create it (see the deleted-folder case in FailurePaths).
    QDir().mkpath(dir + "/state/agents/main/agent");
    // "auth" is null and "agents" and "models" are missing; all are filled in as objects, and the
    // gateway port 1 survives.
    write_text(dir + "/openclaw.json", R"({"auth":null,"gateway":{"port":1}})");
    const Result<void> r = rewrite_openclaw_model_config(
        model_config_request({{"provider", "zhipu"}, {"apiKey", "k"}, {"model", "glm-x"}}));
    ASSERT_TRUE(r.ok()) << r.error();
    const json after = json::parse(read_text(dir + "/openclaw.json"));
    EXPECT_EQ(after["agents"]["defaults"]["model"]["primary"], "zhipu/glm-x");
    // zhipu's default base URL comes from the provider table, because no baseUrl is passed.
    EXPECT_EQ(after["models"]["providers"]["zhipu"]["baseUrl"], "https://open.bigmodel.cn/api/paas/v4");
    EXPECT_EQ(after["gateway"]["port"], 1);
}

TEST(OpenclawConfigUpdate, FailurePaths) {
    AgentHome h;
    // userId "u2" selects the users/u2 folder under openclaw.
    const json args = {{"provider", "openai"}, {"apiKey", "k"}, {"model", ""}, {"userId", "u2"}};
    // Not installed: nothing is written.
    Result<void> r = rewrite_openclaw_model_config(model_config_request(args));
    EXPECT_EQ(r.error(), "OpenClaw not installed");
    EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum/openclaw/users/u2"));

    // Text the app cannot read: a readable error naming the fault, the file untouched.
    const QString dir = h.home + "/.kestrum/openclaw/users/u2";
    // Each unreadable text is paired with the fragment the error must contain; after each attempt
    // the file must be byte for byte what was written.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const struct {
        std::string text;
        const char *says;
    } unreadable[] = {
        {"{not json", "parse error"},
        {R"({"gateway":{"port":1e999}})", "number overflow"},
        {R"({"auth":{"n":-1e400}})", "number overflow"},
        {deep, "nesting deeper than 512 levels"},
    };
    for (const auto &c : unreadable) {
        write_text(dir + "/openclaw.json", c.text);
        r = rewrite_openclaw_model_config(model_config_request(args));
        EXPECT_FALSE(r.ok()) << c.text.substr(0, 40);
        EXPECT_EQ(r.error().rfind("Failed to parse config: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
        EXPECT_EQ(read_text(dir + "/openclaw.json"), c.text);
    }

    // The agent folder was deleted: openclaw.json is rewritten, then the
    // profiles fail.
    fresh(dir, {"deepseek", "old", "", std::nullopt});
    QDir(dir + "/state").removeRecursively();
    r = rewrite_openclaw_model_config(model_config_request(args));
    EXPECT_EQ(r.error(), "Failed to write auth-profiles: No such file or directory (os error 2)");
    EXPECT_EQ(json::parse(read_text(dir + "/openclaw.json"))["agents"]["defaults"]["model"]["primary"],
              "openai/gpt-4o");
}

// Each document is valid JSON, but the whole, auth, models, defaults or defaults.model is not an
// object; this is checked before any write, so both files stay as they were, and each case gets
// its own home.
TEST(OpenclawConfigUpdate, MembersThatAreNotObjectsLeaveBothFilesUntouched) {
    for (const char *doc : {R"([1,2])", R"({"auth":5})", R"({"models":"x"})", R"({"agents":{"defaults":[]}})",
                            R"({"agents":{"defaults":{"model":"deepseek/x"}}})"}) {
        AgentHome h;
        const QString dir = h.home + "/.kestrum/openclaw";
        write_text(dir + "/openclaw.json", doc);
        write_text(dir + "/state/agents/main/agent/auth-profiles.json", "old-profiles");
        const Result<void> r = rewrite_openclaw_model_config(
            model_config_request({{"provider", "openai"}, {"apiKey", "k"}, {"model", ""}}));
        EXPECT_FALSE(r.ok()) << doc;
        EXPECT_EQ(r.error().rfind("Failed to parse config: ", 0), 0u) << r.error();
        EXPECT_EQ(read_text(dir + "/openclaw.json"), doc);
        EXPECT_EQ(read_text(dir + "/state/agents/main/agent/auth-profiles.json"), "old-profiles");
    }
}

TEST(OpenclawConfigUpdate, UnsafeUserIdsAreRefusedAndNothingOutsideIsWritten) {
    AgentHome h;
    // A configuration one level up that a "../" id would reach.
    const QString outside = h.home + "/.kestrum/openclaw";
    write_text(outside + "/openclaw.json", "sentinel");
    // Refused are the empty id, dot names, ids with either slash or a backslash, and absolute
    // paths; the sentinel one level up must be unchanged afterwards.
    for (const char *id : {"", ".", "..", "../..", "a/b", "a\\b", "/abs"}) {
        const Result<void> r = rewrite_openclaw_model_config(model_config_request(
            {{"provider", "openai"}, {"apiKey", "k"}, {"model", ""}, {"userId", id}}));
        EXPECT_EQ(r.error(), std::string("Invalid user id '") + id + "': must be a single folder name");
    }
    EXPECT_EQ(read_text(outside + "/openclaw.json"), "sentinel");
    // The length 3 keeps the embedded NUL in the string; that id is refused too, though its error
    // text is not checked.
    std::string with_nul("a\0b", 3);
    const Result<void> r = rewrite_openclaw_model_config(
        model_config_request({{"provider", "openai"}, {"apiKey", "k"}, {"model", ""}, {"userId", with_nul}}));
    EXPECT_FALSE(r.ok());
}

// Both failures report the OS error text and number.
TEST(OpenclawConfig, FreshConfigurationFailureTexts) {
    AgentHome h;
    // The user's folder is a file.
    write_text(h.home + "/.kestrum/openclaw/users/u1", "file");
    auto written =
        write_fresh_openclaw_config(h.home + "/.kestrum/openclaw/users/u1", {"deepseek", "k", "", std::nullopt}, 18789);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to create config dirs: File exists (os error 17)");
    // The workspace is a file.
    const QString dir = h.home + "/.kestrum/openclaw/users/u2";
    // A file where the workspace should be makes creating it fail, and since that step comes
    // first, no openclaw.json is written.
    write_text(dir + "/workspace", "file");
    written = write_fresh_openclaw_config(dir, {"deepseek", "k", "", std::nullopt}, 18789);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to create workspace: File exists (os error 17)");
    EXPECT_FALSE(QFileInfo::exists(dir + "/openclaw.json"));
}
