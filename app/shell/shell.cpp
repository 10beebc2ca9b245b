/*
 * Holds the app's main parts and acts as the command gateway for the bridge. The constructor
 * prepares the runtime thread and the plugin host. create_main_window builds the profile, window,
 * bridge and page scripts, and setup adds the tray, app state and dispatcher. Until setup has run,
 * non-plugin calls answer that the app is still starting. Quit first asks the app's page, while
 * exit_app tears everything down on a later event-loop turn and then ends the process.
 */
#include "app/shell/shell.h"

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/process_exit.h"
#include "app/shell/app_page.h"
#include "app/shell/main_window.h"
#include "app/shell/quit_ask.h"
#include "app/shell/app_origin.h"
#include "app/shell/server_override.h"
#include "app/shell/single_instance.h"
#include "app/shell/standard_menu.h"
#include "app/shell/web_profile.h"
#include "app/build_app_state.h"
#include "core/app_state.h"
#include "core/log.h"
#include "core/runtime_thread.h"
#include "desktop/downloads_folder.h"
#include "desktop/save_bytes.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QWebEnginePage>
#include <QThreadPool>
#include <QWebEngineProfile>

void init_shell_resources() {
    // Registers the statically linked resources so ":/shell/..." paths resolve; the UI bundle is
    // registered only when built with its assets.
    Q_INIT_RESOURCE(shell);
#ifdef KESTRUM_HAVE_UI_ASSETS
    Q_INIT_RESOURCE(kestrum_ui);
#endif
}

namespace {

// The window's icon at every size it is drawn in (title bar, task switcher,
// dock); the 32 px picture is the tray's too.
QIcon window_icon() {
    // The base picture comes first, then one file per listed size; QIcon picks the nearest size
    // when drawing.
    QIcon icon(QStringLiteral(":/shell/icon.png"));
    for (int size : {16, 24, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/shell/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace

Shell::Shell(AppConfig config, QObject *parent)
    : QObject(parent), config_(std::move(config)), limits_(Limits::from_environment()) {
    init_shell_resources();
    // Command bodies run on their own thread; it lives as long as the process.
    runtime_ = new Runtime();
    plugins_ = make_plugin_registry();
    // The host points at members of this Shell, so it is valid only while the Shell lives; its
    // state stays null until setup.
    plugin_host_.config = &config_;
    plugin_host_.runtime = runtime_;
    plugin_host_.exit_app = [this](int code, std::function<void()> before_exit) {
        exit_app(code, std::move(before_exit));
    };
}

Result<void> Shell::create_main_window() {
    Result<QWebEngineProfile *> profile = create_app_profile(this);
    if (!profile) return Failure{"the web profile could not be set up: " + profile.error()};
    profile_ = *profile;
    // An empty relay script means the resource is absent; failing here keeps a window without a
    // working bridge from appearing.
    if (bridge_relay_script_source().isEmpty()) return Failure{"the bridge scripts are missing"};

    main_window_ = new MainWindow(config_.main_window, profile_);
    main_window_->setWindowIcon(window_icon());
    // The tray is asked at close time, so a tray that has gone away by then makes close minimise
    // the window instead of hiding it.
    main_window_->set_can_restore_when_hidden([this]() { return tray_showing(); });
    // The bridge is a child of the page, so it is destroyed with it; this Shell serves as its
    // CommandGateway.
    bridge_ = new Bridge(main_window_->page(), this, main_window_->page());
    install_bridge(main_window_->page(), bridge_);
    install_server_override(main_window_->page());
    install_standard_menu(main_window_, config_, [this]() { request_quit(); });
    main_window_->show();
    main_window_->activateWindow();
    return done();
}

void Shell::setup() {
    tray_menu_ = new QMenu();
    const struct {
        const char *id;
        const char *text;
    } items[] = {{"show", "Show Window"}, {"hide", "Hide Window"}, {nullptr, nullptr}, {"quit", "Quit"}};
    for (const auto &item : items) {
        if (!item.id) {
            tray_menu_->addSeparator();
            continue;
        }
        QAction *a = tray_menu_->addAction(QString::fromLatin1(item.text));
        const QString id = QString::fromLatin1(item.id);
        a->setObjectName(id);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id]() { on_tray_menu_event(id); });
    }

    tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/shell/icon.png")), this);
    tray_->setToolTip(config_.product_name);
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, &Shell::on_tray_icon_event);
    tray_->show();
    // The icon is shown either way; tray_showing checks tray availability again on each close.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log_line("[Shell] No system tray found; closing the window minimises it");

    state_ = build_app_state(limits_);
    // The plugin host's state is set only here, so plugin bodies that run before setup see a null
    // state.
    plugin_host_.state = state_;
    // Partial downloads that an earlier run left when it ended mid-way go,
    // off this thread (the folder may be slow to read).
    QThreadPool::globalInstance()->start([]() {
        if (const auto folder = downloads_folder()) remove_dead_partial_files(*folder);
    });
    // Once dispatcher_ is set, call stops answering "still starting".
    dispatcher_ = new Dispatcher(*state_, *runtime_, make_command_registry());
}

void Shell::adopt_instance(SingleInstance *instance) {
    instance_ = instance;
    instance_->on_show_requested([this]() {
        if (MainWindow *w = find_window(QStringLiteral("main"))) w->show_and_focus();
    });
}

MainWindow *Shell::find_window(const QString &label) const {
    // Only the main window is known; any other label yields null.
    if (main_window_ && main_window_->label() == label) return main_window_;
    return nullptr;
}

bool Shell::tray_showing() const {
    return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void Shell::on_tray_menu_event(const QString &id) {
    if (id == QLatin1String("show")) {
        if (MainWindow *w = find_window(QStringLiteral("main"))) w->show_and_focus();
    } else if (id == QLatin1String("hide")) {
        if (MainWindow *w = find_window(QStringLiteral("main"))) w->hide();
    } else if (id == QLatin1String("quit")) {
        request_quit();
    }
}

void Shell::request_quit() {
    MainWindow *w = find_window(QStringLiteral("main"));
    QWebEnginePage *page = w ? w->page() : nullptr;
    // Only the app's own page is asked.
    if (!page || !is_app_url(page->url())) {
        quit();
        return;
    }
    // Guarded pointer, so the page_asks callback does nothing if the window was deleted while the
    // page was being asked.
    QPointer<MainWindow> window(w);
    ask_page_before_quit(
        page, limits_.shell.quit_answer, [this]() { quit(); },
        [window]() {
            // The question must be seen, also when Quit came from the tray.
            if (window) window->show_and_focus();
        });
}

void Shell::on_tray_icon_event(QSystemTrayIcon::ActivationReason reason) {
    // Only a plain (left) click brings the window back.
    if (reason != QSystemTrayIcon::Trigger) return;
    if (MainWindow *w = find_window(QStringLiteral("main"))) w->show_and_focus();
}

void Shell::exit_app(int code, std::function<void()> before_exit) {
    // Queued: the request may come from a menu of the window that goes away.
    QMetaObject::invokeMethod(
        this,
        [this, code, before_exit = std::move(before_exit)]() {
            // The window and its page go before the profile is closed. The single-instance lock is
            // released next, and before_exit runs last, just before the process ends.
            if (main_window_) {
                main_window_->hide();
                delete main_window_;
                main_window_ = nullptr;
            }
            // Closing the profile writes the page's storage out.
            close_app_profile(profile_);
            profile_ = nullptr;
            if (instance_) instance_->release();
            if (before_exit) before_exit();
            end_process_now(code);
        },
        Qt::QueuedConnection);
}

void Shell::call(const std::string &name, json args, ChannelFactory make_channel,
                 std::function<void(CommandResult)> reply) {
    // rfind at position 0 is a prefix test: "plugin:app|name" goes to the plugin registry, and
    // every other name goes to the dispatcher.
    if (name.rfind("plugin:", 0) == 0) {
        dispatch_plugin_call(plugin_host_, plugins_, name, std::move(args), std::move(make_channel),
                             std::move(reply));
        return;
    }
    if (!dispatcher_) {
        reply(CommandResult::failure("The app is still starting; try again"));
        return;
    }
    // reply is not moved into invoke, so it is still available here to answer the not-found case
    // with the name.
    if (!dispatcher_->invoke(name, std::move(args), std::move(make_channel), reply))
        reply(CommandResult::failure(Dispatcher::not_found_text(name)));
}
