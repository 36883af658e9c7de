#include "ui/model/tokenizer/tokens_controller.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>

#include "base/log/logging.h"
#include "base/regex/regexp.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "support/log_capture.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_test_support.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/viewers/viewer_model_harness.h"
#include "ui/viewers/viewer_test_support.h"

namespace mivra {
namespace {

using Piece = std::tuple<int64_t, int64_t, bool, bool>;  // start, end, overflowLeft, overflowRight

Line lineOf(const QByteArray& bytes, int64_t start) {
    Line line;
    line.start = start;
    line.end = start + bytes.size();
    line.text = utf8::decodeLenient(bytes, &line.replacements);
    return line;
}

std::vector<Piece> pieces(const std::vector<LineRange>& ranges) {
    std::vector<Piece> out;
    for (const LineRange& r : ranges) out.emplace_back(r.start, r.end, r.overflowLeft, r.overflowRight);
    return out;
}

// Byte ranges relative to the line's start, converted to UTF-16 pieces of its text.
TEST(TokensControllerConversionTest, ByteRangesBecomeExactUtf16Pieces) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<Piece> expected;
    };
    const std::vector<Case> cases = {
        {"ascii", "abc def\n", {{0, 3}, {4, 7}}, {{0, 3, false, false}, {4, 7, false, false}}},
        {"1, 2, 4 and 1 byte characters",
         "a\xC3\xA9\xF0\x9F\x98\x80"
         "b",
         {{0, 1}, {1, 3}, {3, 7}, {7, 8}},
         {{0, 1, false, false}, {1, 2, false, false}, {2, 4, false, false}, {4, 5, false, false}}},
        {"3-byte characters",
         "\xE2\x82\xAC\xE2\x82\xACx",
         {{3, 6}, {6, 7}},
         {{1, 2, false, false}, {2, 3, false, false}}},
        {"a range beginning inside a character counts from the next one",
         "\xC3\xA9 b",
         {{1, 4}},
         {{1, 3, false, false}}},
        {"a range in which no character begins gives nothing",
         "\xF0\x9F\x98\x80x",
         {{1, 3}, {4, 5}},
         {{2, 3, false, false}}},
        // Each stray byte is one U+FFFD of one byte; a cut 3-byte sequence is one U+FFFD of two.
        {"malformed bytes count what they replaced",
         "a\xFF\xFE"
         "b\xE2\x82z",
         {{3, 4}, {4, 6}, {6, 7}},
         {{3, 4, false, false}, {4, 5, false, false}, {5, 6, false, false}}},
        {"a real U+FFFD counts three bytes", "\xEF\xBF\xBDq", {{3, 4}}, {{1, 2, false, false}}},
    };
    for (const Case& c : cases) {
        const int64_t base = 1000;
        std::vector<FileRange> ranges;
        for (const auto& [s, e] : c.ranges) ranges.emplace_back(base + s, base + e);
        const auto converted = TokensController::convertFileRangesToStringIndexes(lineOf(c.bytes, base), 7, ranges);
        EXPECT_EQ(pieces(converted), c.expected) << c.name;
        for (const LineRange& r : converted) EXPECT_EQ(r.lineIndex, 7) << c.name;
    }
}

TEST(TokensControllerConversionTest, ATokenOverThreeLinesGivesThreePiecesOfOneKey) {
    auto entry = [](int64_t index, const QByteArray& bytes, int64_t start) {
        Line line = lineOf(bytes, start);
        auto span = std::make_shared<FeatureTextSpan>(line.text, line, index, false, std::nullopt);
        return std::make_shared<ParagraphLineCacheEntry>(index, line, span, GlobalKey::create());
    };
    // Lines [0,7) "first\r\n", [7,20) "méddle 😀\n" (10 UTF-16 units), [20,25) "last\n".
    const std::vector<ParagraphLineCacheEntryPtr> lines = {entry(0, "first\r\n", 0),
                                                           entry(1,
                                                                 "m\xC3\xA9"
                                                                 "ddle \xF0\x9F\x98\x80\n",
                                                                 7),
                                                           entry(2, "last\n", 20)};
    const std::vector<FileRange> ranges = {FileRange(0, 2), FileRange(3, 21), FileRange(21, 22)};
    std::vector<Line> texts;
    for (const auto& laidOut : lines) texts.push_back(laidOut->line);
    const auto perLine = TokensController::mapRangesToLines(ranges, texts);
    ASSERT_EQ(perLine.size(), 3u);
    std::vector<std::vector<Piece>> got;
    for (size_t i = 0; i < lines.size(); ++i)
        got.push_back(pieces(TokensController::convertFileRangesToStringIndexes(lines[i]->line, i, perLine[i])));
    EXPECT_EQ(got[0], (std::vector<Piece>{{0, 2, false, false}, {3, 7, false, true}}));
    EXPECT_EQ(got[1], (std::vector<Piece>{{0, 10, true, true}}));
    EXPECT_EQ(got[2], (std::vector<Piece>{{0, 1, true, false}, {1, 2, false, false}}));
    const auto middle = TokensController::convertFileRangesToStringIndexes(lines[1]->line, 1, perLine[1]);
    EXPECT_EQ(middle[0].associatedFileRangeOrKey, FileRangeOrKey(FileRange(3, 21)));
}

TEST(TokensControllerConversionTest, LineTokenizerOffsetsAreClampedAndKeysKeepTheRawOffsets) {
    const auto ranges =
        TokensController::lineTokenizerRanges({FileRange(0, 5), FileRange(-2, 3), FileRange(8, 99)}, 12, 10);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(pieces(ranges), (std::vector<Piece>{{0, 5, false, false}, {0, 3, false, false}, {8, 10, false, false}}));
    EXPECT_EQ(ranges[0].associatedFileRangeOrKey, FileRangeOrKey(QStringLiteral("12_0_0_5")));
    EXPECT_EQ(ranges[1].associatedFileRangeOrKey, FileRangeOrKey(QStringLiteral("12_1_-2_3")));
    EXPECT_EQ(ranges[2].associatedFileRangeOrKey, FileRangeOrKey(QStringLiteral("12_2_8_99")));
    const auto far = TokensController::lineTokenizerRanges({FileRange(4000000000, 4000000007)}, 9876543210, 5);
    EXPECT_EQ(far.at(0).associatedFileRangeOrKey, FileRangeOrKey(QStringLiteral("9876543210_0_4000000000_4000000007")));
}

// A line of the file cut by the viewer's line limit: what a line tokenizer gave for the joined pieces, per piece.
TEST(TokensControllerConversionTest, LineTokenizerRangesOverCutLinesJoinOnlyTokensAcrossACut) {
    using Key = FileRangeOrKey;
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;  // the file's bytes from 0, piece after piece
        std::vector<FileRange> ranges;   // UTF-16 offsets in the joined text
        std::vector<std::vector<Piece>> expected;
        std::vector<std::vector<Key>> keys;
    };
    const std::vector<Case> cases = {
        {"a token across the cut, then one inside the last piece",
         {"ab", "cd ef\n"},
         {FileRange(0, 4), FileRange(5, 7)},
         {{{0, 2, false, true}}, {{0, 2, true, false}, {3, 5, false, false}}},
         {{Key(FileRange(0, 4))}, {Key(FileRange(0, 4)), Key(QStringLiteral("11_1_3_5"))}}},
        {"a token ending at the cut stays on its piece",
         {"ab ", "cd"},
         {FileRange(0, 2), FileRange(3, 5)},
         {{{0, 2, false, false}}, {{0, 2, false, false}}},
         {{Key(QStringLiteral("10_0_0_2"))}, {Key(QStringLiteral("11_0_0_2"))}}},
        {"over three pieces of two-byte characters, keyed by its bytes",
         {"x\xC3\xA9", "\xC3\xA9\xC3\xA9", "\xC3\xA9y z"},
         {FileRange(0, 6), FileRange(7, 8)},
         {{{0, 2, false, true}}, {{0, 2, true, true}}, {{0, 2, true, false}, {3, 4, false, false}}},
         {{Key(FileRange(0, 10))}, {Key(FileRange(0, 10))}, {Key(FileRange(0, 10)), Key(QStringLiteral("12_1_3_4"))}}},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        std::vector<int64_t> indexes;
        int64_t start = 0;
        for (const QByteArray& bytes : c.pieces) {
            lines.push_back(lineOf(bytes, start));
            indexes.push_back(10 + int64_t(indexes.size()));
            start += bytes.size();
        }
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_TRUE(TokensController::continuesCutLine(lines[i], lines[i + 1])) << c.name;
        const auto got = TokensController::lineTokenizerRangesOverCutLines(c.ranges, lines, indexes);
        ASSERT_EQ(got.size(), lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(pieces(got[i]), c.expected[i]) << c.name << ", piece " << i;
            std::vector<Key> keys;
            for (const LineRange& r : got[i]) {
                keys.push_back(r.associatedFileRangeOrKey);
                EXPECT_EQ(r.lineIndex, indexes[i]) << c.name;
            }
            EXPECT_EQ(keys, c.keys[i]) << c.name << ", piece " << i;
        }
    }
    // A line that ends with its terminator, at the file's end, or before a gap goes on with nothing.
    Line ended = lineOf("ab\n", 0);
    Line last = lineOf("ab", 0);
    last.isEnd = true;
    const Line next = lineOf("cd", 3);
    EXPECT_FALSE(TokensController::continuesCutLine(ended, next));
    EXPECT_FALSE(TokensController::continuesCutLine(last, lineOf("cd", 2)));
    EXPECT_FALSE(TokensController::continuesCutLine(lineOf("ab", 0), next));
}

const TokenizerRecordDto kWords = test::tokenizerRecord("words", "regexp_matcher", {{"matchPattern", "\\w+"}});
// Multi-line and small: the preview tokenizes it whole on a thread of its own and answers later.
const TokenizerRecordDto kBlocks = test::tokenizerRecord(
    "blocks", "string_splitter", {{"splitters", {"\\n\\n"}}, {"Extended", true}, {"isMultiline", true}});

QByteArray numberedLines(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) out += "line " + QByteArray::number(i) + " caf\xC3\xA9\n";
    return out;
}

// A list state over a real file with the controller as its lifecycle listener, as the viewer would hold it.
class ControllerFixture : public ::testing::Test {
protected:
    void start(std::shared_ptr<TokensController> controller, const QString& path, QSizeF viewport = {800, 600}) {
        m_controller = std::move(controller);
        m_points.registerLifecycleListener(m_controller);
        DynamicListViewState::Options options = test::optionsFor(path);
        options.textViewerExtensionPoint = &m_points;
        m_state = std::make_unique<DynamicListViewState>(std::move(options), &m_measurer);
        m_state->setViewportSize(viewport);
        m_state->start(DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black)));
        settle();
    }
    void settle() {
        // The viewer's lines laid out, and the token loads they started (their lines tokenize on the pool) ended.
        test::waitUntil([&] { return m_state->isIdle() && !(m_controller && m_controller->loading()); }, 20000);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    bool settleUntil(const std::function<bool()>& done) {
        const bool ok = test::waitUntil(done, 10000);
        settle();
        return ok;
    }
    std::shared_ptr<TokensController> preview() {
        return std::make_shared<TokensController>("addwidget_preview", m_registry, true);
    }
    // Every cached line has tokens keyed as `keyIsRange` says.
    bool allKeys(bool keyIsRange) const {
        for (const int64_t index : m_controller->pluginState().lineRangeCache.order())
            for (const LineRange& r : *m_controller->pluginState().lineRangeCache.find(index))
                if (std::holds_alternative<FileRange>(r.associatedFileRangeOrKey) != keyIsRange) return false;
        return true;
    }

    test::ViewerFiles m_files;
    TokenizerProcessorsRegistry m_registry;
    test::FixedLineMeasurer m_measurer;
    TextViewerExtensionPoint m_points;
    std::shared_ptr<TokensController> m_controller;
    std::unique_ptr<DynamicListViewState> m_state;
};

TEST_F(ControllerFixture, ALineTokenizerFillsEveryLoadedLineAndFollowsPrunesAndClears) {
    const QString path = m_files.write("lines.txt", numberedLines(60000));
    // Configured before the viewer exists: the first load builds the tokenizer.
    auto controller = preview();
    controller->configure(kWords);
    EXPECT_FALSE(controller->tokenizer());
    start(controller, path);
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() > 0; }));
    ASSERT_TRUE(controller->tokenizer());
    const LineRangeCache& cache = controller->pluginState().lineRangeCache;
    EXPECT_EQ(cache.size(), m_state->entryCount());
    const std::vector<LineRange> first = *cache.find(0);
    ASSERT_EQ(first.size(), 3u);  // "line", "0", "caf" (\w is ASCII)
    EXPECT_EQ(first[2].start, 7);
    EXPECT_EQ(first[2].end, 10);
    EXPECT_EQ(first[0].associatedFileRangeOrKey, FileRangeOrKey(QStringLiteral("0_0_0_4")));
    // The list also rides on the line's span for the painter.
    const std::any* attribute = m_state->entry(0)->span->pluginAttribute(controller.get());
    ASSERT_TRUE(attribute);
    const auto shared = std::any_cast<std::shared_ptr<const std::vector<LineRange>>>(*attribute);
    EXPECT_EQ(shared.get(), cache.find(0));
    EXPECT_EQ(shared->size(), 3u);

    controller->tokenSelectionDelegate().updateSelection(first[1]);
    // Scroll until the viewer prunes line 0: the controller drops it too but keeps the selection.
    for (int i = 0; i < 2000 && m_state->entry(0); ++i) {
        m_state->scrollBy(3000);
        settle();
    }
    ASSERT_FALSE(m_state->entry(0));
    settle();
    EXPECT_FALSE(cache.find(0));
    for (const int64_t index : cache.order()) EXPECT_TRUE(m_state->entry(index)) << index;
    ASSERT_TRUE(controller->pluginState().selectedRange);
    EXPECT_EQ(controller->pluginState().selectedRange->associatedFileRangeOrKey, first[1].associatedFileRangeOrKey);

    m_state->clearAllCache();
    EXPECT_TRUE(cache.empty());
    EXPECT_FALSE(controller->pluginState().selectedRange);
}

// A line of the file cut into lines of 60 bytes, with a token of 3,000 bytes across the end of the viewer's first
// chunk: the load that brings the rest of it tokenizes the held pieces again, and the selected token grows with it.
TEST_F(ControllerFixture, ATokenAcrossTwoLoadsOfACutLineIsOneTokenOnceBothAreHeld) {
    const QByteArray token(3000, 'T');
    const int64_t start = 10503 * 3 + 1;
    QByteArray bytes = QByteArray("ab ").repeated(10503) + " " + token + " ";
    bytes += QByteArray("cd ").repeated(3000) + "\n";
    ASSERT_LT(start, 0x8000);
    ASSERT_GT(start + int64_t(token.size()), 0x8000);
    const QString path = m_files.write("cut.txt", bytes);
    auto controller = preview();
    controller->configure(kWords);
    m_controller = controller;
    m_points.registerLifecycleListener(m_controller);
    DynamicListViewState::Options options = test::optionsFor(path);
    options.paragraphMaxLength = 60;
    options.textViewerExtensionPoint = &m_points;
    m_state = std::make_unique<DynamicListViewState>(std::move(options), &m_measurer);
    m_state->setViewportSize({800, 600});
    m_state->start(DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black)));
    settle();
    const LineRangeCache& cache = controller->pluginState().lineRangeCache;
    // The token's first piece, keyed by its bytes as far as the first load held them.
    auto firstPiece = [&]() -> std::optional<LineRange> {
        for (const int64_t index : cache.order())
            for (const LineRange& r : *cache.find(index))
                if (const auto* key = std::get_if<FileRange>(&r.associatedFileRangeOrKey); key && key->start == start)
                    return r;
        return std::nullopt;
    };
    ASSERT_TRUE(settleUntil([&] { return firstPiece().has_value(); }));
    const FileRange whole(start, start + token.size());
    ASSERT_NE(firstPiece()->associatedFileRangeOrKey, FileRangeOrKey(whole)) << "the first load held all of it";
    controller->tokenSelectionDelegate().updateSelection(firstPiece());

    for (int i = 0; i < 2000 && firstPiece() && firstPiece()->associatedFileRangeOrKey != FileRangeOrKey(whole); ++i) {
        m_state->scrollBy(300);
        settle();
    }
    ASSERT_TRUE(firstPiece());
    EXPECT_EQ(firstPiece()->associatedFileRangeOrKey, FileRangeOrKey(whole));
    const auto& selected = controller->pluginState().selectedRange;
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->associatedFileRangeOrKey, FileRangeOrKey(whole));
    QFuture<std::optional<QString>> text = controller->tokenSelectionDelegate().getTextOfToken(selected);
    ASSERT_TRUE(test::waitUntil([&] { return text.isFinished(); }));
    const QString read = text.result().value_or(QString());
    EXPECT_TRUE(read == QString::fromLatin1(token)) << "read " << read.size() << " characters";
}

TEST_F(ControllerFixture, StoredRangesAreReadOncePerLoadAndSplitOverLines) {
    const QByteArray bytes = "alpha beta\n\xF0\x9F\x98\x80 gamma\r\ndelta\n";
    const QString path = m_files.write("stored.txt", bytes);
    DatabaseManager manager(m_files.path("data.db"));
    setUpDatabase(manager);
    FileRepositoryManager files(manager.db());
    RangeRepositoryManager ranges(manager, u"ranges"_qs, u"synced_tokenizer_records"_qs);
    const int64_t fileId = files.createFileRecord(path).fileId;
    ranges.insertTokenizerInTrx(u"stored"_qs);
    const int64_t syncId = ranges.getOrCreateSyncRecord(fileId, u"stored"_qs).syncRecordId;
    // "beta\n\xF0..." runs over the first line break into the second line; "delta" is on the third.
    ranges.insertRangesInTrx(syncId, {FileRange(0, 5), FileRange(6, 16), FileRange(23, 28)});

    auto controller = std::make_shared<TokensController>("mainTokenController", m_registry,
                                                         TokensController::StoredRanges{&files, &ranges});
    start(controller, path);
    test::LogCapture log("TokensController");
    logging::setRootLevel(Level::ALL);
    controller->configure(test::tokenizerRecord("stored", "regexp_matcher", {{"matchPattern", "\\w+"}},
                                                TokenizerProcessingMethod::fullPreprocessing));
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() == 3; }));
    logging::setRootLevel(Level::INFO);
    EXPECT_EQ(log.countStartingWith("FINEST: mainTokenController _processTokenizerReader() lines=3"), 1u);
    const LineRangeCache& cache = controller->pluginState().lineRangeCache;
    EXPECT_EQ(pieces(*cache.find(0)), (std::vector<Piece>{{0, 5, false, false}, {6, 11, false, true}}));
    EXPECT_EQ(pieces(*cache.find(1)), (std::vector<Piece>{{0, 3, true, false}}));  // the emoji and the space
    EXPECT_EQ(pieces(*cache.find(2)), (std::vector<Piece>{{0, 5, false, false}}));
    EXPECT_TRUE(allKeys(true));
    // Both pieces are one token: selecting the other piece changes nothing.
    int notifications = 0;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notifications; });
    controller->tokenSelectionDelegate().updateSelection(cache.find(0)->at(1));
    controller->tokenSelectionDelegate().updateSelection(cache.find(1)->at(0));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(controller->pluginState().selectedRange->lineIndex, 0);
}

TEST_F(ControllerFixture, TheInflightReaderIsAskedOncePerLoad) {
    const QString path = m_files.write("blocks.txt", "one\ntwo\n\nthree\n\nfour\n");
    auto controller = preview();
    start(controller, path);
    test::LogCapture log("core.tokenization");
    logging::setRootLevel(Level::ALL);
    controller->configure(kBlocks);
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() == m_state->entryCount(); }));
    logging::setRootLevel(Level::INFO);
    EXPECT_EQ(log.countStartingWith("FINE: readTokenRanges() requestedDiapason="), 1u);
    // "one\ntwo" goes on into the second line.
    const std::vector<LineRange>& second = *controller->pluginState().lineRangeCache.find(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].overflowLeft);
    EXPECT_EQ(second[0].start, 0);
}

// A reader's answer that lands after another configure is dropped: it never reaches the cache or the listeners.
TEST_F(ControllerFixture, AnswersOfAnOlderConfigurationAreDropped) {
    const QString path = m_files.write("blocks.txt", "one two\n\nthree four\n");
    auto controller = preview();
    start(controller, path);
    std::vector<bool> notifiedKeysAreRanges;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] {
        if (!controller->pluginState().lineRangeCache.empty()) notifiedKeysAreRanges.push_back(allKeys(true));
    });

    controller->configure(kBlocks);  // its reader answers from a thread, later
    QCoreApplication::processEvents();
    controller->configure(kWords);
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() == 3; }));
    test::waitUntil([] { return false; }, 200);  // let a late answer land, if it would
    EXPECT_FALSE(dynamic_cast<TokenizerReader*>(controller->tokenizer().get()));
    EXPECT_TRUE(allKeys(false));
    for (bool ranges : notifiedKeysAreRanges) EXPECT_FALSE(ranges);

    controller->configure(kBlocks);
    QCoreApplication::processEvents();
    controller->configure(std::nullopt);
    test::waitUntil([] { return false; }, 300);
    settle();
    EXPECT_TRUE(controller->pluginState().lineRangeCache.empty());
    EXPECT_FALSE(controller->tokenizer());
}

TEST_F(ControllerFixture, LoadsOfADisposedControllerDoNothing) {
    const QString path = m_files.write("blocks.txt", "one two\n\nthree four\n");
    auto controller = preview();
    start(controller, path);
    controller->configure(kBlocks);
    controller->registerOverlayHitTestDelegate(this, [](QPointF) { return std::optional<LineRange>(LineRange{}); });
    m_points.dispose();
    EXPECT_TRUE(controller->disposed());
    EXPECT_FALSE(controller->hitTestToken({0, 0}));
    test::waitUntil([] { return false; }, 300);
    settle();
    EXPECT_TRUE(controller->pluginState().lineRangeCache.empty());
    // A controller that goes while its reader works is not touched when the answer lands.
    controller->configure(kBlocks);
    m_controller.reset();
    controller.reset();
    test::waitUntil([] { return false; }, 300);
}

// The hit of a file deleted since the search opens that file: building its tokenizer finds no file, which is the
// file's state (the viewer says "File not found"), no failure of the token layer for the error handler.
TEST_F(ControllerFixture, AFileDeletedSinceGetsNoTokenizerAndNoError) {
    const QString path = m_files.write("gone.txt", "one\ntwo\n\nthree\n");
    auto controller = preview();
    start(controller, path);
    ASSERT_TRUE(QFile::remove(path));
    QFuture<void> configured = controller->configure(kBlocks);
    settle();
    ASSERT_TRUE(configured.isFinished());
    EXPECT_NO_THROW(configured.waitForFinished());
    EXPECT_FALSE(controller->tokenizer());
    EXPECT_TRUE(controller->pluginState().lineRangeCache.empty());
}

// A pattern that backtracks a lot on every line, though never up to its limits: `(a|aa)+$` on runs of "a" ended by a
// "b". The line method tokenizes on the UI thread, so a load of such lines is spread over many turns of the event
// loop (the tokens stored so far are shown after each), instead of one turn holding the window for all of them.
const TokenizerRecordDto kBacktracking =
    test::tokenizerRecord("backtracking", "regexp_matcher", {{"matchPattern", "(a|aa)+$"}});

TEST_F(ControllerFixture, ALineLoadOfSlowLinesIsSpreadOverTurns) {
    QByteArray lines;
    for (int i = 0; i < 64; ++i) lines += QByteArray(26, 'a') + "b\n";
    const QString path = m_files.write("slow.txt", lines);
    auto controller = preview();
    start(controller, path);
    ASSERT_EQ(m_state->entryCount(), 64u);
    // Configured once the viewer holds every line: they all go into one load.
    std::vector<size_t> storedAtNotification;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] {
        const size_t stored = controller->pluginState().lineRangeCache.size();
        if (stored > 0) storedAtNotification.push_back(stored);
    });
    controller->configure(kBacktracking);
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() == m_state->entryCount(); }));
    ASSERT_GE(storedAtNotification.size(), 2u);
    EXPECT_LT(storedAtNotification.front(), 64u) << "one turn tokenized every line";
    EXPECT_EQ(storedAtNotification.back(), 64u);
    EXPECT_TRUE(std::is_sorted(storedAtNotification.begin(), storedAtNotification.end()));
}

// A line that reaches the pattern's match limits ends the tokenizer for this view: the failure is logged once, as
// for the other methods, and later loads do not run the pattern again until the next configure.
TEST_F(ControllerFixture, ALineAtThePatternsLimitsEndsTheTokenizer) {
    QByteArray lines = QByteArray(400, 'a') + "b\n";
    for (int i = 0; i < 20; ++i) lines += "aab\n";
    const QString path = m_files.write("limit.txt", lines);
    auto controller = preview();
    test::LogCapture log("TokensController");
    controller->configure(kBacktracking);
    start(controller, path);
    const auto failures = [&] { return log.countStartingWith("WARNING: addwidget_preview Tokenizer task failed"); };
    ASSERT_TRUE(settleUntil([&] { return failures() > 0; }));
    EXPECT_EQ(failures(), 1u);
    const auto records = log.records();
    const auto failed = std::find_if(records.begin(), records.end(),
                                     [](const LogRecord& r) { return r.level.value == Level::WARNING.value; });
    ASSERT_NE(failed, records.end());
    EXPECT_NE(failed->error.value_or("").find("too complex"), std::string::npos) << failed->error.value_or("");
    EXPECT_FALSE(controller->pluginState().lineRangeCache.find(1));

    controller->enqueueLoadTokensFromTextViewerCache();
    m_state->scrollBy(10);
    settle();
    EXPECT_EQ(failures(), 1u);
    EXPECT_FALSE(controller->pluginState().lineRangeCache.find(1));
    // A new configuration starts afresh.
    controller->configure(kWords);
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() == m_state->entryCount(); }));
}

// A load still running when the controller's viewer is replaced holds the earlier viewer's lines: none of them may
// land in the cache of the next viewer, whose sliver indexes name other lines.
TEST_F(ControllerFixture, LinesOfAnEarlierViewerNeverReachTheNextOnesCache) {
    QByteArray lines;
    for (int i = 0; i < 8; ++i) lines += QByteArray(30, 'a') + "b\n";
    auto controller = preview();
    start(controller, m_files.write("earlier.txt", lines));
    const LineRangeCache& cache = controller->pluginState().lineRangeCache;
    controller->configure(kBacktracking);
    ASSERT_TRUE(test::waitUntil([&] { return !cache.empty(); }));
    ASSERT_LT(cache.size(), 8u) << "the load ended before the next viewer came";

    TextViewerExtensionPoint nextPoints;
    nextPoints.registerLifecycleListener(controller);
    DynamicListViewState::Options options = test::optionsFor(m_files.write("next.txt", "one two\nthree\n"));
    options.textViewerExtensionPoint = &nextPoints;
    DynamicListViewState next(std::move(options), &m_measurer);
    next.setViewportSize({800, 600});
    next.start(DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black)));
    ASSERT_TRUE(test::waitUntil([&] { return next.isIdle() && next.entryCount() == 2; }, 10000));
    // Long enough for the earlier load to have run to its end.
    test::waitUntil([] { return false; }, 8 * 60);
    settle();
    EXPECT_TRUE(cache.find(0) && cache.find(1));
    for (const int64_t index : cache.order()) EXPECT_LT(index, 2) << "a line of the earlier viewer";
}

// The UI thread's CPU time in milliseconds: a turn's cost without the time the machine gave other threads.
double uiThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

// A loose bound on one turn of the UI thread while tokens load: far above what storing a line's tokens costs, far
// below what one of the lines below costs to tokenize.
constexpr double kTurnBoundMs = 50;

// Lines each of which costs several times the bound to tokenize: however the load is cut, no turn of the UI thread
// may hold a line's tokenizing. A zero timer ticks once a turn; the gap between two ticks is the turn between them.
TEST_F(ControllerFixture, ALoadOfCostlyLinesNeverHoldsTheUiThreadForALine) {
    // The run of "a" is made long enough here that one line costs at least three times the bound on this machine,
    // while it stays under the pattern's limits (a line at them fails at once instead of costing its time).
    const QString probe = m_files.write("probe.txt", "ab\n");
    int runLength = 26;
    double lineMs = 0;
    for (int n = runLength; n <= 40 && lineMs < 3 * kTurnBoundMs; ++n) {
        auto bare = m_registry.createTokenizerInflight(probe, std::nullopt, kBacktracking);
        const QString text = QString(n, u'a') + QStringLiteral("b\n");
        const double before = uiThreadCpuMs();
        try {
            dynamic_cast<LineTokenizer&>(*bare).tokenize(text);
        } catch (const RegexLimitError&) {
            break;
        }
        lineMs = uiThreadCpuMs() - before;
        runLength = n;
    }
    ASSERT_GE(lineMs, 2 * kTurnBoundMs) << "no line under the limits costs enough to show a held turn";

    QByteArray lines;
    for (int i = 0; i < 8; ++i) lines += QByteArray(runLength, 'a') + "b\n";
    const QString path = m_files.write("costly.txt", lines);
    auto controller = preview();
    start(controller, path);
    ASSERT_EQ(m_state->entryCount(), 8u);

    double longestCpuMs = 0, longestWallMs = 0;
    double lastCpu = uiThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    qint64 lastWall = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double cpu = uiThreadCpuMs();
        const qint64 now = wall.nsecsElapsed();
        longestCpuMs = std::max(longestCpuMs, cpu - lastCpu);
        longestWallMs = std::max(longestWallMs, double(now - lastWall) / 1e6);
        lastCpu = cpu;
        lastWall = now;
    });
    ticker.start();
    controller->configure(kBacktracking);
    ASSERT_TRUE(settleUntil([&] { return controller->pluginState().lineRangeCache.size() == m_state->entryCount(); }));
    ticker.stop();
    EXPECT_LT(longestCpuMs, kTurnBoundMs)
        << "the longest turn (wall clock " << longestWallMs << " ms) while lines of " << lineMs << " ms each loaded";
}

TEST_F(ControllerFixture, ALaterLayerKeepsItsHitTestWhenAnEarlierOneLeaves) {
    auto controller = preview();
    int first = 0, second = 0;
    controller->registerOverlayHitTestDelegate(&first, [&](QPointF) {
        ++first;
        return std::optional<LineRange>();
    });
    controller->registerOverlayHitTestDelegate(&second, [&](QPointF) {
        ++second;
        return std::optional<LineRange>();
    });
    controller->unregisterOverlayHitTestDelegate(&first);
    controller->hitTestToken({1, 1});
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    controller->unregisterOverlayHitTestDelegate(&second);
    controller->hitTestToken({1, 1});
    EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace mivra
