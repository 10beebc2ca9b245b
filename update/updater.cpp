/*
 * Runs the self-update flow on the runtime thread. check() fetches the feed over https and
 * compares its semantic version with this build's. When the feed offers a newer version, check()
 * records it in pending_ under a fresh rid. download() streams that package into memory under a
 * size cap, emitting Started, Progress and Finished events, then verifies its minisign signature
 * and that the trusted comment names the offered version. install() hands the verified bytes to a
 * blocking job that writes them over the install path. Calls must go check, then download, then
 * install (or download_and_install); close() may erase an entry at any await, so download looks
 * its rid up again after each await.
 */
#include "update/updater.h"

#include "build_info.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/runtime_thread.h"
#include "net/http_exchange.h"
#include "update/update_endpoint.h"
#include "update/update_install.h"
#include "update/update_minisign.h"
#include "update/update_version.h"

#include <QNetworkRequest>
#include <QUrl>

#include <functional>

namespace {

constexpr std::string_view TAG = "[Updater] ";

bool is_https(const QUrl &url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

// Yields an empty string when the key is missing or holds a non-string such as a number; callers
// treat empty as absent.
std::string text_field(const json &obj, const char *key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The error side of a step's outcome.
Failure failed(std::string text) { return Failure{std::move(text)}; }

// A null channel drops the event; null data leaves the message with only its "event" key, as for
// Finished.
void emit_event(const Channel &ch, const char *event, json data) {
    if (!ch) return;
    json msg = {{"event", event}};
    if (!data.is_null()) msg["data"] = std::move(data);
    ch->send(msg);
}

}  // namespace

// package_db_dir, ssl and limits keep their struct defaults; the rest come from build macros and
// platform helpers.
SelfUpdateConfig default_updater_config() {
    SelfUpdateConfig c;
    c.endpoint = QStringLiteral(KESTRUM_UPDATE_ENDPOINT);
    c.public_key = KESTRUM_UPDATE_PUBKEY;
    c.current_version = QStringLiteral(KESTRUM_VERSION);
    c.target = update_target_name();
    c.arch = update_arch_name();
    c.install_path = update_install_target();
    return c;
}

Updater::Updater(SelfUpdateConfig config) : config_(std::move(config)) {}
Updater::~Updater() = default;

void Updater::prepare(QNetworkRequest &req, std::chrono::milliseconds timeout) const {
    // Redirects may not leave https.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This is Qt's per-stall transfer timeout; the whole exchange's deadline is passed to
    // http_exchange separately.
    req.setTransferTimeout(int(timeout.count()));
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  QStringLiteral(KESTRUM_PACKAGE_NAME "/") + config_.current_version);
    if (config_.ssl) req.setSslConfiguration(*config_.ssl);
}

QCoro::Task<Result<json>> Updater::check() {
    const QString address =
        fill_update_endpoint(config_.endpoint, config_.target, config_.arch, config_.current_version);
    const QUrl url(address);
    if (!is_https(url))
        co_return failed("Update check refused: the update endpoint must be an https address");
    // Parsed before any request, so a build with a malformed version never contacts the server.
    auto current = parse_semver(config_.current_version.toStdString());
    if (!current) co_return failed("Update check failed: this build's version is not a semantic version");

    QNetworkRequest req(url);
    prepare(req, config_.limits.check_idle);
    req.setRawHeader("Accept", "application/json");
    const QByteArray verb = "GET";
    const std::chrono::milliseconds deadline = config_.limits.check_deadline;
    auto exchange = http_exchange(std::move(req), verb, std::nullopt, deadline, false, {}, UPDATE_FEED_MAX_BYTES);
    const HttpAnswer answer = co_await std::move(exchange);
    // Order matters: no answer, then over the cap, then cut short, then status, so each failure
    // reports its own cause.
    if (!answer.answered()) co_return failed("Update check failed: " + answer.error);
    if (answer.outcome == HttpOutcome::TooLarge)
        co_return failed("Update check failed: the update feed is larger than " +
                                         size_limit_text(UPDATE_FEED_MAX_BYTES));
    // A feed cut short is told as what cut it, not read as a broken feed.
    if (!answer.whole()) co_return failed("Update check failed: " + answer.error);
    const int status = answer.status;
    // A 204 means no update, and the body is not read.
    if (status == 204) {
        log_line(std::string(TAG) + "No update available");
        co_return json(nullptr);
    }
    if (status < 200 || status >= 300)
        co_return failed("Update check failed: the update server answered HTTP " +
                                         std::to_string(status));

    json feed = read_json(answer.body);
    if (!feed.is_object()) co_return failed("Update check failed: the update feed is not a JSON object");
    const std::string version = text_field(feed, "version");
    const std::string pkg_url = text_field(feed, "url");
    const std::string signature = text_field(feed, "signature");
    if (version.empty() || pkg_url.empty() || signature.empty())
        co_return failed("Update check failed: the update feed lacks version, url or signature");
    auto offered = parse_semver(version);
    if (!offered)
        co_return failed("Update check failed: the update feed's version is not a semantic version");
    // Equal or older feeds yield null, e.g. feed 1.2.0 against current 1.2.0, or feed 1.3.0-beta
    // against current 1.3.0, since a prerelease precedes its release.
    if (compare_semver(*offered, *current) <= 0) {
        log_line(std::string(TAG) + "Up to date (feed offers " + version + ")");
        co_return json(nullptr);
    }
    // Checked only after the version comparison, so an older feed with a bad package address still
    // reports up to date.
    if (!is_https(QUrl(QString::fromStdString(pkg_url))))
        co_return failed("Update check failed: the update package address must be https");

    // A copy this updater may not replace (a system package) learns of the
    // update here, with the way to take it, and nothing is downloaded.
    if (std::string blocked = co_await install_blocker(); !blocked.empty()) {
        log_line(std::string(TAG) + "Update available: " + version + "; " + blocked);
        co_return failed("Version " + version + " is available. " + blocked);
    }

    // Ids start at 1 and only grow, so a closed id is never reused; each successful check adds a
    // new entry that stays until closed or installed.
    const uint64_t rid = next_rid_++;
    pending_[rid] = Pending{version, QString::fromStdString(pkg_url), signature, std::nullopt, false};
    log_line(std::string(TAG) + "Update available: " + version);
    json update = {
        {"available", true},
        {"rid", rid},
        {"currentVersion", config_.current_version.toStdString()},
        {"version", version},
        {"date", feed.contains("pub_date") ? feed["pub_date"] : json(nullptr)},
        {"body", feed.contains("notes") ? feed["notes"] : json(nullptr)},
        {"rawJson", feed},
    };
    co_return std::move(update);
}

QCoro::Task<Result<void>> Updater::download(uint64_t rid, Channel on_event) {
    auto it = pending_.find(rid);
    if (it == pending_.end()) co_return failed("Unknown update: check for updates first");
    if (it->second.busy) co_return failed("This update is already being downloaded");
    // The compiled key is parsed before any network work, so a bad key fails every download up
    // front.
    MinisignPublicKey key;
    {
        auto k = parse_minisign_public_key(config_.public_key);
        if (!k) co_return failed("Cannot check the update signature: " + k.error());
        key = *k;
    }
    // A copy that cannot be replaced here is told so before the download.
    {
        std::string blocked = co_await install_blocker();
        if (!blocked.empty()) {
            log_line(std::string(TAG) + blocked);
            co_return failed(blocked);
        }
    }
    // Looked up again because install_blocker awaited: close() may have erased the entry, or
    // another download may have marked it busy meanwhile.
    it = pending_.find(rid);
    if (it == pending_.end()) co_return failed("Unknown update: check for updates first");
    if (it->second.busy) co_return failed("This update is already being downloaded");
    const QUrl url(it->second.url);
    const std::string signature = it->second.signature;
    // busy is set only after every check passes; each later failure clears it through fail.
    it->second.busy = true;

    QNetworkRequest req(url);
    prepare(req, config_.limits.download_idle);
    req.setRawHeader("Accept", "application/octet-stream");
    // The package is taken while it arrives: progress events, and the
    // download ends as soon as it outgrows the cap.
    struct Receiving {
        // Shared by the sink callbacks and this coroutine, so what the callbacks record is still
        // readable after the exchange returns.
        QByteArray data;
        bool started = false;
        bool too_large = false;
        int status = 0;
        std::optional<qint64> content_length;
    };
    auto receiving = std::make_shared<Receiving>();
    const qint64 cap = config_.limits.max_package_bytes;
    // Emits Started at most once: on the first 2xx head or data, or at the end if neither came, so
    // even an empty 200 body gets Started before Finished.
    auto start_once = [receiving, on_event]() {
        if (receiving->started) return;
        receiving->started = true;
        const auto &len = receiving->content_length;
        emit_event(on_event, "Started", json{{"contentLength", len ? json(*len) : json(nullptr)}});
    };
    HttpBodySink sink;
    sink.on_head = [receiving, start_once](int status, std::optional<qint64> content_length) {
        receiving->status = status;
        receiving->content_length = content_length;
        if (status >= 200 && status < 300) start_once();
    };
    sink.on_data = [receiving, start_once, on_event, cap](const QByteArray &chunk) {
        // Non-2xx bodies are accepted and discarded so the exchange completes and its status can
        // be reported.
        if (receiving->status < 200 || receiving->status >= 300) return true;  // not the package
        start_once();
        // Returning false stops the transfer. With a cap of 100, held data of 90 and a chunk of
        // 20, 110 exceeds the cap, so too_large is set and the chunk is not appended.
        if (receiving->data.size() + chunk.size() > cap) {
            receiving->too_large = true;
            return false;
        }
        receiving->data.append(chunk);
        emit_event(on_event, "Progress", json{{"chunkLength", chunk.size()}});
        return true;
    };
    const QByteArray verb = "GET";
    const std::chrono::milliseconds deadline = config_.limits.download_deadline;
    const HttpAnswer answer = co_await http_exchange(std::move(req), verb, std::nullopt, deadline, false, std::move(sink));

    // The page may have dropped the update (resources|close) meanwhile.
    auto fail = [&](std::string text) {
        if (auto p = pending_.find(rid); p != pending_.end()) p->second.busy = false;
        log_line(std::string(TAG) + text);
        return failed(std::move(text));
    };
    const int status = answer.status;
    // Checked first so a download cut at the cap reports the size, whatever error the stopped
    // exchange carries.
    if (receiving->too_large) co_return fail("Update download failed: the package is larger than allowed");
    if (!answer.answered()) co_return fail("Update download failed: " + answer.error);
    // A package that stopped arriving for the idle limit, or still arriving
    // at the whole download's deadline: what came of it is dropped.
    if (answer.timed_out()) co_return fail("Update download failed: operation timed out");
    // Any other error left on a response is treated as a failed download.
    if (!answer.error.empty()) co_return fail("Update download failed: " + answer.error);
    if (status < 200 || status >= 300)
        co_return fail("Update download failed: the server answered HTTP " + std::to_string(status));
    // Guarantees Started precedes Finished even when no 2xx head or data triggered it.
    start_once();
    emit_event(on_event, "Finished", nullptr);
    QByteArray data = std::move(receiving->data);

    // Verification runs on the runtime thread over the whole package in memory.
    auto verified = minisign_verify(data, key, signature);
    if (!verified) co_return fail(verified.error());
    auto held = pending_.find(rid);
    // The update was closed during the download: the verified bytes are dropped and there is no
    // busy flag to clear.
    if (held == pending_.end()) co_return failed("Unknown update: check for updates first");
    auto &p = held->second;
    // The feed's version is not signed; the trusted comment is. A package
    // whose signed comment does not name the offered version (an older
    // build, validly signed, offered under a newer number) is refused.
    if (!trusted_comment_names_version(*verified, p.version))
        co_return fail("Update refused: the signature's trusted comment does not name version " + p.version +
                       "; the package may be an older build");
    // Clearing busy lets a later download of the same rid run again and verify afresh.
    p.busy = false;
    p.verified = std::move(data);
    log_line(std::string(TAG) + "Downloaded and verified " + p.version + " (" + std::to_string(p.verified->size()) +
             " bytes)");
    co_return Result<void>();
}

QCoro::Task<Result<void>> Updater::install(uint64_t rid) {
    auto it = pending_.find(rid);
    if (it == pending_.end()) co_return failed("Unknown update: check for updates first");
    if (!it->second.verified) co_return failed("The update has not been downloaded and verified yet");
    // The package is copied into the job, so the blocking thread never touches pending_, which
    // close() may change meanwhile.
    const QByteArray package = *it->second.verified;
    const QString target = config_.install_path;
    const QString package_db = config_.package_db_dir;
    const std::string version = it->second.version;
    // Named: a capturing lambda must not be built in a statement that awaits
    // (docs/ARCHITECTURE.md, "Coroutines and g++ 12").
    auto job = [package, target, package_db]() -> Result<void> {
        // The blocker is checked again right before writing, since the checks made during check
        // and download may be stale by now.
        std::string blocked = update_install_blocker(target, package_db);
        if (!blocked.empty()) return Failure{std::move(blocked)};
        return install_update_package(package, target);
    };
    const Result<void> installed = co_await run_blocking(std::move(job));
    if (!installed) {
        log_line(std::string(TAG) + installed.error());
        co_return failed(installed.error());
    }
    // The entry is dropped only on success; erasing a rid already closed meanwhile does nothing.
    pending_.erase(rid);
    log_line(std::string(TAG) + "Installed " + version);
    co_return Result<void>();
}

// An empty string means nothing blocks replacing the install path; any other text explains how to
// update instead.
QCoro::Task<std::string> Updater::install_blocker() const {
    const QString target = config_.install_path;
    const QString package_db = config_.package_db_dir;
    auto job = [target, package_db]() { return update_install_blocker(target, package_db); };
    co_return co_await run_blocking(std::move(job));
}

QCoro::Task<Result<void>> Updater::download_and_install(uint64_t rid, Channel on_event) {
    // install runs only if the download succeeded; its own lookup fails if the rid was closed in
    // between.
    Result<void> r = co_await download(rid, on_event);
    if (!r) co_return r;
    co_return co_await install(rid);
}

// A download in flight keeps running after this; its later lookups find nothing, so it keeps no
// bytes.
bool Updater::close(uint64_t rid) { return pending_.erase(rid) != 0; }

// Turns a false from close() into the error text that resources|close reports.
Result<void> close_update(Updater &updater, uint64_t rid) {
    if (!updater.close(rid)) return Failure{"resource id " + std::to_string(rid) + " is invalid"};
    return {};
}
