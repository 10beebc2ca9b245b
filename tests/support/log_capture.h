#pragma once
// Captures what log_line writes (stdout) while the object lives.
#include <QTemporaryFile>

#include <cstdio>
#include <string>
#include <unistd.h>

class LogCapture {
public:
    LogCapture() {
        file_.open();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    ~LogCapture() { restore(); }
    // Everything written so far.
    std::string text() {
        std::fflush(stdout);
        QFile f(file_.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }
    bool contains(const std::string &s) { return text().find(s) != std::string::npos; }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};
