/*
 * Checks the paste-flow cards of the settings page by clicking their delay buttons and comparing
 * three places: the settings held in memory, the JSON in the file, and the text shown. The fixture
 * owns the settings file, the flow factory and a scripted permission source, and build() hands
 * pointers to them to a fresh widget. After a click, settle() has to run before the cards are
 * looked at again, because a saved change replaces them. The delay controls are addressed by
 * position: 0 and 1 belong to the first card, 2 to 4 to the second.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "providers/app_providers.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "settings_test_support.h"
#include "support/test_support.h"
#include "ui/widgets/shared/zv_icon_button.h"

using namespace mivra;

namespace {

// The widget is declared last, so it is destroyed first, while the settings, flows and permission
// it points to still exist.
struct PasteFlowSection : ::testing::Test {
    test::SettingsFile file;
    std::unique_ptr<PasteFlowFactory> flows = PasteFlowFactory::_mac({});
    test::FakePermission permission;
    std::unique_ptr<SettingsPasteFlowCardsWidget> widget;

    // May be called repeatedly in one test: each call drops the previous widget and builds one
    // from the current settings. Pointers taken from the earlier widget are dead afterwards.
    void build() {
        widget = std::make_unique<SettingsPasteFlowCardsWidget>(
            themeManager(), SettingsPasteFlowCardsWidget::Params{&file.settings(), flows.get(), &permission});
        widget->resize(700, 500);
        widget->show();
    }
    // Lets the replaced cards go.
    void settle() {
        QCoreApplication::processEvents();
        // processEvents() does not by itself carry out deleteLater() requests here, so the
        // deferred deletions are sent explicitly. Without this, replaced cards could still be
        // found as children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(PasteFlowSection, TwoCardsWithTheirDelaysAndTooltips) {
    build();
    EXPECT_EQ(widget->cardTitles(), (QStringList{"Copy Hide Switch Paste", "Copy Hide Switch Paste Restore"}));
    const auto controls = widget->delayControls();
    // An assertion rather than an expectation, since the loop below indexes the five tooltips by
    // control position.
    ASSERT_EQ(controls.size(), 5u);
    const QStringList tooltips = {"Delay before switching window is 300 ms", "Delay before pasting is 300 ms",
                                  "Delay before switching window is 300 ms", "Delay before pasting is 300 ms",
                                  "Delay before restoring window is 300 ms"};
    for (size_t i = 0; i < controls.size(); ++i) {
        EXPECT_EQ(controls[i]->timeWidget()->toolTip(), tooltips[i]);
        EXPECT_EQ(controls[i]->timeWidget()->text(), "300 ms");
        EXPECT_EQ(controls[i]->decreaseButton()->toolTip(), "Decrease delay by 100 ms");
        EXPECT_EQ(controls[i]->increaseButton()->toolTip(), "Increase delay by 100 ms");
    }
}

// Each click moves the stored value by 100 and then limits the result to 0 to 10000. So 10050
// minus gives 9950, 10050 plus would give 10150 and becomes 10000, and -50 minus would give -150
// and becomes 0.
TEST_F(PasteFlowSection, ButtonsClampAndSaveOnlyTheirOwnFieldOnce) {
    struct Case {
        int64_t stored;
        bool plus;
        int64_t saved;
    };
    const Case cases[] = {{0, false, 0},   {10000, true, 10000}, {10050, false, 9950}, {10050, true, 10000},
                          {-50, false, 0}, {-50, true, 50},      {300, true, 400},     {300, false, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.plus ? " +" : " -"));
        // A value edited by hand into the file: shown as stored.
        file.settings().updateConfigAndSave([&](const SettingsDto& s) {
            // The nested copyWith changes one delay of one flow and keeps the rest, which is what
            // lets the sibling checks below expect 300.
            return s.copyWith({.pasteFlowCHPSwitch = std::make_shared<CopyHideSwitchPasteFlowConfigDto>(
                                   s.pasteFlowCHPSwitch->copyWith({.delayBeforePasting = c.stored}))});
        });
        build();
        // This pointer is good only until settle(); the check at the end of the loop asks the
        // widget for the control again.
        PasteFlowDelayControl* pasting = widget->delayControls().at(1);
        EXPECT_EQ(pasting->timeWidget()->text(), QString::number(c.stored) + " ms");
        // Counted after the stored value was put in place, so the difference is the click's own
        // doing.
        const int before = file.changes;
        QTest::mouseClick(c.plus ? pasting->increaseButton() : pasting->decreaseButton(), Qt::LeftButton);
        settle();
        // One change is expected even where the limit leaves the value as it was, as with 0 minus
        // and 10000 plus.
        EXPECT_EQ(file.changes, before + 1);
        EXPECT_EQ(file.current().pasteFlowCHPSwitch->delayBeforePasting, c.saved);
        const Json json = file.file();
        EXPECT_EQ(json["pasteFlowCHPSwitch"]["delayBeforePasting"], c.saved);
        // The other switch flow keeps its own record; the sibling delay stays.
        EXPECT_EQ(json["pasteFlowCHPSwitchRestore"]["delayBeforePasting"], 300);
        EXPECT_EQ(json["pasteFlowCHPSwitch"]["delayBeforeSwitchingWindow"], 300);
        // The card follows the saved value.
        EXPECT_EQ(widget->delayControls().at(1)->timeWidget()->text(), QString::number(c.saved) + " ms");
    }
    EXPECT_TRUE(file.errors.empty());
}

TEST_F(PasteFlowSection, RestoreCardSavesItsRestoringDelay) {
    build();
    // Control 4 is the last of the second card, the restoring delay: 300 plus one step of 100
    // gives 400.
    QTest::mouseClick(widget->delayControls().at(4)->increaseButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(file.current().pasteFlowCHPSwitchRestore->delayBeforeRestoringWindow, 400);
    EXPECT_EQ(file.current().pasteFlowCHPSwitchRestore->delayBeforePasting, 300);
    EXPECT_EQ(widget->delayControls().at(4)->timeWidget()->toolTip(), "Delay before restoring window is 400 ms");
}

// Walks one warning row through three states without rebuilding the widget: not granted shows a
// request button, granted hides the row and drops the button, failed shows the row again with the
// error text alone.
TEST_F(PasteFlowSection, PermissionRowFollowsTheAnswer) {
    permission.answer = AccessibilityPermissionSource::Status::notGranted;
    build();
    auto* warning = widget->findChild<PasteFlowAccessibilityWarning*>();
    ASSERT_TRUE(warning);
    auto* request = qobject_cast<QPushButton*>(warning->requestButton());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text(), "Request Permission");
    EXPECT_EQ(request->toolTip(), "Accessibility permission required to send paste commands");
    QTest::mouseClick(request, Qt::LeftButton);
    // Exactly one prompt, made with true, so building the widget did not itself ask for the
    // permission in a way the fake records as a prompt.
    EXPECT_EQ(permission.prompts, std::vector<bool>{true});

    permission.publish(AccessibilityPermissionSource::Status::granted);
    settle();
    EXPECT_FALSE(warning->isVisible());
    EXPECT_EQ(warning->requestButton(), nullptr);

    permission.publish(AccessibilityPermissionSource::Status::failed, "no display");
    settle();
    ASSERT_TRUE(warning->isVisible());
    // Searched after settle(), so labels of the earlier states are gone and the single one left
    // must be the error.
    auto labels = warning->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Error: no display");
}

// Clicks at one place on the screen, as a person presses + again and again: the buttons stay where they are while
// the digits change, so every click lands on the button.
TEST_F(PasteFlowSection, TheButtonsStayPutWhileTheDigitsChange) {
    struct Case {
        int64_t stored;
        bool plus;
        int64_t saved;  // after three clicks
    };
    // Each case crosses a change in the number of digits: 0 to 100, 900 to 1000, 10000 to 9900 and
    // 1000 to 900. Those are the steps where a text of varying width would push the buttons aside.
    for (const Case& c :
         {Case{0, true, 300}, Case{800, true, 1100}, Case{10000, false, 9700}, Case{1100, false, 800}}) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.plus ? " +++" : " ---"));
        file.settings().updateConfigAndSave([&](const SettingsDto& s) {
            return s.copyWith({.pasteFlowCHPSwitch = std::make_shared<CopyHideSwitchPasteFlowConfigDto>(
                                   s.pasteFlowCHPSwitch->copyWith({.delayBeforePasting = c.stored}))});
        });
        build();
        // The layout has to be finished before the position is measured, otherwise the reference
        // point itself would move.
        settle();
        // Looks the button up anew on each call, since the cards are replaced after each saved
        // click.
        const auto button = [&] {
            PasteFlowDelayControl* pasting = widget->delayControls().at(1);
            return c.plus ? pasting->increaseButton() : pasting->decreaseButton();
        };
        const QPoint at = button()->mapTo(widget.get(), button()->rect().center());
        for (int click = 0; click < 3; ++click) {
            EXPECT_EQ(button()->mapTo(widget.get(), button()->rect().center()), at) << "click " << click;
            // The click goes to whatever widget lies at the fixed point, not to the button
            // directly. If the button had moved away, the click would miss it and the saved value
            // would fall short of three steps.
            QWidget* under = widget->childAt(at);
            ASSERT_TRUE(under) << "click " << click;
            QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(widget.get(), at));
            settle();
        }
        EXPECT_EQ(file.current().pasteFlowCHPSwitch->delayBeforePasting, c.saved);
    }
}
