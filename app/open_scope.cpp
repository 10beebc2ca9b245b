#include "app/open_scope.h"

#include <QProcess>
#include <QRegularExpression>

#if defined(__linux__)
#include "runtimes/child_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

bool url_in_open_scope(const std::string &url) {
    static const QRegularExpression re(
        QStringLiteral("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re.match(QString::fromStdString(url)).hasMatch();
}

namespace {

#if defined(__linux__)
// Starts `opener url` in a session of its own, with standard input from
// /dev/null, the app's output and error, and no other descriptor of the app
// (web-engine and DevTools sockets stay here). Nobody waits for it: a
// thread of its own collects its exit status.
bool start_opener(const QString &opener, const std::string &url, QString *error) {
    std::string lookup_error;
    const std::string path = qEnvironmentVariableIsSet("PATH") ? qEnvironmentVariable("PATH").toStdString()
                                                               : std::string("/bin:/usr/bin");
    auto program = resolve_program(opener.toStdString(), path, &lookup_error);
    if (!program) {
        if (error) *error = QStringLiteral("Failed to start %1: %2").arg(opener, QString::fromStdString(lookup_error));
        return false;
    }
    std::string arg0 = opener.toStdString();
    std::string arg1 = url;
    char *argv[] = {arg0.data(), arg1.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = QStringLiteral("Failed to start %1: %2").arg(opener, QString::fromUtf8(std::strerror(rc)));
        return false;
    }
    std::thread([pid]() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
#else
bool start_opener(const QString &opener, const std::string &url, QString *error) {
    QProcess p;
    p.setProgram(opener);
    p.setArguments({QString::fromStdString(url)});
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    qint64 pid = 0;
    if (!p.startDetached(&pid)) {
        if (error) *error = QStringLiteral("Failed to start %1: %2").arg(opener, p.errorString());
        return false;
    }
    return true;
}
#endif

}  // namespace

bool open_with_system(const std::string &url, QString *error) {
#ifdef Q_OS_MACOS
    const QString opener = QStringLiteral("open");
#else
    const QString opener = qEnvironmentVariableIsSet("KESTRUM_OPENER")
                               ? qEnvironmentVariable("KESTRUM_OPENER")
                               : QStringLiteral("xdg-open");
#endif
    return start_opener(opener, url, error);
}
