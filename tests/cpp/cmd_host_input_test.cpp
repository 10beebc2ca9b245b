// kestrum-cmd --serve keeps its request stream to itself: children it starts
// (agents that read standard input or make it non-blocking, the MCP bridge)
// never read or reconfigure the requests, and later requests are answered.
#include "core/json.h"
#include "support/coro_test.h"
#include "support/foreign_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// The host's answers by request id.
struct Answers {
    QProcess &p;
    QByteArray buffer;
    std::map<int, json> by_id;
    void pump() {
        buffer += p.readAllStandardOutput();
        int nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const json v = json::parse(buffer.left(nl).toStdString(), nullptr, false);
            buffer.remove(0, nl + 1);
            if (v.is_object() && v.contains("id") && v["id"].is_number_integer() && !v.contains("channel"))
                by_id[v["id"].get<int>()] = v;
        }
    }
    bool wait_for(int id, std::chrono::milliseconds limit = 20s) {
        return spin_until([&] {
            pump();
            return by_id.count(id) != 0;
        }, limit);
    }
};

void send(QProcess &host, int id, const std::string &cmd, const json &args) {
    const json req = {{"id", id}, {"cmd", cmd}, {"args", args}};
    host.write(QByteArray::fromStdString(req.dump() + "\n"));
}

}  // namespace

TEST(CmdHostInput, ChildrenThatReadStandardInputNeverTakeTheRequests) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/.kestrum");
    QFile config(home.path() + "/.kestrum/mcp-config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[]");
    config.close();

    QProcess host;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    host.setProcessEnvironment(env);
    host.start(KESTRUM_CMD_PATH, {"--serve"});
    ASSERT_TRUE(host.waitForStarted());
    Answers out{host};

    struct Child {
        const char *name;
        std::string command;
        std::vector<std::string> args;
    };
    const Child children[] = {
        {"cat", "cat", {}},
        {"node-reader", "node", {"-e", "process.stdin.on('data', d => console.log('got ' + d))"}},
        {"nonblocking", python.toStdString(),
         {"-c", "import fcntl,os,sys,time\nfl=fcntl.fcntl(0,fcntl.F_GETFL)\n"
                "fcntl.fcntl(0,fcntl.F_SETFL,fl|os.O_NONBLOCK)\nprint('set',flush=True)\ntime.sleep(60)\n"}},
    };
    int id = 1;
    for (const Child &c : children) {
        send(host, id, "launch_agent", {{"name", c.name}, {"command", c.command}, {"args", c.args}});
        ASSERT_TRUE(out.wait_for(id)) << c.name;
        EXPECT_TRUE(out.by_id[id].contains("ok")) << out.by_id[id].dump();
        ++id;
    }
    send(host, id, "start_mcp_bridge", json::object());
    ASSERT_TRUE(out.wait_for(id, 30s));
    EXPECT_TRUE(out.by_id[id].contains("ok")) << out.by_id[id].dump();
    ++id;
    // The non-blocking child has done its worst.
    send(host, id, "get_agent_logs", {{"name", "nonblocking"}});
    ASSERT_TRUE(spin_until([&] {
        out.pump();
        if (out.by_id.count(id) && out.by_id[id]["ok"] == json::array({"[stdout] set"})) return true;
        if (out.by_id.count(id)) {
            out.by_id.erase(id);
            send(host, id, "get_agent_logs", {{"name", "nonblocking"}});
        }
        return false;
    }, 20s));
    ++id;

    // Ten later requests, sent one by one: every one is answered.
    for (int i = 0; i < 10; ++i, ++id) {
        send(host, id, "list_agents", json::object());
        ASSERT_TRUE(out.wait_for(id)) << "request " << i << " was not answered";
        EXPECT_EQ(out.by_id[id]["ok"].size(), 4u) << out.by_id[id].dump();
    }
    EXPECT_EQ(host.state(), QProcess::Running);

    // The readers saw nothing of the requests.
    for (const char *name : {"cat", "node-reader"}) {
        send(host, id, "get_agent_logs", {{"name", name}});
        ASSERT_TRUE(out.wait_for(id));
        EXPECT_EQ(out.by_id[id]["ok"], json::array()) << name;
        ++id;
    }

    for (const Child &c : children) send(host, id++, "stop_agent", {{"name", c.name}});
    send(host, id, "stop_mcp_bridge", json::object());
    ASSERT_TRUE(out.wait_for(id));
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_EQ(host.exitCode(), 0);
}
