#pragma once
// Small Python programs outside the process manager that listen on, or
// connect to, a loopback port; used to check the port clean-up.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <memory>
#include <string>

#include <csignal>
#include <unistd.h>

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
// and then sleeps; returns once it is ready. The connecting one answers
// "alive" to a line on its standard input (proof it still runs).
inline std::unique_ptr<QProcess> start_port_peer(const QString &python, uint16_t port, bool listen) {
    const QString code =
        listen ? QString("import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                         "s.bind(('127.0.0.1',%1))\ns.listen(5)\nprint('ready',flush=True)\ntime.sleep(60)\n")
                     .arg(port)
               : QString("import socket,sys,time\nc=socket.create_connection(('127.0.0.1',%1))\n"
                         "print('ready',flush=True)\nsys.stdin.readline()\nprint('alive',flush=True)\ntime.sleep(60)\n")
                     .arg(port);
    auto p = std::make_unique<QProcess>();
    p->start(python, {"-c", code});
    if (!p->waitForReadyRead(10000)) return nullptr;
    return p;
}

// A listener on 127.0.0.1:port that this process is not an ancestor of (it
// is started detached, so it belongs to no one here), running the Python
// script file `dir`/`name`: its command line names `name`. Killed when
// dropped.
class DetachedListener {
public:
    DetachedListener(const QString &python, const QString &dir, const QString &name, uint16_t port,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
        const QString script = dir + "/" + name;
        const QString ready = script + ".ready";
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        f.write(QString("import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                        "s.bind(('127.0.0.1',%1))\ns.listen(5)\nopen(%2,'w').close()\ntime.sleep(120)\n")
                    .arg(port)
                    .arg(QString("'%1'").arg(ready))
                    .toUtf8());
        f.close();
        qint64 pid = 0;
        QProcess starter;
        starter.setProgram(python);
        starter.setArguments({script});
        starter.setWorkingDirectory(dir);
        starter.setProcessEnvironment(env);
        if (!starter.startDetached(&pid)) return;
        for (int i = 0; i < 500 && !QFile::exists(ready); ++i) ::usleep(10000);
        if (QFile::exists(ready)) pid_ = pid;
    }
    ~DetachedListener() {
        if (pid_ > 0) ::kill(pid_t(pid_), SIGKILL);
    }
    DetachedListener(const DetachedListener &) = delete;
    DetachedListener &operator=(const DetachedListener &) = delete;

    qint64 pid() const { return pid_; }  // 0 when it did not start
    bool alive() const { return pid_ > 0 && ::kill(pid_t(pid_), 0) == 0; }

private:
    qint64 pid_ = 0;
};

// Writes `dir`/relay.py and answers the shell line that runs it: a Python
// relay listening on 127.0.0.1:`port` that hands every connection on to
// 127.0.0.1:`upstream` (a fake server inside the test). A fake runtime
// program execs it, so the port's listener is the child the app started
// while the test's server still sees every request. With `serve` > 0 the
// relay exits (code 1) once it has relayed that many connections.
inline std::string relay_command(const QString &python, const QString &dir, uint16_t port, uint16_t upstream,
                                 int serve = 0) {
    const QString script = dir + "/relay.py";
    QFile f(script);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("import os,socket,sys,threading\n"
                "port,upstream,serve=int(sys.argv[1]),int(sys.argv[2]),int(sys.argv[3])\n"
                "s=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                "s.bind(('127.0.0.1',port))\ns.listen(16)\n"
                "def pipe(a,b):\n"
                "    try:\n"
                "        while True:\n"
                "            d=a.recv(65536)\n"
                "            if not d: break\n"
                "            b.sendall(d)\n"
                "    except OSError: pass\n"
                "    try: b.shutdown(socket.SHUT_WR)\n"
                "    except OSError: pass\n"
                "done=0\n"
                "while True:\n"
                "    c,_=s.accept()\n"
                "    t=socket.create_connection(('127.0.0.1',upstream))\n"
                "    threading.Thread(target=pipe,args=(c,t),daemon=True).start()\n"
                "    back=threading.Thread(target=pipe,args=(t,c),daemon=True)\n"
                "    back.start()\n"
                "    done+=1\n"
                "    if serve and done>=serve:\n"
                "        back.join(5)\n"
                "        os._exit(1)\n");
    return "exec '" + python.toStdString() + "' '" + script.toStdString() + "' " + std::to_string(port) + " " +
           std::to_string(upstream) + " " + std::to_string(serve);
}
