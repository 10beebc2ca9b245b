#include "runtimes/port_owners.h"

#include "runtimes/tool_run.h"
#include "runtimes/utf8.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <unistd.h>

namespace {

void keep(std::vector<uint32_t> &pids, uint32_t pid) {
    if (pid <= 1 || pid == uint32_t(::getpid())) return;
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

#ifdef __APPLE__

std::vector<uint32_t> lookup(uint16_t port) {
    std::vector<uint32_t> pids;
    const ToolRun r = run_tool("lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
    if (!r.started) return pids;
    for (const QString &piece : QString::fromStdString(r.out).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (auto pid = parse_decimal_u32(piece.toStdString())) keep(pids, *pid);
    return pids;
}

#else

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

}  // namespace

std::vector<uint32_t> port_listener_pids(uint16_t port) {
    std::vector<uint32_t> pids = lookup(port);
    std::sort(pids.begin(), pids.end());
    return pids;
}

void kill_port_listeners(uint16_t port) {
    for (uint32_t pid : port_listener_pids(port)) ::kill(pid_t(pid), SIGTERM);
}
