#include "desktop/keyring.h"

#include "core/notifier.h"

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#endif

#include <memory>

namespace keyring {

namespace {

// What the waiting request and the job's answer share. The job itself is
// never deleted before it has answered (the keychain library still calls
// back into it): it deletes itself once it has.
struct PendingJob {
    std::optional<JobOutcome> outcome;
    bool abandoned = false;
    Notifier answered;
    std::function<void(const JobOutcome &)> late;
};

}  // namespace

QCoro::Task<std::optional<JobOutcome>> run_job(QKeychain::Job *job, std::chrono::milliseconds timeout,
                                               std::function<void(const JobOutcome &)> late) {
    auto pending = std::make_shared<PendingJob>();
    pending->late = std::move(late);
    QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job *j) {
        JobOutcome o{j->error(), j->errorString(), {}};
        if (auto *r = qobject_cast<QKeychain::ReadPasswordJob *>(j)) o.text = r->textData();
        if (pending->abandoned) {
            if (pending->late) pending->late(o);
            pending->late = nullptr;
            return;
        }
        pending->outcome = std::move(o);
        pending->answered.notify();
    });
    job->setAutoDelete(true);
    job->start();
    if (!pending->outcome) {
        (void)co_await pending->answered.wait(timeout);
    }
    if (!pending->outcome) {
        pending->abandoned = true;
        co_return std::nullopt;
    }
    co_return std::move(pending->outcome);
}

std::optional<bool> locked_item_exists(const QString &service, const std::string &name,
                                       std::chrono::milliseconds timeout) {
#if defined(Q_OS_LINUX)
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("user"), QString::fromStdString(name));
    attributes.insert(QStringLiteral("server"), service);
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return std::nullopt;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !locked.isEmpty();
#else
    (void)service;
    (void)name;
    (void)timeout;
    return std::nullopt;
#endif
}

bool secret_service_present(std::chrono::milliseconds timeout) {
#if defined(Q_OS_LINUX)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    const auto ask = [&](const QString &method, const QVariantList &args) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(args);
        return bus.call(call, QDBus::Block, int(timeout.count()));
    };
    const QDBusMessage owner = ask(QStringLiteral("NameHasOwner"), {name});
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() && owner.arguments().at(0).toBool())
        return true;
    const QDBusMessage names = ask(QStringLiteral("ListActivatableNames"), {});
    return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
           names.arguments().at(0).toStringList().contains(name);
#else
    (void)timeout;
    return true;
#endif
}

}  // namespace keyring
