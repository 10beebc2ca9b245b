#include "app/shell/app_page.h"

#include "app/log.h"
#include "app/shell/app_origin.h"

bool AppPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame || is_app_url(url) || type == NavigationTypeTyped) return true;
    log_line("[Shell] Refused to leave the app's page for " + url.toDisplayString(QUrl::RemoveUserInfo).toStdString());
    return false;
}
