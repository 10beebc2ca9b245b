#include "app/shell/single_instance.h"

#include "core/log.h"
#include "core/private_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A request or answer is one short line; a peer that sends more, or
// nothing for this long, is dropped.
constexpr qint64 kMaxLineBytes = 64;
constexpr int kPeerPatienceMs = 5000;

bool fits_socket_address(const QString &path) {
    return !path.isEmpty() && size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un{}.sun_path);
}

// A folder that is this user's own and no one else can write into.
bool is_private_folder(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The user id at the other end of a connected local socket, if the system
// says.
std::optional<uid_t> peer_uid(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

int ms_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp<long long>(left.count(), 1, 60'000));
}

}  // namespace

InstancePlaces instance_places(const QString &data_dir) {
    InstancePlaces places;
    places.lock = data_dir + QStringLiteral("/instance.lock");
    const QString beside = data_dir + QStringLiteral("/instance.sock");
    if (fits_socket_address(beside)) {
        places.socket = beside;
        return places;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && is_private_folder(runtime)) {
        const QByteArray key = QCryptographicHash::hash(QFile::encodeName(data_dir), QCryptographicHash::Sha256).toHex().left(16);
        const QString there = runtime + QStringLiteral("/kestrum-desktop-") + QString::fromLatin1(key) + QStringLiteral(".sock");
        if (fits_socket_address(there)) places.socket = there;
    }
    return places;
}

SingleInstance::SingleInstance(InstancePlaces places, QObject *parent) : QObject(parent), places_(std::move(places)) {}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Start SingleInstance::start(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    if (auto made = private_files::make_folder(QFileInfo(places_.lock).path()); !made) {
        // Without a private place there is no safe lock; the app runs as
        // it would without one.
        log_line("[Shell] Cannot make sure only one copy runs: " + made.error());
        return Start::First;
    }
    lock_ = std::make_unique<QLockFile>(places_.lock);
    // Held for the whole run: only a holder that no longer lives lets go.
    lock_->setStaleLockTime(0);
    std::string last_try;
    for (;;) {
        if (lock_->tryLock(0)) {
            if (auto listening = listen(); !listening)
                log_line("[Shell] A second start cannot reach this one: " + listening.error());
            return Start::First;
        }
        if (lock_->error() != QLockFile::LockFailedError) {
            log_line("[Shell] Cannot make sure only one copy runs: cannot take " + places_.lock.toStdString());
            lock_.reset();
            return Start::First;
        }
        qint64 pid = 0;
        QString host, app;
        lock_->getLockInfo(&pid, &host, &app);
        const std::string holder = "(pid " + std::to_string(pid) + ")";
        if (places_.socket.isEmpty()) {
            error_ = "ORLIX Desktop is already running " + holder + "; it cannot be asked to show its window";
            return Start::Failed;
        }
        // The holder may still be starting: it listens right after taking
        // the lock, so this waits at most until it does (or until it ends
        // and the lock is free again).
        Result<void> asked = ask_running_app_to_show(places_.socket, deadline);
        if (asked) return Start::HandedOver;
        last_try = asked.error();
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = "ORLIX Desktop is already running " + holder + " but did not answer: " + last_try;
            return Start::Failed;
        }
        QThread::msleep(100);
    }
}

Result<void> SingleInstance::listen() {
    if (places_.socket.isEmpty()) return Failure{"no private place for its socket"};
    // A socket left by a run that was killed: this run holds the lock, so
    // nobody else listens there.
    QLocalServer::removeServer(places_.socket);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(places_.socket)) {
        const std::string why = server_->errorString().toStdString();
        delete server_;
        server_ = nullptr;
        return Failure{why};
    }
    connect(server_, &QLocalServer::newConnection, this, [this]() {
        while (server_ && server_->hasPendingConnections()) serve(server_->nextPendingConnection());
    });
    return done();
}

void SingleInstance::serve(QLocalSocket *peer) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // Only this user's own starts are listened to.
    if (peer_uid(peer->socketDescriptor()) != ::getuid()) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    auto *patience = new QTimer(peer);
    patience->setSingleShot(true);
    connect(patience, &QTimer::timeout, peer, [peer]() {
        peer->abort();
        peer->deleteLater();
    });
    patience->start(kPeerPatienceMs);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer]() {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() >= kMaxLineBytes) {
                peer->abort();
                peer->deleteLater();
            }
            return;
        }
        const QByteArray line = peer->readLine(kMaxLineBytes);
        if (line == kShowRequest) {
            log_line("[Shell] Another start of the app asked for the window");
            if (on_show_) on_show_();
            peer->write(kShownAnswer);
            peer->flush();
        }
        peer->disconnectFromServer();
    });
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lock_) lock_->unlock();
    lock_.reset();
}

Result<void> ask_running_app_to_show(const QString &socket, std::chrono::steady_clock::time_point deadline) {
    QLocalSocket s;
    s.connectToServer(socket, QIODevice::ReadWrite);
    if (!s.waitForConnected(ms_until(deadline))) return Failure{s.errorString().toStdString()};
    // The socket lies in a folder of this user's own; the listener is
    // checked all the same.
    if (peer_uid(s.socketDescriptor()) != ::getuid()) return Failure{"the listener is not this user's"};
    s.write(kShowRequest);
    if (!s.waitForBytesWritten(ms_until(deadline))) return Failure{s.errorString().toStdString()};
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < kMaxLineBytes) {
        if (std::chrono::steady_clock::now() >= deadline) return Failure{"no answer in time"};
        if (!s.waitForReadyRead(ms_until(deadline)) && s.bytesAvailable() == 0)
            return Failure{answer.isEmpty() ? s.errorString().toStdString() : "the answer was cut short"};
        answer += s.read(kMaxLineBytes - answer.size());
    }
    if (answer != kShownAnswer) return Failure{"unexpected answer"};
    return done();
}
