#include "app/shell/bridge.h"

#include "app/shell/app_origin.h"
#include "core/command_result.h"
#include "core/json_read.h"
#include "core/log.h"

#include <QFile>
#include <QMetaObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

constexpr auto kDump = json::error_handler_t::replace;

// Messages of one page channel; posted to the GUI thread in send order.
class BridgeChannel : public ChannelSink {
public:
    BridgeChannel(Bridge *bridge, QString token, json id)
        : bridge_(bridge), token_(std::move(token)), id_(std::move(id)) {}

    void send(const json &message) override {
        json envelope = {{"channelId", id_}, {"message", message}};
        const QString text = QString::fromStdString(envelope.dump(-1, ' ', false, kDump));
        QPointer<Bridge> bridge = bridge_;
        if (!bridge) return;
        QString token = token_;
        QMetaObject::invokeMethod(
            bridge.data(),
            [bridge, token, text]() {
                if (bridge) emit bridge->channel(token, text);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<Bridge> bridge_;
    QString token_;
    json id_;
};

QString read_resource(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

Bridge::Bridge(QWebEnginePage *page, CommandGateway *gateway, QObject *parent)
    : QObject(parent), page_(page), gateway_(gateway) {}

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

    QPointer<Bridge> self = this;
    auto reply = [self, token, call_id](CommandResult result) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, token, call_id, result = std::move(result)]() {
                if (self) self->post_reply(token, call_id, result);
            },
            Qt::QueuedConnection);
    };
    ChannelFactory channels = [self, token](std::string_view, const json &ref) -> Channel {
        if (!ref.is_object()) return nullptr;
        auto it = ref.find("$channel");
        if (it == ref.end() || !(it->is_number_integer() || it->is_string())) return nullptr;
        return std::make_shared<BridgeChannel>(self.data(), token, *it);
    };
    gateway_->call(name, std::move(args), std::move(channels), std::move(reply));
}

void Bridge::post_reply(const QString &token, const json &call_id, const CommandResult &result) {
    ojson out = ojson::object();
    out["callId"] = to_ojson(call_id);
    out["ok"] = result.ok;
    if (result.ok)
        out["value"] = result.value;
    else
        out["error"] = result.error;
    emit reply(token, QString::fromStdString(out.dump(-1, ' ', false, ojson::error_handler_t::replace)));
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
