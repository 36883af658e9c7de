// The real Runner on a real X server and window manager: the Show/Hide hot key, pressed through XTest, maps its
// window and unmaps it again, as the X server reports (never as Qt's flags say).
#include <gtest/gtest.h>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

class RunnerShowHideX11 : public test::RunnerX11Test {
protected:
    RunnerShowHideX11() : RunnerX11Test("runner_show_hide") {}
};

TEST_F(RunnerShowHideX11, TheWindowIsShownAtStartAndTheHotKeyUnmapsAndMapsIt) {
    test::RunnerProcess runner;
    ASSERT_TRUE(runner.start());

    unsigned long window = test::waitShown(m_x, runner);
    ASSERT_TRUE(window) << "the window is not shown at start";

    ASSERT_TRUE(runner.pressHotKey(m_x)) << "Runner never received the hot key";
    EXPECT_TRUE(test::waitUntil([&] { return !m_x.isViewable(window) && runner.managedWindow(m_x) == 0; }, 10000))
        << "the window is still on the screen";

    ASSERT_TRUE(runner.pressHotKey(m_x));
    EXPECT_TRUE(window = test::waitShown(m_x, runner)) << "the window never came back";
    EXPECT_TRUE(runner.running());
}

}  // namespace
}  // namespace mivra
