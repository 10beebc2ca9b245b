#pragma once
// The window shell: the main window with the embedded page, the tray icon
// and its menu, the standard menu, the command bridge, and the shared state.
#include "app/app_config.h"
#include "app/shell/bridge.h"
#include "app/shell/plugin_registry.h"
#include "core/limits.h"
#include "core/result.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;
class SingleInstance;
class QWebEngineProfile;
class MainWindow;
class Dispatcher;
class Runtime;
struct AppState;

class Shell : public QObject, public CommandGateway {
    Q_OBJECT
public:
    explicit Shell(AppConfig config, QObject *parent = nullptr);

    // Creates the window "main" (and its page, bridge and standard menu) and
    // shows it.
    Result<void> create_main_window();
    // Builds the tray menu and icon and the application state. Called once,
    // after create_main_window.
    void setup();

    // Takes over the guard that keeps this the only app: a later start's
    // request shows the window, and the guard lets go just before the
    // process ends (so that a restart's new copy can take it).
    void adopt_instance(SingleInstance *instance);

    MainWindow *find_window(const QString &label) const;
    QSystemTrayIcon *tray_icon() const { return tray_; }
    QMenu *tray_menu() const { return tray_menu_; }
    AppState *state() const { return state_; }
    const AppConfig &config() const { return config_; }

    void on_tray_menu_event(const QString &id);
    void on_tray_icon_event(QSystemTrayIcon::ActivationReason reason);

    // Whether a hidden window can come back through the tray.
    bool tray_showing() const;

    // Quit: ends the process with code 0. Nothing of the program's own is
    // cleaned up (children keep running, the link is not closed); only the
    // web view is closed first so the page's storage reaches the disk.
    void quit() { exit_app(0, {}); }
    // The tray's and the menu's Quit: asks the page first (quit_ask.h). When
    // the page holds unsaved edits it shows its question (the window comes
    // up for it) and ends the app itself on "Discard"; otherwise, or when it
    // does not answer within Limits::shell.quit_answer, quit().
    void request_quit();
    // The same with any exit code; `before_exit` runs just before the end.
    void exit_app(int code, std::function<void()> before_exit);

    // CommandGateway
    void call(const std::string &name, json args, ChannelFactory make_channel,
              std::function<void(CommandResult)> reply) override;

private:
    AppConfig config_;
    Limits limits_;
    QWebEngineProfile *profile_ = nullptr;
    MainWindow *main_window_ = nullptr;
    Bridge *bridge_ = nullptr;
    QSystemTrayIcon *tray_ = nullptr;
    QMenu *tray_menu_ = nullptr;
    AppState *state_ = nullptr;
    SingleInstance *instance_ = nullptr;
    Runtime *runtime_ = nullptr;
    Dispatcher *dispatcher_ = nullptr;
    PluginRegistry plugins_;
    PluginHost plugin_host_;
};

// Makes the shell's compiled-in files (scripts, icon, page) available.
void init_shell_resources();
