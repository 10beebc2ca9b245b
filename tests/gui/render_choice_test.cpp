// Which scene graph draws the window: the forcing variable wins; otherwise
// the software one only for a software rasterizer or when no GL context can
// be made.
#include "app/shell/render_choice.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *forced;
    const char *renderer;  // what the probe reports ("" = no context)
    SceneGraph expected;
    bool probed;
};

class RenderChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(RenderChoiceTest, Decides) {
    const Case &c = GetParam();
    bool probed = false;
    const RenderChoice choice = choose_render(QString::fromUtf8(c.forced), [&]() {
        probed = true;
        return QString::fromUtf8(c.renderer);
    });
    EXPECT_EQ(choice.scene_graph, c.expected) << c.forced << " / " << c.renderer;
    EXPECT_EQ(probed, c.probed);
    EXPECT_FALSE(choice.reason.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderChoiceTest,
    ::testing::Values(
        Case{"", "llvmpipe (LLVM 15.0.6, 256 bits)", SceneGraph::Software, true},
        Case{"", "softpipe", SceneGraph::Software, true},
        Case{"", "Software Rasterizer", SceneGraph::Software, true},
        Case{"", "Google SwiftShader", SceneGraph::Software, true},
        Case{"", "", SceneGraph::Software, true},
        Case{"", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", SceneGraph::OpenGL, true},
        Case{"", "NVIDIA GeForce RTX 3060/PCIe/SSE2", SceneGraph::OpenGL, true},
        Case{"", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", SceneGraph::OpenGL, true},
        Case{"software", "NVIDIA GeForce RTX 3060/PCIe/SSE2", SceneGraph::Software, false},
        Case{" Software ", "", SceneGraph::Software, false},
        Case{"opengl", "llvmpipe (LLVM 15.0.6, 256 bits)", SceneGraph::OpenGL, false},
        Case{"OPENGL", "", SceneGraph::OpenGL, false},
        Case{"vulkan", "llvmpipe (LLVM 15.0.6, 256 bits)", SceneGraph::Software, true}));

}  // namespace
