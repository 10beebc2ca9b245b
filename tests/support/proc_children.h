#pragma once
// Looking at this test process's children through /proc.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <optional>
#include <string>

#include <unistd.h>

namespace test_proc {

// The text of /proc/<pid>/stat, or nothing when the process is gone (it may
// vanish between opening the file and reading it).
inline std::optional<std::string> stat_text(const std::string &pid) {
    QFile file(QString::fromStdString("/proc/" + pid + "/stat"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return std::nullopt;
    return bytes.toStdString();
}

// State letter and parent pid from a stat text (read after the command name,
// which may hold spaces and parentheses).
inline bool state_and_parent(const std::string &text, char &state, long &ppid) {
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    return std::sscanf(text.c_str() + close + 2, "%c %ld", &state, &ppid) == 2;
}

// A process that is gone, or a zombie nobody here can collect.
inline bool ended(long pid) {
    const auto text = stat_text(std::to_string(pid));
    if (!text) return true;
    char state = 0;
    long ppid = 0;
    return state_and_parent(*text, state, ppid) && (state == 'Z' || state == 'X');
}

// Children of this process that have ended but not been collected.
inline int zombie_children() {
    int count = 0;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        name.toUInt(&numeric);
        if (!numeric) continue;
        const auto text = stat_text(name.toStdString());
        char state = 0;
        long ppid = 0;
        if (text && state_and_parent(*text, state, ppid) && state == 'Z' && ppid == ::getpid()) ++count;
    }
    return count;
}

}  // namespace test_proc
