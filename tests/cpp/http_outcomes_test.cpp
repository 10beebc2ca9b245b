// Every way an HTTP exchange can end, as the exchange reports it and as each
// caller words it: nothing listening, a peer that never answers, a body cut
// short, a body that stops coming until the deadline, a body over its cap,
// an HTTP error status, a plain answer.
#include "core/app_state.h"
#include "net/http_exchange.h"
#include "core/limits.h"
#include "actions/skill_executor.h"
#include "processes/local_http.h"
#include "support/bridge_endpoint.h"
#include "support/closed_port.h"
#include "support/command_call.h"
#include "support/coro_test.h"
#include "support/http_fixture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A peer that stops is waited for this long; one that answers, far longer
// (a slow machine must not turn an answer into a time-out).
constexpr auto kStallLimit = 250ms;
constexpr auto kAnswerLimit = 20s;
// The cap on every exchange's body: 5 × 1024 × 1024 = 5242880 bytes, so the over-cap row's body of
// 5242881 bytes is one byte too many.
constexpr qint64 kImageCap = 5ll * 1024 * 1024;
const std::string kClient = "$client";  // the exchange's own text for the same end

// Turns an outcome into its name so that a failed EXPECT_STREQ prints a readable outcome; a value
// outside the switch gives "?".
const char *outcome_name(HttpOutcome o) {
    switch (o) {
    case HttpOutcome::NoAnswer: return "NoAnswer";
    case HttpOutcome::NoAnswerInTime: return "NoAnswerInTime";
    case HttpOutcome::Whole: return "Whole";
    case HttpOutcome::BodyFailed: return "BodyFailed";
    case HttpOutcome::BodyTimedOut: return "BodyTimedOut";
    case HttpOutcome::TooLarge: return "TooLarge";
    }
    return "?";
}

// What a page command or server action shows: its error, or "ok".
std::string shown(const CommandResult &r) { return r.ok() ? "ok" : r.error(); }
// A Result<json> tests true on success, so this shows "ok" or its error text, like the
// CommandResult form above.
std::string shown(const Result<json> &r) { return r ? "ok" : r.error(); }

// Sends GET to base + "/a" with a body cap of kImageCap. With transfer_timeout the limit becomes
// the request's transfer time-out and the exchange's own deadline is cleared; otherwise the limit
// is passed as that deadline. Each row is checked both ways.
HttpAnswer exchange(const QString &base, bool transfer_timeout, std::chrono::milliseconds limit) {
    QNetworkRequest request(QUrl(base + "/a"));
    std::optional<std::chrono::milliseconds> deadline = limit;
    if (transfer_timeout) {
        request.setTransferTimeout(int(limit.count()));
        deadline.reset();
    }
    auto task = http_exchange(std::move(request), "GET", std::nullopt, deadline, false, {}, kImageCap);
    return run_task(std::move(task));
}

class HttpOutcomes : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home.path(".config").c_str(), 1);
        home.mkdir("Downloads");
        upload = home.write("note.txt", "hello");
    }
    // Callers set server_info on the state to reach their peer; clearing it keeps one test's peer
    // address from reaching the next.
    void TearDown() override { command_state().actions.server_info->set(std::nullopt); }

    // The deadline of every exchange from now on: the commands run against
    // a state of that limit, the actions with a context of it.
    void set_limit(std::chrono::milliseconds ms) {
        // The http_request caller and exchange() read this value directly; the other callers get
        // it only through the limits set below.
        limit = ms;
        Limits limits;
        // All four network limits get the same value, so whichever limit a caller uses, it ends at
        // the same time as the exchange it is compared with.
        for (auto *each : {&limits.net.download, &limits.net.image, &limits.net.mcp_call, &limits.net.send_file})
            *each = ms;
        // Page commands from here on run against a state built with these limits instead of the
        // shared command state.
        state = &state_with_limits(limits);
        // Server actions read their limits from this context, so they get the same deadline as the
        // page commands.
        actions.net = limits.net;
    }

    // Each caller's text for an answer from the peer at `base` (port `port`).
    std::map<std::string, std::function<std::string(const QString &, uint16_t)>> callers() {
        // Each entry runs one caller against the peer and returns what a user would see: its error
        // text, "ok", or for http_request the status and the start of the body.
        return {
            {"http_fetch",
             [this](const QString &base, uint16_t) {
                 return shown(call_command(*state, "http_fetch", json{{"url", (base + "/a").toStdString()}, {"method", "GET"}}));
             }},
            {"download_file",
             [this](const QString &base, uint16_t) {
                 return shown(
                     call_command(*state, "download_file", json{{"url", (base + "/a").toStdString()}, {"fileName", "a"}}));
             }},
            {"fetch_image_bytes",
             [this](const QString &base, uint16_t) {
                 // fetch_image_bytes reaches the peer through the state's server info, so it is
                 // set to this row's base first.
                 state->actions.server_info->set(ServerInfo{base.toStdString(), std::nullopt});
                 return shown(call_command(*state, "fetch_image_bytes", json{{"url", (base + "/a.png").toStdString()}}));
             }},
            {"call_mcp_tool",
             [this](const QString &, uint16_t port) {
                 // call_mcp_tool goes through the bridge, so only the port of the peer is used
                 // here, not the base address.
                 set_bridge_port(actions, port);
                 return shown(run_task(skill_executor::execute_local_command(
                     "call_mcp_tool", json{{"server", "s"}, {"tool", "t"}}, actions)));
             }},
            {"send_file",
             [this](const QString &base, uint16_t) {
                 actions.server_info->set(ServerInfo{base.toStdString(), std::nullopt});
                 return shown(
                     run_task(skill_executor::execute_local_command("send_file", json{{"path", upload}}, actions)));
             }},
            {"http_request",
             [this](const QString &base, uint16_t) {
                 // http_request answers an error status as a result, not an error. The status and
                 // the first 20 bytes of the body are shown: the over-cap row gives "200 " and
                 // twenty x's.
                 auto task = http_request("GET", base + "/a", std::nullopt, limit);
                 const Result<LocalAnswer> r = run_task(std::move(task));
                 if (!r) return r.error();
                 return std::to_string(r->status) + " " + r->body.left(20).toStdString();
             }},
        };
    }

    TempTree home;
    std::string upload;
    ActionContext actions;
    std::chrono::milliseconds limit = kAnswerLimit;
    // Starts as the shared command state; set_limit moves it to a state with that row's limits.
    AppState *state = &command_state();
};

// A reply sent as the given bytes. As the rows show, with stall the peer then keeps the connection
// open without sending more, and without it the connection ends.
CannedResponse raw(const QByteArray &bytes, bool stall) {
    CannedResponse r;
    r.raw = bytes;
    r.stall = stall;
    return r;
}

}  // namespace

TEST_F(HttpOutcomes, EachEndAndEachCallersText) {
    // The header promises 100 bytes but only the 9 of "only part" follow, so the body can never be
    // whole.
    const QByteArray cut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
    CannedResponse silent;
    silent.stall = true;
    const CannedResponse over_cap{200, "OK", {}, QByteArray(kImageCap + 1, 'x'), false, {}};
    const std::string timed_out = "operation timed out";

    struct Row {
        const char *what;
        std::optional<CannedResponse> peer;  // none: nothing listens
        HttpOutcome outcome;
        std::string error;  // kClient: the client's own text (not empty)
        std::map<std::string, std::string> texts;  // caller -> text, kClient replaced
    };
    // Each row gives one way the exchange ends and the text each caller shows for it. A caller
    // left out of a row's texts is not run for that row, so http_fetch is checked only in rows
    // without a time-out.
    const std::vector<Row> rows = {
        {"nothing listens",
         std::nullopt,
         HttpOutcome::NoAnswer,
         kClient,
         {{"http_fetch", kClient},
          {"download_file", "Download failed: " + kClient},
          {"fetch_image_bytes", "Fetch failed: " + kClient},
          {"call_mcp_tool", "MCP bridge request failed: " + kClient},
          {"send_file", "Upload request failed: " + kClient},
          {"http_request", kClient}}},
        {"never answers",
         silent,
         HttpOutcome::NoAnswerInTime,
         timed_out,
         {{"download_file", "Download failed: " + timed_out},
          {"fetch_image_bytes", "Fetch failed: " + timed_out},
          {"call_mcp_tool", "MCP bridge request failed: " + timed_out},
          {"send_file", "Upload request failed: " + timed_out},
          {"http_request", "request timed out"}}},
        {"body cut short",
         raw(cut, false),
         HttpOutcome::BodyFailed,
         kClient,
         {{"http_fetch", kClient},
          {"download_file", "Read failed: " + kClient},
          {"fetch_image_bytes", kClient},
          {"call_mcp_tool", "Failed to read MCP response: " + kClient},
          {"send_file", "Failed to parse upload response: " + kClient},
          {"http_request", "200 only part"}}},
        {"body stops coming",
         raw(cut, true),
         HttpOutcome::BodyTimedOut,
         timed_out,
         {{"download_file", "Read failed: " + timed_out},
          {"fetch_image_bytes", timed_out},
          {"call_mcp_tool", "Failed to read MCP response: " + timed_out},
          {"send_file", "Failed to parse upload response: " + timed_out},
          {"http_request", "request timed out"}}},
        {"body over the cap",
         over_cap,
         HttpOutcome::TooLarge,
         "the answer is larger than 5 MiB",
         {{"fetch_image_bytes", "Fetch failed: the image is larger than 5 MiB"},
          {"http_request", "200 xxxxxxxxxxxxxxxxxxxx"}}},
        {"HTTP error status",
         json_response(500, "Internal Server Error", R"({"error":"boom"})"),
         HttpOutcome::Whole,
         kClient,
         {{"http_fetch", "ok"},
          {"download_file", "Download failed: HTTP 500 Internal Server Error"},
          {"fetch_image_bytes", "HTTP 500 Internal Server Error"},
          {"call_mcp_tool", "ok"},
          {"send_file", R"(Upload failed (500 Internal Server Error): {"error":"boom"})"},
          {"http_request", R"(500 {"error":"boom"})"}}},
        {"plain answer",
         json_response(200, "OK", R"({"id":"1"})"),
         HttpOutcome::Whole,
         "",
         {{"http_fetch", "ok"},
          {"download_file", "ok"},
          {"fetch_image_bytes", "ok"},
          {"call_mcp_tool", "ok"},
          {"send_file", "ok"},
          {"http_request", R"(200 {"id":"1"})"}}},
    };

    auto by_name = callers();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Gives a port where nothing listens; it is used only when the row has no peer.
        ClosedPort closed;
        std::optional<HttpFixture> server;
        if (row.peer) {
            server.emplace();
            server->respond(*row.peer);
        }
        const uint16_t port = server ? server->port() : closed.port();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // Only the rows that end by time-out get the short 250 ms limit; any other row gets 20 s,
        // so a slow answer is never mistaken for a time-out.
        set_limit(row.error == timed_out ? kStallLimit : kAnswerLimit);

        // The deadline of the exchange and the request's transfer time-out
        // end it alike.
        std::string client;
        // The client's own error text may differ between runs, so the one kept for the caller
        // texts is the one from the transfer time-out run.
        for (bool transfer_timeout : {false, true}) {
            SCOPED_TRACE(transfer_timeout ? "transfer time-out" : "deadline");
            const HttpAnswer a = exchange(base, transfer_timeout, limit);
            EXPECT_STREQ(outcome_name(a.outcome), outcome_name(row.outcome));
            // An exchange has an answer for every outcome except NoAnswer and NoAnswerInTime, and
            // only an answered exchange has a status other than 0.
            EXPECT_EQ(a.answered(), row.outcome != HttpOutcome::NoAnswer && row.outcome != HttpOutcome::NoAnswerInTime);
            EXPECT_EQ(a.whole(), row.outcome == HttpOutcome::Whole);
            EXPECT_EQ(a.timed_out(), row.error == timed_out);
            EXPECT_EQ(a.status == 0, !a.answered());
            // In these rows the text comes from the network client and is not fixed, so it is
            // checked only to be present and to differ from the time-out text.
            if (row.error == kClient) {
                EXPECT_FALSE(a.error.empty());
                EXPECT_NE(a.error, timed_out);
            } else {
                EXPECT_EQ(a.error, row.error);
            }
            client = a.error;
        }

        for (const auto &[name, expected] : row.texts) {
            SCOPED_TRACE(name);
            std::string want = expected;
            // Puts the exchange's own error in the caller's text: "Download failed: $client"
            // becomes "Download failed: " followed by that error. Only the first occurrence is
            // replaced, and each text holds at most one.
            if (auto at = want.find(kClient); at != std::string::npos) want.replace(at, kClient.size(), client);
            EXPECT_EQ(by_name.at(name)(base, port), want);
        }
    }
}
