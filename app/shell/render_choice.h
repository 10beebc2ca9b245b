#pragma once
// Which scene graph draws the window. Without a GPU, OpenGL runs on a
// software rasterizer whose shader compiler costs more at start than drawing
// in software outright; there the software scene graph is used instead.
//
// KESTRUM_RENDERER forces the choice: "software" or "opengl" (anything else,
// or unset, lets the probe decide).
#include <QString>

enum class SceneGraph { OpenGL, Software };

struct RenderChoice {
    SceneGraph scene_graph = SceneGraph::OpenGL;
    QString reason;  // why, for the start-up log line
};

// True for the renderer strings of the known software rasterizers
// (llvmpipe, softpipe, swrast, lavapipe, SwiftShader, Microsoft's GDI one).
bool is_software_gl_renderer(const QString &renderer);

// Decides from the forcing variable's value (may be empty) and, only when it
// does not decide, from `probe`, which returns the GL renderer string or an
// empty string when no GL context could be made.
template <typename Probe>
RenderChoice choose_render(const QString &forced, Probe probe) {
    const QString f = forced.trimmed().toLower();
    if (f == QLatin1String("software")) return {SceneGraph::Software, QStringLiteral("forced by KESTRUM_RENDERER")};
    if (f == QLatin1String("opengl")) return {SceneGraph::OpenGL, QStringLiteral("forced by KESTRUM_RENDERER")};
    const QString renderer = probe();
    if (renderer.isEmpty()) return {SceneGraph::Software, QStringLiteral("no OpenGL context")};
    if (is_software_gl_renderer(renderer))
        return {SceneGraph::Software, QStringLiteral("software OpenGL renderer: ") + renderer};
    return {SceneGraph::OpenGL, QStringLiteral("OpenGL renderer: ") + renderer};
}

// The GL renderer string of a throw-away context; empty when none can be
// made. Needs the application object.
QString probe_gl_renderer();

// Decides with the environment and the probe, and applies the choice to
// every Qt Quick window made afterwards (so before the first web view).
// Call after the application object exists.
RenderChoice apply_render_choice();
