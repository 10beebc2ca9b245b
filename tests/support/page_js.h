#pragma once
// Runs a script in a web page from a GUI test and waits for its value.
#include "support/coro_test.h"

#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <chrono>

// The script's value; invalid when it gave none within ten seconds.
inline QVariant run_js(QWebEnginePage *page, const QString &code, quint32 world = QWebEngineScript::MainWorld) {
    QVariant result;
    bool done = false;
    page->runJavaScript(code, world, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    spin_until([&] { return done; }, std::chrono::seconds(10));
    return result;
}
