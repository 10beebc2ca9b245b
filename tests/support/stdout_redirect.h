#pragma once
// Sends what the process writes to standard output (log lines) into a
// private temporary file while it lives. `text()` returns everything
// written so far; with `Until::text` it ends the capture first, so that
// later output (a failing assertion's message) is seen again.
#include <QDir>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

class StdoutRedirect {
public:
    enum class Until { text, destroyed };

    explicit StdoutRedirect(Until until) : until_(until) {
        std::fflush(stdout);
        path_ = QDir::tempPath() + "/kestrum-log-" + QString::number(::getpid()) + "-" +
                QString::number(reinterpret_cast<quintptr>(this));
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd_, STDOUT_FILENO);
    }
    ~StdoutRedirect() {
        restore();
        ::close(fd_);
        QFile::remove(path_);
    }
    StdoutRedirect(const StdoutRedirect &) = delete;
    StdoutRedirect &operator=(const StdoutRedirect &) = delete;

    std::string text() {
        if (until_ == Until::text) restore();
        std::fflush(stdout);
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll().toStdString();
    }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    Until until_;
    QString path_;
    int fd_ = -1;
    int saved_ = -1;
};
