#pragma once
// The self-update facility: asks the update feed for a newer version,
// downloads the package with progress events, checks its minisign
// signature against the build's public key and installs it over the
// program's file. Lives on the runtime thread; each request is one
// http_exchange (net/http_exchange.h).
//
// Feed: GET on the endpoint (https only) answers 204 when there is no
// update, or 200 with {"version","notes","pub_date","url","signature"}
// (see docs/UPDATES.md).
#include "core/channel.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "update/update_install.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QNetworkRequest;

// The largest update feed read (a longer one is refused).
inline constexpr qint64 UPDATE_FEED_MAX_BYTES = 1024 * 1024;

struct SelfUpdateConfig {
    QString endpoint;            // with {{target}}, {{arch}}, {{current_version}}
    std::string public_key;      // minisign public key (file text or its base64)
    QString current_version;
    QString target;              // platform target name
    QString arch;
    QString install_path;        // file the package replaces
    QString package_db_dir = QString::fromLatin1(DPKG_INFO_DIR);  // dpkg's file lists
    std::optional<QSslConfiguration> ssl;  // tests trust their own certificate
    // The checks' and downloads' waits and the package's size (the app's
    // Limits::updater; tests shorten them).
    UpdaterLimits limits;
};

// Settings of this build and this process (endpoint and key compiled in,
// see update/update.cmake).
SelfUpdateConfig default_updater_config();

class Updater {
public:
    explicit Updater(SelfUpdateConfig config);
    ~Updater();

    // Answers the update object {available, body, currentVersion, date,
    // rawJson, rid, version}, or null when there is no newer version.
    QCoro::Task<Result<json>> check();
    // Downloads and verifies the update `rid`; events go to `on_event`.
    QCoro::Task<Result<void>> download(uint64_t rid, Channel on_event);
    // Installs the downloaded, verified update `rid`.
    QCoro::Task<Result<void>> install(uint64_t rid);
    QCoro::Task<Result<void>> download_and_install(uint64_t rid, Channel on_event);
    // Drops the update `rid` the page holds (a download under way finishes
    // but keeps nothing). False when there is no such update.
    bool close(uint64_t rid);

    const SelfUpdateConfig &config() const { return config_; }

private:
    struct Pending {
        std::string version;
        QString url;
        std::string signature;
        std::optional<QByteArray> verified;  // set once downloaded and verified
        bool busy = false;
    };

    // update_install_blocker() for this config, run off the runtime thread.
    QCoro::Task<std::string> install_blocker() const;
    void prepare(QNetworkRequest &req, std::chrono::milliseconds timeout) const;

    SelfUpdateConfig config_;
    std::map<uint64_t, Pending> pending_;
    uint64_t next_rid_ = 1;
};

// plugin:resources|close for an update id: done, or
// "resource id N is invalid" when the updater holds no such update.
Result<void> close_update(Updater &updater, uint64_t rid);
