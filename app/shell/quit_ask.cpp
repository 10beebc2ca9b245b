#include "app/shell/quit_ask.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace {

// Run in the page's own world, where its code lives; anything but a plain
// true is "nothing to ask".
constexpr char kAsk[] =
    "(function () {"
    "  try {"
    "    var ask = window.kestrumQuitRequested;"
    "    return typeof ask === 'function' && ask() === true;"
    "  } catch (e) { return false; }"
    "})()";

}  // namespace

void ask_page_before_quit(QWebEnginePage *page, std::chrono::milliseconds wait, std::function<void()> quit,
                          std::function<void()> page_asks) {
    if (!page) {
        quit();
        return;
    }
    struct Ask {
        bool settled = false;
        std::function<void()> quit;
        std::function<void()> page_asks;
    };
    auto ask = std::make_shared<Ask>();
    ask->quit = std::move(quit);
    ask->page_asks = std::move(page_asks);
    // Not tied to the page: Quit goes on even if the page goes away first.
    QTimer::singleShot(wait, qApp, [ask]() {
        if (ask->settled) return;
        ask->settled = true;
        log_line("[Shell] The page did not answer before Quit; quitting");
        ask->quit();
    });
    page->runJavaScript(QString::fromLatin1(kAsk), QWebEngineScript::MainWorld, [ask](const QVariant &answer) {
        if (ask->settled) return;
        ask->settled = true;
        if (answer.typeId() == QMetaType::Bool && answer.toBool()) {
            log_line("[Shell] Quit waits: the page asks about unsaved edits");
            ask->page_asks();
        } else {
            ask->quit();
        }
    });
}
