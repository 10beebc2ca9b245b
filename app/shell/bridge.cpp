#include "app/shell/bridge.h"

#include "app/shell/app_origin.h"
#include "core/command_result.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/log.h"

#include <QFile>
#include <QMetaObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

// Answers on their way to the page, from any thread. Items keep the order in
// which post() was called; the first item after a flush asks the GUI thread
// for the next one, so a burst of chunks reaches the page as one signal.
class BridgeOutbox {
public:
    explicit BridgeOutbox(Bridge *bridge) : bridge_(bridge) {}

    void post(const QString &token, QString item) {
        std::lock_guard lock(mutex_);
        // The bridge clears itself here before it goes, so it is alive
        // while the lock is held.
        if (!bridge_) return;
        items_.emplace_back(token, std::move(item));
        if (flush_asked_) return;
        flush_asked_ = true;
        QPointer<Bridge> bridge = bridge_;
        QMetaObject::invokeMethod(
            bridge_,
            [bridge]() {
                if (bridge) bridge->flush();
            },
            Qt::QueuedConnection);
    }

    std::vector<std::pair<QString, QString>> take() {
        std::lock_guard lock(mutex_);
        flush_asked_ = false;
        return std::exchange(items_, {});
    }

    void detach() {
        std::lock_guard lock(mutex_);
        bridge_ = nullptr;
        items_.clear();
    }

private:
    std::mutex mutex_;
    Bridge *bridge_;
    std::vector<std::pair<QString, QString>> items_;
    bool flush_asked_ = false;
};

namespace {

// The one way an answer becomes what the page gets: the mark, then the
// compact JSON text of an object with its members in the order given (bad
// UTF-8 replaced, values written where they lie).
QString page_item(char16_t mark, std::initializer_list<JsonMember> members) {
    QString item(1, QChar(mark));
    item += QString::fromStdString(compact_json_object(members));
    return item;
}

// Messages of one page channel, queued in send order.
class BridgeChannel : public ChannelSink {
public:
    BridgeChannel(std::shared_ptr<BridgeOutbox> outbox, QString token, json id)
        : outbox_(std::move(outbox)), token_(std::move(token)), id_(std::move(id)) {}

    // {"channelId":ID,"message":MESSAGE}
    void send(const json &message) override {
        outbox_->post(token_, page_item(Bridge::kChannelMark, {{"channelId", id_}, {"message", message}}));
    }

private:
    std::shared_ptr<BridgeOutbox> outbox_;
    QString token_;
    json id_;
};

// {"callId":ID,"ok":true,"value":VALUE} or {"callId":ID,"ok":false,"error":TEXT}
QString reply_item(const json &call_id, const CommandResult &result) {
    const json ok = result.ok();
    if (result.ok()) return page_item(Bridge::kReplyMark, {{"callId", call_id}, {"ok", ok}, {"value", result.value()}});
    const json error = result.error();
    return page_item(Bridge::kReplyMark, {{"callId", call_id}, {"ok", ok}, {"error", error}});
}

QString read_resource(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

Bridge::Bridge(QWebEnginePage *page, CommandGateway *gateway, QObject *parent)
    : QObject(parent), page_(page), gateway_(gateway), outbox_(std::make_shared<BridgeOutbox>(this)) {}

Bridge::~Bridge() { outbox_->detach(); }

void Bridge::flush() {
    auto items = outbox_->take();
    // One signal per run of items for the same document.
    size_t i = 0;
    while (i < items.size()) {
        const QString &token = items[i].first;
        QStringList run;
        for (; i < items.size() && items[i].first == token; ++i) run.append(std::move(items[i].second));
        emit deliver(token, run);
    }
}

void Bridge::invoke(const QString &token, const QString &detail) {
    // Only the app's own document may call; a page that has navigated
    // elsewhere gets nothing, not even an answer.
    if (!page_ || !is_app_url(page_->url())) {
        log_line(std::string(CMD_TAG) + "Ignoring a call from outside the app's page");
        return;
    }
    json request = read_json(detail.toStdString());
    if (!request.is_object() || !request.contains("callId")) return;
    const json call_id = request["callId"];
    const auto cmd_it = request.find("cmd");
    const std::string name = cmd_it != request.end() && cmd_it->is_string() ? cmd_it->get<std::string>() : "";
    json args = request.value("args", json::object());
    if (args.is_null()) args = json::object();

    std::shared_ptr<BridgeOutbox> outbox = outbox_;
    // The reply's text is made on the thread that answers, not the GUI thread.
    auto reply = [outbox, token, call_id](CommandResult result) { outbox->post(token, reply_item(call_id, result)); };
    ChannelFactory channels = [outbox, token](std::string_view, const json &ref) -> Channel {
        if (!ref.is_object()) return nullptr;
        auto it = ref.find("$channel");
        if (it == ref.end() || !(it->is_number_integer() || it->is_string())) return nullptr;
        return std::make_shared<BridgeChannel>(outbox, token, *it);
    };
    gateway_->call(name, std::move(args), std::move(channels), std::move(reply));
}

QString bridge_relay_script_source() {
    const QString client = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString relay = read_resource(QStringLiteral(":/shell/bridge_relay.js"));
    if (client.isEmpty() || relay.isEmpty()) return {};
    return QStringLiteral("// ==UserScript==\n"
                          "// @name kestrum-bridge\n"
                          "// @include kestrum://app/*\n"
                          "// @run-at document-start\n"
                          "// ==/UserScript==\n") +
           client + QLatin1Char('\n') + relay;
}

QString shell_open_click_script_source() { return read_resource(QStringLiteral(":/shell/shell_open_click.js")); }

void install_bridge(QWebEnginePage *page, Bridge *bridge) {
    auto *channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("kestrum"), bridge);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript relay;
    relay.setName(QStringLiteral("kestrum-bridge"));
    relay.setSourceCode(bridge_relay_script_source());
    relay.setInjectionPoint(QWebEngineScript::DocumentCreation);
    relay.setWorldId(QWebEngineScript::ApplicationWorld);
    relay.setRunsOnSubFrames(false);
    page->scripts().insert(relay);

    QWebEngineScript click;
    click.setName(QStringLiteral("kestrum-shell-open"));
    click.setSourceCode(shell_open_click_script_source());
    click.setInjectionPoint(QWebEngineScript::DocumentCreation);
    click.setWorldId(QWebEngineScript::ApplicationWorld);
    click.setRunsOnSubFrames(false);
    page->scripts().insert(click);
}
