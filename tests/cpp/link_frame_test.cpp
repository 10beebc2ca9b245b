// Frames, registration manifests, MCP configuration entries and the HTTP
// base of the server link, without a network.
#include "core/platform.h"
#include "net/http_reason.h"
#include "link/frame.h"
#include "link/mcp_config.h"
#include "link/registration.h"
#include "link/ws_client.h"

#include <gtest/gtest.h>

#include <regex>

namespace {
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
}

TEST(LinkFrame, EnvelopeHasSortedKeysFreshIdAndMillis) {
    const auto before = link_frame::now_millis();
    const std::string text = link_frame::build("chat.stop", json::object());
    const auto after = link_frame::now_millis();
    json f = json::parse(text);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"id":")", 0), 0u) << text;
    EXPECT_NE(text.find(R"(","payload":{},"timestamp":)"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(f["id"].get<std::string>(), kUuid));
    EXPECT_GE(f["timestamp"].get<uint64_t>(), before);
    EXPECT_LE(f["timestamp"].get<uint64_t>(), after);
    EXPECT_EQ(f["type"], "chat.stop");
}

TEST(LinkFrame, PongHasNoPayloadKey) {
    json f = json::parse(link_frame::build("pong", std::nullopt));
    std::vector<std::string> keys;
    for (auto &[k, v] : f.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "type"}));
}

TEST(LinkFrame, IdsDifferTimestampsMayMatch) {
    json a = json::parse(link_frame::build("x", json::object()));
    json b = json::parse(link_frame::build("x", json::object()));
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_LE(b["timestamp"].get<uint64_t>() - a["timestamp"].get<uint64_t>(), 5u);
}

TEST(LinkFrame, NestedKeysAreSortedAtEveryDepth) {
    json payload = json::parse(R"({"b":1,"a":{"d":1,"c":2}})");
    const std::string text = link_frame::build("x", payload);
    EXPECT_NE(text.find(R"("payload":{"a":{"c":2,"d":1},"b":1})"), std::string::npos) << text;
}

struct ParseCase {
    const char *text;
    bool parsed;
    const char *type;
    const char *payload;
};

class LinkFrameParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LinkFrameParse, ReadsTypeAndPayload) {
    const auto &c = GetParam();
    auto in = link_frame::parse(c.text);
    ASSERT_EQ(in.has_value(), c.parsed) << c.text;
    if (!in) return;
    EXPECT_EQ(in->type, c.type);
    EXPECT_EQ(in->payload.dump(), c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFrameParse,
    ::testing::Values(ParseCase{"hello", false, "", ""}, ParseCase{"[1,2]", false, "", ""},
                      ParseCase{"\"chat.done\"", false, "", ""},
                      ParseCase{R"({"type":5,"payload":{}})", true, "", "{}"},
                      ParseCase{R"({"payload":{}})", true, "", "{}"},
                      ParseCase{R"({"type":"chat.done"})", true, "chat.done", "null"},
                      ParseCase{R"({"type":"Chat.Done","payload":1})", true, "Chat.Done", "1"},
                      ParseCase{R"({"type":"a","type":"b","payload":{"k":1,"k":2}})", true, "b", R"({"k":2})"},
                      ParseCase{R"({"id":"x","type":"ping","timestamp":1})", true, "ping", "null"}));

TEST(LinkFrame, EventIsPayloadThenType) {
    EXPECT_EQ(link_frame::event("chat.done", nullptr).dump(), R"({"payload":null,"type":"chat.done"})");
}

TEST(HttpBase, DerivedFromTheLinkAddress) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"wss://host/ws", "https://host"},          {"ws://host:8080/ws", "http://host:8080"},
        {"wss://host/api/ws", "https://host/api"},  {"wss://host/ws/ws", "https://host"},
        {"wss://host/", "https://host"},            {"ws://host:8080/ws/", "http://host:8080/ws"},
    };
    for (const auto &[url, base] : table) EXPECT_EQ(http_base_from_ws_url(url), base) << url;
}

TEST(HttpReason, StandardPhrases) {
    EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(599), "599");
}

TEST(Platform, ReportsThisSystemInTheServersVocabulary) {
    EXPECT_EQ(platform_os(), "linux");
#if defined(__x86_64__)
    EXPECT_EQ(platform_arch(), "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(platform_arch(), "aarch64");
#endif
    EXPECT_FALSE(platform_hostname().empty());
}

TEST(Registration, BuiltInManifestsGoldenText) {
    json manifests = registration::skill_manifests(json::array());
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(
        manifests.dump(),
        R"J([{"description":"Execute shell commands on the user's desktop computer","functions":[{"description":"Execute a shell command and return stdout/stderr. Use this when the user asks to run commands on their computer.","name":"run_shell","parameters":{"properties":{"command":{"description":"The shell command to execute","type":"string"},"timeout":{"description":"Timeout in seconds (default: 30)","type":"integer"}},"required":["command"],"type":"object"}}],"name":"shell"},)J"
        R"J({"description":"Read, write, and list files on the user's desktop computer","functions":[{"description":"Read the contents of a file on the user's computer","name":"read_file","parameters":{"properties":{"path":{"description":"Absolute path to the file","type":"string"}},"required":["path"],"type":"object"}},{"description":"Write content to a file on the user's computer","name":"write_file","parameters":{"properties":{"content":{"description":"Content to write","type":"string"},"path":{"description":"Absolute path to the file","type":"string"}},"required":["path","content"],"type":"object"}},{"description":"List files and directories in a path on the user's computer","name":"list_directory","parameters":{"properties":{"path":{"description":"Absolute path to the directory","type":"string"}},"required":["path"],"type":"object"}},{"description":"Send a file from the user's computer as a downloadable attachment.","name":"send_file","parameters":{"properties":{"path":{"description":"Absolute path to the file on the user's computer","type":"string"}},"required":["path"],"type":"object"}}],"name":"filesystem"}])J");
    json payload = registration::register_payload(json::array());
    std::vector<std::string> keys;
    for (auto &[k, v] : payload.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"arch", "hostname", "os", "skillManifests"}));
    EXPECT_EQ(payload["os"], platform_os());
    EXPECT_EQ(payload["arch"], platform_arch());
}

TEST(Registration, McpToolsGroupedByServer) {
    json tools = json::parse(R"([
        {"server":"A","name":"a1","description":"first","inputSchema":{"type":"object","properties":{"z":{},"q":{}}}},
        {"server":"B","name":"b1","description":"other"},
        {"server":"A","name":"a2"}])");
    json manifests = registration::skill_manifests(tools);
    ASSERT_EQ(manifests.size(), 4u);
    std::map<std::string, json> by_name;
    for (size_t i = 2; i < manifests.size(); ++i) by_name[manifests[i]["name"]] = manifests[i];
    ASSERT_TRUE(by_name.count("mcp-A") && by_name.count("mcp-B"));
    const json &a = by_name["mcp-A"];
    EXPECT_EQ(a["description"], "MCP Server: A (2 tools)");
    EXPECT_EQ(a["visibility"], "private");
    ASSERT_EQ(a["functions"].size(), 2u);
    EXPECT_EQ(a["functions"][0].dump(),
              R"({"description":"a1: first","name":"call_mcp_tool","parameters":{"properties":{"arguments":{"properties":{"q":{},"z":{}},"type":"object"},"server":{"const":"A","type":"string"},"tool":{"const":"a1","type":"string"}},"required":["server","tool","arguments"],"type":"object"},"timeout":60000})");
    EXPECT_EQ(a["functions"][1]["description"], "a2: ");
    EXPECT_TRUE(a["functions"][1]["parameters"]["properties"]["arguments"].is_null());
    EXPECT_EQ(by_name["mcp-B"]["description"], "MCP Server: B (1 tools)");
}

TEST(Registration, MissingToolFieldsFallBack) {
    json manifests = registration::skill_manifests(json::parse(R"([{"description":7}])"));
    ASSERT_EQ(manifests.size(), 3u);
    EXPECT_EQ(manifests[2]["name"], "mcp-unknown");
    const json &f = manifests[2]["functions"][0];
    EXPECT_EQ(f["description"], "unknown: ");
    EXPECT_EQ(f["parameters"]["properties"]["tool"]["const"], "unknown");
}

TEST(McpConfig, ServerNameRule) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"user-123-github", "github"}, {"a-b-c-d", "c-d"}, {"my-server", "my-server"},
        {"github", "github"},          {"a--b", "b"},      {"-x-", ""},
    };
    for (const auto &[in, out] : table) EXPECT_EQ(mcp_config::server_name(in), out) << in;
    json entries = mcp_config::to_mcp_server_entries(json::parse(R"([{"name":12},"x"])"));
    EXPECT_EQ(entries.dump(),
              R"([{"args":null,"command":null,"env":null,"name":""},{"args":null,"command":null,"env":null,"name":""}])");
}

TEST(McpConfig, PrettyTextWithSortedKeys) {
    json entries = mcp_config::to_mcp_server_entries(json::parse(
        R"([{"name":"u-1-git","command":"npx","args":["-y","srv"],"env":{},"url":"http://x","type":"stdio"}])"));
    EXPECT_EQ(mcp_config::config_text(entries),
              "[\n  {\n    \"args\": [\n      \"-y\",\n      \"srv\"\n    ],\n    \"command\": \"npx\",\n"
              "    \"env\": {},\n    \"name\": \"git\"\n  }\n]");
    EXPECT_EQ(mcp_config::config_text(json::array()), "[]");
}
