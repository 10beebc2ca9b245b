#pragma once
// The main window's page: stays on the app's own origin. Navigations of the
// main frame to anything else that the page or the user start are refused
// (sub-frames may load what the page embeds). Loads the program starts
// itself are trusted.
#include <QWebEnginePage>

class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
