#pragma once
// A temporary directory that can stand in for HOME during one test.
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes `text` to `path` (parents created); `executable` adds mode 0755.
inline void write_file(const std::filesystem::path &path, const std::string &text, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
    }
    if (executable) ::chmod(path.c_str(), 0755);
}

// HOME is a fresh temporary directory (its canonical path) while this lives.
class TempHome {
public:
    TempHome() : path_(QDir(dir_.path()).canonicalPath()), home_("HOME", path_.toStdString()) {}
    std::filesystem::path path() const { return path_.toStdString(); }
    const QString &qpath() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
    ScopedEnv home_;
};
