#pragma once
// Points the page at another service for this run: KESTRUM_SERVER_URL holds
// the server's WebSocket address (ws:// or wss://, e.g. a local fake service
// at ws://127.0.0.1:8787/ws). The page reads it as its build settings, so the
// start-up server choice picks it and the stored address follows.
#include <QString>

class QWebEnginePage;

// The address when it is a usable ws/wss address, else empty.
QString checked_server_override(const QString &value);

// The page script that hands `ws_url` (already checked) to the page before
// its own script runs; empty for an empty address.
QString server_override_script_source(const QString &ws_url);

// Reads KESTRUM_SERVER_URL and, when it holds a usable address, adds the
// script to the page; logs what it did.
void install_server_override(QWebEnginePage *page);
