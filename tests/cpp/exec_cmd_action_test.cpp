// `kestrum-cmd action FUNCTION 'JSON-ARGS'` prints the desktop.result
// payload an action would send.
#include "core/json.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct CmdRun {
    int code;
    std::string out;
    std::string err;
};

CmdRun cmd(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral(KESTRUM_CMD_PATH), args);
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

}  // namespace

TEST(CmdAction, PrintsTheResultPayload) {
    struct C {
        QStringList args;
        int code;
        const char *out;
    } cases[] = {
        {{"action", "run_shell", R"({"command":" echo hi "})"}, 0,
         R"({"commandId":"","data":{"exitCode":0,"stderr":"","stdout":"hi\n"},"success":true})"},
        {{"action", "run_shell", R"({})"}, 1,
         R"({"commandId":"","error":"Missing 'command' argument","success":false})"},
        {{"action", "Run_Shell", R"({})"}, 1, R"({"commandId":"","error":"Unknown function: Run_Shell","success":false})"},
        {{"action", "call_mcp_tool"}, 1, R"({"commandId":"","error":"MCP bridge is not running","success":false})"},
    };
    for (const auto &c : cases) {
        CmdRun r = cmd(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.out, std::string(c.out) + "\n");
    }
}

TEST(CmdAction, LogsGoToStderr) {
    TempTree t;
    const std::string p = t.write("f.txt", "content");
    CmdRun r = cmd({"action", "read_file", QString::fromStdString(json{{"path", p}}.dump())});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(json::parse(r.out)["data"]["content"], "content");
    EXPECT_EQ(r.err, "[SkillExecutor] read_file: " + p + "\n");
}

// Out of memory is answered in words that say what could not be done, never
// as "std::exception" (and the program still ends): a 100 MiB read with a
// few hundred megabytes of address space in all.
TEST(CmdAction, OutOfMemoryIsToldInWords) {
    TempTree t;
    const std::string p = t.write("big.txt", "");
    ASSERT_TRUE(QFile::resize(QString::fromStdString(p), 100 << 20));  // NULs: valid UTF-8
    QProcess sh;
    // 110 MB: room to start (about 50 MB), none for the file's 100 MiB.
    sh.start("sh", {"-c", "ulimit -v 110000 && exec \"$0\" action read_file \"$1\"", QStringLiteral(KESTRUM_CMD_PATH),
                    QString::fromStdString(json{{"path", p}}.dump())});
    ASSERT_TRUE(sh.waitForFinished(60000));
    EXPECT_EQ(sh.exitCode(), 1);
    const std::string expected =
        R"({"commandId":"","error":"Failed to read file: not enough memory to hold its 104857600 bytes","success":false})"
        "\n";
    const std::string out = sh.readAllStandardOutput().toStdString();
    EXPECT_EQ(out.substr(0, 300), expected);  // never the whole file in the report
    EXPECT_EQ(out.size(), expected.size());
}
