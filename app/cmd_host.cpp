#include "app/cmd_host.h"

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/build_app_state.h"
#include "build_info.h"
#include "core/app_state.h"
#include "core/catalogue.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/runtime_thread.h"
#include "desktop/secret_store.h"
#include "link/desktop_result_payload.h"
#include "link/frame.h"
#include "actions/skill_executor.h"
#include "install_layout.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// The forms `kestrum-cmd`, `kestrum-cmd --help` and `kestrum-cmd -h` print
// before the commands and actions (which come from the catalogue and the
// action table) and where the documentation is.
constexpr const char *CMD_HOST_FORMS =
    "usage:\n"
    "  kestrum-cmd CMD 'JSON-ARGS'\n"
    "      runs one command; prints channel messages as {\"channel\":KEY,\"message\":..}\n"
    "      lines, then {\"ok\":RESULT} (exit 0) or {\"err\":TEXT} (exit 1)\n"
    "  kestrum-cmd --serve\n"
    "      reads one request per stdin line, {\"id\":ID,\"cmd\":NAME,\"args\":{..}}, and\n"
    "      answers {\"id\":ID,\"ok\":..} or {\"id\":ID,\"err\":..}\n"
    "  kestrum-cmd action FUNCTION 'JSON-ARGS'\n"
    "      runs one server action and prints the desktop.result payload it would send\n"
    "  kestrum-cmd --help | -h\n"
    "      prints this text\n"
    "\n"
    "A channel argument is written {\"$channel\":true}. Log lines go to stderr.\n";

const char *arg_type_text(ArgType type) {
    switch (type) {
        case ArgType::Text: return "text";
        case ArgType::Bool: return "true/false";
        case ArgType::TextList: return "[text]";
        case ArgType::ChatMessageList: return "[{role, content}]";
        case ArgType::JsonValue: return "JSON";
        case ArgType::OptText: return "text, optional";
        case ArgType::OptBool: return "true/false, optional";
        case ArgType::OptPort: return "port, optional";
        case ArgType::OptCount: return "count, optional";
        case ArgType::OptJsonList: return "[JSON], optional";
        case ArgType::ChannelRef: return "channel";
        case ArgType::OptJsonValue: return "JSON, optional";
        case ArgType::OptChannelRef: return "channel, optional";
        case ArgType::Int32: return "i32";
        case ArgType::Uint32: return "u32";
        case ArgType::UpdateId: return "update id";
    }
    return "?";
}

// Where the documentation is: installed beside the program
// (bin/../share/doc/kestrum-desktop), else the source tree it was built from.
std::string documentation_folder() {
    namespace fs = std::filesystem;
    const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
    const fs::path installed = (bin / KESTRUM_DOC_FROM_BIN).lexically_normal();
    std::error_code ec;
    if (fs::exists(installed / "docs" / "ARCHITECTURE.md", ec)) return installed.string();
    const fs::path source = KESTRUM_SOURCE_DIR;
    if (fs::exists(source / "docs" / "ARCHITECTURE.md", ec)) return source.string();
    return installed.string();
}

std::string cmd_host_usage() {
    std::string out = CMD_HOST_FORMS;
    out += "\nCommands (CMD), with their arguments:\n";
    for (const CommandSpec &spec : command_catalogue()) {
        out += "  ";
        out += spec.name;
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
            out += i == 0 ? "  " : ", ";
            out += spec.args[i].key;
            out += " (";
            out += arg_type_text(spec.args[i].type);
            out += ")";
        }
        out += "\n";
    }
    out += "\nServer actions (FUNCTION):\n";
    for (std::string_view name : skill_executor::action_names()) {
        out += "  ";
        out += name;
        out += "\n";
    }
    const std::string docs = documentation_folder();
    out += "\nDocumentation: " + docs + " (README.md, docs/*.md);\n";
    out += "docs/ARCHITECTURE.md lists the file that holds each command and action.\n";
    return out;
}

std::mutex g_out_mutex;

void print_line(const std::string &line) {
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One line of compact JSON, written out as it is made: a large result (a
// file's content) is never held twice.
void print_json_line(const json &value) {
    std::lock_guard lock(g_out_mutex);
    write_compact_json(value, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Channel messages become stdout lines, {"channel":KEY,"id":ID,"message":..},
// tagged with the request id in serve mode.
class StdoutChannel : public ChannelSink {
public:
    StdoutChannel(std::string key, std::optional<json> id) : key_(std::move(key)), id_(std::move(id)) {}
    void send(const json &message) override {
        const json *id = id_ ? &*id_ : nullptr;
        print_line(compact_json_object({{"channel", key_}, {"id", id}, {"message", message}}));
    }

private:
    json key_;
    std::optional<json> id_;
};

ChannelFactory stdout_channels(std::optional<json> id) {
    return [id](std::string_view key, const json &ref) -> Channel {
        if (!ref.is_object() || !ref.contains("$channel")) return nullptr;
        return std::make_shared<StdoutChannel>(std::string(key), id);
    };
}

// {"id":ID,"ok":RESULT} or {"id":ID,"err":TEXT}, without the id outside
// serve mode.
std::string result_line(const CommandResult &r, const std::optional<json> &id) {
    const json *id_value = id ? &*id : nullptr;
    if (r.ok()) return compact_json_object({{"id", id_value}, {"ok", r.value()}});
    const json error = r.error();
    return compact_json_object({{"id", id_value}, {"err", error}});
}

// The JSON arguments given on the command line ({} when none); prints the
// failure line and gives nullopt when they are not JSON.
std::optional<json> parse_cli_args(const std::string &raw) {
    try {
        return raw.empty() ? json::object() : read_json_or_throw(raw);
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
                                         const int code = r.ok() ? 0 : 1;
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
QCoro::Task<> print_action_result(QCoreApplication *app, std::string function, json args, ActionContext context) {
    // A lone action: no bridge and no server are known to this process's
    // fresh state; its budget and limits are the process's.
    auto action = skill_executor::execute_local_command(std::move(function), std::move(args), std::move(context));
    Result<json> outcome = co_await std::move(action);
    const int code = outcome ? 0 : 1;
    print_json_line(link_frame::desktop_result_payload("", std::move(outcome)));
    QMetaObject::invokeMethod(app, [app, code]() { app->exit(code); }, Qt::QueuedConnection);
}

// `action FUNCTION 'JSON-ARGS'`: runs one server action on the runtime
// thread and prints the desktop.result payload it would send (commandId "").
int run_action(QCoreApplication &app, Runtime &runtime, const ActionContext &context, const std::string &function,
               const std::string &raw) {
    std::optional<json> parsed = parse_cli_args(raw);
    if (!parsed) return 1;
    json args = std::move(*parsed);
    QCoreApplication *app_ptr = &app;
    runtime.spawn(
        [app_ptr, function, args, context]() { return print_action_result(app_ptr, function, args, context); });
    return app.exec();
}

// Longest request line taken: as long as the largest frame the server link
// takes (a write_file of read_file's limit fits). A longer one is dropped
// while it arrives, never held whole.
constexpr std::size_t kMaxRequestLineBytes = link_frame::kMaxFrameBytes;

// Calls `on_line` for every non-empty line read from `fd` until end of
// input or a read error, and `on_too_long` once for each line longer than
// kMaxRequestLineBytes (none of it is kept). A descriptor someone made
// non-blocking is waited on rather than taken as the end.
void read_request_lines(int fd, const std::function<void(std::string)> &on_line,
                        const std::function<void()> &on_too_long) {
    std::string pending;
    bool dropping = false;  // the rest of a line found too long
    std::vector<char> buf(std::size_t(64) << 10);
    while (fd >= 0) {
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (r <= 0) break;
        const char *const data = buf.data();
        const std::size_t n = std::size_t(r);
        for (std::size_t from = 0; from < n;) {
            const auto *nl = static_cast<const char *>(std::memchr(data + from, '\n', n - from));
            const std::size_t end = nl ? std::size_t(nl - data) : n;
            if (!dropping && pending.size() + (end - from) > kMaxRequestLineBytes) {
                dropping = true;
                std::string().swap(pending);
                on_too_long();
            }
            if (!dropping) pending.append(data + from, end - from);
            if (!nl) break;
            if (!dropping && !pending.empty()) on_line(std::move(pending));
            pending.clear();
            dropping = false;
            from = end + 1;
        }
    }
    if (!dropping && !pending.empty()) on_line(std::move(pending));
}

// Bytes of request lines read and not yet handled. The reader adds each
// line, waiting first while the others already hold kWaitingLineBytes.
class WaitingLines {
public:
    static constexpr std::size_t kWaitingLineBytes = std::size_t(64) << 20;

    void add(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= kWaitingLineBytes; });
        held_ += bytes;
    }
    void remove(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            held_ -= bytes;
        }
        room_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t held_ = 0;
};

int run_serve(QCoreApplication &app, Dispatcher &dispatcher, int requests_fd) {
    auto outstanding = std::make_shared<std::atomic<int>>(0);
    auto input_closed = std::make_shared<std::atomic<bool>>(false);
    auto maybe_quit = [&app, outstanding, input_closed]() {
        if (*input_closed && *outstanding == 0) app.quit();
    };

    // One request line. A line that is not a JSON object has no id to
    // answer with: it gets one stderr line. Nothing a line holds may end
    // the host, so every failure becomes an answer and serving goes on.
    auto handle = [&dispatcher, outstanding, maybe_quit, &app](const std::string &text) {
        json req = read_json(text);
        if (!req.is_object()) {
            log_line(std::string(CMD_TAG) + (req.is_discarded() ? "bad request line: not JSON or nested too deeply"
                                                                  : "bad request line: not a JSON object"));
            return;
        }
        const auto id_it = req.find("id");
        const json id = id_it != req.end() ? *id_it : json(nullptr);
        bool counted = false;
        try {
            const auto cmd_it = req.find("cmd");
            const std::string cmd = cmd_it != req.end() && cmd_it->is_string() ? cmd_it->get<std::string>() : "";
            const auto args_it = req.find("args");
            json args = args_it != req.end() ? std::move(*args_it) : json::object();
            ++*outstanding;
            counted = true;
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
        } catch (const std::exception &e) {
            if (counted) --*outstanding;
            print_line(result_line(CommandResult::failure(std::string("bad request: ") + e.what()), id));
        }
    };

    // Lines read but not yet handled hold at most kWaitingLineBytes (or one
    // line): a writer faster than the answers is read no further meanwhile.
    auto waiting = std::make_shared<WaitingLines>();
    std::thread reader([&app, handle, input_closed, maybe_quit, requests_fd, waiting]() {
        read_request_lines(
            requests_fd,
            [&app, handle, waiting](std::string line) {
                const std::size_t bytes = line.size();
                waiting->add(bytes);
                QMetaObject::invokeMethod(&app, [handle, waiting, bytes, line = std::move(line)]() mutable {
                    handle(line);
                    std::string().swap(line);
                    waiting->remove(bytes);
                }, Qt::QueuedConnection);
            },
            [&app]() {
                QMetaObject::invokeMethod(&app, []() {
                    log_line(std::string(CMD_TAG) + "bad request line: longer than " +
                             std::to_string(kMaxRequestLineBytes) + " bytes");
                }, Qt::QueuedConnection);
            });
        QMetaObject::invokeMethod(&app, [input_closed, maybe_quit]() {
            *input_closed = true;
            maybe_quit();
        }, Qt::QueuedConnection);
    });
    reader.detach();
    return app.exec();
}

// Entries of the secrets file that started moving into the system keyring
// (after a request it answered) get there before the process exits, within
// the keyring's time limit; the file keeps whatever did not.
// A plain coroutine function: its parameters live in its own frame.
QCoro::Task<> finish_moving_then_exit(QCoreApplication *app, std::shared_ptr<SecretStore> secrets) {
    co_await secrets->finish_moving();
    QMetaObject::invokeMethod(app, [app]() { app->exit(0); }, Qt::QueuedConnection);
}

void finish_secret_moves(QCoreApplication &app, Runtime &runtime, AppState &state) {
    QCoreApplication *a = &app;
    std::shared_ptr<SecretStore> secrets = state.secrets;
    runtime.spawn([a, secrets]() { return finish_moving_then_exit(a, secrets); });
    app.exec();
}

}  // namespace

int run_cmd_host(QCoreApplication &app, int argc, char **argv, int requests_fd) {
    log_to_stderr(true);
    const std::string first = argc >= 2 ? argv[1] : "";
    if (argc < 2 || first == "--help" || first == "-h") {
        std::fputs(cmd_host_usage().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    // Never dropped, like the app's state.
    AppState *state = build_app_state(Limits::from_environment());
    auto *runtime = new Runtime();
    Dispatcher dispatcher(*state, *runtime, make_command_registry());

    int code = 0;
    if (first == "action" && argc >= 3)
        code = run_action(app, *runtime, state->actions, argv[2], argc > 3 ? argv[3] : "");
    else
        code = first == "--serve" ? run_serve(app, dispatcher, requests_fd)
                                  : run_single(app, dispatcher, first, argc > 2 ? argv[2] : "");
    finish_secret_moves(app, *runtime, *state);
    std::fflush(stdout);
    // Leave without running destructors of the state: children stay alive,
    // nothing is sent to a server.
    std::_Exit(code);
}
