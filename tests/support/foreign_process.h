#pragma once
// Small Python programs outside the process manager that listen on, or
// connect to, a loopback port; used to check the port clean-up.
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <memory>

// The real Python interpreter (not a shim), found along the PATH at the time
// of the first call; empty when there is none.
inline QString real_python() {
    static const QString path = [] {
        const QString py = QStandardPaths::findExecutable("python3");
        if (py.isEmpty()) return QString();
        QProcess p;
        p.start(py, {"-c", "import sys; print(sys.executable)"});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) return QString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }();
    return path;
}

// Starts a program that listens on (listen = true) or connects to 127.0.0.1:port
// and then sleeps; returns once it is ready.
inline std::unique_ptr<QProcess> start_port_peer(const QString &python, uint16_t port, bool listen) {
    const QString code =
        listen ? QString("import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                         "s.bind(('127.0.0.1',%1))\ns.listen(5)\nprint('ready',flush=True)\ntime.sleep(60)\n")
                     .arg(port)
               : QString("import socket,time\nc=socket.create_connection(('127.0.0.1',%1))\n"
                         "print('ready',flush=True)\ntime.sleep(60)\n")
                     .arg(port);
    auto p = std::make_unique<QProcess>();
    p->start(python, {"-c", code});
    if (!p->waitForReadyRead(10000)) return nullptr;
    return p;
}
