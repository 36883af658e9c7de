// The root view's work for after the first frame: it waits until the home view has been painted, runs in the order
// given, and a window that is never shown still gets it, later.
#include "ui/shell/root_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "providers/app_providers.h"
#include "services/view_model/general_config_vm.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

class CountingView : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

struct LoadedSettings {
    QTemporaryDir dir;
    GeneralConfigVm vm{dir.filePath("general.json"), [](const std::string&, std::optional<std::string>) {}};
    LoadedSettings() { vm.load(); }
};

void turns(int count) {
    for (int i = 0; i < count; ++i) QCoreApplication::processEvents();
}

TEST(RootView, WorkForAfterTheFirstFrameWaitsUntilTheHomeViewIsPaintedAndRunsInOrder) {
    LoadedSettings settings;
    RootView root(uiContext(), settings.vm, {});
    CountingView* home = nullptr;
    root.setContentFactory([&] { return home = new CountingView; });
    std::vector<std::string> ran;
    int homePaintsAtFirstStep = -1;
    root.afterFirstFrame([&] {
        homePaintsAtFirstStep = home ? home->paints : -1;
        ran.push_back("first");
    });
    root.afterFirstFrame([&] { ran.push_back("second"); });
    // Nothing is painted before the window shows: nothing runs, however many turns pass.
    turns(20);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(root.firstFrameShown());

    root.resize(400, 300);
    root.show();
    ASSERT_TRUE(test::waitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_GE(homePaintsAtFirstStep, 1);
    EXPECT_TRUE(root.firstFrameShown());

    // Given after that frame: at the next turn, not inside the call.
    bool late = false;
    root.afterFirstFrame([&] { late = true; });
    EXPECT_FALSE(late);
    EXPECT_TRUE(test::waitUntil([&] { return late; }));
}

TEST(RootView, AWindowThatIsNeverShownStillGetsItsWorkForAfterTheFirstFrame) {
    LoadedSettings settings;
    RootView root(uiContext(), settings.vm, {});
    root.setContentFactory([] { return new QWidget; });
    bool ran = false;
    root.afterFirstFrame([&] { ran = true; });
    turns(20);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(test::waitUntil([&] { return ran; }, int(RootView::kFirstFrameLatest.count()) + 5000));
}

}  // namespace
