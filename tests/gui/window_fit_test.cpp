// Where the main window opens: 1200x800 centred when it fits the screen's
// available area with room for its title bar, else the largest size that
// fits inside a margin, centred; never partly off-screen, at any scale
// factor (the available area is in logical pixels, so a 1600x1000 screen at
// scale 2 is an 800x500 one here).
#include "app/shell/main_window.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *label;
    QRect available;
    QRect expected;  // empty: only the rules below are checked
};

class WindowFit : public ::testing::TestWithParam<Case> {};

TEST_P(WindowFit, InsideTheAvailableAreaWithItsTitleBar) {
    const Case &c = GetParam();
    const QSize wanted(1200, 800);
    const QRect got = fitted_window_geometry(wanted, c.available);
    SCOPED_TRACE(c.label);
    // The window with its title bar lies wholly on the screen.
    EXPECT_TRUE(c.available.contains(got.adjusted(0, -kTitleBarRoom, 0, 0)))
        << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
    // Never larger than asked; centred left to right.
    EXPECT_LE(got.width(), wanted.width());
    EXPECT_LE(got.height(), wanted.height());
    EXPECT_LE(std::abs((got.left() - c.available.left()) - (c.available.right() - got.right())), 1);
    const bool fits = wanted.width() <= c.available.width() && wanted.height() + kTitleBarRoom <= c.available.height();
    if (fits) {
        EXPECT_EQ(got.size(), wanted);
    } else {
        // The largest size that keeps the margin: each side is either as
        // asked or as large as the margins allow.
        const QRect space = c.available.adjusted(kScreenMargin, kScreenMargin + kTitleBarRoom, -kScreenMargin, -kScreenMargin);
        EXPECT_TRUE(space.contains(got));
        EXPECT_TRUE(got.width() == wanted.width() || got.width() == space.width());
        EXPECT_TRUE(got.height() == wanted.height() || got.height() == space.height());
    }
    if (!c.expected.isEmpty()) EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowFit,
    ::testing::Values(
        Case{"1920x1080: centred as asked", QRect(0, 0, 1920, 1080), QRect(360, 140, 1200, 800)},
        Case{"1600x1000: centred as asked", QRect(0, 0, 1600, 1000), QRect(200, 100, 1200, 800)},
        Case{"1366x768: width as asked, height shrunk", QRect(0, 0, 1366, 768), QRect(83, 64, 1200, 680)},
        Case{"1024x600: both shrunk", QRect(0, 0, 1024, 600), QRect(24, 64, 976, 512)},
        Case{"1600x1000 at scale 2 (800x500 logical)", QRect(0, 0, 800, 500), QRect(24, 64, 752, 412)},
        Case{"1366x768 at scale 1.5", QRect(0, 0, 911, 512), {}},
        Case{"a panel on top and one on the left", QRect(48, 27, 1318, 741), {}},
        Case{"second screen to the right", QRect(1920, 0, 1024, 600), QRect(1944, 64, 976, 512)},
        Case{"just tall enough but for the title bar", QRect(0, 0, 1280, 820), {}},
        Case{"tiny", QRect(0, 0, 320, 240), {}}));

TEST(WindowFitNotCentred, KeepsTheFittedSizeOnScreen) {
    const QRect got = fitted_window_geometry(QSize(1200, 800), QRect(0, 0, 1024, 600), false);
    EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(got.adjusted(0, -kTitleBarRoom, 0, 0)));
    EXPECT_EQ(got.size(), QSize(976, 512));
}

}  // namespace
