// Byte position <-> scroll position over real and sparse multi-GiB files, headless.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>

#include "ui/model/viewer/byte_position_controller.h"
#include "ui/viewers/viewer_model_harness.h"
#include "ui/viewers/viewer_test_support.h"

using namespace mivra;
using test::ModelHarness;
using test::optionsFor;

namespace {

constexpr int64_t GiB = int64_t(1) << 30;

QByteArray numberedLines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "line " + QByteArray::number(i) + "\n";
    return text;
}

// A list bound to a controller that is also the process-wide current one.
struct Bound {
    Bound(const QString& path, int64_t initial = 0) : controller(std::make_unique<BytePositionController>(initial)) {
        current.set(controller.get());
        auto options = optionsFor(path);
        options.bytePositionController = controller.get();
        options.currentBytePositionController = &current;
        harness = std::make_unique<ModelHarness>(options);
    }
    DynamicListViewState& state() { return *harness->state; }
    bool settle() { return harness->settle(); }
    // Waits for a running ensure-visible animation too.
    void settleAnimations() {
        test::waitUntil([&] { return !state().verticalScrollController()->isAnimating(); });
        settle();
    }
    const Line& topLine() { return state().visibleParagraphs().front()->line(); }

    CurrentBytePositionController current;
    std::unique_ptr<BytePositionController> controller;
    std::unique_ptr<ModelHarness> harness;
};

}  // namespace

TEST(BytePositionControllerTest, OpensSparseMultiGigabyteFilesAnywhere) {
    test::ViewerFiles files;
    const QByteArray tail = "first tail line\nsecond tail line\nlast line\n";
    const int64_t size = 5 * GiB + 12345;
    const QString path = files.sparse("huge.log", size, tail);
    struct Case {
        const char* name;
        int64_t anchor;
    };
    for (const Case& c : {Case{"byte 0", 0}, Case{"past 4 GiB", 4 * GiB + 777}, Case{"the last byte", size - 1}}) {
        Bound b(path, c.anchor);
        ASSERT_TRUE(b.settle()) << c.name;
        EXPECT_EQ(b.controller->fileLength, size);
        const auto zero = b.state().entry(0);
        ASSERT_TRUE(zero) << c.name;
        // Index 0 holds the anchor byte (or, at a line start, ends there); offsets are 64-bit throughout.
        EXPECT_LE(zero->line.start, c.anchor) << c.name;
        EXPECT_GE(zero->line.end, c.anchor) << c.name;
        if (c.anchor == size - 1) {
            EXPECT_EQ(zero->line.text, "last line\n");
            EXPECT_TRUE(zero->line.isEnd);
            // The zeros before the tail are cut into lines at the length limit; the tail's lines follow them.
            EXPECT_TRUE(b.state().entry(-2)->line.text.endsWith("first tail line\n"));
        }
        // One chunk around the anchor, not a scan: the cache holds a window of lines.
        EXPECT_LT(b.state().entryCount(), 200u) << c.name;
    }
}

TEST(BytePositionControllerTest, AnimateToFractionsOfAHugeFile) {
    test::ViewerFiles files;
    const int64_t size = 10 * GiB;
    const QString path = files.sparse("huge.bin", size, "the end\n");
    Bound b(path);
    QSignalSpy changed(b.controller.get(), &BytePositionController::changed);
    struct Case {
        double fraction;
        double expectedPercentage;
        int64_t expectedByte;
    };
    for (const Case& c : {Case{0.5, 0.5, 5 * GiB}, Case{0.123456789, 0.123456789, std::llround(size * 0.123456789)},
                          Case{1.0, 1.0, size}, Case{-0.5, 0.0, 0}, Case{2.0, 1.0, size}, Case{std::nan(""), 0.0, 0}}) {
        const int before = changed.count();
        b.controller->animateTo(c.fraction);
        ASSERT_TRUE(b.settle());
        EXPECT_EQ(b.controller->offsetPercentage, c.expectedPercentage) << c.fraction;
        EXPECT_EQ(b.state().dataService()->startBytePosition, c.expectedByte) << c.fraction;
        EXPECT_GT(changed.count(), before) << "animateTo tells the listeners";
        const auto zero = b.state().entry(0);
        ASSERT_TRUE(zero) << c.fraction;
        EXPECT_LE(zero->line.start, c.expectedByte);
        EXPECT_GE(zero->line.end, std::min(c.expectedByte, size));
        if (c.expectedByte == size) {
            // The end: the file's last line at the bottom of the view, the lines above it filling the view.
            EXPECT_TRUE(zero->line.isEnd);
            const auto visible = b.state().visibleParagraphs();
            ASSERT_FALSE(visible.empty());
            EXPECT_TRUE(visible.back()->line().isEnd);
            EXPECT_FALSE(visible.front()->line().isEnd);
            double bottom = 0;
            for (const auto& item : b.state().laidOutItems())
                if (item.index == 0) bottom = item.y + item.height;
            EXPECT_DOUBLE_EQ(bottom - b.harness->pixels(), b.state().viewportSize().height());
        } else {
            EXPECT_EQ(b.harness->pixels(), 0);
        }
    }
}

// Opened at its last line, a file shorter than the view shows its first line at the top, like one opened at
// its start; one longer than the view stops with its last line at the bottom.
TEST(BytePositionControllerTest, OpenedAtItsEndAFileFillsTheViewUpToItsLastLine) {
    test::ViewerFiles files;
    for (int count : {10, 31, 2000}) {
        SCOPED_TRACE(count);
        const QByteArray text = numberedLines(count);
        Bound b(files.write("lines.txt", text), text.lastIndexOf("line "));
        ASSERT_TRUE(b.settle());
        const auto visible = b.state().visibleParagraphs();
        ASSERT_FALSE(visible.empty());
        EXPECT_TRUE(visible.back()->line().isEnd);
        const double height = b.state().viewportSize().height();
        double top = 0, bottom = 0;
        for (const auto& item : b.state().laidOutItems()) {
            if (item.entry && item.entry->line.isStart) top = item.y;
            if (item.entry && item.entry->line.isEnd) bottom = item.y + item.height;
        }
        if (count * 20 <= height) {
            EXPECT_EQ(b.topLine().text, "line 0\n");
            EXPECT_DOUBLE_EQ(top, b.harness->pixels());
        } else {
            EXPECT_DOUBLE_EQ(bottom - b.harness->pixels(), height);
        }
    }
}

TEST(BytePositionControllerTest, JumpScrollsToCachedLinesAndReloadsForOthers) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(100000);
    Bound b(files.write("lines.txt", text));
    const int loads = b.harness->listener->count("before");
    // A laid-out line: scrolled to the top over 300 ms, nothing read.
    const int64_t target = b.state().entry(20)->line.start + 1;
    b.controller->jumpTo(target);
    b.settleAnimations();
    EXPECT_EQ(b.harness->listener->count("before"), loads);
    EXPECT_EQ(b.topLine().text, "line 20\n");
    EXPECT_EQ(b.harness->listener->count("clear"), 0);
    // Far away: the cache is cleared and the list reloads anchored there, at pixel 0.
    const int64_t far = text.indexOf("line 77777\n") + 2;
    b.controller->jumpTo(far);
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.harness->listener->count("clear"), 1);
    EXPECT_EQ(b.harness->pixels(), 0);
    EXPECT_EQ(b.topLine().text, "line 77777\n");
}

TEST(BytePositionControllerTest, ScrollingPublishesTheByteFraction) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(100000);
    const double length = double(text.size());
    Bound b(files.write("lines.txt", text), text.indexOf("line 50000\n"));
    QSignalSpy changed(b.controller.get(), &BytePositionController::changed);
    b.state().scrollBy(400);
    ASSERT_TRUE(b.settle());
    const auto visible = b.state().visibleParagraphs();
    EXPECT_EQ(b.controller->byteOffset, visible.back()->line().end) << "down: the end of the last visible line";
    EXPECT_DOUBLE_EQ(b.controller->offsetPercentage, double(visible.back()->line().end) / length);
    EXPECT_GE(changed.count(), 1);
    b.state().scrollBy(-100);
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.controller->byteOffset, b.state().visibleParagraphs().front()->line().start) << "up: the first's start";
    EXPECT_TRUE(b.controller->isScrollable);
    EXPECT_FALSE(b.controller->isFullFileRendered);

    // Moving up with the first line of the file in view gives exactly 0, down with the last in view exactly 1.
    b.controller->animateTo(0);
    ASSERT_TRUE(b.settle());
    b.state().scrollBy(10);
    b.settle();
    b.state().scrollBy(-5);
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.controller->offsetPercentage, 0.0);
    b.controller->animateTo(1);
    ASSERT_TRUE(b.settle());
    b.harness->scrollUntil(
        -300, [&] { return b.state().entry(-40) != nullptr; }, 50);
    b.harness->scrollUntil(
        200, [&] { return b.controller->offsetPercentage == 1.0; }, 50);
    EXPECT_EQ(b.controller->offsetPercentage, 1.0);
    EXPECT_TRUE(b.controller->isScrollable) << "once set it stays set";
}

TEST(BytePositionControllerTest, AWholeFileOnScreenUsesPixelsAndNeverDividesByZero) {
    test::ViewerFiles files;
    {
        Bound fits(files.write("tiny.txt", numberedLines(5)));  // 100 px in a 600 px viewport: no extent at all
        ASSERT_TRUE(fits.settle());
        EXPECT_TRUE(fits.controller->isFullFileRendered);
        EXPECT_EQ(fits.state().verticalScrollController()->maxScrollExtent(), 0);
        fits.controller->_updatePercentage(10);
        EXPECT_EQ(fits.controller->offsetPercentage, 0.0);
        EXPECT_FALSE(std::isnan(fits.controller->offsetPercentage));
        EXPECT_FALSE(fits.controller->isScrollable);
    }
    Bound small(files.write("small.txt", numberedLines(40)));  // 800 px: laid out whole within the band
    ASSERT_TRUE(small.settle());
    ASSERT_TRUE(small.controller->isFullFileRendered);
    const double max = small.state().verticalScrollController()->maxScrollExtent();
    EXPECT_EQ(max, 200);
    small.state().scrollBy(50);
    ASSERT_TRUE(small.settle());
    EXPECT_DOUBLE_EQ(small.controller->offsetPercentage, 50 / max);

    // The file grows while shown: the fraction goes back to bytes and the range reaches the new end.
    const QString path = files.path("small.txt");
    files.write("small.txt", numberedLines(20000));
    ASSERT_TRUE(test::waitUntil([&] { return small.controller->fileLength == int64_t(numberedLines(20000).size()); }));
    ASSERT_TRUE(small.settle());
    EXPECT_FALSE(small.controller->isFullFileRendered);
    small.controller->animateTo(1.0);
    ASSERT_TRUE(small.settle());
    EXPECT_EQ(small.state().entry(0)->line.text, "line 19999\n");
    EXPECT_TRUE(std::isfinite(small.controller->offsetPercentage));
}

TEST(BytePositionControllerTest, UnboundOrLengthlessControllersDoNothing) {
    BytePositionController controller;
    QSignalSpy changed(&controller, &BytePositionController::changed);
    controller.animateTo(0.7);
    EXPECT_EQ(controller.offsetPercentage, 0.7);
    EXPECT_EQ(changed.count(), 0);
    controller.jumpTo(10);
    controller._updateIfScrollable();
    controller.updateIsFullFileRendered();
    EXPECT_EQ(changed.count(), 0);
    // A disposed controller tells no one.
    test::ViewerFiles files;
    Bound b(files.write("lines.txt", numberedLines(1000)));
    QSignalSpy boundChanged(b.controller.get(), &BytePositionController::changed);
    b.controller->dispose();
    b.controller->animateTo(0.5);
    b.settle();
    EXPECT_EQ(boundChanged.count(), 0);
}
