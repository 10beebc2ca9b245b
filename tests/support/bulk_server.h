#pragma once
// The bulk transfer server (tests/support/bulk_http_server.py) as a child of
// the test: endless and sized bodies, uploads read and counted, in another
// process so the test's own memory shows only the app's side.
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class BulkServer {
public:
    // Plain HTTP, or TLS with the given certificate and key files.
    explicit BulkServer(const QString &cert = {}, const QString &key = {}) {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QStringList args{QStringLiteral(KESTRUM_TEST_SOURCE_DIR "/support/bulk_http_server.py")};
        if (!cert.isEmpty()) args << QStringLiteral("--tls") << cert << key;
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(python, args);
        if (!proc_.waitForStarted(10'000)) return;
        while (!proc_.canReadLine() && proc_.waitForReadyRead(10'000)) {
        }
        port_ = proc_.readLine().trimmed().toInt();
    }
    ~BulkServer() {
        proc_.kill();
        proc_.waitForFinished(5'000);
    }
    bool ok() const { return port_ > 0; }
    QString url(const QString &path, const QString &scheme = QStringLiteral("http")) const {
        return scheme + QStringLiteral("://127.0.0.1:") + QString::number(port_) + path;
    }

private:
    QProcess proc_;
    int port_ = 0;
};
