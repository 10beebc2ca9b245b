#include "app/shell/app_main.h"

#include "app/app_config.h"
#include "app/child_fds.h"
#include "core/log.h"
#include "app/process_exit.h"
#include "app/shell/app_scheme.h"
#include "app/shell/file_dialogs_qt.h"
#include "app/shell/render_choice.h"
#include "app/shell/shell.h"
#include "app/shell/single_instance.h"
#include "app/shell/web_profile.h"

#include <QApplication>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <unistd.h>

int run(int argc, char **argv) {
#if defined(__GLIBC__)
    // Before any thread starts: all threads (the web engine's forty or so
    // among them) share two heaps instead of taking up to one each, every
    // one holding its own free pages: about 0.9 MiB less private memory
    // after start, and no slower to start.
    mallopt(M_ARENA_MAX, 2);
#endif
    // The app reads nothing from its standard input; its children get the
    // null device there instead of, say, the terminal it was started from.
    if (const int input = take_standard_input(); input >= 0) ::close(input);

    // The configuration is built on a short-lived thread with a large stack
    // and joined before anything else starts.
    Result<AppConfig> built = build_config_on_own_thread(build_app_config);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        end_process_now(101);
    }
    AppConfig config = std::move(*built);

    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The window's class (X11 WM_CLASS) and app id (Wayland) are both the
    // package name, matching the installed kestrum-desktop.desktop, so the
    // desktop's launcher groups the window with its menu entry.
    QApplication::setApplicationName(config.package_name);
    QGuiApplication::setDesktopFileName(config.package_name);
    QApplication::setApplicationVersion(config.version);
    QApplication::setQuitOnLastWindowClosed(false);
    // One app per user session: a second start shows the running one's
    // window and ends here, before it builds a window of its own.
    auto *instance = new SingleInstance(instance_places(app_data_dir()));
    switch (instance->start()) {
    case SingleInstance::Start::HandedOver:
        log_line("[Shell] The app is already running; its window was shown");
        end_process_now(0);
    case SingleInstance::Start::Failed:
        std::fprintf(stderr, "%s\n", instance->error().c_str());
        end_process_now(1);
    case SingleInstance::Start::First:
        break;
    }
    install_qt_file_dialogs();
    // Before the first window: the web view's scene graph is fixed then.
    const RenderChoice render = apply_render_choice();
    log_line(std::string("[Shell] Scene graph: ") +
             (render.scene_graph == SceneGraph::Software ? "software" : "opengl") + " (" +
             render.reason.toStdString() + ")");

    // Never destroyed: the process ends without running any clean-up.
    auto *shell = new Shell(std::move(config));
    if (Result<void> made = shell->create_main_window(); !made) {
        std::fprintf(stderr, "error while running application: %s\n",
                     QString::fromStdString(made.error()).toLocal8Bit().constData());
        end_process_now(101);
    }
    shell->setup();
    shell->adopt_instance(instance);
    const int code = app.exec();
    end_process_now(code);
}
