#pragma once
// A full command stack for the link tests: app state, runtime thread,
// dispatcher, a fake link server on the test thread, recorded channels.
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/build_app_state.h"
#include "core/app_state.h"
#include "core/runtime_thread.h"
#include "link/ws_client.h"
#include "processes/process_manager.h"
#include "support/coro_test.h"
#include "support/fake_link_server.h"

#include <QCoroTimer>

#include <memory>

struct CallState {
    std::atomic<bool> done{false};
    CommandResult result;
};

class LinkRig {
public:
    // The link's figures a rig gets unless the test gives others: the
    // standard ones with the waits short, so that a test of a peer that does
    // not answer is quick.
    static LinkLimits link_limits() {
        LinkLimits limits;
        limits.handshake = std::chrono::milliseconds(2000);
        limits.bridge_tools = std::chrono::milliseconds(1000);
        limits.sync_reload = std::chrono::milliseconds(1000);
        limits.sync_tools = std::chrono::milliseconds(1000);
        limits.close_grace = std::chrono::milliseconds(1000);
        limits.open = std::chrono::milliseconds(2000);
        return limits;
    }

    // A rig whose state (and link client) is built with `link`; its link
    // client runs `run_action` (the stand-in actions unless told).
    explicit LinkRig(LinkLimits link = link_limits(), ActionRunner run_action = stand_in_runner())
        : state_(build_app_state(rig_limits(link))), dispatcher_(*state_, runtime_, make_command_registry()) {
        make_client(std::move(run_action));
    }
    // A rig whose app state shares `actions` (the MCP bridge, the server's
    // address) with the test.
    explicit LinkRig(const ActionContext &actions, LinkLimits link = link_limits()) : LinkRig(link) {
        state_->actions = actions;
        make_client(stand_in_runner());
    }

    WsClient &client() { return state_->link_client->value; }
    AppState &state() { return *state_; }
    FakeLinkServer server;
    std::vector<std::shared_ptr<RecordingChannel>> channels;

    // Stand-in actions: "sleep" {ms} answers {slept: ms} after ms; "echo"
    // answers its arguments; "fill" {bytes, code} answers a text of `bytes`
    // characters of that code; "fail" fails with "boom"; others are unknown.
    static QCoro::Task<Result<json>> stand_in_actions(std::string fn, json args) {
        if (fn == "fill")
            co_return json(std::string(args.value("bytes", size_t(0)), char(args.value("code", int('x')))));
        if (fn == "sleep") {
            const int ms = args.value("ms", 0);
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
            co_return json{{"slept", ms}};
        }
        if (fn == "echo") co_return args;
        if (fn == "fail") co_return Failure{"boom"};
        co_return Failure{"Unknown function: " + fn};
    }
    static ActionRunner stand_in_runner() {
        return [](std::string fn, json args, ActionContext) { return stand_in_actions(std::move(fn), std::move(args)); };
    }

    std::shared_ptr<CallState> start(const std::string &name, json args) {
        auto st = std::make_shared<CallState>();
        auto channel = std::make_shared<RecordingChannel>();
        channels.push_back(channel);
        dispatcher_.invoke(
            name, std::move(args),
            [channel](std::string_view, const json &ref) -> Channel {
                if (ref.is_object() && ref.contains("$channel")) return channel;
                return nullptr;
            },
            [st](CommandResult r) {
                st->result = std::move(r);
                st->done = true;
            });
        return st;
    }

    CommandResult call(const std::string &name, json args = json::object(),
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto st = start(name, std::move(args));
        if (!spin_until([&]() { return st->done.load(); }, timeout)) return CommandResult::failure("<test: no reply>");
        return st->result;
    }

    json connect_args(json extra = json::object()) {
        json a = {{"url", server.url().toStdString()}, {"mode", "chat"}, {"onEvent", {{"$channel", 1}}}};
        for (auto &[k, v] : extra.items()) a[k] = v;
        return a;
    }

    // Connects and returns the result; the channel is channels.back().
    CommandResult connect(json extra = json::object()) { return call("connect_server", connect_args(extra)); }

private:
    // The process's limits with the link's `link`.
    static Limits rig_limits(const LinkLimits &link) {
        Limits limits = Limits::from_environment();
        limits.link = link;
        return limits;
    }

    // The link client the state holds, running the server's actions with `run_action`.
    void make_client(ActionRunner run_action) {
        state_->link_client =
            std::make_shared<Mutexed<WsClient>>(state_->actions, state_->limits.link, std::move(run_action));
    }

    AppState *state_;
    Runtime runtime_;
    Dispatcher dispatcher_;
};
