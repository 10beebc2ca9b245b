#pragma once
// The page <-> native bridge. One Bridge per page, published on a
// QWebChannel that only the isolated script world of the app's own main
// frame can reach. The relay script there turns the page's "kestrum:invoke"
// DOM events into invoke() calls and the reply/channel signals back into
// "kestrum:reply" / "kestrum:channel" events.
//
// Every call is checked again here: the page must currently show the app's
// own origin. Replies and channel messages come from any thread and are
// re-emitted on the GUI thread in the order they were produced.
#include "core/args.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWebEnginePage;
struct CommandResult;
class CommandGateway;

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(QWebEnginePage *page, CommandGateway *gateway, QObject *parent = nullptr);

    // From the relay: `token` names the calling document, `detail` is the
    // JSON text {callId, cmd, args}.
    Q_INVOKABLE void invoke(const QString &token, const QString &detail);

signals:
    // `text` is {callId, ok, value} or {callId, ok:false, error}.
    void reply(const QString &token, const QString &text);
    // `text` is {channelId, message}.
    void channel(const QString &token, const QString &text);

private:
    void post_reply(const QString &token, const json &call_id, const CommandResult &result);
    QPointer<QWebEnginePage> page_;
    CommandGateway *gateway_;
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
