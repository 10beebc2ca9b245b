#pragma once
// The page <-> native bridge. One Bridge per page, published on a
// QWebChannel that only the isolated script world of the app's own main
// frame can reach. The relay script there turns the page's "kestrum:invoke"
// DOM events into invoke() calls and the reply/channel signals back into
// "kestrum:reply" / "kestrum:channel" events.
//
// Every call is checked again here: the page must currently show the app's
// own origin. Replies and channel messages come from any thread; they are
// queued in the order they were produced and everything queued goes to the
// page in one signal per turn of the GUI event loop, since each signal's trip
// through the web channel costs the page far more than its content.
#include "core/args.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWebEnginePage;
class BridgeOutbox;
struct CommandResult;
class CommandGateway;

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(QWebEnginePage *page, CommandGateway *gateway, QObject *parent = nullptr);
    ~Bridge() override;

    // From the relay: `token` names the calling document, `detail` is the
    // JSON text {callId, cmd, args}.
    Q_INVOKABLE void invoke(const QString &token, const QString &detail);

    // Marks the start of an answer in deliver(): 'r' a reply, 'c' a channel
    // message; the JSON text follows.
    static constexpr char16_t kReplyMark = u'r';
    static constexpr char16_t kChannelMark = u'c';

signals:
    // What was queued for the document `token`, oldest first. Each item is a
    // mark and a JSON text: a reply {callId, ok, value} or
    // {callId, ok:false, error}, or a channel message {channelId, message}.
    void deliver(const QString &token, const QStringList &items);

private:
    friend class BridgeOutbox;
    void flush();
    QPointer<QWebEnginePage> page_;
    CommandGateway *gateway_;
    std::shared_ptr<BridgeOutbox> outbox_;
};

// Where the bridge sends a checked call: the dispatcher for the program's
// commands and the plugin registry for "plugin:" names. `reply` may be
// called from any thread.
class CommandGateway {
public:
    virtual ~CommandGateway() = default;
    virtual void call(const std::string &name, json args, ChannelFactory make_channel,
                      std::function<void(CommandResult)> reply) = 0;
};

// The scripts the page gets: the relay (with the web channel client) in the
// isolated world, and the click handler that opens target=_blank links with
// the system.
QString bridge_relay_script_source();
QString shell_open_click_script_source();
// Installs both scripts and the web channel on `page`.
void install_bridge(QWebEnginePage *page, Bridge *bridge);
