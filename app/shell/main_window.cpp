#include "app/shell/main_window.h"

#include "app/shell/app_origin.h"
#include "app/shell/app_page.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWebEngineView>

MainWindow::MainWindow(const WindowConfig &config, QWebEngineProfile *profile, QWidget *parent)
    : QMainWindow(parent), label_(config.label) {
    setObjectName(config.label);
    setWindowTitle(config.title);
    view_ = new QWebEngineView(this);
    page_ = new AppPage(profile, view_);
    view_->setPage(page_);
    setCentralWidget(view_);

    const QSize size(config.width, config.height);
    resize(size);
    if (config.centred) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry()));
    }
    page_->load(app_url(config.url));
}

void MainWindow::show_and_focus() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    view_->setFocus();
}

void MainWindow::toggle_full_screen() {
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void MainWindow::closeEvent(QCloseEvent *event) { on_window_event(this, event); }

void on_window_event(MainWindow *window, QEvent *event) {
    if (event->type() != QEvent::Close) return;
    // The close is always cancelled; the window goes out of sight instead.
    event->ignore();
    if (window->can_restore_ && window->can_restore_())
        window->hide();
    else
        window->showMinimized();
}
