#include "app/cmd_host.h"

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/json_text.h"
#include "app/log.h"
#include "app/runtime.h"
#include "link/desktop_result_payload.h"
#include "link/skill_executor.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

std::mutex g_out_mutex;

void print_line(const std::string &line) {
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Channel messages become stdout lines, tagged with the request id in
// serve mode.
class StdoutChannel : public ChannelSink {
public:
    StdoutChannel(std::string key, std::optional<json> id) : key_(std::move(key)), id_(std::move(id)) {}
    void send(const json &message) override {
        json line;
        if (id_) line["id"] = *id_;
        line["channel"] = key_;
        line["message"] = message;
        print_line(line.dump(-1, ' ', false, json::error_handler_t::replace));
    }

private:
    std::string key_;
    std::optional<json> id_;
};

ChannelFactory stdout_channels(std::optional<json> id) {
    return [id](std::string_view key, const json &ref) -> Channel {
        if (!ref.is_object() || !ref.contains("$channel")) return nullptr;
        return std::make_shared<StdoutChannel>(std::string(key), id);
    };
}

std::string result_line(const CommandResult &r, const std::optional<json> &id) {
    ojson line = ojson::object();
    if (id) line["id"] = to_ojson(*id);
    if (r.ok)
        line["ok"] = r.value;
    else
        line["err"] = r.error;
    return line.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// The JSON arguments given on the command line ({} when none); prints the
// failure line and gives nullopt when they are not JSON.
std::optional<json> parse_cli_args(const std::string &raw) {
    try {
        return raw.empty() ? json::object() : json::parse(raw);
    } catch (const std::exception &e) {
        print_line(result_line(CommandResult::failure(std::string("bad JSON arguments: ") + e.what()), std::nullopt));
        return std::nullopt;
    }
}

int run_single(QCoreApplication &app, Dispatcher &dispatcher, const std::string &cmd, const std::string &raw) {
    std::optional<json> parsed = parse_cli_args(raw);
    if (!parsed) return 1;
    json args = std::move(*parsed);
    int exit_code = 1;
    bool handled = dispatcher.invoke(cmd, std::move(args), stdout_channels(std::nullopt),
                                     [&app, &exit_code](CommandResult r) {
                                         print_line(result_line(r, std::nullopt));
                                         const int code = r.ok ? 0 : 1;
                                         QMetaObject::invokeMethod(&app, [&app, &exit_code, code]() {
                                             exit_code = code;
                                             app.exit(code);
                                         }, Qt::QueuedConnection);
                                     });
    if (!handled) {
        print_line(result_line(CommandResult::failure(Dispatcher::not_found_text(cmd)), std::nullopt));
        return 1;
    }
    app.exec();
    return exit_code;
}

// A plain coroutine function: its parameters live in its own frame.
QCoro::Task<> print_action_result(QCoreApplication *app, std::string function, json args) {
    auto action = skill_executor::execute_local_command(std::move(function), std::move(args));
    skill_executor::ActionOutcome outcome = co_await std::move(action);
    const int code = outcome.ok ? 0 : 1;
    print_line(compact_json(skill_executor::desktop_result_payload("", std::move(outcome))));
    QMetaObject::invokeMethod(app, [app, code]() { app->exit(code); }, Qt::QueuedConnection);
}

// `action FUNCTION 'JSON-ARGS'`: runs one server action on the runtime
// thread and prints the desktop.result payload it would send (commandId "").
int run_action(QCoreApplication &app, Runtime &runtime, const std::string &function, const std::string &raw) {
    std::optional<json> parsed = parse_cli_args(raw);
    if (!parsed) return 1;
    json args = std::move(*parsed);
    QCoreApplication *app_ptr = &app;
    runtime.spawn([app_ptr, function, args]() { return print_action_result(app_ptr, function, args); });
    return app.exec();
}

int run_serve(QCoreApplication &app, Dispatcher &dispatcher) {
    auto outstanding = std::make_shared<std::atomic<int>>(0);
    auto input_closed = std::make_shared<std::atomic<bool>>(false);
    auto maybe_quit = [&app, outstanding, input_closed]() {
        if (*input_closed && *outstanding == 0) app.quit();
    };

    auto handle = [&dispatcher, outstanding, maybe_quit, &app](const std::string &text) {
        json req;
        try {
            req = json::parse(text);
        } catch (const std::exception &e) {
            print_line(result_line(CommandResult::failure(std::string("bad request line: ") + e.what()), json(nullptr)));
            return;
        }
        json id = req.value("id", json(nullptr));
        std::string cmd = req.contains("cmd") && req["cmd"].is_string() ? req["cmd"].get<std::string>() : "";
        json args = req.contains("args") ? req["args"] : json::object();
        ++*outstanding;
        bool handled = dispatcher.invoke(cmd, std::move(args), stdout_channels(id),
                                         [id, outstanding, maybe_quit, &app](CommandResult r) {
                                             print_line(result_line(r, id));
                                             --*outstanding;
                                             QMetaObject::invokeMethod(&app, maybe_quit, Qt::QueuedConnection);
                                         });
        if (!handled) {
            print_line(result_line(CommandResult::failure(Dispatcher::not_found_text(cmd)), id));
            --*outstanding;
        }
    };

    std::thread reader([&app, handle, input_closed, maybe_quit]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            QMetaObject::invokeMethod(&app, [handle, line]() { handle(line); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, [input_closed, maybe_quit]() {
            *input_closed = true;
            maybe_quit();
        }, Qt::QueuedConnection);
    });
    reader.detach();
    return app.exec();
}

}  // namespace

int run_cmd_host(QCoreApplication &app, int argc, char **argv) {
    log_to_stderr(true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrum-cmd CMD 'JSON-ARGS' | kestrum-cmd --serve | "
                             "kestrum-cmd action FUNCTION 'JSON-ARGS'\n");
        return 2;
    }
    // Never dropped, like the app's state.
    AppState *state = AppState::create();
    auto *runtime = new Runtime();
    Dispatcher dispatcher(*state, *runtime, make_command_registry());

    const std::string first = argv[1];
    int code = 0;
    if (first == "action" && argc >= 3)
        code = run_action(app, *runtime, argv[2], argc > 3 ? argv[3] : "");
    else
        code = first == "--serve" ? run_serve(app, dispatcher)
                                  : run_single(app, dispatcher, first, argc > 2 ? argv[2] : "");
    std::fflush(stdout);
    // Leave without running destructors of the state: children stay alive,
    // nothing is sent to a server.
    std::_Exit(code);
}
