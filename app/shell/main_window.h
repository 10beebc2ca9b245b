#pragma once
// The main window ("main"): the embedded page in a web view. A close request
// never closes it: it hides the window when the tray can bring it back and
// minimises it otherwise.
#include "app/app_config.h"

#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <chrono>
#include <functional>

class QWebEngineProfile;
class QWebEngineView;
class AppPage;
class QEvent;
class MainWindow;

// The window-event handler: a close request hides the window (or minimises
// it when nothing could bring it back) and is cancelled; other events are
// left alone.
void on_window_event(MainWindow *window, QEvent *event);

// Room kept above the window for the title bar the window manager adds, and
// the margin kept around a window shrunk to fit, in logical pixels.
inline constexpr int kTitleBarRoom = 40;
inline constexpr int kScreenMargin = 24;

// How long after the first load the start's free heap pages are handed back.
inline constexpr std::chrono::milliseconds kStartTrimDelay{500};

// Where the window's inner area goes on a screen whose available area is
// `available` (logical pixels, so the same at any scale factor): `wanted`
// centred when it fits with room for its title bar; otherwise the largest
// size up to `wanted` that fits inside the margins, centred there. Either
// way the window and its title bar lie wholly inside `available`.
// `centred` false keeps the fitted size at the top left of that space.
QRect fitted_window_geometry(QSize wanted, const QRect &available, bool centred = true);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(const WindowConfig &config, QWebEngineProfile *profile, QWidget *parent = nullptr);

    QString label() const { return label_; }
    QWebEngineView *view() const { return view_; }
    AppPage *page() const { return page_; }

    // Answers whether a hidden window could be brought back (a tray icon is
    // showing). Unset: never, so close minimises.
    void set_can_restore_when_hidden(std::function<bool()> fn) { can_restore_ = std::move(fn); }

    // Shows the window (restoring it from minimised) and gives it the focus.
    void show_and_focus();
    void toggle_full_screen();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend void on_window_event(MainWindow *window, QEvent *event);
    QString label_;
    QWebEngineView *view_ = nullptr;
    AppPage *page_ = nullptr;
    std::function<bool()> can_restore_;
    bool start_trimmed_ = false;
};
