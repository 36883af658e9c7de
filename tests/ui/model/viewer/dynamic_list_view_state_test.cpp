// The windowed line list without widgets: a fake viewport, fixed line heights, real files.
#include <gtest/gtest.h>

#include "ui/model/viewer/byte_position_controller.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/viewers/viewer_model_harness.h"
#include "ui/viewers/viewer_test_support.h"

using namespace mivra;
using test::ModelHarness;
using test::optionsFor;

namespace {

// "line <i>\n" for i in [0, count).
QByteArray numberedLines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "line " + QByteArray::number(i) + "\n";
    return text;
}

QString textOf(const DynamicListViewState& state, int64_t index) {
    const auto entry = state.entry(index);
    return entry ? entry->line.text : QString("<none>");
}

}  // namespace

// The chunk arithmetic as the list drives it: which line gets index 0, what loads where.
TEST(DynamicListViewStateTest, OpensAtTheAnchorAndLoadsAroundIt) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(20000);  // ~ 200 KiB: several chunks
    const QString path = files.write("lines.txt", text);
    struct Case {
        const char* name;
        int64_t anchor;
        QString indexZero;
        bool aboveEnds;  // the file's first line is reached above the anchor
    };
    const Case cases[] = {
        {"anchor 0", 0, "line 0\n", true},
        {"anchor at a line start: the line before comes first", text.indexOf("line 9000\n"), "line 8999\n", false},
        {"anchor inside a line", text.indexOf("line 9000\n") + 3, "line 9000\n", false},
        {"anchor in the first line", 2, "line 0\n", true},
        {"anchor at the last byte", text.size() - 1, "line 19999\n", false},
    };
    // Opened at the last line, the view stops with it at its bottom (20 px lines, 600 px viewport).
    auto pixelsFor = [&](const Case& c) { return c.anchor == text.size() - 1 ? -(600.0 - 20.0) : 0.0; };
    for (const Case& c : cases) {
        auto options = optionsFor(path);
        auto controller = std::make_unique<BytePositionController>(c.anchor);
        options.bytePositionController = controller.get();
        ModelHarness h(options);
        EXPECT_EQ(textOf(*h.state, 0), c.indexZero) << c.name;
        EXPECT_EQ(h.pixels(), pixelsFor(c)) << c.name;
        const auto lines = h.laidOutLines();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back() - lines.front() + 1, int64_t(lines.size())) << c.name << ": no gap";
        // Index 0 is at the top; the band above holds the lines before it unless the file starts there.
        EXPECT_EQ(h.state->aboveChildCount().has_value(), c.aboveEnds) << c.name;
        if (c.aboveEnds) {
            EXPECT_EQ(*h.state->aboveChildCount(), 0) << c.name;
        } else {
            EXPECT_LE(lines.front(), -12) << c.name << ": 250 px of lines above the viewport";
        }
        // Neighbouring indexes are neighbouring lines of the file.
        for (int64_t i = lines.front(); i < lines.back(); ++i)
            ASSERT_EQ(h.state->entry(i)->line.end, h.state->entry(i + 1)->line.start) << c.name << " at " << i;
    }
}

TEST(DynamicListViewStateTest, ChildCountsAtTheStartAndTheEndOfAFile) {
    test::ViewerFiles files;
    ModelHarness h(optionsFor(files.write("small.txt", numberedLines(10))));
    EXPECT_EQ(h.state->aboveChildCount(), 0);
    EXPECT_EQ(h.state->belowChildCount(), 10);
    EXPECT_EQ(h.laidOutLines(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(h.state->verticalScrollController()->minScrollExtent(), 0);
    EXPECT_EQ(h.state->verticalScrollController()->maxScrollExtent(), 0) << "200 px of lines in a 600 px viewport";
    h.state->scrollBy(500);
    EXPECT_EQ(h.pixels(), 0);

    ModelHarness longer(optionsFor(files.write("longer.txt", numberedLines(100))));
    longer.scrollUntil(400, [&] { return longer.state->belowChildCount().has_value(); });
    EXPECT_EQ(longer.state->belowChildCount(), 100);
    EXPECT_EQ(longer.state->verticalScrollController()->maxScrollExtent(), 100 * 20 - 600);
    longer.state->scrollBy(1e9);
    EXPECT_EQ(longer.pixels(), 1400);

    ModelHarness empty(optionsFor(files.write("empty.txt", {})));
    EXPECT_TRUE(empty.laidOutLines().empty());
    EXPECT_EQ(empty.listener->count("before"), 1) << "nothing is asked for again and again";
}

TEST(DynamicListViewStateTest, UnloadedLinesArePlaceholdersWhileALoadRuns) {
    test::ViewerFiles files;
    ModelHarness h(optionsFor(files.write("lines.txt", numberedLines(5000))));
    const int loads = h.listener->count("before");
    h.state->clearAllCache();
    h.state->_loadInitialContent();
    h.state->layout();  // before the queued load ran
    ASSERT_FALSE(h.state->laidOutItems().empty());
    for (const auto& item : h.state->laidOutItems()) {
        EXPECT_EQ(item.kind, DynamicListViewState::ChildKind::placeholder);
        EXPECT_EQ(item.height, DynamicListViewState::kPlaceholderHeight);
    }
    h.state->layout();
    h.settle();
    EXPECT_EQ(h.listener->count("before"), loads + 1) << "one load, however often the list was built meanwhile";
    EXPECT_EQ(textOf(*h.state, 0), "line 0\n");
}

TEST(DynamicListViewStateTest, PruningKeepsAWindowAndTellsTheListeners) {
    test::ViewerFiles files;
    const QString path = files.write("lines.txt", numberedLines(200000));
    ModelHarness h(optionsFor(path));
    h.scrollUntil(
        3000, [&] { return h.listener->count("prune") >= 3; }, 2000);
    ASSERT_GE(h.listener->count("prune"), 3);
    // Keys and entries go together and the window stays bounded (one chunk of ~3300 lines + 2 x 200).
    const auto indexes = h.state->entryIndexes();
    EXPECT_EQ(h.state->indexToLineParagraphGlobalKeyCache().size(), indexes.size());
    for (const int64_t i : indexes) EXPECT_TRUE(h.state->indexToLineParagraphGlobalKeyCache().count(i));
    EXPECT_LT(indexes.size(), 2 * 4000u);
    for (const int64_t dropped : h.listener->lastPruned) EXPECT_FALSE(h.state->entry(dropped));
    // Scrolling back loads the dropped lines again, under new keys, with the same text.
    const int64_t farAbove = *std::min_element(indexes.begin(), indexes.end()) - 10;
    EXPECT_FALSE(h.state->entry(farAbove));
    h.scrollUntil(
        -3000, [&] { return h.state->entry(farAbove) != nullptr; }, 2000);
    ASSERT_TRUE(h.state->entry(farAbove));
    EXPECT_EQ(textOf(*h.state, farAbove), "line " + QString::number(farAbove) + "\n");
}

TEST(DynamicListViewStateTest, ByteLookupTakesTheFirstInsertedMatch) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(20000);
    auto options = optionsFor(files.write("lines.txt", text));
    BytePositionController controller(text.indexOf("line 9000\n"));
    options.bytePositionController = &controller;
    ModelHarness h(options);
    ASSERT_TRUE(h.state->entry(-1));
    ASSERT_TRUE(h.state->entry(1));
    // Index 0 came with the first load, -1 with a later backward load: the shared boundary byte finds 0.
    EXPECT_EQ(h.state->findIndexOfBytepositionInCache(h.state->entry(0)->line.start), 0);
    // Within one load lines come in file order: the boundary of 0 and 1 finds 0, of -2 and -1 finds -2.
    EXPECT_EQ(h.state->findIndexOfBytepositionInCache(h.state->entry(0)->line.end), 0);
    EXPECT_EQ(h.state->findIndexOfBytepositionInCache(h.state->entry(-1)->line.start), -2);
    EXPECT_EQ(h.state->findIndexOfBytepositionInCache(h.state->entry(0)->line.start + 2), 0);
    EXPECT_EQ(h.state->findIndexOfBytepositionInCache(int64_t(text.size()) + 5), std::nullopt);
}

TEST(DynamicListViewStateTest, ListenersHearLoadsPrunesAndClearsInOrder) {
    test::ViewerFiles files;
    ModelHarness h(optionsFor(files.write("lines.txt", numberedLines(100000))));
    ASSERT_GE(h.listener->calls.size(), 3u);
    EXPECT_EQ(h.listener->calls[0], "init");
    EXPECT_EQ(h.listener->calls[1], "before");
    EXPECT_TRUE(h.listener->calls[2].rfind("loaded:0..", 0) == 0) << h.listener->calls[2];
    h.scrollUntil(
        5000, [&] { return h.listener->count("prune") >= 1; }, 1000);
    // Every prune follows the lines of its own load.
    for (size_t i = 0; i < h.listener->calls.size(); ++i)
        if (h.listener->calls[i].rfind("prune", 0) == 0) {
            EXPECT_EQ(h.listener->calls[i - 1].rfind("loaded", 0), 0u);
        }
    h.listener->calls.clear();
    h.state->clearAllCache();
    EXPECT_EQ(h.listener->calls, (std::vector<std::string>{"clear"}));
    EXPECT_EQ(h.state->entryCount(), 0u);
    EXPECT_TRUE(h.state->indexToLineParagraphGlobalKeyCache().empty());
    EXPECT_EQ(h.listener->count("init"), 0) << "onInit once per listener and state";
}

// A file that yields no line end in a chunk (malformed bytes, a line longer than the chunk with a limit above the
// chunk size) is shown to its end and the list goes idle; scrolling back up shows the same bytes again.
TEST(DynamicListViewStateTest, ChunksWithoutLineEndsNeverLoadForever) {
    test::ViewerFiles files;
    struct Case {
        const char* name;
        QByteArray bytes;
        int64_t limit;
    };
    const Case cases[] = {
        {"0xFF bytes", QByteArray(4 * 0x8000, char(0xFF)), 2000},
        {"a line longer than the chunk", QByteArray(5 * 0x8000 + 3, 'w'), 0x10000},
        {"long lines above the limit",
         [] {
             QByteArray b;
             for (int i = 0; i < 40; ++i) b += QByteArray(4500 + i, char('a' + i % 26)) + "\r\n";
             return b;
         }(),
         2000},
    };
    for (const Case& c : cases) {
        const QString path = files.write(QString(c.name).replace(' ', '_'), c.bytes);
        ModelHarness h(optionsFor(path, c.limit));
        h.scrollUntil(
            2000, [&] { return h.state->belowChildCount().has_value(); }, 500);
        ASSERT_TRUE(h.state->belowChildCount().has_value()) << c.name;
        ASSERT_TRUE(h.settle()) << c.name << ": the list went idle";
        const int loads = h.listener->count("before");
        for (int i = 0; i < 5; ++i) h.state->layout();
        EXPECT_TRUE(h.settle());
        EXPECT_EQ(h.listener->count("before"), loads) << c.name << ": no load is asked for again";
        // Down then up over the file: the lines cover every byte once, top to bottom.
        h.scrollUntil(
            -2000,
            [&] {
                return h.state->aboveChildCount().has_value() &&
                       h.pixels() <= h.state->verticalScrollController()->minScrollExtent();
            },
            500);
        const auto indexes = h.state->entryIndexes();
        std::vector<int64_t> sorted(indexes.begin(), indexes.end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            ASSERT_EQ(h.state->entry(sorted[i])->line.start, h.state->entry(sorted[i - 1])->line.end)
                << c.name << " between " << sorted[i - 1] << " and " << sorted[i];
    }
}

TEST(DynamicListViewStateTest, AnAnchorPastTheEndShowsTheEndOfTheFile) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(3000);
    for (const int64_t anchor : {int64_t(text.size()), int64_t(text.size()) + 1, int64_t(1) << 40}) {
        auto options = optionsFor(files.write("lines.txt", text));
        BytePositionController controller(anchor);
        options.bytePositionController = &controller;
        ModelHarness h(options);
        EXPECT_EQ(textOf(*h.state, 0), "line 2999\n") << anchor;
        EXPECT_TRUE(h.state->entry(0)->line.isEnd);
        EXPECT_TRUE(h.state->entry(-20)) << "the lines above it load";
    }
}

TEST(DynamicListViewStateTest, AFileThatShrankUnderTheAnchorReloadsAtItsEnd) {
    test::ViewerFiles files;
    const QByteArray text = numberedLines(50000);
    const QString path = files.write("log.txt", text);
    auto options = optionsFor(path);
    BytePositionController controller(text.indexOf("line 40000\n"));
    options.bytePositionController = &controller;
    ModelHarness h(options);
    ASSERT_EQ(textOf(*h.state, 0), "line 39999\n");
    files.write("log.txt", numberedLines(100));  // truncated, as a rotated log
    ASSERT_TRUE(test::waitUntil([&] { return controller.fileLength == int64_t(numberedLines(100).size()); }));
    h.settle();
    EXPECT_EQ(textOf(*h.state, 0), "line 99\n");
    EXPECT_FALSE(h.laidOutLines().empty());
}

TEST(DynamicListViewStateTest, RestylingKeepsLinesKeysAndAttributes) {
    test::ViewerFiles files;
    ModelHarness h(optionsFor(files.write("lines.txt", numberedLines(100))));
    const auto before = h.state->entry(3);
    int plugin = 0;
    before->span->setPluginAttribute(&plugin, std::any(7));
    const int loads = h.listener->count("before");
    auto options = h.state->options();
    options.showInvisibleCharacters = true;
    h.state->update(options, DynamicListViewState::resolveViewerStyles(TextStyle().withSize(18), Qt::black));
    h.settle();
    const auto after = h.state->entry(3);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->key, before->key);
    EXPECT_TRUE(after->span->showInvisibleCharacters());
    EXPECT_EQ(after->span->style()->size, 18);
    EXPECT_EQ(std::any_cast<int>(*after->span->pluginAttribute(&plugin)), 7);
    EXPECT_EQ(h.listener->count("before"), loads) << "re-styling reads nothing";

    // A new line limit reloads at the same anchor with a new data service.
    h.listener->calls.clear();
    options.paragraphMaxLength = 500;
    h.state->update(options, h.state->resolvedTextStyle());
    h.settle();
    EXPECT_EQ(h.listener->calls.front(), "clear");
    EXPECT_EQ(h.state->dataService()->paragraphMaxLength, 500);
    EXPECT_EQ(textOf(*h.state, 0), "line 0\n");
}

TEST(DynamicListViewStateTest, AFailedLoadLeavesTheListUsable) {
    test::ViewerFiles files;
    const QString path = files.write("lines.txt", numberedLines(100));
    test::ViewerFiles other;
    ModelHarness h(optionsFor(path + ".missing"));
    EXPECT_TRUE(h.settle()) << "a failing read does not spin";
    EXPECT_TRUE(h.laidOutLines().empty());
    const int loads = h.listener->count("before");
    for (int i = 0; i < 3; ++i) h.state->layout();
    h.settle();
    EXPECT_EQ(h.listener->count("before"), loads);
}

TEST(DynamicListViewStateTest, SoftWrapOffTracksTheWidestLineEverLoaded) {
    test::ViewerFiles files;
    QByteArray text = numberedLines(10);
    text += QByteArray(300, 'x') + "\n";
    auto options = optionsFor(files.write("wide.txt", text));
    options.softWrap = false;
    ModelHarness h(options);
    EXPECT_EQ(h.state->longestLineWidth(), 7.0 * 301);
    EXPECT_LT(h.state->wrapWidth(), 0);
    h.state->clearAllCache();
    EXPECT_EQ(h.state->longestLineWidth(), 7.0 * 301) << "never decreases";
}

TEST(DynamicListViewStateTest, ParagraphQueriesInScreenOrder) {
    using Q = SliverParahraphHelperQueries;
    struct Case {
        double y, height;
        bool visible, orBelow, orAbove;
    };
    // A 600 px high viewport; boxes by their top and height in the scroll view's coordinates.
    const Case cases[] = {
        {-30, 20, false, false, true}, {-20, 20, false, true, true},  {-10, 20, true, true, true},
        {590, 20, true, true, true},   {600, 20, false, true, false},
    };
    for (const Case& c : cases) {
        const QRectF box(4, c.y, 700, c.height);
        EXPECT_EQ(Q::isParagraphVisible(box, QSizeF(800, 600)), c.visible) << c.y;
        EXPECT_EQ(Q::isParagraphVisibleOrBelowContainer(box), c.orBelow) << c.y;
        EXPECT_EQ(Q::isParagraphVisibleOrAboveContainer(box, 600), c.orAbove) << c.y;
    }
    test::ViewerFiles files;
    const QByteArray text = numberedLines(20000);
    auto options = optionsFor(files.write("lines.txt", text));
    BytePositionController controller(text.indexOf("line 9000\n"));
    options.bytePositionController = &controller;
    DynamicListViewState unmounted(options, nullptr);
    EXPECT_TRUE(Q::getAllParagraphs(unmounted).empty()) << "before the first layout";
    ModelHarness h(options);
    h.state->scrollBy(-110);  // half a line cut at the top, lines of the above sliver in view
    ASSERT_TRUE(h.settle());
    const auto visible = Q::getVisibleParagraphs(*h.state, h.state->viewportSize());
    ASSERT_EQ(visible.size(), 31u);
    EXPECT_EQ(visible.front()->lineIndex(), -6);
    EXPECT_EQ(visible.front()->rect().y(), -10);
    for (size_t i = 1; i < visible.size(); ++i) EXPECT_EQ(visible[i]->lineIndex(), visible[i - 1]->lineIndex() + 1);
    const auto upwards = Q::getVisibleParagraphsOrAboveContainers(*h.state);
    EXPECT_GT(upwards.front()->lineIndex(), upwards.back()->lineIndex()) << "bottom to top";
    EXPECT_EQ(Q::getAllParagraphs(*h.state).size(), h.laidOutLines().size());
}

TEST(DynamicListViewStateTest, RepeatedChangesNeverOpenASecondReader) {
    test::ViewerFiles files;
    ModelHarness h(optionsFor(files.write("lines.txt", numberedLines(100))));
    const auto reader = h.state->dataService()->fileLoader();
    for (int i = 0; i < 3; ++i) h.state->update(h.state->options(), h.state->resolvedTextStyle());
    h.state->start(h.state->resolvedTextStyle());
    h.settle();
    EXPECT_EQ(h.state->dataService()->fileLoader(), reader);
    EXPECT_EQ(h.listener->count("init"), 1);
    EXPECT_TRUE(h.state->dataService()->isWatching());
}

namespace {

// Lays lines out on demand, as the real measurer does: 20 px per line once laid out, 10 px as an estimate, and the
// characters laid out and the lines let go of so far.
class LayingOutMeasurer : public LineMeasurer {
public:
    double lineHeight(const ParagraphLineCacheEntry& entry, double) override {
        if (m_laidOut.insert(entry.index).second) laidOutCharacters += entry.line.text.size();
        return 20;
    }
    double naturalWidth(const ParagraphLineCacheEntry& entry) override { return 7.0 * double(entry.line.text.size()); }
    bool isLaidOut(const ParagraphLineCacheEntry& entry, double) override { return m_laidOut.count(entry.index) > 0; }
    double estimatedHeight(const ParagraphLineCacheEntry&, double) override { return 10; }
    void unmount(const ParagraphLineCacheEntry&) override { ++unmounted; }

    int64_t laidOutCharacters = 0;
    int64_t unmounted = 0;

private:
    std::set<int64_t> m_laidOut;
};

}  // namespace

// Widths that cost a text layout (lines of other scripts): measured a budget's worth per turn after the load.
class SlowWidthMeasurer : public LayingOutMeasurer {
public:
    double naturalWidth(const ParagraphLineCacheEntry& entry) override {
        measuredCharacters += entry.line.text.size();
        return LayingOutMeasurer::naturalWidth(entry);
    }
    std::optional<double> cheapNaturalWidth(const ParagraphLineCacheEntry&) override { return std::nullopt; }

    int64_t measuredCharacters = 0;
};

// The longest line is found whether or not the lines are restyled (invisible characters shown) while they wait.
TEST(DynamicListViewStateTest, WidthsThatCostALayoutAreMeasuredOverSeveralTurns) {
    for (const bool restyledMeanwhile : {false, true}) {
        SCOPED_TRACE(restyledMeanwhile ? "restyled while widths wait" : "left alone");
        test::ViewerFiles files;
        constexpr int kLineLength = 1000;
        QByteArray text;
        for (int i = 0; i < 60; ++i) text += QByteArray(kLineLength - 1 - (i == 20 ? 0 : 100), 'x') + "\n";
        SlowWidthMeasurer measurer;
        const auto options = optionsFor(files.write("wide.txt", text));
        DynamicListViewState state(options, &measurer);
        state.setViewportSize(QSizeF(800, 200));
        const auto style = DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black));
        state.start(style);
        if (restyledMeanwhile) {
            ASSERT_TRUE(test::waitUntil([&] { return state.entryCount() > 0; }));
            ASSERT_FALSE(state.isIdle()) << "the widths were all measured before the restyle";
            auto shown = options;
            shown.showInvisibleCharacters = !options.showInvisibleCharacters;
            state.update(shown, style);
        }

        int64_t mostInOneTurn = 0;
        EXPECT_TRUE(test::waitUntil([&] {
            const int64_t before = measurer.measuredCharacters;
            QCoreApplication::processEvents();
            mostInOneTurn = std::max(mostInOneTurn, measurer.measuredCharacters - before);
            return state.isIdle() && state.longestLineWidth() >= 7.0 * (kLineLength - 1);
        }));
        EXPECT_LE(mostInOneTurn, DynamicListViewState::kLayoutBudgetPerTurn + kLineLength);
        EXPECT_GT(measurer.measuredCharacters, 4 * DynamicListViewState::kLayoutBudgetPerTurn);
    }
}

// A load that lands with many long lines lays out the viewport at once and the rest of the band over later turns.
TEST(DynamicListViewStateTest, LinesBeyondTheViewportAreLaidOutOverSeveralTurns) {
    test::ViewerFiles files;
    constexpr int kLineLength = 1000;
    QByteArray text;
    for (int i = 0; i < 60; ++i) text += QByteArray(kLineLength - 1, char('a' + i % 26)) + "\n";
    LayingOutMeasurer measurer;
    DynamicListViewState state(optionsFor(files.write("long.txt", text)), &measurer);
    const QSizeF viewport(800, 200);  // 10 lines in view, 12.5 more in the band below
    state.setViewportSize(viewport);
    state.start(DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black)));

    const int64_t inView = int64_t(viewport.height() / 20) * kLineLength;
    int64_t mostInOneTurn = 0;
    bool waited = false;
    auto anyEstimated = [&] {
        const auto& items = state.laidOutItems();
        return std::any_of(items.begin(), items.end(), [](const auto& item) { return item.estimated; });
    };
    test::waitUntil([&] {
        const int64_t before = measurer.laidOutCharacters;
        QCoreApplication::processEvents();
        mostInOneTurn = std::max(mostInOneTurn, measurer.laidOutCharacters - before);
        waited = waited || anyEstimated();
        // Every line in the viewport is laid out in every turn.
        for (const auto& item : state.laidOutItems()) {
            if (item.y < viewport.height() && item.y + item.height > 0) {
                EXPECT_FALSE(item.estimated) << item.index;
            }
        }
        return state.isIdle() && state.entryCount() > 0 && !anyEstimated() && !state.hasDeferredLayout();
    });
    EXPECT_TRUE(waited) << "the band waited for later turns";
    EXPECT_LE(mostInOneTurn, inView + DynamicListViewState::kLayoutBudgetPerTurn + kLineLength);
    // In the end the band holds real heights, one after the other.
    const auto& items = state.laidOutItems();
    ASSERT_GT(items.size(), 20u);
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].kind == DynamicListViewState::ChildKind::line) {
            EXPECT_EQ(items[i].height, 20) << items[i].index;
        }
        EXPECT_EQ(items[i].y + items[i].height, items[i + 1].y) << items[i].index;
    }
}

// Scrolling line by line, down and up: the lines that enter the viewport were laid out ahead, one per turn after the
// frames before, so a frame lays out none, and lines that leave the band let go of their layouts after the frame;
// meanwhile what the user reads moves by exactly the step.
TEST(DynamicListViewStateTest, LinesAreLaidOutAheadOnePerTurnNotInTheFrameThatShowsThem) {
    for (const double step : {20.0, -20.0}) {
        SCOPED_TRACE(step > 0 ? "down" : "up");
        test::ViewerFiles files;
        constexpr int kLineLength = 1000;
        QByteArray text;
        for (int i = 0; i < 400; ++i) text += QByteArray(kLineLength - 1, char('a' + i % 26)) + "\n";
        LayingOutMeasurer measurer;
        auto options = optionsFor(files.write("long.txt", text));
        BytePositionController controller(text.size() / 2);
        options.bytePositionController = &controller;
        DynamicListViewState state(options, &measurer);
        const QSizeF viewport(800, 200);
        state.setViewportSize(viewport);
        state.start(DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black)));

        int64_t mostInATurnAfter = 0;
        // The turns after a frame, until nothing waits.
        auto idle = [&] {
            return test::waitUntil([&] {
                const int64_t before = measurer.laidOutCharacters;
                QCoreApplication::processEvents();
                mostInATurnAfter = std::max(mostInATurnAfter, measurer.laidOutCharacters - before);
                return state.isIdle() && !state.hasDeferredLayout();
            });
        };
        ASSERT_TRUE(idle());
        // The first line in the viewport and its place on the screen.
        auto top = [&]() -> std::pair<int64_t, double> {
            const double pixels = state.verticalScrollController()->pixels();
            for (const auto& item : state.laidOutItems())
                if (item.kind == DynamicListViewState::ChildKind::line && item.y + item.height > pixels)
                    return {item.index, item.y - pixels};
            return {0, 0};
        };
        mostInATurnAfter = 0;
        int64_t mostInAFrame = 0;
        int64_t unmountedInFrames = 0;
        const int64_t unmountedBefore = measurer.unmounted;
        for (int i = 0; i < 60; ++i) {
            const auto [index, y] = top();
            const int64_t before = measurer.laidOutCharacters;
            const int64_t unmounted = measurer.unmounted;
            // The frame: the layout of the step and the turn it queued (loads, the call after the frame).
            state.scrollBy(step);
            QCoreApplication::processEvents();
            mostInAFrame = std::max(mostInAFrame, measurer.laidOutCharacters - before);
            unmountedInFrames += measurer.unmounted - unmounted;
            ASSERT_TRUE(idle()) << "step " << i;
            ASSERT_TRUE(state.laidOutOffsetOf(index)) << "step " << i;
            EXPECT_EQ(*state.laidOutOffsetOf(index) - state.verticalScrollController()->pixels(), y - step)
                << "step " << i;
        }
        EXPECT_EQ(mostInAFrame, 0);
        EXPECT_EQ(unmountedInFrames, 0);
        EXPECT_GE(measurer.unmounted - unmountedBefore, 40) << "60 lines scrolled past, the band's lines let go";
        EXPECT_GT(mostInATurnAfter, 0);
        EXPECT_LE(mostInATurnAfter, kLineLength) << "one line per turn";
        for (const auto& item : state.laidOutItems()) EXPECT_FALSE(item.estimated) << item.index;
    }
}
