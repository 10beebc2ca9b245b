#include "runtimes/port_owners.h"

#include "runtimes/tool_run.h"
#include "core/utf8.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

void keep(std::vector<uint32_t> &pids, uint32_t pid) {
    if (pid <= 1 || pid == uint32_t(::getpid())) return;
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

#ifdef __APPLE__

// `ps -o FIELD= -p PID`, trimmed; empty when it fails.
std::string ps_field(uint32_t pid, const char *field) {
    const ToolRun r = run_tool("ps", {"-o", std::string(field) + "=", "-p", std::to_string(pid)});
    return r.ok() ? r.out_trimmed() : std::string();
}

std::vector<std::string> command_line(uint32_t pid) {
    std::vector<std::string> words;
    for (const QString &w : QString::fromStdString(ps_field(pid, "command")).split(' ', Qt::SkipEmptyParts))
        words.push_back(w.toStdString());
    return words;
}

std::optional<uint32_t> parent_of(uint32_t pid) { return parse_decimal_u32(ps_field(pid, "ppid")); }

std::vector<uint32_t> lookup(uint16_t port) {
    std::vector<uint32_t> pids;
    const ToolRun r = run_tool("lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
    if (!r.started) return pids;
    for (const QString &piece : QString::fromStdString(r.out).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (auto pid = parse_decimal_u32(piece.toStdString())) keep(pids, *pid);
    return pids;
}

#else

std::vector<std::string> command_line(uint32_t pid) {
    std::vector<std::string> words;
    QFile f(QString("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return words;
    const QByteArray raw = f.read(64 * 1024);
    for (const QByteArray &w : raw.split('\0'))
        if (!w.isEmpty()) words.push_back(w.toStdString());
    return words;
}

// The fourth field of /proc/PID/stat, read after the command name, which
// may itself hold blanks and parentheses.
std::optional<uint32_t> parent_of(uint32_t pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = f.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> rest = stat.mid(close + 1).simplified().split(' ');
    if (rest.size() < 2) return std::nullopt;
    return parse_decimal_u32(rest[1].toStdString());
}

// Socket inodes of listening TCP sockets on `port` (IPv4 and IPv6).
std::set<std::string> listening_inodes(uint16_t port) {
    std::set<std::string> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly)) continue;
        f.readLine();  // header
        while (!f.atEnd()) {
            const QList<QByteArray> cols = f.readLine().simplified().split(' ');
            if (cols.size() < 10) continue;
            const QByteArray &local = cols[1];
            const qsizetype colon = local.lastIndexOf(':');
            if (colon < 0) continue;
            bool ok = false;
            const uint local_port = local.mid(colon + 1).toUInt(&ok, 16);
            if (!ok || local_port != port || cols[3] != "0A") continue;  // 0A = LISTEN
            inodes.insert(cols[9].toStdString());
        }
    }
    return inodes;
}

std::vector<uint32_t> lookup(uint16_t port) {
    std::vector<uint32_t> pids;
    const std::set<std::string> inodes = listening_inodes(port);
    if (inodes.empty()) return pids;
    const QStringList procs = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : procs) {
        const auto pid = parse_decimal_u32(name.toStdString());
        if (!pid) continue;
        QDir fds("/proc/" + name + "/fd");
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            char buf[128];
            const QByteArray link = QFile::encodeName(fds.filePath(fd));
            const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
            if (n <= 9) continue;
            const std::string target(buf, size_t(n));
            if (target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
            if (inodes.count(target.substr(8, target.size() - 9))) {
                keep(pids, *pid);
                break;
            }
        }
    }
    return pids;
}

#endif

// This process is among the ancestors of `pid` (a child the app started,
// or one of its descendants).
bool started_by_us(uint32_t pid) {
    const auto self = uint32_t(::getpid());
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        const auto parent = parent_of(pid);
        if (!parent) return false;
        if (*parent == self) return true;
        pid = *parent;
    }
    return false;
}

}  // namespace

bool command_line_names(const std::vector<std::string> &argv, const std::string &program) {
    if (program.empty()) return false;
    auto names = [&program](std::string_view component) {
        if (component.substr(0, program.size()) != program) return false;
        if (component.size() == program.size()) return true;
        const char next = component[program.size()];
        return next == '-' || next == '.';
    };
    // The program itself and what it runs (an interpreter's script); later
    // words are arguments, which may name anything.
    for (std::size_t i = 0; i < argv.size() && i < 3; ++i) {
        std::string_view word = argv[i];
        while (!word.empty()) {
            const std::size_t slash = word.find('/');
            if (names(word.substr(0, slash))) return true;
            if (slash == std::string_view::npos) break;
            word.remove_prefix(slash + 1);
        }
    }
    return false;
}

std::vector<uint32_t> port_listener_pids(uint16_t port) {
    std::vector<uint32_t> pids = lookup(port);
    std::sort(pids.begin(), pids.end());
    return pids;
}

namespace {

// The runtime `program` itself, or a process this app started.
bool is_runtime_listener(uint32_t pid, const std::string &program) {
    return command_line_names(command_line(pid), program) || started_by_us(pid);
}

}  // namespace

void kill_runtime_port_listeners(uint16_t port, const std::string &program) {
    for (uint32_t pid : port_listener_pids(port))
        if (is_runtime_listener(pid, program)) ::kill(pid_t(pid), SIGTERM);
}

std::optional<uint32_t> runtime_port_listener(uint16_t port, const std::string &program) {
    for (uint32_t pid : port_listener_pids(port))
        if (is_runtime_listener(pid, program)) return pid;
    return std::nullopt;
}

std::optional<uint32_t> foreign_port_listener(uint16_t port, const std::string &program) {
    for (uint32_t pid : port_listener_pids(port))
        if (!is_runtime_listener(pid, program)) return pid;
    return std::nullopt;
}

std::string port_in_use_text(uint16_t port, uint32_t pid) {
    return "Port " + std::to_string(port) + " is in use by another program (pid " + std::to_string(pid) + ")";
}
