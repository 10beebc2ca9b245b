#pragma once
// `kestrum-cmd --serve` under test: a fresh HOME, requests written as lines,
// standard output read back as JSON lines.
#include "core/json.h"
#include "support/coro_test.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ServeHost {
public:
    QTemporaryDir home;
    QProcess p;
    // Standard output lines read so far; a line that is not JSON is kept as a string.
    std::vector<json> lines;

    ~ServeHost() {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }

    // Files the host should find can be put under `home` before this;
    // `extra` adds to (or replaces in) the test's environment.
    bool start(const std::map<QString, QString> &extra = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        for (const auto &[name, value] : extra) env.insert(name, value);
        p.setProcessEnvironment(env);
        p.start(KESTRUM_CMD_PATH, {"--serve"});
        return p.waitForStarted();
    }

    void send_line(const std::string &line) { p.write(QByteArray::fromStdString(line + "\n")); }
    void request(const json &id, const std::string &cmd, const json &args) {
        send_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    }

    void pump() {
        buffer_ += p.readAllStandardOutput();
        int nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            const std::string line = buffer_.left(nl).toStdString();
            buffer_.remove(0, nl + 1);
            json v = json::parse(line, nullptr, false);
            lines.push_back(v.is_discarded() ? json(line) : std::move(v));
        }
    }

    // The latest answer to request `id` (not a channel message); null until it came.
    json answer(const json &id) {
        pump();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (is_answer_to(*it, id)) return *it;
        return nullptr;
    }

    bool wait_for(const json &id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return spin_until([&] { return !answer(id).is_null(); }, limit);
    }

    // Drops the answers to `id` read so far, before asking again under the same id.
    void forget(const json &id) { std::erase_if(lines, [&](const json &v) { return is_answer_to(v, id); }); }

private:
    static bool is_answer_to(const json &v, const json &id) {
        return v.is_object() && !v.contains("channel") && v.contains("id") && v["id"] == id;
    }

    QByteArray buffer_;
};
