/*
 * Drives a tap detector that reports a first press at once and turns a second press, near enough
 * in time and place, into a double tap. The fixture tests call handleTapDown directly; their
 * callbacks append strings to one list, whose order is then compared. Where the fixture's clock is
 * set, time moves only when a test adds to `now`. The remaining tests run without that clock, and
 * the last two send Qt mouse events to the widget instead.
 */
#include "ui/widgets/shared/immediate_tap_gesture_detector.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "support/test_support.h"

namespace mivra {
namespace {

// One pair of taps: the first is at the origin, the second follows `gapUs` microseconds later at
// `second`.
struct Case {
    const char* name;
    qint64 gapUs;
    QPointF second;
    bool isDouble;
};

class TapFixture : public ::testing::Test {
protected:
    void SetUp() override {
        detector = std::make_unique<ImmediateTapGestureDetector>(
            &widget,
            [this](const TapDownDetails& d) { events.push_back("tap@" + std::to_string(int(d.localPosition.x()))); },
            [this](const TapDownDetails&) { events.push_back("double"); });
        detector->setClock([this] { return now; });
    }
    QWidget widget;
    std::unique_ptr<ImmediateTapGestureDetector> detector;
    std::vector<std::string> events;
    qint64 now = 1'000'000;
};

TEST_F(TapFixture, TimeAndDistanceLimitsAreInclusive) {
    // Both limits have a case on the edge and one just past it: 300000 us passes and 300001 fails.
    // The diagonal (24, 32) has length sqrt(576 + 1024) = 40, so distance is measured in a
    // straight line, not per axis.
    const Case cases[] = {
        {"200ms 10px", 200000, {10, 0}, true},   {"200ms 60px", 200000, {60, 0}, false},
        {"exactly 300ms", 300000, {0, 0}, true}, {"301ms", 301000, {0, 0}, false},
        {"300001us", 300001, {0, 0}, false},     {"exactly 40px diagonal", 0, {24, 32}, true},
        {"40.1px", 0, {40.1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        detector->handleTapDown({{0, 0}, {}});
        now += c.gapUs;
        detector->handleTapDown({c.second, {}});
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], "tap@0");
        EXPECT_EQ(events[1] == "double", c.isDouble);
        now += 1'000'000;
        detector->handleTapDown({{500, 0}, {}});  // far away: starts afresh for the next case
        now += 1'000'000;
        // A new detector remembers no tap, and the clock has to be set again because it belonged
        // to the old one.
        detector = std::make_unique<ImmediateTapGestureDetector>(
            &widget,
            [this](const TapDownDetails& d) { events.push_back("tap@" + std::to_string(int(d.localPosition.x()))); },
            [this](const TapDownDetails&) { events.push_back("double"); });
        detector->setClock([this] { return now; });
    }
}

// The double tap uses up the remembered tap. The third press comes only 50 ms after the second,
// yet it counts as a first tap again.
TEST_F(TapFixture, ThreeQuickTapsGiveTapDoubleTap) {
    for (int i = 0; i < 3; ++i) {
        detector->handleTapDown({{0, 0}, {}});
        now += 50000;
    }
    EXPECT_EQ(events, (std::vector<std::string>{"tap@0", "double", "tap@0"}));
}

TEST_F(TapFixture, ForgetTimerDropsTheFirstTap) {
    detector->setClock(nullptr);
    // No clock is set on this detector, so the wait below runs in real time and no further press
    // is needed to drop the tap.
    detector = std::make_unique<ImmediateTapGestureDetector>(
        &widget, [this](const TapDownDetails&) { events.push_back("tap"); },
        [this](const TapDownDetails&) { events.push_back("double"); });
    detector->handleTapDown({{0, 0}, {}});
    EXPECT_TRUE(detector->remembersTap());
    EXPECT_TRUE(test::waitUntil([&] { return !detector->remembersTap(); }, 2000));
}

TEST(ImmediateTapGestureDetectorTest, WithoutDoubleTapEveryPressIsATap) {
    QWidget widget;
    widget.resize(100, 100);
    int taps = 0;
    ImmediateTapGestureDetector detector(&widget, [&](const TapDownDetails&) { ++taps; });
    for (int i = 0; i < 4; ++i) QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(5, 5));
    // The double click adds one tap to the four presses, which gives 5.
    QTest::mouseDClick(&widget, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(taps, 5);
}

TEST(ImmediateTapGestureDetectorTest, DoubleClickEventCountsAsSecondTapDown) {
    QWidget widget;
    widget.resize(100, 100);
    std::vector<std::string> events;
    ImmediateTapGestureDetector detector(
        &widget, [&](const TapDownDetails&) { events.push_back("tap"); },
        [&](const TapDownDetails&) { events.push_back("double"); });
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(5, 5));
    // Qt delivers the second press of a double click as this event type in place of a normal
    // press, so the detector has to handle both. The point is one pixel off in x and y, well
    // within the 40 px limit.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(6, 6), QPointF(6, 6), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&widget, &dbl);
    EXPECT_EQ(events, (std::vector<std::string>{"tap", "double"}));
}

}  // namespace
}  // namespace mivra
