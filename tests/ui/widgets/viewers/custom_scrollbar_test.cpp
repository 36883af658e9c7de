// The byte-position scrollbar offscreen: thumb geometry, debounced drag requests, full-file drags from the first to
// the last line, and no drag reaching a disposed controller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "providers/app_providers.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "ui/viewers/viewer_test_support.h"
#include "ui/widgets/viewers/custom_scrollbar.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;

namespace {

QByteArray numberedLines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "line " + QByteArray::number(i) + "\n";
    return text;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A scrollbar over a bare controller that says it can scroll.
struct Bare {
    explicit Bare(int height, int debounce = 5) {
        controller.isScrollable = true;
        bar = std::make_unique<CustomScrollbar>(
            themeManager(), CustomScrollbar::Parameters{&controller, debounce, nullptr}, new QWidget());
        bar->resize(300, height);
        bar->show();
        emit controller.changed();
        settle();
    }
    BytePositionController controller;
    std::unique_ptr<CustomScrollbar> bar;
};

}  // namespace

TEST(CustomScrollbarTest, ThumbSizeAndPositionFollowTheHeightAndTheFraction) {
    struct Case {
        int height;
        double thumbHeight;
        double thumbTopAtHalf;
    };
    for (const Case& c : {Case{1000, 200, 400}, Case{30, 10, 10}, Case{500, 100, 200}, Case{8, 10, 0}}) {
        SCOPED_TRACE(c.height);
        Bare b(c.height);
        EXPECT_TRUE(b.bar->isTrackShown());
        EXPECT_EQ(b.bar->thumbHeight(), c.thumbHeight);
        b.controller.offsetPercentage = 0.5;
        emit b.controller.changed();
        EXPECT_EQ(b.bar->thumbTop(), 0) << "placed after the frame";
        settle();
        EXPECT_EQ(b.bar->thumbTop(), c.thumbTopAtHalf);
    }
    Bare hidden(500);
    hidden.controller.isScrollable = false;
    auto bar = std::make_unique<CustomScrollbar>(
        themeManager(), CustomScrollbar::Parameters{&hidden.controller, 5, nullptr}, new QWidget());
    EXPECT_FALSE(bar->isTrackShown()) << "a list that cannot scroll shows no scrollbar";
    CustomScrollbar none(themeManager(), {nullptr, 5, nullptr}, new QWidget());
    EXPECT_FALSE(none.isTrackShown());
}

TEST(CustomScrollbarTest, TenQuickDragUpdatesSendOneRequest) {
    logging::setRootLevel(Level::ALL);  // the requests are counted by their fine records
    Bare b(500);                        // thumb 100, travel 400
    b.controller.fileLength = 1000;     // unbound: animateTo only records the fraction
    test::LogCapture requests("scrollbar");
    b.bar->onDragStart();
    for (int i = 0; i < 10; ++i) b.bar->onDragUpdate(10);
    EXPECT_EQ(b.bar->thumbTop(), 100) << "the thumb follows the pointer at once";
    b.controller.offsetPercentage = 0.9;
    emit b.controller.changed();  // a notification during the drag leaves the thumb where the pointer put it
    settle();
    EXPECT_EQ(b.bar->thumbTop(), 100);
    ASSERT_TRUE(test::waitUntil([&] { return requests.countStartingWith("FINE:  _onDragUpdate()") > 0; }));
    QTest::qWait(30);
    EXPECT_EQ(requests.countStartingWith("FINE:  _onDragUpdate() request percentage="), 1u);
    EXPECT_DOUBLE_EQ(b.controller.offsetPercentage, 0.25) << "the last fraction";
    logging::setRootLevel(Level::INFO);

    // Past the bottom the thumb stops at the end of the track and asks for 1.0.
    b.bar->onDragUpdate(1000);
    EXPECT_EQ(b.bar->thumbTop(), 400);
    ASSERT_TRUE(test::waitUntil([&] { return b.controller.offsetPercentage == 1.0; }));
    b.bar->onDragEnd();
    EXPECT_FALSE(b.bar->isDragging());

    // No track to move along: nothing moves, nothing is sent.
    Bare tiny(8);
    tiny.controller.fileLength = 1000;
    tiny.bar->onDragStart();
    tiny.bar->onDragUpdate(5);
    QTest::qWait(20);
    EXPECT_EQ(tiny.bar->thumbTop(), 0);
    EXPECT_EQ(tiny.controller.offsetPercentage, 0);
}

TEST(CustomScrollbarTest, ADisposedControllerIsNeverDriven) {
    Bare b(500);
    b.controller.fileLength = 1000;
    b.bar->onDragStart();
    b.bar->onDragUpdate(200);
    b.controller.dispose();  // the file was closed before the timer fired
    QTest::qWait(30);
    EXPECT_EQ(b.controller.offsetPercentage, 0);
    b.bar->onDragUpdate(50);
    QTest::qWait(30);
    EXPECT_EQ(b.controller.offsetPercentage, 0);
    EXPECT_FALSE(b.bar->isTrackShown());

    // Gone before the timer fired: nothing is called either.
    auto gone = std::make_unique<BytePositionController>();
    gone->isScrollable = true;
    gone->fileLength = 1000;
    CustomScrollbar bar(themeManager(), {gone.get(), 5, nullptr}, new QWidget());
    bar.resize(300, 500);
    bar.onDragStart();
    bar.onDragUpdate(100);
    gone.reset();
    QTest::qWait(30);
}

// With the whole file laid out, opened at an anchor in its middle, the thumb's ends are the file's first and last
// lines, and the published fraction runs from 0 at the first line to 1 at the last.
TEST(CustomScrollbarTest, AWholeFileRunsFromItsFirstToItsLastLine) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(30);
    const QString path = files.write("short.txt", text);
    BytePositionController controller(text.indexOf("line 15"));
    CurrentBytePositionController current;
    current.set(&controller);
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    parameters.bytePositionController = &controller;
    parameters.currentBytePositionController = &current;
    auto* view = new DynamicListView(themeManager(), parameters);
    CustomScrollbar bar(themeManager(), {&controller, 5, &current}, view);
    bar.resize(600, 300);
    bar.show();
    ASSERT_TRUE(test::waitUntil([&] { return view->state().isIdle() && controller.isFullFileRendered; }));
    settle();
    ScrollModel* scroll = view->state().verticalScrollController();
    ASSERT_LT(scroll->minScrollExtent(), 0) << "lines above the anchor";
    ASSERT_TRUE(bar.isTrackShown());

    bar.onDragStart();
    bar.onDragUpdate(-1000);
    settle();
    EXPECT_EQ(scroll->pixels(), scroll->minScrollExtent());
    EXPECT_EQ(view->state().visibleParagraphs().front()->line().text, "line 0\n");
    EXPECT_EQ(controller.offsetPercentage, 0.0);
    bar.onDragUpdate(1000);
    settle();
    EXPECT_EQ(scroll->pixels(), scroll->maxScrollExtent());
    EXPECT_EQ(view->state().visibleParagraphs().back()->line().text, "line 29\n");
    EXPECT_EQ(controller.offsetPercentage, 1.0);
    bar.onDragEnd();
}

TEST(CustomScrollbarTest, TheTrackTakesHoverAndDragsButNotClicks) {
    Bare b(500);
    b.controller.fileLength = 1000;
    QWidget* track = nullptr;
    for (QWidget* w : b.bar->findChildren<QWidget*>())
        if (w->geometry().left() == 300 - 12) track = w;
    ASSERT_TRUE(track);
    const QColor idle = b.bar->thumbColor();
    b.bar->setHovering(true);
    EXPECT_NE(b.bar->thumbColor(), idle);
    auto send = [&](QEvent::Type type, double y, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(4, y), track->mapToGlobal(QPointF(4, y)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(track, &event);
    };
    send(QEvent::MouseButtonPress, 50, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 50, Qt::NoButton);
    EXPECT_EQ(b.bar->thumbTop(), 0) << "a click moves nothing";
    send(QEvent::MouseButtonPress, 50, Qt::LeftButton);
    send(QEvent::MouseMove, 90, Qt::LeftButton);
    EXPECT_TRUE(b.bar->isDragging());
    EXPECT_EQ(b.bar->thumbTop(), 40);
    send(QEvent::MouseButtonRelease, 90, Qt::NoButton);
    EXPECT_FALSE(b.bar->isDragging());
}
