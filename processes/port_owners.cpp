/*
 * Finds which processes listen on a local TCP port and decides, for a given RuntimeKind, whether
 * each one is this app's runtime, the user's own copy of it, or something else. The platform split
 * sits in lookup, command_line, parent_of and owner_of: Linux reads /proc, macOS runs ps and lsof.
 * port_listeners sorts what lookup finds, listener_owner combines ancestry, user, command line and
 * environment checks, and the public queries build on those two to signal, pick or report
 * listeners. Every call here blocks while it reads /proc or waits for a tool.
 */
#include "processes/port_owners.h"

#include "processes/tool_run.h"
#include "core/limits.h"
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cerrno>

namespace {

// Adds `pid` once, skipping pid 0, pid 1 and this process, so a process holding several matching
// sockets (IPv4 and IPv6, or duplicated descriptors) is listed once.
void keep(std::vector<uint32_t> &pids, uint32_t pid) {
    if (pid <= 1 || pid == uint32_t(::getpid())) return;
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

#ifdef __APPLE__

// ps and lsof answer at once; the lookups below are made where no state is
// at hand, so they run with the standard probe figure.

// `ps -o FIELD= -p PID`, trimmed; empty when it fails.
std::string ps_field(uint32_t pid, const char *field) {
    // The trailing "=" in "-o FIELD=" gives the column an empty header, so the output is just the
    // value.
    const ToolRun r = run_tool("ps", {"-o", std::string(field) + "=", "-p", std::to_string(pid)}, std::nullopt,
                               ToolLimits{}.probe);
    return r.ok() ? r.out_trimmed() : std::string();
}

// Split on blanks, so an argument that itself holds a blank becomes several words here.
std::vector<std::string> command_line(uint32_t pid) {
    std::vector<std::string> words;
    for (const QString &w : QString::fromStdString(ps_field(pid, "command")).split(' ', Qt::SkipEmptyParts))
        words.push_back(w.toStdString());
    return words;
}

std::optional<uint32_t> parent_of(uint32_t pid) { return parse_decimal_u32(ps_field(pid, "ppid")); }

// True when a TCP socket cannot be bound to the loopback address on
// `port` because something holds it.
bool loopback_port_held(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

PortListeners lookup(uint16_t port) {
    PortListeners found;
    // -n and -P skip host and port name lookups; -t prints only pids, one per line.
    const ToolRun r = run_tool("lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"}, std::nullopt,
                               ToolLimits{}.probe);
    // The output is parsed whenever lsof ran, whatever its exit status.
    if (r.started())
        for (const QString &piece : QString::fromStdString(r.out).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            if (auto pid = parse_decimal_u32(piece.toStdString())) keep(found.pids, *pid);
    // lsof lists only the processes it may look into: a listener of another
    // user shows up only as a port that cannot be bound.
    found.unknown_owner = found.pids.empty() && loopback_port_held(port);
    return found;
}

std::optional<uid_t> owner_of(uint32_t pid) {
    const auto uid = parse_decimal_u32(ps_field(pid, "uid"));
    if (!uid) return std::nullopt;
    return uid_t(*uid);
}

#else

std::vector<std::string> command_line(uint32_t pid) {
    std::vector<std::string> words;
    QFile f(QString("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return words;
    // Arguments are NUL-separated; at most 64 KiB is read, and an unreadable file (a process
    // already gone) gives no words.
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
    // The last ')' ends the command name. For "123 (a) b) S 45 ...", what follows is "S 45 ...":
    // rest[0] is the state and rest[1] the parent pid 45.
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
            // Columns used: 1 is the local address as hex IP:PORT, 3 the socket state, 9 the
            // inode. A local address of "0100007F:1F90" gives port 0x1F90 = 8080.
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

PortListeners lookup(uint16_t port) {
    PortListeners found;
    std::set<std::string> inodes = listening_inodes(port);
    // No listening socket: nothing to match, and unknown_owner stays false, so the /proc walk is
    // skipped.
    if (inodes.empty()) return found;
    std::vector<uint32_t> &pids = found.pids;
    std::set<std::string> seen;
    const QStringList procs = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : procs) {
        const auto pid = parse_decimal_u32(name.toStdString());
        if (!pid) continue;
        QDir fds("/proc/" + name + "/fd");
        // QDir::System is in the filter so the descriptor links, whose "socket:[...]" targets are
        // no files, are not filtered out.
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            char buf[128];
            const QByteArray link = QFile::encodeName(fds.filePath(fd));
            // readlink does not NUL-terminate, so only `n` bytes are used.
            const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
            // Rejects failures (-1) and anything too short to be "socket:[" (8 bytes) plus "]"
            // with at least one digit between them.
            if (n <= 9) continue;
            const std::string target(buf, size_t(n));
            if (target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
            // "socket:[12345]" becomes "12345", the form /proc/net/tcp uses.
            const std::string inode = target.substr(8, target.size() - 9);
            if (inodes.count(inode)) {
                keep(pids, *pid);
                seen.insert(inode);
            }
        }
    }
    // A socket no readable /proc/PID/fd leads to belongs to a process this
    // user may not look into: another user's.
    for (const std::string &inode : inodes)
        if (!seen.count(inode)) found.unknown_owner = true;
    return found;
}

std::optional<uid_t> owner_of(uint32_t pid) {
    struct stat st {};
    // The owner of the /proc/PID directory is taken as the process's user; an unreadable entry
    // gives nothing.
    if (::stat(QString("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

#endif

// `ancestor` is `pid` itself or among its ancestors.
bool descends_from(uint32_t pid, uint32_t ancestor) {
    // Walks at most 64 parent links, stopping at pid 1 or 0, so an `ancestor` of 1 never matches.
    // For pid 500 whose parent is 400, whose parent is 300, an `ancestor` of 300 is reached on the
    // third step.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor) return true;
        const auto parent = parent_of(pid);
        if (!parent) return false;
        pid = *parent;
    }
    return false;
}

// This process is among the ancestors of `pid` (a child the app started,
// or one of its descendants).
bool started_by_us(uint32_t pid) {
    const auto parent = parent_of(pid);
    // Starts from the parent, so `pid` equal to this process does not count as started by itself.
    return parent && descends_from(*parent, uint32_t(::getpid()));
}

}  // namespace

bool users_program(uint32_t pid, const std::string &program) {
    const auto uid = owner_of(pid);
    // Compared with the effective user id; an owner that cannot be read counts as not this user's.
    return uid && *uid == ::geteuid() && command_line_names(command_line(pid), program);
}

bool command_line_names(const std::vector<std::string> &argv, const std::string &program) {
    if (program.empty()) return false;
    auto names = [&program](std::string_view component) {
        // Prefix match: with `program` "copaw", "copaw", "copaw.exe" and "copaw-x" count, "copawz"
        // does not. Checking the size before reading `next` keeps the index in range.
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

PortListeners port_listeners(uint16_t port) {
    PortListeners found = lookup(port);
    // Sorted so that "first" in the queries below always means the lowest pid, whichever platform
    // produced the list.
    std::sort(found.pids.begin(), found.pids.end());
    return found;
}

std::vector<uint32_t> port_listener_pids(uint16_t port) { return port_listeners(port).pids; }

bool started_with(uint32_t pid, const std::string &variable, const std::function<bool(std::string_view)> &accepts) {
#ifdef __APPLE__
    // Another process's environment is not readable here: nothing counts as
    // started with the app's configuration, so nothing is taken for the app's.
    (void)pid;
    (void)variable;
    (void)accepts;
    return false;
#else
    if (variable.empty() || !accepts) return false;
    QFile f(QString("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    // At most 4 MiB of NUL-separated NAME=VALUE entries is read.
    const QByteArray entries = f.read(4 << 20);
    const std::string lead = variable + "=";
    for (const QByteArray &entry : entries.split('\0')) {
        const std::string_view e(entry.constData(), std::size_t(entry.size()));
        // Only the first entry for `variable` decides; later duplicates are not looked at.
        if (e.substr(0, lead.size()) == lead) return accepts(e.substr(lead.size()));
    }
    return false;
#endif
}

// The order matters: anything this process started is the app's whatever its program; next, a
// foreign or other user's program is `other`; only then does the environment separate the app's
// runtime from the user's own. On macOS, started_with is always false, so with a config variable
// set, a runtime this process did not start is always `users_own`.
ListenerOwner listener_owner(uint32_t pid, const RuntimeKind &kind) {
    if (started_by_us(pid)) return ListenerOwner::app;
    if (!users_program(pid, kind.program)) return ListenerOwner::other;
    if (kind.config_variable.empty()) return ListenerOwner::app;
    return started_with(pid, kind.config_variable, kind.apps_config) ? ListenerOwner::app : ListenerOwner::users_own;
}

std::vector<uint32_t> kill_runtime_port_listeners(uint16_t port, const RuntimeKind &kind) {
    std::vector<uint32_t> left;
    for (uint32_t pid : port_listener_pids(port)) {
        const ListenerOwner owner = listener_owner(pid, kind);
        // The signal is sent without waiting for the process to end or checking the result;
        // `other` listeners are neither signalled nor reported.
        if (owner == ListenerOwner::app) ::kill(pid_t(pid), SIGTERM);
        else if (owner == ListenerOwner::users_own) left.push_back(pid);
    }
    return left;
}

std::optional<uint32_t> runtime_port_listener(uint16_t port, const RuntimeKind &kind) {
    for (uint32_t pid : port_listener_pids(port))
        if (listener_owner(pid, kind) == ListenerOwner::app) return pid;
    return std::nullopt;
}

std::optional<ForeignListener> foreign_port_listener(uint16_t port, const RuntimeKind &kind) {
    const PortListeners found = port_listeners(port);
    std::optional<ForeignListener> other;
    for (uint32_t pid : found.pids) {
        const ListenerOwner owner = listener_owner(pid, kind);
        // A user's own copy wins even over a lower `other` pid met earlier: pids [100 other, 200
        // users_own] give {200, true}.
        if (owner == ListenerOwner::users_own) return ForeignListener{pid, true};
        if (owner == ListenerOwner::other && !other) other = ForeignListener{pid};
    }
    if (other) return other;
    // Reported with no pid only when no readable listener was foreign.
    if (found.unknown_owner) return ForeignListener{std::nullopt};
    return std::nullopt;
}

bool port_held_by_runtime(uint16_t port, uint32_t child_pid, const RuntimeKind &kind) {
    const PortListeners found = port_listeners(port);
    // A port with no listeners, or one with a listener that cannot be read, is not counted as
    // held.
    if (found.unknown_owner || found.pids.empty()) return false;
    for (uint32_t pid : found.pids)
        if (!descends_from(pid, child_pid) && listener_owner(pid, kind) != ListenerOwner::app) return false;
    return true;
}

bool port_held_by_child(uint16_t port, uint32_t child_pid) {
    const PortListeners found = port_listeners(port);
    if (found.unknown_owner || found.pids.empty()) return false;
    for (uint32_t pid : found.pids)
        if (!descends_from(pid, child_pid)) return false;
    return true;
}

std::string port_in_use_text(uint16_t port, std::optional<uint32_t> pid) {
    std::string text = "Port " + std::to_string(port) + " is in use by another program";
    if (pid) text += " (pid " + std::to_string(*pid) + ")";
    return text;
}

std::string port_in_use_by_users_own_text(uint16_t port, uint32_t pid, const std::string &title) {
    return "Port " + std::to_string(port) + " is in use by another " + title + " of this user (pid " +
           std::to_string(pid) + "), not the app's";
}
