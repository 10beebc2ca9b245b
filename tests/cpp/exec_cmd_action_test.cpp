// `kestrum-cmd action FUNCTION 'JSON-ARGS'` prints the desktop.result
// payload an action would send.
#include "core/json.h"
#include "support/temp_tree.h"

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
