// kestrum-cmd --serve keeps its request stream to itself: children it starts
// (agents that read standard input or make it non-blocking, the MCP bridge)
// never read or reconfigure the requests, and later requests are answered.
#include "actions/skill_executor.h"
#include "core/catalogue.h"
#include "core/json.h"
#include "core/json_read.h"
#include "support/coro_test.h"
#include "support/foreign_process.h"
#include "support/serve_host.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/wait.h>

using namespace std::chrono_literals;


TEST(CmdHostInput, ChildrenThatReadStandardInputNeverTakeTheRequests) {
    const QString python = real_python();
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    ServeHost host;
    QDir().mkpath(host.home.path() + "/.kestrum");
    QFile config(host.home.path() + "/.kestrum/mcp-config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[]");
    config.close();

    ASSERT_TRUE(host.start());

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
        host.request(id, "launch_agent", {{"name", c.name}, {"command", c.command}, {"args", c.args}});
        ASSERT_TRUE(host.wait_for(id)) << c.name;
        EXPECT_TRUE(host.answer(id).contains("ok")) << host.answer(id).dump();
        ++id;
    }
    host.request(id, "start_mcp_bridge", json::object());
    ASSERT_TRUE(host.wait_for(id, 30s));
    EXPECT_TRUE(host.answer(id).contains("ok")) << host.answer(id).dump();
    ++id;
    // The non-blocking child has done its worst.
    host.request(id, "get_agent_logs", {{"name", "nonblocking"}});
    ASSERT_TRUE(spin_until([&] {
        const json a = host.answer(id);
        if (a.is_object() && a["ok"] == json::array({"[stdout] set"})) return true;
        if (!a.is_null()) {
            host.forget(id);
            host.request(id, "get_agent_logs", {{"name", "nonblocking"}});
        }
        return false;
    }, 20s));
    ++id;

    // Ten later requests, sent one by one: every one is answered.
    for (int i = 0; i < 10; ++i, ++id) {
        host.request(id, "list_agents", json::object());
        ASSERT_TRUE(host.wait_for(id)) << "request " << i << " was not answered";
        EXPECT_EQ(host.answer(id)["ok"].size(), 4u) << host.answer(id).dump();
    }
    EXPECT_EQ(host.p.state(), QProcess::Running);

    // The readers saw nothing of the requests.
    for (const char *name : {"cat", "node-reader"}) {
        host.request(id, "get_agent_logs", {{"name", name}});
        ASSERT_TRUE(host.wait_for(id));
        EXPECT_EQ(host.answer(id)["ok"], json::array()) << name;
        ++id;
    }

    for (const Child &c : children) host.request(id++, "stop_agent", {{"name", c.name}});
    host.request(id, "stop_mcp_bridge", json::object());
    ASSERT_TRUE(host.wait_for(id));
    host.p.closeWriteChannel();
    ASSERT_TRUE(host.p.waitForFinished(10000));
    EXPECT_EQ(host.p.exitCode(), 0);
}

// `kestrum-cmd`, `--help` and `-h` print the usage on stdout and exit 0:
// the forms, every command of the catalogue and every server action on a
// line of its own, and a documentation folder that holds the docs. A name
// that is no command still answers as before.
TEST(CmdHostInput, HelpPrintsTheUsage) {
    for (const QStringList &args : {QStringList{}, QStringList{"--help"}, QStringList{"-h"}}) {
        QProcess p;
        p.start(QStringLiteral(KESTRUM_CMD_PATH), args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const std::string out = p.readAllStandardOutput().toStdString();
        const std::string label = args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 0) << label;
        EXPECT_EQ(p.readAllStandardError().toStdString(), "") << label;
        for (const char *form : {"kestrum-cmd CMD 'JSON-ARGS'", "kestrum-cmd --serve",
                                 "kestrum-cmd action FUNCTION 'JSON-ARGS'", "docs/ARCHITECTURE.md"})
            EXPECT_NE(out.find(form), std::string::npos) << label << ": " << form;
        for (const CommandSpec &spec : command_catalogue()) {
            const std::string line = "\n  " + std::string(spec.name);
            const auto at = out.find(line);
            ASSERT_NE(at, std::string::npos) << label << ": " << spec.name;
            const char next = out[at + line.size()];
            EXPECT_TRUE(next == '\n' || next == ' ') << label << ": " << spec.name;
            for (const ArgSpec &arg : spec.args)
                EXPECT_NE(out.find(std::string(arg.key) + " (", at), std::string::npos) << spec.name << " " << arg.key;
        }
        for (std::string_view action : skill_executor::action_names())
            EXPECT_NE(out.find("\n  " + std::string(action) + "\n"), std::string::npos) << label << ": " << action;
        const auto docs_at = out.find("Documentation: ");
        ASSERT_NE(docs_at, std::string::npos) << label;
        const auto docs_end = out.find(" (README.md", docs_at);
        ASSERT_NE(docs_end, std::string::npos) << label;
        const QString docs = QString::fromStdString(out.substr(docs_at + 15, docs_end - docs_at - 15));
        EXPECT_TRUE(QFile::exists(docs + "/docs/ARCHITECTURE.md")) << docs.toStdString();
        EXPECT_TRUE(QFile::exists(docs + "/README.md")) << docs.toStdString();
    }
    QProcess p;
    p.start(QStringLiteral(KESTRUM_CMD_PATH), {"--helpx"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "{\"err\":\"Command --helpx not found\"}\n");
}

// A result line holding bytes that are not UTF-8 (here the library's text
// about arguments that are not JSON, which quotes the bad byte) has them
// replaced the library's way.
TEST(CmdHostInput, AnswerTextThatIsNotUtf8IsReplaced) {
    const std::string raw = "{\"msg\":\"a\xFF" "b\"}";
    std::string reason;
    try {
        read_json_or_throw(raw);
    } catch (const std::exception &e) {
        reason = e.what();
    }
    ASSERT_NE(reason.find('\xFF'), std::string::npos) << reason;
    // Through the shell, so the argument keeps its raw bytes.
    FILE *p = ::popen((std::string(KESTRUM_CMD_PATH) + " frontend_log '" + raw + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string text = json("bad JSON arguments: " + reason).dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(out, "{\"err\":" + text + "}\n");
    EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
}
