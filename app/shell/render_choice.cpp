/*
 * Chooses the scene graph at start-up. A throw-away GL context reports its renderer string, and
 * choose_render weighs that string only after the KESTRUM_RENDERER override. apply_render_choice
 * then sets Qt Quick's graphics API from the result.
 */
#include "app/shell/render_choice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

bool is_software_gl_renderer(const QString &renderer) {
    static const char *const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                            "lavapipe", "swiftshader", "gdi generic"};
    // The match is a lower-cased substring test, so a renderer string such as "LLVMpipe (...)"
    // still counts as software.
    const QString r = renderer.toLower();
    for (const char *name : kSoftware)
        if (r.contains(QLatin1String(name))) return true;
    return false;
}

QString probe_gl_renderer() {
    QOpenGLContext context;
    // Any failure to make or bind a context answers empty, which choose_render reads as no OpenGL
    // and so picks software.
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    // A context that reports no renderer is of no use either.
    return renderer;
}

RenderChoice apply_render_choice() {
    RenderChoice choice = choose_render(qEnvironmentVariable("KESTRUM_RENDERER"), probe_gl_renderer);
    // This applies only to Qt Quick windows made afterwards, so it must run before the first web
    // view exists.
    QQuickWindow::setGraphicsApi(choice.scene_graph == SceneGraph::Software ? QSGRendererInterface::Software
                                                                             : QSGRendererInterface::OpenGL);
    return choice;
}
