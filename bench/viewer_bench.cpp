// The text viewer on files of any size: time to the first painted screen (1 MiB against a sparse 10 GiB file), peak
// memory while scrolling and jumping through the large file, the memory at rest with a 2 GiB file open, and the
// layout + paint cost per frame while scrolling.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame_budget.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;
using bench::median;

namespace {

constexpr int64_t GiB = int64_t(1) << 30;

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

// A sparse file of `size` bytes with `text` written at `offset`.
QString sparseFile(const QString& path, int64_t size, int64_t offset, const QByteArray& text) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), offset) < 0)
        std::perror("sparse file");
    ::close(fd);
    return path;
}

void settle(DynamicListView& view) {
    for (int i = 0; i < 10000 && !view.state().isIdle(); ++i) QApplication::processEvents();
    QApplication::processEvents();
}

struct Viewer {
    Viewer(ThemeManager& theme, const QString& path, int64_t at, bool softWrap = true) : controller(at) {
        DynamicListView::Parameters parameters;
        parameters.filePath = path;
        parameters.softWrap = softWrap;
        parameters.bytePositionController = &controller;
        view = std::make_unique<DynamicListView>(theme, parameters);
        view->resize(1000, 800);
        view->show();
    }
    BytePositionController controller;
    std::unique_ptr<DynamicListView> view;
};

// Open, one chunk, layout, paint: until the first screen of lines is on the viewport.
double firstScreenSeconds(ThemeManager& theme, const QString& path, int64_t at) {
    return bench::secondsOf([&] {
        Viewer viewer(theme, path, at);
        settle(*viewer.view);
        viewer.view->viewport()->repaint();
        if (viewer.view->state().visibleParagraphs().empty()) std::fprintf(stderr, "no lines shown\n");
    });
}

// Counts the paints of the widget it watches.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// What one frame did, read from the line cache around it: lines a load brought, characters laid out anew.
struct FrameWork {
    int loadedLines = 0;
    int64_t laidOutCharacters = 0;
    int laidOutLines = 0;
    bool deferredBefore = false;
    double layoutMs = 0;  // the scroll step's own layout, before the event loop runs
    int newOnScreen = 0;  // lines in the viewport that were not before
    long preempted = 0;   // times the thread was switched out against its will
};

long involuntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// The lines in the viewport.
std::vector<const ParagraphLineCacheEntry*> onScreen(const DynamicListViewState& state) {
    std::vector<const ParagraphLineCacheEntry*> out;
    const double top = state.verticalScrollController()->pixels();
    for (const auto& item : state.laidOutItems())
        if (item.entry && item.y + item.height > top && item.y < top + state.viewportSize().height())
            out.push_back(item.entry.get());
    return out;
}

// The cached entries and whether each holds a text layout.
std::vector<std::pair<const ParagraphLineCacheEntry*, bool>> layoutsOf(const DynamicListViewState& state) {
    std::vector<std::pair<const ParagraphLineCacheEntry*, bool>> out;
    for (const int64_t index : state.entryIndexes())
        if (const auto entry = state.entry(index))
            out.emplace_back(entry.get(), entry->layout && entry->layout->layout);
    std::sort(out.begin(), out.end());
    return out;
}

FrameWork workBetween(const std::vector<std::pair<const ParagraphLineCacheEntry*, bool>>& before,
                      const DynamicListViewState& state) {
    FrameWork work;
    for (const auto& [entry, laidOut] : layoutsOf(state)) {
        const auto it = std::lower_bound(before.begin(), before.end(), std::make_pair(entry, false));
        const bool known = it != before.end() && it->first == entry;
        work.loadedLines += !known;
        if (laidOut && !(known && it->second)) {
            work.laidOutCharacters += entry->line.text.size();
            ++work.laidOutLines;
        }
    }
    return work;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The views follow the installed theme; without the providers container the benchmark installs its own.
    ThemeManager themes;
    QTemporaryDir dir;
    const QByteArray text = bench::textLines(1 << 20, 40, 160, 1);
    const QString small = writeFile(dir.path() + "/one_mib.log", text);
    // The large file holds the same text 5 GiB in: the viewer opens there without reading what lies before.
    const int64_t textOffset = 5 * GiB;
    const QString large = sparseFile(dir.path() + "/ten_gib.log", 10 * GiB, textOffset, text);

    // "scrolling" as the argument runs the frame times alone; "trace" also lists the slowest frames and what they did.
    const bool trace = argc > 1 && QByteArray(argv[1]) == "trace";
    const bool scrollingOnly = trace || (argc > 1 && QByteArray(argv[1]) == "scrolling");

    // 1. Time to the first painted screen, alternating the files so that both see the same caches.
    if (!scrollingOnly) {
        firstScreenSeconds(themes, small, text.size() / 2);  // warm-up: fonts, glyph caches
        std::vector<double> smallTimes, largeTimes;
        for (int i = 0; i < 15; ++i) {
            smallTimes.push_back(firstScreenSeconds(themes, small, text.size() / 2));
            largeTimes.push_back(firstScreenSeconds(themes, large, textOffset + text.size() / 2));
        }
        const double smallMs = 1000 * median(smallTimes), largeMs = 1000 * median(largeTimes);
        std::printf(
            "first painted screen (1000x800): 1 MiB %.2f ms, sparse 10 GiB %.2f ms, ratio %.2f (goal <= 1.2, "
            "< 30 ms)\n",
            smallMs, largeMs, largeMs / smallMs);
    }

    // 2. Peak memory with the 10 GiB file open, after scrolling 20,000 lines down and back, after 100 jumps.
    if (!scrollingOnly) {
        Viewer viewer(themes, large, textOffset + 1000);
        settle(*viewer.view);
        viewer.view->viewport()->repaint();
        bench::resetPeakRss();
        const long opened = bench::peakRssKb();
        const double line = QFontMetricsF(viewer.view->measurer().font()).lineSpacing();
        const double page = viewer.view->state().viewportSize().height();
        const int pages = int(20000 * line / page) + 1;
        for (int direction : {1, -1})
            for (int i = 0; i < pages; ++i) {
                viewer.view->state().scrollBy(direction * page);
                settle(*viewer.view);
                viewer.view->viewport()->repaint();
            }
        const long scrolled = bench::peakRssKb();
        std::mt19937 random(7);
        std::uniform_real_distribution<double> fraction(0, 1);
        for (int i = 0; i < 100; ++i) {
            viewer.controller.animateTo(fraction(random));
            settle(*viewer.view);
            viewer.view->viewport()->repaint();
        }
        const long jumped = bench::peakRssKb();
        std::printf(
            "peak RSS, 10 GiB open: after opening %ld kB, after 20,000 lines down and back %ld kB (ratio %.2f), "
            "after 100 jumps %ld kB (ratio %.2f; goal <= 1.2)\n",
            opened, scrolled, double(scrolled) / double(opened), jumped, double(jumped) / double(opened));
    }

    // 3. At rest with a 2 GiB file open: the process's memory once the view has settled and the event loop idled
    // (the viewer's caches as a rest leaves them), beside the process's before the file opened; then the same after
    // scrolling 2,000 lines and 20 jumps through it.
    if (!scrollingOnly) {
        const QString twoGib = sparseFile(dir.path() + "/two_gib.log", 2 * GiB, GiB, text);
        const auto idle = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        idle(1000);
        const bench::Resident before = bench::residentOf();
        Viewer viewer(themes, twoGib, GiB + 1000);
        settle(*viewer.view);
        viewer.view->viewport()->repaint();
        idle(2000);
        const bench::Resident open = bench::residentOf();
        const double line = QFontMetricsF(viewer.view->measurer().font()).lineSpacing();
        const double page = viewer.view->state().viewportSize().height();
        for (int i = 0; i < int(2000 * line / page) + 1; ++i) {
            viewer.view->state().scrollBy(page);
            settle(*viewer.view);
            viewer.view->viewport()->repaint();
        }
        std::mt19937 random(11);
        std::uniform_real_distribution<double> fraction(0, 1);
        for (int i = 0; i < 20; ++i) {
            viewer.controller.animateTo(fraction(random));
            settle(*viewer.view);
            viewer.view->viewport()->repaint();
        }
        idle(2000);
        const bench::Resident used = bench::residentOf();
        std::printf(
            "at rest, 2 GiB file open: %.1f MB anonymous, %.1f MB resident (%+.1f / %+.1f MB over the process before "
            "it opened); after 2,000 lines and 20 jumps through it: %.1f MB anonymous, %.1f MB resident\n",
            open.anon, open.total(), open.anon - before.anon, open.total() - before.total(), used.anon, used.total());
    }

    // 4. Loads, layout and paint per frame while scrolling through lines of 100 to 2,000 characters.
    const QByteArray longText = bench::textLines(8 << 20, 100, 2000, 3);
    const QString longFile = writeFile(dir.path() + "/long_lines.log", longText);
    for (bool softWrap : {true, false}) {
        Viewer viewer(themes, longFile, 0, softWrap);
        settle(*viewer.view);
        // A frame is one scroll step and what the event loop does for it until the list is idle and painted: the
        // loads it starts and the one paint that the layout asks for (a repaint of its own would paint the frame
        // twice). The turns after it, until nothing waits, stand for the idle time before the next step; each is
        // timed on its own.
        PaintCounter paints;
        viewer.view->viewport()->installEventFilter(&paints);
        bench::FrameTimes frames;
        bench::FrameTimes turnsAfter;
        int framesPainted = 0;
        std::vector<FrameWork> work;
        DynamicListViewState& state = viewer.view->state();
        for (int i = 0; i < 1500; ++i) {
            const auto before = trace ? layoutsOf(state) : decltype(layoutsOf(state)){};
            const bool deferred = state.hasDeferredLayout();
            const auto shownBefore = trace ? onScreen(state) : std::vector<const ParagraphLineCacheEntry*>{};
            const int paintsBefore = paints.count;
            const long switchesBefore = involuntarySwitches();
            double layoutMs = 0;
            frames.time([&] {
                const double start = bench::threadCpuMs();
                state.scrollBy(37);
                layoutMs = bench::threadCpuMs() - start;
                for (int turn = 0; turn < 10000 && (!state.isIdle() || paints.count == paintsBefore); ++turn)
                    QApplication::processEvents();
            });
            framesPainted += paints.count == paintsBefore + 1;
            if (trace) {
                work.push_back(workBetween(before, state));
                work.back().deferredBefore = deferred;
                work.back().layoutMs = layoutMs;
                work.back().preempted = involuntarySwitches() - switchesBefore;
                for (const auto* entry : onScreen(state))
                    work.back().newOnScreen +=
                        std::find(shownBefore.begin(), shownBefore.end(), entry) == shownBefore.end();
            }
            for (int turn = 0;
                 turn < 10000 && (!state.isIdle() || state.hasDeferredLayout() || viewer.view->cutsGlyphsAhead());
                 ++turn)
                turnsAfter.time([] { QApplication::processEvents(); });
        }
        if (trace) {
            std::vector<size_t> order(frames.cpuMs.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(),
                      [&](size_t a, size_t b) { return frames.cpuMs[a] > frames.cpuMs[b]; });
            // Mean frame time of the frames that did something and of those that did not.
            auto split = [&](const char* what, const std::function<bool(const FrameWork&)>& did) {
                double with = 0, without = 0;
                int count = 0;
                for (size_t i = 0; i < work.size(); ++i) {
                    (did(work[i]) ? with : without) += frames.cpuMs[i];
                    count += did(work[i]);
                }
                std::printf("  %d frames %s: mean %.3f ms; the others: mean %.3f ms\n", count, what,
                            count ? with / count : 0.0, without / std::max<double>(1, double(work.size()) - count));
            };
            split("with a load", [](const FrameWork& w) { return w.loadedLines > 0; });
            split("with a line new to the screen", [](const FrameWork& w) { return w.newOnScreen > 0; });
            split("that laid a line out", [](const FrameWork& w) { return w.laidOutLines > 0; });
            split("preempted", [](const FrameWork& w) { return w.preempted > 0; });
            for (size_t k = 0; k < order.size(); ++k) {
                const size_t i = order[k];
                if (k >= 30 && k % 100 != 0) continue;
                std::printf(
                    "  rank %4zu frame %4zu: %.3f ms (layout %.3f ms), %d lines loaded, %d lines / %lld characters "
                    "laid "
                    "out%s%s\n",
                    k, i, frames.cpuMs[i], work[i].layoutMs, work[i].loadedLines, work[i].laidOutLines,
                    static_cast<long long>(work[i].laidOutCharacters),
                    work[i].deferredBefore ? ", a deferred layout waited" : "", work[i].preempted ? ", preempted" : "");
            }
        }
        if (framesPainted != 1500) std::fprintf(stderr, "%d of 1500 frames painted once\n", framesPainted);
        const std::string lines =
            std::string("lines of 100 to 2,000 characters, soft wrap ") + (softWrap ? "on" : "off");
        bench::printFrameBudget("scrolling frame, " + lines, frames, 8.0);
        if (!turnsAfter.cpuMs.empty())
            bench::printTurnBudget("turns between the scrolling frames (lines laid out ahead), " + lines, turnsAfter,
                                   8.0);
    }
    return 0;
}
