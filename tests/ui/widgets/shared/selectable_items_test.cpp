/*
 * Drives a list of strings by keys, taps, mouse events and its controller, and checks the indices
 * and the callbacks that result. The fixture's params() supplies callbacks that append to vectors,
 * so a test compares whole histories and notices a call too many as well as one missing. Keys and
 * taps that change the selection report it through onItemSelected; an initial index, new
 * parameters from the owner or a clear through the controller change it silently. That silence
 * lets two lists clear each other without going round in circles.
 */
#include "ui/widgets/shared/selectable_items.h"
#include "providers/app_providers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "support/test_support.h"

namespace mivra {
namespace {

class ListFixture : public ::testing::Test {
protected:
    // An initialIndex of -1 means nothing is selected at first. The callbacks capture the fixture,
    // which outlives the lists made in a test body.
    SelectableItems<QString>::Params params(std::vector<QString> items, int initialIndex = -1) {
        SelectableItems<QString>::Params p;
        p.items = std::move(items);
        p.initialIndex = initialIndex;
        p.itemBuilder = [this](const QString& item, bool isSelected, bool highlighted) {
            // Records the state each row was built with: "a+s+h" is row a selected and
            // highlighted, "b" is a plain row.
            built.push_back(item + (isSelected ? "+s" : "") + (highlighted ? "+h" : ""));
            auto* label = new QLabel(item);
            // A fixed height gives the rows a known size, so fifty of them are sure to need
            // scrolling.
            label->setFixedHeight(20);
            return label;
        };
        p.onItemSelected = [this](const QString& item) { selected.push_back(item); };
        p.onItemDoubleTap = [this](const QString& item) { doubled.push_back(item); };
        p.controller = &controller;
        return p;
    }
    // Sends a key; returns whether the list handled it.
    static bool key(QWidget* list, Qt::Key k, bool repeat = false) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
        // A new event starts out accepted; clearing the flag first means true can only come from a
        // handler that took the key.
        e.ignore();
        QCoreApplication::sendEvent(list, &e);
        return e.isAccepted();
    }
    // A fixture member, so it outlives any list created inside a test.
    SelectableItemsController<QString> controller;
    std::vector<QString> built, selected, doubled;
};

TEST_F(ListFixture, KeyboardTable) {
    struct Step {
        Qt::Key key;
        bool handled;
        int selected, highlighted;
        // The whole history of callbacks up to this step, not just the new one, so a repeated
        // entry shows a step that called nothing.
        std::vector<QString> callbacks;
    };
    SelectableItems<QString> list(themeManager(), params({"a", "b", "c"}));
    const std::vector<Step> steps = {
        {Qt::Key_Up, true, -1, -1, {}},      // nothing highlighted: no change, still handled
        {Qt::Key_Enter, false, -1, -1, {}},  // nothing highlighted: not handled
        {Qt::Key_Down, true, 0, 0, {"a"}},
        {Qt::Key_Down, true, 1, 1, {"a", "b"}},
        {Qt::Key_Down, true, 2, 2, {"a", "b", "c"}},
        {Qt::Key_Down, true, 2, 2, {"a", "b", "c"}},    // last: kept, handled
        {Qt::Key_Return, true, 2, 2, {"a", "b", "c"}},  // already selected: no callback
        {Qt::Key_Up, true, 1, 1, {"a", "b", "c", "b"}},
        {Qt::Key_Up, true, 0, 0, {"a", "b", "c", "b", "a"}},
        {Qt::Key_Up, true, 0, 0, {"a", "b", "c", "b", "a"}},
        {Qt::Key_Left, false, 0, 0, {"a", "b", "c", "b", "a"}},
    };
    // The steps share one list and build on each other, so after a first failure the later ones
    // may fail as well.
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(key(&list, steps[i].key), steps[i].handled);
        EXPECT_EQ(list.selectedIndex(), steps[i].selected);
        EXPECT_EQ(list.highlightedIndex(), steps[i].highlighted);
        EXPECT_EQ(selected, steps[i].callbacks);
    }
    EXPECT_EQ(controller.selectedIndex(), 0);
    EXPECT_EQ(controller.selectedItem(), QString("a"));
    // A fresh press of Down would move from 0 to 1; an auto-repeated one is not even marked as
    // handled.
    EXPECT_FALSE(key(&list, Qt::Key_Down, true));  // repeats are ignored
    EXPECT_EQ(list.selectedIndex(), 0);
}

TEST_F(ListFixture, EmptyListIgnoresEveryKey) {
    SelectableItems<QString> list(themeManager(), params({}));
    // Unlike the filled list, which takes Up even with nothing highlighted, an empty one lets the
    // arrow keys pass on to others.
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter}) EXPECT_FALSE(key(&list, k));
}

TEST_F(ListFixture, DoubleTapNeedsSameIndexAndRunningTimer) {
    SelectableItems<QString> list(themeManager(), params({"a", "b", "c"}));
    list.handleTapDown(1);
    list.handleTapDown(1);  // within the window
    // Two taps give one selection and one double tap; the second tap does not select again.
    EXPECT_EQ(selected, (std::vector<QString>{"b"}));
    EXPECT_EQ(doubled, (std::vector<QString>{"b"}));
    list.handleTapDown(1);  // a third quick tap is a new first tap
    // The double tap used up the pair. Without that, three quick taps would count as two double
    // taps.
    EXPECT_EQ(doubled.size(), 1u);
    list.handleTapDown(2);  // another index: two single taps
    EXPECT_EQ(doubled.size(), 1u);
    // The third tap on b added no entry, because b was already selected.
    EXPECT_EQ(selected, (std::vector<QString>{"b", "c"}));
    // Waits for the timer to run out and not for a fixed time, so the tap below is surely outside
    // the window.
    ASSERT_TRUE(test::waitUntil([&] { return !list.tapTimerActive(); }, 2000));
    list.handleTapDown(2);  // after the window: a first tap again
    EXPECT_EQ(doubled.size(), 1u);
}

TEST_F(ListFixture, MousePressAndDoubleClickEventsOnItems) {
    SelectableItems<QString> list(themeManager(), params({"a", "b"}));
    list.resize(100, 60);
    list.show();
    QWidget* item = list.itemWidget(0);
    ASSERT_NE(item, nullptr);
    QTest::mousePress(item, Qt::LeftButton, {}, QPoint(5, 5));
    // Fetched again because the press changed the selection, and the row may have been rebuilt
    // with a new widget.
    item = list.itemWidget(0);
    // Qt delivers the second press of a double click as MouseButtonDblClick, so the list must
    // count this event as the second tap.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), item->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(item, &dbl);
    EXPECT_EQ(selected, (std::vector<QString>{"a"}));
    EXPECT_EQ(doubled, (std::vector<QString>{"a"}));
}

TEST_F(ListFixture, ControllerGoneBeforeTheListIsLeftAlone) {
    // Held on the heap so that it can be destroyed before the list, the reverse of the order in
    // the other tests.
    auto owned = std::make_unique<SelectableItemsController<QString>>();
    auto p = params({"a", "b", "c"});
    p.controller = owned.get();
    SelectableItems<QString> list(themeManager(), p);
    // The list was given a plain pointer; the tap and the key below both change the selection and
    // must not write through it any more.
    owned.reset();
    list.handleTapDown(2);
    EXPECT_TRUE(key(&list, Qt::Key_Up));
    // The tap chose index 2 and Up moved to 1, so the list works on by itself.
    EXPECT_EQ(list.selectedIndex(), 1);
    EXPECT_EQ(selected, (std::vector<QString>{"c", "b"}));
}

TEST_F(ListFixture, ControllerClearsWithoutCallback) {
    SelectableItems<QString> list(themeManager(), params({"a", "b"}));
    int notes = 0;
    QObject::connect(&controller, &SelectableItemsControllerBase::changed, [&] { ++notes; });
    list.handleTapDown(1);
    // If the write-back did notify, the list would be told of its own change.
    EXPECT_EQ(notes, 0);  // the list's write-back does not notify
    // Without an argument this clears the selection; the list follows, and onItemSelected is not
    // called.
    controller.selectIndex();
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(selected, (std::vector<QString>{"b"}));
    controller.selectIndex();  // nothing set: nobody is told
    EXPECT_EQ(notes, 1);
}

// The tokenizer editor's use: a selection in one list clears the other through its controller.
TEST_F(ListFixture, TwoListsClearEachOther) {
    SelectableItemsController<QString> otherController;
    auto builtIn = params({"words", "lines"});
    auto custom = params({"mine"});
    custom.controller = &otherController;
    // Set before the list is made from these parameters. Each list's callback clears the
    // controller of the other list.
    builtIn.onItemSelected = [&](const QString&) { otherController.selectIndex(); };
    SelectableItems<QString> first(themeManager(), builtIn);
    custom.onItemSelected = [&](const QString&) { controller.selectIndex(); };
    SelectableItems<QString> second(themeManager(), custom);
    second.handleTapDown(0);
    EXPECT_EQ(second.selectedIndex(), 0);
    // Selecting "lines" runs the callback, which clears otherController, and the second list drops
    // its selection.
    first.handleTapDown(1);
    EXPECT_EQ(first.selectedIndex(), 1);
    EXPECT_EQ(second.selectedIndex(), -1);
    EXPECT_FALSE(otherController.selectedItem().has_value());
    second.handleTapDown(0);
    // Now the other way round. The cleared list calls nothing, so the selection just made in the
    // second one stays.
    EXPECT_EQ(first.selectedIndex(), -1);
    // An empty selection is std::nullopt at the controller, but -1 at the list.
    EXPECT_EQ(controller.selectedIndex(), std::nullopt);
}

TEST_F(ListFixture, OwnerRebuilds) {
    auto p = params({"a", "b", "c", "d", "e"}, 1);
    SelectableItems<QString> list(themeManager(), p);
    EXPECT_EQ(list.selectedIndex(), 1);  // initialIndex, no callback
    EXPECT_TRUE(selected.empty());
    // From here on the owner sets the selection, and it wins over the index the list had.
    p.selectedIndex = 4;
    list.setParams(p);
    EXPECT_EQ(list.selectedIndex(), 4);
    EXPECT_TRUE(selected.empty());  // following the owner calls nothing
    // The controller is kept in step even when the change comes from the owner.
    EXPECT_EQ(controller.selectedIndex(), 4);
    // Shrinking below the selection with initialIndex and selectedIndex out of range.
    auto q = params({"a", "b", "c"}, 9);
    q.selectedIndex = 9;
    // Drops the records of earlier builds, so the last check sees only the rows made by this
    // setParams.
    built.clear();
    list.setParams(q);
    EXPECT_EQ(list.selectedIndex(), -1);
    // The old index 4 does not exist in three items and 9 is out of range too, so nothing is
    // selected and the highlight falls back to the first row, hence "a+h" without "+s".
    EXPECT_EQ(list.highlightedIndex(), 0);
    EXPECT_EQ(built, (std::vector<QString>{"a+h", "b", "c"}));
}

TEST_F(ListFixture, SelectionIsScrolledToTheMiddle) {
    std::vector<QString> items;
    for (int i = 0; i < 50; ++i) items.push_back(QString::number(i));
    QScrollArea area;
    area.resize(120, 100);
    // Lets the list fill the viewport's width while its height can still exceed it, which is what
    // creates the scroll range.
    area.setWidgetResizable(true);
    auto* list = new SelectableItems<QString>(themeManager(), params(items));
    area.setWidget(list);
    area.show();
    // Rows need their final positions before the tap, since the scroll target is worked out from
    // them.
    QApplication::processEvents();
    list->handleTapDown(30);
    QWidget* item = list->itemWidget(30);
    // The row's middle less half the viewport's height is the scroll value that centres it. Row 30
    // of 50 is far enough from both ends for that value to be reachable.
    const int expected = item->mapTo(list, QPoint(0, item->height() / 2)).y() - area.viewport()->height() / 2;
    // The scroll bar may reach its value only after further events, so the test waits for it.
    EXPECT_TRUE(test::waitUntil([&] { return area.verticalScrollBar()->value() == expected; }, 2000));
}

}  // namespace
}  // namespace mivra
