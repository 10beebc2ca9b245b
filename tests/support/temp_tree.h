/*
 * Gives a test its own temporary folder: paths are built relative to its root, write creates any
 * missing parent folders before storing the bytes, and the folder and its contents are removed
 * when the object is destroyed.
 */
#pragma once
// A temporary folder with helpers to fill it, removed at the end of a test.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

class TempTree {
public:
    TempTree() { dir_.setAutoRemove(true); }
    std::string path(const std::string &rel = {}) const {
        // An empty rel gives the root itself with no trailing slash; any other rel is joined to
        // the root with one "/".
        return rel.empty() ? dir_.path().toStdString() : dir_.path().toStdString() + "/" + rel;
    }
    std::string write(const std::string &rel, const QByteArray &bytes) const {
        const std::string p = path(rel);
        QDir().mkpath(QFileInfo(QString::fromStdString(p)).path());
        QFile f(QString::fromStdString(p));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return p;
    }
    std::string mkdir(const std::string &rel) const {
        QDir().mkpath(QString::fromStdString(path(rel)));
        return path(rel);
    }
    static QByteArray read(const std::string &p) {
        QFile f(QString::fromStdString(p));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

private:
    QTemporaryDir dir_;
};
