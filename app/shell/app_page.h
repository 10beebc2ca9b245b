#pragma once
// The main window's page: stays on the app's own origin. Navigations of the
// main frame to anything else (links, scripts, dropped files) are refused;
// sub-frames may load what the page embeds.
#include <QUrl>
#include <QWebEnginePage>

class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    // Addresses that need no request (about:blank and the like) are never
    // offered to acceptNavigationRequest; when the main frame lands on one,
    // the app's page is loaded again so the window and bridge come back.
    void on_url_changed(const QUrl &url);

    QUrl last_app_url_;
};
