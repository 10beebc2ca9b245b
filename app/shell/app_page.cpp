#include "app/shell/app_page.h"

#include "app/log.h"
#include "app/shell/app_origin.h"

bool AppPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) {
    if (!isMainFrame || is_app_url(url)) return true;
    log_line("[Shell] Refused to leave the app's page for " + loggable_address(url.toString().toStdString()));
    return false;
}
