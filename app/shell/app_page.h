#pragma once
// The main window's page: stays on the app's own origin. Navigations of the
// main frame to anything else (links, scripts, dropped files) are refused;
// sub-frames may load what the page embeds.
#include <QWebEnginePage>

class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
