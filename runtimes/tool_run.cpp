#include "runtimes/tool_run.h"

#include "app/runtime.h"
#include "runtimes/agent_files.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>

std::string utf8_text(const QByteArray &bytes) { return QString::fromUtf8(bytes).toStdString(); }

std::string ToolExec::out_text() const { return utf8_text(out); }
std::string ToolExec::err_text() const { return utf8_text(err); }
std::string ToolExec::out_trimmed() const { return QString::fromUtf8(out).trimmed().toStdString(); }

std::optional<uint32_t> parse_decimal_u32(const std::string &s) {
    std::string_view v = s;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || v.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(n);
}

QString find_program(const QString &program, const QString &search_path) {
    if (program.contains('/')) return program;
    for (const QString &dir : search_path.split(':')) {
        const QString candidate = (dir.isEmpty() ? QStringLiteral(".") : dir) + "/" + program;
        QFileInfo fi(candidate);
        if (fi.isFile() && fi.isExecutable()) return candidate;
    }
    return {};
}

ToolExec exec_tool(const QString &program, const QStringList &args, const std::optional<QString> &search_path) {
    ToolExec r;
    const QProcessEnvironment sys = QProcessEnvironment::systemEnvironment();
    const QString path = search_path ? *search_path : sys.value("PATH");
    const QString resolved = find_program(program, path);
    if (resolved.isEmpty()) {
        r.start_error = errno_text(ENOENT);
        return r;
    }
    QProcess p;
    if (search_path) {
        QProcessEnvironment env = sys;
        env.insert("PATH", *search_path);
        p.setProcessEnvironment(env);
    }
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(resolved, args, QIODevice::ReadOnly);
    if (!p.waitForStarted(-1)) {
        r.start_error = p.errorString().toStdString();
        return r;
    }
    r.started = true;
    p.waitForFinished(-1);
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.normal_exit = p.exitStatus() == QProcess::NormalExit;
    r.exit_code = r.normal_exit ? p.exitCode() : -1;
    return r;
}

QCoro::Task<ToolExec> exec_tool_async(QString program, QStringList args, std::optional<QString> search_path) {
    auto job = [program, args, search_path] { return exec_tool(program, args, search_path); };
    co_return co_await run_blocking(std::move(job));
}
