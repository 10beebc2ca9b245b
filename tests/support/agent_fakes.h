#pragma once
// Test helpers for the local runtime commands: a temporary HOME with a
// private tool folder as the only PATH entry, fake tool scripts that record
// their arguments, command arguments read as the page sends them, stdout
// capture for log lines, and a loopback HTTP server with canned answers.
#include "core/args.h"
#include "core/catalogue.h"
#include "core/json.h"
#include "support/http_test_server.h"
#include "support/stdout_redirect.h"
#include "support/temp_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline std::string read_text(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

inline void write_text(const QString &path, const std::string &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.data(), qint64(text.size()));
}

inline int file_mode(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// A temporary HOME whose "bin" folder is the only PATH entry. Restores both
// variables when it goes away.
class AgentHome {
    TempHome temp_;  // first: the members below are built from it

public:
    AgentHome()
        : home(temp_.qpath()), bin(home + "/bin"), log(home + "/tool-calls.log"), path_("PATH", bin.toStdString()) {
        QDir().mkpath(bin);
    }

    // A fake tool: records "NAME ARGS..." in `log`, then runs `body`.
    void tool(const std::string &name, const std::string &body) const {
        script_at(bin + "/" + QString::fromStdString(name), name, body);
    }

    // A fake program at `path` that records itself as `name` in `log`.
    void script_at(const QString &path, const std::string &name, const std::string &body) const {
        write_text(path, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log.toStdString() + "'\n" + body + "\n");
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    // The recorded calls, one per line.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        const QString text = QString::fromStdString(read_text(log));
        if (text == "<missing>") return out;
        for (const QString &l : text.split('\n', Qt::SkipEmptyParts)) out.push_back(l.toStdString());
        return out;
    }

    // The app's own copy of OpenClaw (its npm prefix and program), and a
    // fake of it running `body`, recorded as "openclaw".
    QString openclaw_prefix() const { return home + "/.kestrum/openclaw/runtime"; }
    QString openclaw_program() const { return openclaw_prefix() + "/bin/openclaw"; }
    void app_openclaw(const std::string &body) const {
        QDir().mkpath(openclaw_prefix() + "/bin");
        script_at(openclaw_program(), "openclaw", body);
    }

    QString home;
    QString bin;
    QString log;

private:
    ScopedEnv path_;
};

// A channel that keeps every message.
class RecordingChannel : public ChannelSink {
public:
    void send(const json &message) override {
        std::lock_guard g(m_);
        messages.push_back(message);
    }
    std::vector<json> snapshot() {
        std::lock_guard g(m_);
        return messages;
    }
    std::vector<json> messages;

private:
    std::mutex m_;
};

// Reads `raw` as the page's arguments of `command`; channel references
// ({"$channel": n}) become `channel`.
inline CommandArgs page_args(std::string_view command, const json &raw,
                             std::shared_ptr<RecordingChannel> channel = nullptr) {
    const CommandSpec *spec = find_command(command);
    EXPECT_NE(spec, nullptr) << command;
    auto r = read_command_args(*spec, raw, [channel](std::string_view, const json &ref) -> Channel {
        if (ref.is_object() && ref.contains("$channel"))
            return channel ? Channel(channel) : Channel(std::make_shared<RecordingChannel>());
        return nullptr;
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : CommandArgs{};
}

// Captures what is written to stdout (the log) while it lives; text() can
// be read many times, restore() ends the capture early.
class StdoutCapture : public StdoutRedirect {
public:
    StdoutCapture() : StdoutRedirect(Until::destroyed) {}
};

// A loopback HTTP server. Answers each request with the status set for
// "METHOD PATH" (404 when none) and records the requests in order.
class FakeHttpServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
    };

    FakeHttpServer() : server_([this](const RecordedRequest &r) { return handle(r); }) { server_.listen_loopback(); }

    uint16_t port() const { return server_.serverPort(); }
    void route(const std::string &method_and_path, int status) { routes_[method_and_path] = status; }
    void close() { server_.close(); }

    std::vector<Request> requests;

    std::vector<std::string> request_lines() const {
        std::vector<std::string> out;
        for (const auto &r : requests) out.push_back(r.method + " " + r.path);
        return out;
    }

private:
    CannedResponse handle(const RecordedRequest &req) {
        Request r{req.method.toStdString(), req.target.toStdString(), req.body.toStdString(),
                  req.header("content-type").toStdString()};
        requests.push_back(r);
        auto it = routes_.find(r.method + " " + r.path);
        const int status = it == routes_.end() ? 404 : it->second;
        CannedResponse resp;
        resp.status = status;
        resp.reason = "Whatever";
        resp.headers = {{"Content-Type", "text/plain"}};
        resp.body = "ok";
        return resp;
    }

    std::map<std::string, int> routes_;
    HttpTestServer server_;  // last: goes first, while the routes still stand
};

// A port on 127.0.0.1 that nothing listens on (at the moment of asking).
inline uint16_t free_port() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const uint16_t p = s.serverPort();
    s.close();
    return p;
}
