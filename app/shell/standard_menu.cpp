/*
 * Builds the main window's menu bar with five menus. Each entry is made through add, which ties
 * the action's trigger to a callable. The Edit entries only forward to the page's own web actions,
 * and the other entries act on the window or on the quit callback the caller passes in. Each menu
 * and the Quit action get a fixed object name so they can be found later.
 */
#include "app/shell/standard_menu.h"

#include "app/app_config.h"
#include "app/shell/app_page.h"
#include "app/shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWebEngineView>

namespace {

// Room beside the About box's title for the title bar's icon and buttons.
constexpr int kAboutTitleRoom = 160;

// Leaves the shortcut unset when keys is empty. The menu is the connection's context object, so
// the slot goes away with the menu. The action is returned so callers can set its object name or
// shortcut context.
QAction *add(QMenu *menu, const QString &text, const QKeySequence &keys, std::function<void()> fn) {
    QAction *a = menu->addAction(text);
    if (!keys.isEmpty()) a->setShortcut(keys);
    QObject::connect(a, &QAction::triggered, menu, [fn = std::move(fn)]() { fn(); });
    return a;
}

// An empty key sequence goes to add and the shortcut is set afterwards. This lets the widget-only
// context be applied to the same action. Each trigger looks up the window's current page at the
// moment it fires.
void add_page_action(QMenu *menu, MainWindow *w, const QString &text, const QKeySequence &keys,
                     QWebEnginePage::WebAction action) {
    QAction *a = add(menu, text, {}, [w, action]() { w->page()->triggerAction(action); });
    // The web view handles these keys itself while it has the focus; the
    // menu only shows them.
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WidgetShortcut);
}

}  // namespace

// The quit callback is stored in the Quit action's slot as given, so choosing Quit and pressing
// its key run exactly what the caller supplied.
void install_standard_menu(MainWindow *w, const AppConfig &config, std::function<void()> quit) {
    QMenuBar *bar = w->menuBar();

    QMenu *file = bar->addMenu(QObject::tr("&File"));
    file->setObjectName(QStringLiteral("menu-file"));
    add(file, QObject::tr("Close Window"), QKeySequence::Close, [w]() { w->close(); });
    file->addSeparator();
    // The application-wide context makes the Quit key work in any of the app's windows, unlike the
    // edit keys, which are limited to their widget.
    QAction *quit_action = add(file, QObject::tr("Quit"), QKeySequence::Quit, quit);
    quit_action->setObjectName(QStringLiteral("quit"));
    quit_action->setShortcutContext(Qt::ApplicationShortcut);

    QMenu *edit = bar->addMenu(QObject::tr("&Edit"));
    edit->setObjectName(QStringLiteral("menu-edit"));
    add_page_action(edit, w, QObject::tr("Undo"), QKeySequence::Undo, QWebEnginePage::Undo);
    add_page_action(edit, w, QObject::tr("Redo"), QKeySequence::Redo, QWebEnginePage::Redo);
    edit->addSeparator();
    add_page_action(edit, w, QObject::tr("Cut"), QKeySequence::Cut, QWebEnginePage::Cut);
    add_page_action(edit, w, QObject::tr("Copy"), QKeySequence::Copy, QWebEnginePage::Copy);
    add_page_action(edit, w, QObject::tr("Paste"), QKeySequence::Paste, QWebEnginePage::Paste);
    add_page_action(edit, w, QObject::tr("Select All"), QKeySequence::SelectAll, QWebEnginePage::SelectAll);

    QMenu *view = bar->addMenu(QObject::tr("&View"));
    view->setObjectName(QStringLiteral("menu-view"));
    add(view, QObject::tr("Toggle Full Screen"), QKeySequence::FullScreen, [w]() { w->toggle_full_screen(); });

    QMenu *window = bar->addMenu(QObject::tr("&Window"));
    window->setObjectName(QStringLiteral("menu-window"));
    // Minimize has no platform standard key, so Ctrl+M is fixed here.
    add(window, QObject::tr("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [w]() { w->showMinimized(); });
    // Zoom switches a maximized window back to normal and any other window to maximized.
    add(window, QObject::tr("Zoom"), {}, [w]() { w->isMaximized() ? w->showNormal() : w->showMaximized(); });

    QMenu *help = bar->addMenu(QObject::tr("&Help"));
    help->setObjectName(QStringLiteral("menu-help"));
    const QString name = config.product_name;
    const QString version = config.version;
    // The name and version are copied into the closure when the menu is built. The About box
    // therefore does not read the config when it is opened.
    add(help, QObject::tr("About %1").arg(name), {}, [w, name, version]() {
        auto *box = new QMessageBox(QMessageBox::NoIcon, QObject::tr("About %1").arg(name),
                                    QStringLiteral("%1\n%2").arg(name, QObject::tr("Version %1").arg(version)),
                                    QMessageBox::Ok, w);
        // The box is freed when it closes. open() shows it modal to the window and returns at
        // once, so the menu's slot does not block.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("about-box"));
        // The title bar is the window manager's: a box only as wide as its two
        // short lines gets its title cut ("Abo… ktop"). The text is given room
        // for the whole title plus the title bar's buttons.
        const int title_width = QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle());
        // The label is looked up by its internal object name; if it is absent, the box keeps its
        // natural width. With a title 200 px wide, the text gets a minimum width of 200 + 160 =
        // 360 px.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            label->setMinimumWidth(title_width + kAboutTitleRoom);
        box->open();
    });
}
