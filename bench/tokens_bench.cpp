// The token layer: the tokens of one loaded chunk (about 400 lines of mixed UTF-8) through the tokens controller, for
// a line tokenizer and for a reader over stored ranges, against the bare tokenizer and the bare range query; the UI
// thread's longest turn and the pace of a line load whose pattern backtracks a lot on every line; the paint
// of the outline layer over a full 1000x800 viewer with every token outlined, against the paint of the text; hover
// hit tests, against a scan of the bounds alone.
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalog_stack.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "frame_budget.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/model/viewer/dynamic_list_viewer_context.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/token_overlay_layer.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;
using test::tokenizerRecord;

namespace {

// Log-like lines with Latin, Cyrillic, CJK and emoji words.
QByteArray mixedLines(int count, unsigned seed) {
    static const char* words[] = {"request",
                                  "status=200",
                                  "caf\xC3\xA9",
                                  "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                  "\xF0\x9F\x98\x80",
                                  "user=mara",
                                  "id=100037",
                                  "latency",
                                  "na\xC3\xAFve"};
    std::mt19937 random(seed);
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        QByteArray line = "2026-12-16 02:15:" + QByteArray::number(i % 60) + " INFO";
        const int n = 6 + int(random() % 10);
        for (int w = 0; w < n; ++w) line += QByteArray(" ") + words[random() % std::size(words)];
        out += line + "\n";
    }
    return out;
}

// The viewer's entries of every line of `bytes`, as one load hands them over.
std::vector<ParagraphLineCacheEntryPtr> entriesOf(const QByteArray& bytes) {
    std::vector<ParagraphLineCacheEntryPtr> entries;
    int64_t start = 0;
    int64_t index = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start) + 1;
        Line line;
        line.start = start;
        line.end = end;
        line.text = utf8::decodeLenient(QByteArrayView(bytes).sliced(start, end - start), &line.replacements);
        auto span = std::make_shared<FeatureTextSpan>(line.text, line, index, false, std::nullopt);
        entries.push_back(std::make_shared<ParagraphLineCacheEntry>(index++, line, span, GlobalKey::create()));
        start = end;
    }
    return entries;
}

// One ASCII line of `bytes` as the viewer cuts it at `limit` bytes, the pieces as one load hands them over.
std::vector<ParagraphLineCacheEntryPtr> cutEntriesOf(const QByteArray& bytes, int64_t limit) {
    std::vector<ParagraphLineCacheEntryPtr> entries;
    int64_t index = 0;
    for (int64_t start = 0; start < bytes.size(); start += limit) {
        Line line;
        line.start = start;
        line.end = std::min<int64_t>(start + limit, bytes.size());
        line.text = QString::fromLatin1(bytes.mid(start, line.end - start));
        line.isStart = start == 0;
        line.isEnd = line.end == bytes.size();
        auto span = std::make_shared<FeatureTextSpan>(line.text, line, index, false, std::nullopt);
        entries.push_back(std::make_shared<ParagraphLineCacheEntry>(index++, line, span, GlobalKey::create()));
    }
    return entries;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// One load of `entries` through the controller, from the call to its settled future: the longest turn of the event
// loop it took on the UI thread (wall clock and CPU of that turn), and the whole load's wall clock in `totalMs`.
void timeLoad(TokensController& controller, const std::vector<ParagraphLineCacheEntryPtr>& entries,
              bench::FrameTimes& longestTurn, std::vector<double>& totalMs) {
    double wall = 0, cpu = 0;
    const double total =
        1000 * bench::secondsOf([&] {
            const auto start = bench::Clock::now();
            const double startCpu = bench::threadCpuMs();
            QFuture<void> done = controller.onLoadedLines(entries);
            // The call itself is the first turn.
            auto turnEnded = [&](bench::Clock::time_point since, double sinceCpu) {
                wall = std::max(wall, 1e3 * std::chrono::duration<double>(bench::Clock::now() - since).count());
                cpu = std::max(cpu, bench::threadCpuMs() - sinceCpu);
            };
            turnEnded(start, startCpu);
            while (!done.isFinished()) {
                const auto turn = bench::Clock::now();
                const double turnCpu = bench::threadCpuMs();
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                turnEnded(turn, turnCpu);
            }
        });
    longestTurn.add(wall, cpu);
    totalMs.push_back(total);
}

// Every turn of the event loop that one load of `entries` takes, from the call to its settled future, timed as a
// frame; the whole load's wall clock is returned.
double timeTurnsOfLoad(TokensController& controller, const std::vector<ParagraphLineCacheEntryPtr>& entries,
                       bench::FrameTimes& turns) {
    return 1000 * bench::secondsOf([&] {
               QFuture<void> done;
               turns.time([&] { done = controller.onLoadedLines(entries); });
               while (!done.isFinished()) turns.time([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
           });
}

void printLoad(const char* name, const bench::FrameTimes& longestTurn, const std::vector<double>& totalMs,
               const std::vector<double>& bareMs) {
    bench::printFrameBudget(
        std::string("tokens of one chunk (400 lines), ") + name + ", the longest UI-thread turn of a load", longestTurn,
        5.0);
    std::printf("  whole load, call to settled: p50 %.3f ms, p99 %.3f ms; the tokenizing or the read alone %.3f ms\n",
                percentile(totalMs, 0.5), percentile(totalMs, 0.99), percentile(bareMs, 0.5));
}

// The layer with its own paint timed, inside real frames of the viewer.
class TimedLayer : public TokenOverlayLayer {
public:
    using TokenOverlayLayer::TokenOverlayLayer;
    bench::FrameTimes paints;

protected:
    void paintEvent(QPaintEvent* event) override {
        paints.time([&] { TokenOverlayLayer::paintEvent(event); });
    }
};

// The controller as the viewer's lifecycle listener and its layer, every token outlined, timed; `layer` is set when
// the viewer makes it.
void registerTimedLayer(TextViewerExtensionPoint& points, ThemeManager& themes,
                        const std::shared_ptr<TokensController>& controller, TimedLayer*& layer) {
    points.registerLifecycleListener(controller);
    points.registerStackedWidgetWithPaintContext(
        [&themes, controller, &layer](QWidget* parent, const std::shared_ptr<PaintContext>& c) {
            TokenOverlayLayer::Parameters p;
            p.paintContext = c;
            p.outlineAllTokens = true;
            p.defaultStyle = themes.extension().defaultTokenOutlineStyle;
            p.hoveredStyle = themes.extension().hoveredTokenOutlineStyle;
            p.selectedStyle = themes.extension().selectedTokenOutlineStyle;
            p.controller = controller;
            layer = new TimedLayer(p, parent);
            return layer;
        });
}

// A shown viewer of 1000 x 800 over 4 MiB of lines of `shortest` to 2,000 characters, written to `path`, with every
// token of `words` outlined by a timed layer (`layer` is set when the viewer makes it).
struct OutlinedLongLines {
    std::shared_ptr<TokensController> controller;
    TextViewerExtensionPoint points;
    TimedLayer* layer = nullptr;
    std::unique_ptr<DynamicListView> view;

    OutlinedLongLines(const QString& path, bool softWrap, ThemeManager& themes,
                      const TokenizerProcessorsRegistry& registry, const TokenizerRecordDto& words, int shortest = 100)
        : controller(std::make_shared<TokensController>("bench", registry, true)) {
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(bench::textLines(4 << 20, shortest, 2000, 3));
        }
        registerTimedLayer(points, themes, controller, layer);
        controller->configure(words);
        DynamicListView::Parameters parameters;
        parameters.filePath = path;
        parameters.softWrap = softWrap;
        parameters.textViewerExtensionPoint = &points;
        view = std::make_unique<DynamicListView>(themes, parameters);
        view->resize(1000, 800);
        view->show();
    }

    // A frame is over once the list is idle and the tokens of its lines are loaded.
    bool busy() const { return !view->state().isIdle() || controller->pluginState().loadingIndexes.has_value(); }
    // Work the turns after a frame do: the viewer's lines laid out and cut ahead, the layer's outlines.
    bool workWaits() const {
        return busy() || view->state().hasDeferredLayout() || view->cutsGlyphsAhead() || layer->measuresAhead();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ThemeManager themes;
    QTemporaryDir dir;
    const TokenizerProcessorsRegistry registry;
    const QByteArray chunk = mixedLines(400, 1);
    const QString chunkPath = dir.path() + "/chunk.log";
    {
        QFile file(chunkPath);
        file.open(QIODevice::WriteOnly);
        file.write(chunk);
    }
    const auto entries = entriesOf(chunk);
    auto context = std::make_shared<DynamicListViewerContext>();
    context->filePath = chunkPath;
    const TokenizerRecordDto words = tokenizerRecord("words", "regexp_matcher", {{"matchPattern", "[^\\s=]+"}});
    // The first rounds warm caches up (regular expressions, statements, allocations) and are not counted; with 200
    // counted, p99 is not simply the slowest round.
    constexpr int kWarmUpRounds = 5;
    constexpr int kRounds = 200;

    // "scrolling" as the argument runs the scrolling frames (4.) alone; "on" or "off" after it, only that soft wrap.
    // "sideways" runs the sideways scrolling frames (5.) alone; "trace" after it also tells how the frames' times go
    // with the text in view.
    const bool sidewaysOnly = argc > 1 && QByteArray(argv[1]) == "sideways";
    const bool traceSideways = sidewaysOnly && argc > 2 && QByteArray(argv[2]) == "trace";
    const bool backtrackingOnly = argc > 1 && QByteArray(argv[1]) == "backtracking";
    const bool scrollingOnly = sidewaysOnly || backtrackingOnly || (argc > 1 && QByteArray(argv[1]) == "scrolling");
    const QByteArray wrapOnly = sidewaysOnly                ? QByteArray("none")
                                : scrollingOnly && argc > 2 ? QByteArray(argv[2])
                                                            : QByteArray();

    // 1a. A line tokenizer, per line.
    if (!scrollingOnly) {
        TokensController controller("bench", registry, true);
        controller.onInit(context);
        controller.configure(words);
        auto bareTokenizer = registry.createTokenizerInflight(chunkPath, std::nullopt, words);
        auto& line = dynamic_cast<LineTokenizer&>(*bareTokenizer);
        bench::FrameTimes longest;
        std::vector<double> total, bare;
        for (int i = 0; i < kWarmUpRounds; ++i) timeLoad(controller, entries, longest, total);
        longest = {};
        total.clear();
        for (int i = 0; i < kRounds; ++i) {
            timeLoad(controller, entries, longest, total);
            bare.push_back(1000 * bench::secondsOf([&] {
                               size_t n = 0;
                               for (const auto& e : entries) n += line.tokenize(e->line.text).size();
                               if (n == 0) std::fprintf(stderr, "no tokens\n");
                           }));
        }
        printLoad("line tokenizer", longest, total, bare);
    }

    // 1a'. The same tokenizer over one line of 32 KiB that the viewer cut at 2,000 bytes: its pieces are tokenized
    // as the one text they are, against the bare tokenizer over that text.
    if (!scrollingOnly) {
        QByteArray longLine;
        for (int i = 0; longLine.size() < 0x8000; ++i)
            longLine += "user=mara status=200 id=" + QByteArray::number(i) + " ";
        longLine.truncate(0x8000 - 1);
        longLine += "\n";
        const auto cut = cutEntriesOf(longLine, 2000);
        const QString joined = QString::fromLatin1(longLine);
        TokensController controller("bench", registry, true);
        controller.onInit(context);
        controller.configure(words);
        auto bareTokenizer = registry.createTokenizerInflight(chunkPath, std::nullopt, words);
        auto& line = dynamic_cast<LineTokenizer&>(*bareTokenizer);
        bench::FrameTimes longest;
        std::vector<double> total, bare;
        for (int i = 0; i < kWarmUpRounds; ++i) timeLoad(controller, cut, longest, total);
        longest = {};
        total.clear();
        for (int i = 0; i < kRounds; ++i) {
            timeLoad(controller, cut, longest, total);
            bare.push_back(1000 * bench::secondsOf([&] {
                               if (line.tokenize(joined).empty()) std::fprintf(stderr, "no tokens\n");
                           }));
        }
        bench::printFrameBudget(
            "tokens of one line of 32 KiB cut into 17 lines, line tokenizer, the longest UI-thread turn of a load",
            longest, 5.0);
        std::printf("  whole load, call to settled: p50 %.3f ms, p99 %.3f ms; the tokenizing alone %.3f ms\n",
                    percentile(total, 0.5), percentile(total, 0.99), percentile(bare, 0.5));
    }

    // 1b. A reader over the ranges the sync stored for the file, once per load.
    if (!scrollingOnly) {
        DatabaseManager manager(dir.path() + "/data.db");
        setUpDatabase(manager);
        FileRepositoryManager files(manager.db());
        RangeRepositoryManager ranges(manager, QStringLiteral("ranges"), QStringLiteral("synced_tokenizer_records"));
        const int64_t fileId = files.createFileRecord(chunkPath).fileId;
        ranges.insertTokenizerInTrx(QStringLiteral("stored"));
        const int64_t syncId = ranges.getOrCreateSyncRecord(fileId, QStringLiteral("stored")).syncRecordId;
        std::vector<FileRange> stored;
        for (qsizetype i = 0, start = -1; i <= chunk.size(); ++i) {
            const bool separator = i == chunk.size() || chunk[i] == ' ' || chunk[i] == '\n' || chunk[i] == '=';
            if (!separator && start < 0) start = i;
            if (separator && start >= 0) {
                stored.emplace_back(start, i);
                start = -1;
            }
        }
        ranges.insertRangesInTrx(syncId, stored);
        TokensController controller("bench", registry, TokensController::StoredRanges{&files, &ranges});
        controller.onInit(context);
        controller.configure(tokenizerRecord("stored", "regexp_matcher", {{"matchPattern", "[^\\s=]+"}},
                                             TokenizerProcessingMethod::fullPreprocessing));
        bench::FrameTimes longest;
        std::vector<double> total, bare;
        for (int i = 0; i < kWarmUpRounds; ++i) timeLoad(controller, entries, longest, total);
        longest = {};
        total.clear();
        const int64_t longestLength = ranges.longestRangeLength(syncId);
        for (int i = 0; i < kRounds; ++i) {
            timeLoad(controller, entries, longest, total);
            bare.push_back(1000 * bench::secondsOf([&] {
                               if (ranges.getRangesInRange(syncId, 0, chunk.size(), longestLength).empty())
                                   std::fprintf(stderr, "no ranges\n");
                           }));
        }
        printLoad("reader over stored ranges", longest, total, bare);
        std::printf("  (%zu stored tokens in the chunk)\n", stored.size());
    }

    // 1c. A pattern that backtracks a lot on every line without reaching its limits, `(a|aa)+$` on lines of 30 "a"
    // and a "b", through the line method: the lines are tokenized on the pool, so the UI thread's longest turn does
    // not follow a line's cost (goal: its CPU time under a frame, 16 ms; the wall clock also counts the time the
    // machine gave to other work), and the load goes at the bare tokenizer's pace (goal: at
    // least 90% of its lines per second). "backtracking" as the argument runs it alone.
    if (!scrollingOnly || backtrackingOnly) {
        QByteArray slow;
        constexpr int kSlowLines = 256;
        for (int i = 0; i < kSlowLines; ++i) slow += QByteArray(30, 'a') + "b\n";
        const auto slowEntries = entriesOf(slow);
        const TokenizerRecordDto backtracking =
            tokenizerRecord("backtracking", "regexp_matcher", {{"matchPattern", "(a|aa)+$"}});
        TokensController controller("bench", registry, true);
        controller.onInit(context);
        controller.configure(backtracking);
        auto bareTokenizer = registry.createTokenizerInflight(chunkPath, std::nullopt, backtracking);
        auto& line = dynamic_cast<LineTokenizer&>(*bareTokenizer);
        std::vector<double> perLine;
        for (int i = 0; i < 20; ++i)
            perLine.push_back(1000 * bench::secondsOf([&] { line.tokenize(slowEntries[0]->line.text); }));
        bench::FrameTimes turns;
        const double total = timeTurnsOfLoad(controller, slowEntries, turns);
        double longestWall = 0, longestCpu = 0;
        for (size_t i = 0; i < turns.wallMs.size(); ++i) {
            longestWall = std::max(longestWall, turns.wallMs[i]);
            longestCpu = std::max(longestCpu, turns.cpuMs[i]);
        }
        const double linesPerSecond = 1000.0 * kSlowLines / total;
        const double bareLinesPerSecond = 1000.0 / percentile(perLine, 0.5);
        constexpr double kTurnGoalMs = 16;
        constexpr double kPaceGoal = 0.9;
        std::printf(
            "tokens of %d lines of `(a|aa)+$` backtracking, line method: the longest UI-thread turn CPU %.3f ms "
            "(wall clock %.3f ms) of %zu, goal under %.0f ms: %s; %.1f lines/s (the bare tokenizer %.1f lines/s, "
            "one line p50 %.3f ms), goal at least %.0f%% of it: %s; the whole load %.0f ms, batches of %lld ms\n",
            kSlowLines, longestCpu, longestWall, turns.wallMs.size(), kTurnGoalMs,
            longestCpu < kTurnGoalMs ? "holds" : "misses", linesPerSecond, bareLinesPerSecond, percentile(perLine, 0.5),
            100 * kPaceGoal, linesPerSecond >= kPaceGoal * bareLinesPerSecond ? "holds" : "misses", total,
            static_cast<long long>(TokensController::kLineBatchBudget.count()));
    }

    // 2. The outline layer over a full 1000x800 viewer, every token outlined; 3. hover hit tests.
    if (!scrollingOnly) {
        QByteArray screen;
        while (screen.size() < 64 * 1024) screen += mixedLines(400, 2);
        const QString screenPath = dir.path() + "/screen.log";
        {
            QFile file(screenPath);
            file.open(QIODevice::WriteOnly);
            file.write(screen);
        }
        auto controller = std::make_shared<TokensController>("bench", registry, true);
        TextViewerExtensionPoint points;
        TimedLayer* layer = nullptr;
        registerTimedLayer(points, themes, controller, layer);
        DynamicListView::Parameters parameters;
        parameters.filePath = screenPath;
        parameters.textViewerExtensionPoint = &points;
        DynamicListView view(themes, parameters);
        view.resize(1000, 800);
        view.show();
        for (int i = 0; i < 50 && !(view.state().isIdle() && view.state().entryCount()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QFuture<void> configured = controller->configure(words);
        while (!configured.isFinished()) QCoreApplication::processEvents();
        view.viewport()->repaint();
        // A frame of the viewer with the layer against a frame of the same viewer without it.
        DynamicListView::Parameters plain;
        plain.filePath = screenPath;
        DynamicListView bare(themes, plain);
        bare.resize(1000, 800);
        bare.show();
        for (int i = 0; i < 50 && !(bare.state().isIdle() && bare.state().entryCount()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::vector<double> withLayer, without;
        layer->paints = {};
        for (int i = 0; i < 300; ++i) {
            withLayer.push_back(1000 * bench::secondsOf([&] { view.viewport()->repaint(); }));
            without.push_back(1000 * bench::secondsOf([&] { bare.viewport()->repaint(); }));
        }
        const size_t tokens = layer->allTokens().size();
        bench::printFrameBudget("outline layer paint, 1000x800, " + std::to_string(tokens) + " tokens outlined",
                                layer->paints, 8.0);
        std::printf("  viewer frame without the layer p50 %.3f ms; layer paint p50 / that frame %.2f\n",
                    percentile(without, 0.5), percentile(layer->paints.wallMs, 0.5) / percentile(without, 0.5));

        std::mt19937 random(3);
        std::uniform_real_distribution<double> x(0, 1000), y(0, 800);
        std::vector<QPointF> points2;
        for (int i = 0; i < 20000; ++i) points2.emplace_back(x(random), y(random));
        int hits = 0;
        const double hitUs = 1e6 / double(points2.size()) * bench::secondsOf([&] {
                                 for (const QPointF& p : points2) hits += layer->hitTest(p).has_value();
                             });
        const auto all = layer->allTokens();
        int inBounds = 0;
        const double boundsUs = 1e6 / double(points2.size()) * bench::secondsOf([&] {
                                    for (const QPointF& p : points2)
                                        for (const auto& t : all)
                                            if (t.bounds.contains(p - layer->scrollViewOrigin())) {
                                                ++inBounds;
                                                break;
                                            }
                                });
        std::printf(
            "hover hit test: %.3f us per test (goal < 50 us; %d of %zu on a token); bounds scan %.3f us, "
            "ratio %.2f\n",
            hitUs, hits, points2.size(), boundsUs, hitUs / boundsUs);
    }

    // 4. Scrolling through lines of 100 to 2,000 characters with every token outlined: a frame is one scroll step
    //    and what the event loop does for it until the list is idle and painted, as in the viewer's own bench; the
    //    layer's paint inside it is timed apart, and split by whether the frame brought a line new to the screen.
    for (bool softWrap : {true, false}) {
        if (backtrackingOnly) break;
        if (!wrapOnly.isEmpty() && wrapOnly != (softWrap ? "on" : "off")) continue;
        OutlinedLongLines fixture(dir.path() + "/long_lines.log", softWrap, themes, registry, words);
        TimedLayer* const& layer = fixture.layer;
        DynamicListView& view = *fixture.view;
        DynamicListViewState& state = view.state();
        auto busy = [&] { return fixture.busy(); };
        auto workWaits = [&] { return fixture.workWaits(); };
        for (int i = 0; i < 10000 && (busy() || state.hasDeferredLayout()); ++i) QCoreApplication::processEvents();
        view.viewport()->repaint();
        for (int i = 0; i < 10000 && workWaits(); ++i) QCoreApplication::processEvents();
        auto onScreen = [&] {
            std::vector<const ParagraphLineCacheEntry*> out;
            for (const auto& paragraph : state.visibleParagraphs()) out.push_back(paragraph->entry.get());
            return out;
        };
        bench::FrameTimes frames, turnsAfter;
        std::vector<double> paintWithNew, paintWithout;
        int64_t measuredInFrames = 0;
        for (int i = 0; i < 600; ++i) {
            const auto before = onScreen();
            const size_t paintsBefore = layer->paints.cpuMs.size();
            const int64_t measuredBefore = layer->measuredLines();
            frames.time([&] {
                state.scrollBy(37);
                for (int turn = 0; turn < 10000 && (busy() || layer->paints.cpuMs.size() == paintsBefore); ++turn)
                    QCoreApplication::processEvents();
            });
            measuredInFrames += layer->measuredLines() - measuredBefore;
            double paint = 0;
            for (size_t k = paintsBefore; k < layer->paints.cpuMs.size(); ++k) paint += layer->paints.cpuMs[k];
            bool brought = false;
            for (const auto* entry : onScreen())
                brought = brought || std::find(before.begin(), before.end(), entry) == before.end();
            (brought ? paintWithNew : paintWithout).push_back(paint);
            for (int turn = 0; turn < 10000 && workWaits(); ++turn)
                turnsAfter.time([] { QCoreApplication::processEvents(); });
        }
        const std::string what = std::string(
                                     "scrolling frame with every token outlined, lines of 100 to 2,000 "
                                     "characters, soft wrap ") +
                                 (softWrap ? "on" : "off");
        bench::printFrameBudget(what, frames, 8.0);
        std::printf(
            "  the layer's paint in it: p50 %.3f ms, p99 %.3f ms in %zu frames that brought a line new to "
            "the screen; p50 %.3f ms, p99 %.3f ms in the %zu others\n",
            paintWithNew.empty() ? 0.0 : percentile(paintWithNew, 0.5),
            paintWithNew.empty() ? 0.0 : percentile(paintWithNew, 0.99), paintWithNew.size(),
            paintWithout.empty() ? 0.0 : percentile(paintWithout, 0.5),
            paintWithout.empty() ? 0.0 : percentile(paintWithout, 0.99), paintWithout.size());
        std::printf("  lines whose outlines were measured inside the frames: %lld; in all %lld\n",
                    static_cast<long long>(measuredInFrames), static_cast<long long>(layer->measuredLines()));
        if (!turnsAfter.cpuMs.empty()) bench::printTurnBudget("turns between those frames", turnsAfter, 8.0);
    }

    // 5. Scrolling sideways across long lines with soft wrap off, in steps of the wheel (shifted), to the right until
    //    the longest visible line's end and back: a frame is one wheel event and what the event loop does for it
    //    until the list is idle and painted; the turns between frames do the work ahead. The lines are of 1,800 to
    //    2,000 characters, so that nearly every frame shows text on every line in view and the tail is judged
    //    against frames of as much text (over lines of 100 to 2,000, the frames near the left end show about twice
    //    the text of those near the right, and the median would be a sparse frame).
    if ((!scrollingOnly || sidewaysOnly) && !backtrackingOnly) {
        constexpr int kShortestSideways = 1800;
        OutlinedLongLines fixture(dir.path() + "/long_lines_sideways.log", false, themes, registry, words,
                                  kShortestSideways);
        TimedLayer* const& layer = fixture.layer;
        DynamicListView& view = *fixture.view;
        DynamicListViewState& state = view.state();
        auto busy = [&] { return fixture.busy(); };
        auto workWaits = [&] { return fixture.workWaits(); };
        auto settle = [&] {
            for (int i = 0; i < 10000 && workWaits(); ++i) QCoreApplication::processEvents();
        };
        settle();
        view.viewport()->repaint();
        settle();
        // Down a little, so the view holds lines of every length, and back to the left end.
        state.scrollBy(400);
        settle();
        view.viewport()->repaint();
        settle();
        QScrollBar* bar = view.horizontalScrollBar();
        auto wheel = [&](int direction) {
            // A notch of a wheel with Shift held: the viewer turns it into a step along the lines.
            const QPointF at(500, 400);
            QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * direction), Qt::NoButton,
                              Qt::ShiftModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &event);
        };
        // Once with the turns between frames run until nothing waits; once with a notch every 16 ms as the thread
        // takes them, the turns between frames getting only what the frame left of those 16 ms of UI-thread CPU;
        // once more as the first, with the pointer resting on a token in the middle of the view, which stays hovered
        // as the lines move under it.
        struct Pass {
            bool drained;
            bool hovered;
        };
        for (const Pass pass : {Pass{true, false}, Pass{false, false}, Pass{true, true}}) {
            const bool drained = pass.drained;
            bar->setValue(0);
            settle();
            view.viewport()->repaint();
            settle();
            if (pass.hovered) {
                const QPointF at(500, 400);
                QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(view.viewport(), &move);
                settle();
                view.viewport()->repaint();
                settle();
            }
            bench::FrameTimes frames, turnsAfter;
            std::vector<double> paints;
            // Per frame: the horizontal scroll it ended at and how many of the lines in view reach into the view.
            std::vector<std::pair<int, int>> shown;
            int direction = 1;
            int steps = 0;
            double ahead = 0;
            const int64_t measuredBefore = layer->measuredLines();
            for (int i = 0; i < 600; ++i) {
                if ((direction > 0 && bar->value() >= bar->maximum()) || (direction < 0 && bar->value() <= 0))
                    direction = -direction;
                const int before = bar->value();
                const size_t paintsBefore = layer->paints.cpuMs.size();
                frames.time([&] {
                    wheel(direction);
                    for (int turn = 0; turn < 10000 && (busy() || layer->paints.cpuMs.size() == paintsBefore); ++turn)
                        QCoreApplication::processEvents();
                });
                steps = std::max(steps, std::abs(bar->value() - before));
                double paint = 0;
                for (size_t k = paintsBefore; k < layer->paints.cpuMs.size(); ++k) paint += layer->paints.cpuMs[k];
                paints.push_back(paint);
                if (traceSideways) {
                    int reaching = 0;
                    for (const auto& paragraph : state.visibleParagraphs()) {
                        const auto& layout = paragraph->entry->layout;
                        reaching += layout && layout->naturalWidth > bar->value();
                    }
                    shown.emplace_back(bar->value(), reaching);
                }
                double left = drained ? 1e9 : 16.0 - frames.cpuMs.back();
                for (int turn = 0; turn < 10000 && left > 0 && workWaits(); ++turn) {
                    turnsAfter.time([] { QCoreApplication::processEvents(); });
                    left -= turnsAfter.cpuMs.back();
                    ahead += turnsAfter.cpuMs.back();
                }
            }
            bench::printFrameBudget(
                std::string("scrolling sideways with every token outlined") +
                    (pass.hovered ? (layer->hoveredRange() ? " and one hovered" : " (none hovered)") : "") +
                    ", wrap off, " + (drained ? "the work ahead done between frames" : "a notch every 16 ms") +
                    " (lines of 1,800 to 2,000 characters, steps of " + std::to_string(steps) + " px over " +
                    std::to_string(bar->maximum()) + " px and back)",
                frames, 8.0);
            std::printf(
                "  the layer's paint in it: p50 %.3f ms, p99 %.3f ms, longest %.3f ms; lines measured %lld; the work "
                "ahead %.3f ms a step\n",
                percentile(paints, 0.5), percentile(paints, 0.99), percentile(paints, 1.0),
                static_cast<long long>(layer->measuredLines() - measuredBefore), ahead / 600);
            if (!turnsAfter.cpuMs.empty()) bench::printTurnBudget("turns between those frames", turnsAfter, 8.0);
            if (traceSideways) {
                std::vector<size_t> order(frames.cpuMs.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                std::sort(order.begin(), order.end(),
                          [&](size_t a, size_t b) { return frames.cpuMs[a] > frames.cpuMs[b]; });
                for (size_t k = 0; k < order.size(); ++k) {
                    if (k >= 10 && k != order.size() / 2) continue;
                    const size_t i = order[k];
                    std::printf(
                        "  rank %3zu frame %3zu: %.3f ms, the layer %.3f ms, at %d px, %d lines with text in view\n", k,
                        i, frames.cpuMs[i], paints[i], shown[i].first, shown[i].second);
                }
            }
        }
    }
    return 0;
}
