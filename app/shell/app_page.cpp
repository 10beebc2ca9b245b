#include "app/shell/app_page.h"

#include "app/shell/app_origin.h"
#include "core/log.h"

namespace {

void log_refusal(const QUrl &url) {
    log_line("[Shell] Refused to leave the app's page for " + loggable_address(url.toString().toStdString()));
}

}  // namespace

AppPage::AppPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::urlChanged, this, &AppPage::on_url_changed);
}

bool AppPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) {
    if (!isMainFrame || is_app_url(url)) return true;
    log_refusal(url);
    return false;
}

void AppPage::on_url_changed(const QUrl &url) {
    if (is_app_url(url)) {
        last_app_url_ = url;
        return;
    }
    if (url.isEmpty() || !last_app_url_.isValid()) return;
    log_refusal(url);
    load(last_app_url_);
}
