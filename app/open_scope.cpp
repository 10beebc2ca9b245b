#include "app/open_scope.h"

#include "processes/child_spawn.h"
#include "processes/child_waiter.h"

#include <QRegularExpression>
#include <QString>

bool url_in_open_scope(const std::string &url) {
    static const QRegularExpression re(
        QStringLiteral("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re.match(QString::fromStdString(url)).hasMatch();
}

// The opener runs in a session of its own, with standard input from
// /dev/null, the app's output and error, and no other descriptor of the app
// (web-engine and DevTools sockets stay here). Nobody waits for it: the
// child waiter collects its exit status.
Result<void> open_with_system(const std::string &url) {
#ifdef Q_OS_MACOS
    const std::string opener = "open";
#else
    const std::string opener = qEnvironmentVariableIsSet("KESTRUM_OPENER")
                                   ? qEnvironmentVariable("KESTRUM_OPENER").toStdString()
                                   : std::string("xdg-open");
#endif
    SpawnRequest req{opener, {url}, std::nullopt, ChildOutput::Inherit, true};
    req.own_session = true;
    const SpawnOutcome spawned = spawn_child(req);
    if (const auto *failed = std::get_if<SpawnFailure>(&spawned))
        return Failure{"Failed to start " + opener + ": " + failed->error};
    reap_in_background(std::get<SpawnedChild>(spawned).pid);
    return done();
}
