// The real Runner on a real X server and window manager: the Show/Hide hot key, pressed through XTest, maps its
// window and unmaps it again, as the X server reports (never as Qt's flags say).
#include <gtest/gtest.h>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

TEST(RunnerShowHideX11, TheWindowIsShownAtStartAndTheHotKeyUnmapsAndMapsIt) {
    test::TestDisplay x;
    ASSERT_TRUE(x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
    ASSERT_TRUE(x.waitForWindowManager()) << "needs an EWMH window manager";
    test::RunnerProcess runner;
    ASSERT_TRUE(runner.start());

    unsigned long window = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (window = runner.managedWindow(x)) != 0 && x.isViewable(window); }, 10000))
        << "the window is not shown at start";

    ASSERT_TRUE(runner.pressHotKey(x)) << "Runner never received the hot key";
    EXPECT_TRUE(test::waitUntil([&] { return !x.isViewable(window) && runner.managedWindow(x) == 0; }, 10000))
        << "the window is still on the screen";

    ASSERT_TRUE(runner.pressHotKey(x));
    EXPECT_TRUE(test::waitUntil([&] { return (window = runner.managedWindow(x)) != 0 && x.isViewable(window); }, 10000))
        << "the window never came back";
    EXPECT_TRUE(runner.running());
}

}  // namespace
}  // namespace mivra
