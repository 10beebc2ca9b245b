// Quit asks the page first: it goes on at once when the page holds nothing
// unsaved (or has no answer to give), waits when the page asks the user,
// and goes on when the page does not answer in time; a late answer then
// changes nothing.
#include "app/shell/quit_ask.h"
#include "support/gui_test_main.h"
#include "support/page_js.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>

namespace {

struct Outcome {
    int quits = 0;
    int asks = 0;
};

// A page whose script is `body`, loaded and ready.
std::unique_ptr<QWebEnginePage> page_with(const QString &body) {
    auto page = std::make_unique<QWebEnginePage>();
    bool loaded = false;
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    page->setHtml(QStringLiteral("<!doctype html><html><body><script>%1</script></body></html>").arg(body));
    EXPECT_TRUE(spin_until([&] { return loaded; }, std::chrono::seconds(20)));
    return page;
}

Outcome ask(QWebEnginePage *page, std::chrono::milliseconds wait, std::chrono::milliseconds watch) {
    Outcome o;
    ask_page_before_quit(page, wait, [&] { ++o.quits; }, [&] { ++o.asks; });
    spin_until([] { return false; }, watch);
    return o;
}

}  // namespace

TEST(QuitAsk, ThePageAnswersAtOnce) {
    const struct {
        const char *script;
        int quits, asks;
    } cases[] = {
        {"", 1, 0},                                                      // no answer to give
        {"window.kestrumQuitRequested = () => false;", 1, 0},            // nothing unsaved
        {"window.kestrumQuitRequested = () => true;", 0, 1},             // the page asks the user
        {"window.kestrumQuitRequested = () => 'yes';", 1, 0},            // only a plain true waits
        {"window.kestrumQuitRequested = () => { throw new Error('x'); };", 1, 0},
    };
    for (const auto &c : cases) {
        auto page = page_with(QString::fromLatin1(c.script));
        const Outcome o = ask(page.get(), std::chrono::seconds(5), std::chrono::milliseconds(1500));
        EXPECT_EQ(o.quits, c.quits) << c.script;
        EXPECT_EQ(o.asks, c.asks) << c.script;
    }
}

TEST(QuitAsk, APageThatDoesNotAnswerInTimeDoesNotKeepTheApp) {
    // Busy for 3 s before it says it asks: the wait of 300 ms gives up
    // first, and the late "asks" is not taken.
    auto page = page_with(QStringLiteral(
        "window.kestrumQuitRequested = () => { const end = Date.now() + 3000; while (Date.now() < end) {} return true; };"));
    const Outcome o = ask(page.get(), std::chrono::milliseconds(300), std::chrono::milliseconds(4500));
    EXPECT_EQ(o.quits, 1);
    EXPECT_EQ(o.asks, 0);
}

TEST(QuitAsk, NoPageQuitsAtOnce) {
    const Outcome o = ask(nullptr, std::chrono::seconds(5), std::chrono::milliseconds(0));
    EXPECT_EQ(o.quits, 1);
}

int main(int argc, char **argv) { return run_gui_tests(argc, argv); }
