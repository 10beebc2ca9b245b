// The window shell: the main window, close-to-hide, the tray and its menu,
// the standard menu, and Quit.
#include "app/app_config.h"
#include "app/asset_lookup.h"
#include "app/shell/app_page.h"
#include "app/shell/main_window.h"
#include "app/shell/shell.h"
#include "app/shell/web_profile.h"
#include "support/coro_test.h"
#include "support/gui_test_main.h"
#include "support/page_js.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QAction>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QFontMetrics>
#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool wait_bridge_ready(QWebEnginePage *page) {
    return spin_until(
        [&] { return run_js(page, "(document.documentElement && document.documentElement.dataset.kestrumBridge) || ''").toString() == "ready"; },
        std::chrono::seconds(20));
}

// One shell for the whole file, as in the app.
Shell *shared_shell() {
    static Shell *shell = [] {
        auto *s = new Shell(build_app_config());
        const Result<void> made = s->create_main_window();
        EXPECT_TRUE(made) << made.error();
        s->setup();
        return s;
    }();
    return shell;
}

MainWindow *main_window() { return shared_shell()->find_window("main"); }

QAction *tray_action(const QString &id) {
    for (QAction *a : shared_shell()->tray_menu()->actions())
        if (a->data().toString() == id) return a;
    return nullptr;
}

QAction *file_menu_item(const QString &text_or_name) {
    for (QAction *a : main_window()->menuBar()->actions())
        if (a->menu() && a->menu()->objectName() == "menu-file")
            for (QAction *item : a->menu()->actions())
                if (item->text() == text_or_name || item->objectName() == text_or_name) return item;
    return nullptr;
}

}  // namespace

TEST(MainWindow, TitleSizeCentreAndPage) {
    MainWindow *w = main_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->label(), "main");
    EXPECT_EQ(w->windowTitle(), "ORLIX Desktop");
    EXPECT_EQ(w->size(), QSize(1200, 800));
    EXPECT_TRUE(w->isVisible());
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((w->geometry().center() - avail.center()).manhattanLength(), 2)
        << "window centre " << w->geometry().center().x() << "," << w->geometry().center().y();
    EXPECT_EQ(shared_shell()->find_window("other"), nullptr);
    ASSERT_TRUE(wait_bridge_ready(w->page()));
    EXPECT_EQ(w->page()->url().toString(), "kestrum://app/index.html");
    // The page names its own document "desktop"; the window keeps its title.
    EXPECT_EQ(run_js(w->page(), "document.title").toString(), "desktop");
    EXPECT_EQ(w->windowTitle(), "ORLIX Desktop");
}

TEST(MainWindow, ProfileIsPersistentAndPrivate) {
    QWebEngineProfile *profile = main_window()->page()->profile();
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_EQ(profile->storageName(), "kestrum");
    EXPECT_TRUE(profile->persistentStoragePath().startsWith(app_data_dir()));
    struct stat st {};
    ASSERT_EQ(::stat(app_data_dir().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(profile->persistentStoragePath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Tray, MenuTextsTooltipAndIds) {
    Shell *s = shared_shell();
    ASSERT_NE(s->tray_icon(), nullptr);
    EXPECT_EQ(s->tray_icon()->toolTip(), "ORLIX Desktop");
    EXPECT_EQ(s->tray_icon()->contextMenu(), s->tray_menu());
    EXPECT_FALSE(s->tray_icon()->icon().isNull());
    const auto actions = s->tray_menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Show Window");
    EXPECT_EQ(actions[1]->text(), "Hide Window");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Quit");
    EXPECT_EQ(actions[0]->data().toString(), "show");
    EXPECT_EQ(actions[1]->data().toString(), "hide");
    EXPECT_EQ(actions[3]->data().toString(), "quit");
    for (QAction *a : actions) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
}

// The window's icon is drawn at each size it is shown in, not scaled up from
// one small picture. The tray's picture keeps its outline on a dark panel
// and on a light one: the outermost opaque pixels differ in lightness from
// both.
TEST(Icons, WindowIconAtEverySizeTrayOutlineOnLightAndDark) {
    const QIcon window = main_window()->windowIcon();
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(window.availableSizes().contains(QSize(size, size))) << size;
    const QImage tray = shared_shell()->tray_icon()->icon().pixmap(QSize(32, 32)).toImage();
    ASSERT_EQ(tray.size(), QSize(32, 32));
    const auto opaque = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < tray.width() && y < tray.height() && tray.pixelColor(x, y).alpha() >= 200;
    };
    const double dark_panel = QColor(0x20, 0x21, 0x24).lightnessF(), light_panel = QColor(0xf2, 0xf2, 0xf2).lightnessF();
    int edge = 0, seen_on_both = 0;
    for (int y = 0; y < tray.height(); ++y) {
        for (int x = 0; x < tray.width(); ++x) {
            if (!opaque(x, y) || (opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) && opaque(x, y + 1))) continue;
            ++edge;
            const double l = tray.pixelColor(x, y).lightnessF();
            if (std::abs(l - dark_panel) >= 0.15 && std::abs(l - light_panel) >= 0.15) ++seen_on_both;
        }
    }
    ASSERT_GT(edge, 40);
    EXPECT_GE(seen_on_both * 10, edge * 9) << seen_on_both << " of " << edge << " outline pixels";
}

TEST(Tray, HostIsPresentSoCloseHides) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray host on this display (trayer missing?)";
    EXPECT_TRUE(shared_shell()->tray_showing());
}

TEST(Window, CloseHidesAndShowWindowBringsBackTheSamePage) {
    MainWindow *w = main_window();
    ASSERT_TRUE(wait_bridge_ready(w->page()));
    run_js(w->page(), "window.__kept = 'state-41'; document.body.dataset.kept = 'yes'; 1");
    const QUrl before = w->page()->url();

    w->show_and_focus();
    EXPECT_FALSE(w->close());  // the close request is refused
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->page()->url(), before);

    // Hide Window while hidden changes nothing.
    tray_action("hide")->trigger();
    EXPECT_FALSE(w->isVisible());

    tray_action("show")->trigger();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(run_js(w->page(), "window.__kept + '/' + document.body.dataset.kept").toString(), "state-41/yes");
    EXPECT_EQ(w->page()->url(), before);

    // Show Window while visible keeps it visible; Hide Window hides it.
    tray_action("show")->trigger();
    EXPECT_TRUE(w->isVisible());
    tray_action("hide")->trigger();
    EXPECT_FALSE(w->isVisible());
    shared_shell()->on_tray_menu_event("show");
    EXPECT_TRUE(w->isVisible());
}

TEST(Window, CloseWindowMenuItemHides) {
    MainWindow *w = main_window();
    w->show_and_focus();
    QAction *close_item = file_menu_item("Close Window");
    ASSERT_NE(close_item, nullptr);
    EXPECT_EQ(close_item->shortcut(), QKeySequence(QKeySequence::Close));
    close_item->trigger();
    EXPECT_FALSE(w->isVisible());
    shared_shell()->on_tray_menu_event("show");
    EXPECT_TRUE(w->isVisible());
}

TEST(Window, StandardMenuBar) {
    QStringList titles;
    for (QAction *a : main_window()->menuBar()->actions()) titles << a->text().remove('&');
    EXPECT_EQ(titles, QStringList({"File", "Edit", "View", "Window", "Help"}));
    ASSERT_NE(file_menu_item("quit"), nullptr);
    EXPECT_EQ(file_menu_item("quit")->text(), "Quit");
}

TEST(Window, AboutBoxHasRoomForItsWholeTitle) {
    QAction *about = nullptr;
    for (QAction *a : main_window()->menuBar()->actions())
        if (a->menu() && a->menu()->objectName() == "menu-help") about = a->menu()->actions().value(0);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), "About ORLIX Desktop");
    about->trigger();
    auto *box = main_window()->findChild<QMessageBox *>(QStringLiteral("about-box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "About ORLIX Desktop");
    box->adjustSize();
    const int title = QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle());
    EXPECT_GE(box->width(), title + 160);
    box->close();
}

TEST(Tray, OnlyALeftClickShowsTheWindow) {
    MainWindow *w = main_window();
    const std::pair<QSystemTrayIcon::ActivationReason, bool> cases[] = {
        {QSystemTrayIcon::Context, false},
        {QSystemTrayIcon::DoubleClick, false},
        {QSystemTrayIcon::MiddleClick, false},
        {QSystemTrayIcon::Unknown, false},
        {QSystemTrayIcon::Trigger, true}};
    for (const auto &[reason, shows] : cases) {
        w->hide();
        emit shared_shell()->tray_icon()->activated(reason);
        EXPECT_EQ(w->isVisible(), shows) << "reason " << int(reason);
    }
}

TEST(Tray, UnknownMenuIdsChangeNothing) {
    MainWindow *w = main_window();
    w->show_and_focus();
    for (const char *id : {"Show", "QUIT", "", "close", "show "}) shared_shell()->on_tray_menu_event(id);
    EXPECT_TRUE(w->isVisible());
    w->hide();
    shared_shell()->on_tray_menu_event("SHOW");
    EXPECT_FALSE(w->isVisible());
    shared_shell()->on_tray_menu_event("show");
}

TEST(Window, WithoutTrayCloseMinimises) {
    WindowConfig cfg = build_app_config().main_window;
    MainWindow w(cfg, main_window()->page()->profile());
    w.show();
    // Nothing could bring a hidden window back: it stays reachable.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    w.show_and_focus();
    EXPECT_FALSE(w.isMinimized());
    w.set_can_restore_when_hidden([] { return true; });
    w.close();
    EXPECT_FALSE(w.isVisible());
}

// The page compiled into the executable answers through the lookup order.
TEST(EmbeddedPage, ServedFromResources) {
    auto index = read_embedded_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE(index->contains("<div id=\"root\">"));
    // Every script and style sheet the index names is stored.
    QRegularExpression ref(R"re((?:src|href)="(/assets/[^"]+)")re");
    int refs = 0;
    for (auto it = ref.globalMatch(QString::fromUtf8(*index)); it.hasNext();) {
        const std::string key = it.next().captured(1).toStdString();
        auto a = lookup_asset(key, read_embedded_asset);
        ASSERT_TRUE(a.has_value()) << key;
        EXPECT_EQ(a->key, key);
        ++refs;
    }
    EXPECT_GE(refs, 1);
    auto fallback = lookup_asset("/favicon.ico", read_embedded_asset);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->key, "/index.html");
    EXPECT_EQ(fallback->content_type, "text/html");
    EXPECT_TRUE(QFileInfo(":/ui/index.html").isFile());
}

TEST(EmbeddedPage, SchemeAnswersUnknownPathsWithTheIndex) {
    MainWindow *w = main_window();
    ASSERT_TRUE(wait_bridge_ready(w->page()));
    run_js(w->page(),
           "window.__fetched = null; const x = new XMLHttpRequest(); x.open('GET', '/no/such/thing');"
           "x.onload = () => { window.__fetched = x.getResponseHeader('content-type') + '|' +"
           "  x.responseText.includes('id=\"root\"'); }; x.onerror = (e) => { window.__fetched = 'error'; }; x.send(); 1");
    ASSERT_TRUE(spin_until([&] { return !run_js(w->page(), "window.__fetched").isNull(); }));
    EXPECT_EQ(run_js(w->page(), "window.__fetched").toString(), "text/html|true");
}

// Quit (tray or menu) ends the process with 0 and runs no clean-up: a child
// started by the app survives, even one owned by objects whose destructors
// would kill it.
namespace {

[[noreturn]] void start_child_then_quit(const QString &pid_file, bool from_menu) {
    main_window();
    // The test harness's pipe to this process must not stay open in the
    // children, or the harness would wait for them.
    for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    static QProcess *owned_by_app = new QProcess(qApp);  // killed if the app object were destroyed
    static QProcess owned_by_static;                     // would kill its child if static destructors ran
    owned_by_static.start("sleep", {"60"});
    owned_by_static.waitForStarted();
    owned_by_app->start("sleep", {"60"});
    owned_by_app->waitForStarted();
    QFile f(pid_file);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::number(owned_by_app->processId()) + " " + QByteArray::number(owned_by_static.processId()));
    f.close();
    if (from_menu)
        file_menu_item("quit")->trigger();
    else
        tray_action("quit")->trigger();
    spin_until([] { return false; }, std::chrono::seconds(10));
    std::_Exit(3);  // not reached when Quit works
}

// The death test runs again in a fresh process; both must agree on the
// file, so the first one chooses it and hands it down in the environment.
QString quit_pid_file() {
    static QTemporaryDir dir;
    static int n = 0;
    if (qEnvironmentVariableIsEmpty("KESTRUM_TEST_QUIT_PID_FILE") ||
        !QFileInfo(qEnvironmentVariable("KESTRUM_TEST_QUIT_PID_FILE")).dir().exists() ||
        QFileInfo::exists(qEnvironmentVariable("KESTRUM_TEST_QUIT_PID_FILE")))
        qputenv("KESTRUM_TEST_QUIT_PID_FILE", dir.filePath(QStringLiteral("pid-%1").arg(++n)).toLocal8Bit());
    return qEnvironmentVariable("KESTRUM_TEST_QUIT_PID_FILE");
}

void expect_children_alive(const QString &pid_file) {
    QFile f(pid_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = f.readAll().split(' ');
    ASSERT_EQ(pids.size(), 2);
    for (const QByteArray &p : pids) {
        const pid_t pid = p.toInt();
        ASSERT_GT(pid, 0);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        ASSERT_TRUE(stat.open(QIODevice::ReadOnly)) << "child " << pid << " is gone";
        const QByteArray s = stat.readAll();
        EXPECT_NE(s.at(s.lastIndexOf(')') + 2), 'Z') << "child " << pid << " was stopped";
        ::kill(pid, SIGKILL);
    }
}

}  // namespace

TEST(QuitDeathTest, TrayQuitExitsZeroAndLeavesChildrenRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString pid_file = quit_pid_file();
    EXPECT_EXIT(start_child_then_quit(pid_file, false), ::testing::ExitedWithCode(0), "");
    expect_children_alive(pid_file);
}

TEST(QuitDeathTest, MenuQuitExitsZeroAndLeavesChildrenRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString pid_file = quit_pid_file();
    EXPECT_EXIT(start_child_then_quit(pid_file, true), ::testing::ExitedWithCode(0), "");
    expect_children_alive(pid_file);
}

// Quit asks the page first: the embedded page answers (nothing unsaved: it
// quits), and a page that asks the user keeps the app running and brings its
// window up, from the tray and from the menu alike.
namespace {

[[noreturn]] void quit_while_the_page_asks(bool from_menu) {
    MainWindow *w = main_window();
    if (!wait_bridge_ready(w->page())) std::_Exit(4);
    // The embedded page's own answer, with nothing typed, once its root view is up.
    if (!spin_until([&] { return run_js(w->page(), "typeof window.kestrumQuitRequested").toString() == "function"; },
                    std::chrono::seconds(20)))
        std::_Exit(5);
    if (run_js(w->page(), "window.kestrumQuitRequested()").toString() != "false") std::_Exit(5);
    run_js(w->page(), "window.__asked = 0; window.kestrumQuitRequested = () => { window.__asked++; return true; }; 1");
    w->hide();
    if (from_menu)
        file_menu_item("quit")->trigger();
    else
        tray_action("quit")->trigger();
    if (!spin_until([&] { return w->isVisible(); }, std::chrono::seconds(10))) std::_Exit(6);
    // Longer than the page is given to answer: Quit still does not come.
    spin_until([] { return false; }, std::chrono::seconds(4));
    if (run_js(w->page(), "window.__asked").toInt() != 1) std::_Exit(8);
    std::_Exit(7);  // still running: the page kept the app
}

}  // namespace

TEST(QuitDeathTest, TrayQuitWaitsForThePageThatAsks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_while_the_page_asks(false), ::testing::ExitedWithCode(7), "");
}

TEST(QuitDeathTest, MenuQuitWaitsForThePageThatAsks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_while_the_page_asks(true), ::testing::ExitedWithCode(7), "");
}

int main(int argc, char **argv) { return run_gui_tests(argc, argv); }
