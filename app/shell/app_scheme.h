#pragma once
// The app's own URL scheme: registered once before the application object
// exists, and answered from the page compiled into the executable.
#include <QWebEngineUrlSchemeHandler>

// Must run before QApplication is created.
void register_app_scheme();

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;
};
