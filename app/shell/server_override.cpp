/*
 * Lets KESTRUM_SERVER_URL redirect the page to another server for one run. The value is checked as
 * a ws or wss URL and turned into a config object holding the WebSocket address and the HTTP base
 * derived from it. That object is injected as a main-world script that runs at document creation.
 * An unusable value is logged and ignored.
 */
#include "app/shell/server_override.h"

#include "link/ws_client.h"

#include "core/json.h"
#include "core/log.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

QString checked_server_override(const QString &value) {
    const QString text = value.trimmed();
    if (text.isEmpty()) return {};
    const QUrl url(text, QUrl::StrictMode);
    // Addresses with no host or with user info are refused, so no credentials are written into the
    // page script.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) return {};
    if (url.hasQuery() || url.hasFragment()) return {};
    // Fully encoded, so the text placed in the script carries no raw spaces or non-ASCII
    // characters.
    return url.toString(QUrl::FullyEncoded);
}

QString server_override_script_source(const QString &ws_url) {
    if (ws_url.isEmpty()) return {};
    // The server's HTTP base, as the link derives it from the same address.
    const std::string http = http_base_from_ws_url(ws_url.toStdString());
    json cfg = json::object();
    cfg["VITE_SERVER_WS_URL"] = ws_url.toStdString();
    cfg["VITE_DEFAULT_SERVER_URL"] = ws_url.toStdString();
    cfg["VITE_SERVER_HTTP_URL"] = http;
    // Dumped on one line with ASCII escapes, which makes it a valid JavaScript object literal to
    // splice into the script.
    const QString literal = QString::fromStdString(cfg.dump(-1, ' ', true));
    // The script acts only on kestrum: pages. It merges its keys over any existing
    // __KESTRUM_CONFIG__, so the page's other keys stay.
    return QStringLiteral("(function () {\n"
                          "  if (location.protocol !== 'kestrum:') return;\n"
                          "  window.__KESTRUM_CONFIG__ = Object.assign({}, window.__KESTRUM_CONFIG__, %1);\n"
                          "})();\n")
        .arg(literal);
}

void install_server_override(QWebEnginePage *page) {
    if (!qEnvironmentVariableIsSet("KESTRUM_SERVER_URL")) return;
    const QString raw = qEnvironmentVariable("KESTRUM_SERVER_URL");
    const QString url = checked_server_override(raw);
    if (url.isEmpty()) {
        log_line("[Shell] KESTRUM_SERVER_URL ignored: not a ws:// or wss:// address");
        return;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("kestrum-server-override"));
    script.setSourceCode(server_override_script_source(url));
    // Document creation in the main world puts the settings in place before the page's own script
    // reads them; sub-frames are left untouched.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    log_line("[Shell] server address for this run: " + url.toStdString());
}
