#include "app/shell/main_window.h"

#include "app/shell/app_origin.h"
#include "app/shell/app_page.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(fitted_window_geometry(size, screen->availableGeometry(), config.centred));
    // Once the first load has settled, the heap's free pages left by the
    // start (the page's files, the engine's start-up) go back to the system
    // instead of being held for the whole session.
    QObject::connect(page_, &QWebEnginePage::loadFinished, this, [this] {
        if (start_trimmed_) return;
        start_trimmed_ = true;
#if defined(__GLIBC__)
        QTimer::singleShot(kStartTrimDelay, this, [] { malloc_trim(0); });
#endif
    });
    page_->load(app_url(config.url));
}

QRect fitted_window_geometry(QSize wanted, const QRect &available, bool centred) {
    wanted = wanted.expandedTo(QSize(1, 1));
    if (wanted.width() <= available.width() && wanted.height() + kTitleBarRoom <= available.height()) {
        const QRect middle = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, wanted, available);
        if (!centred) return QRect(available.topLeft() + QPoint(0, kTitleBarRoom), wanted);
        // Centred, but never so high that the title bar leaves the screen.
        const int top = std::max(middle.top(), available.top() + kTitleBarRoom);
        return QRect(QPoint(middle.left(), top), wanted);
    }
    const QRect space =
        available.adjusted(kScreenMargin, kScreenMargin + kTitleBarRoom, -kScreenMargin, -kScreenMargin);
    const QSize size = wanted.boundedTo(space.size()).expandedTo(QSize(1, 1));
    if (!centred) return QRect(space.topLeft(), size);
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, space);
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
