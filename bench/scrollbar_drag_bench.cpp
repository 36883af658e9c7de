// Dragging the byte scrollbar's thumb across a sparse 10 GiB file: time from the last drag event to the painted
// screen at the new position (the 5 ms debounce included, and without it), against reading and splitting the same
// chunk directly.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/io/file_loader.h"
#include "bench_support.h"
#include "frame_budget.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/viewers/custom_scrollbar.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;

namespace {

constexpr int64_t GiB = int64_t(1) << 30;
constexpr int64_t kBlock = 1 << 20;
constexpr int kDebounceMs = 5;

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ThemeManager themes;
    QTemporaryDir dir;
    // Zeros cost no disk; a block of text every 512 MiB is what the drags land on.
    const QString path = dir.path() + "/ten_gib.log";
    const int64_t size = 10 * GiB;
    {
        const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0) std::perror("sparse file");
        for (int64_t at = 0; at < size; at += 512 << 20) {
            const QByteArray block = bench::textLines(kBlock, 40, 160, unsigned(at >> 20)).left(kBlock);
            if (::pwrite(fd, block.constData(), size_t(block.size()), at) < 0) std::perror("pwrite");
        }
        ::close(fd);
    }

    BytePositionController controller;
    CurrentBytePositionController current;
    current.set(&controller);
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    parameters.bytePositionController = &controller;
    parameters.currentBytePositionController = &current;
    auto* view = new DynamicListView(themes, parameters);
    CustomScrollbar bar(themes, {&controller, kDebounceMs, &current}, view);
    bar.resize(1000, 800);
    bar.show();
    auto settle = [&] {
        for (int i = 0; i < 100000 && !view->state().isIdle(); ++i) QApplication::processEvents();
        QApplication::processEvents();
    };
    settle();
    for (int i = 0; i < 100 && !bar.isTrackShown(); ++i) {
        view->state().scrollBy(50);
        settle();
    }
    if (!bar.isTrackShown()) {
        std::fprintf(stderr, "the scrollbar never showed\n");
        return 1;
    }
    QWidget* track = nullptr;
    for (QWidget* w : bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != view) track = w;
    auto mouse = [&](QEvent::Type type, double y, Qt::MouseButtons buttons) {
        const QPointF at(4, y);
        QMouseEvent event(type, at, track->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(track, &event);
    };

    const double travel = bar.height() - bar.thumbHeight();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> block(0, 19);
    std::vector<double> total;
    bench::FrameTimes afterDebounce;
    std::vector<double> baseline;
    // Wakes the waiting loop below should nothing else happen.
    QTimer watchdog;
    watchdog.start(50);
    for (int sample = 0; sample < 60; ++sample) {
        // A target inside one of the text blocks; the thumb is dragged there from where it is, in 12 quick moves.
        const int64_t targetByte = int64_t(block(random)) * (512 << 20) + kBlock / 2;
        const double targetTop = travel * double(targetByte) / double(size);
        const double from = bar.thumbTop() + bar.thumbHeight() / 2;
        const double to = targetTop + bar.thumbHeight() / 2;
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int step = 1; step <= 12; ++step) mouse(QEvent::MouseMove, from + (to - from) * step / 12, Qt::LeftButton);
        const auto last = bench::Clock::now();
        const double lastCpu = bench::threadCpuMs();
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
        // Until the debounced request moved the list there and its screen is painted.
        auto arrived = [&] {
            if (!view->state().isIdle()) return false;
            const auto visible = view->state().visibleParagraphs();
            return !visible.empty() && std::llabs(visible.front()->line().start - targetByte) < 4 * kBlock / 8;
        };
        // Waiting blocks (the debounce costs no CPU), so the thread's CPU time is the work of the move.
        for (int i = 0; i < 100000 && !arrived(); ++i) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        view->viewport()->repaint();
        const double ms = 1000 * std::chrono::duration<double>(bench::Clock::now() - last).count();
        const double cpu = bench::threadCpuMs() - lastCpu;
        if (!arrived()) std::fprintf(stderr, "drag %d did not arrive\n", sample);
        total.push_back(ms);
        afterDebounce.add(std::max(0.0, ms - kDebounceMs), cpu);
        // The idle time before the next drag: lines of the band around the new position are laid out ahead.
        for (int i = 0; i < 100000 && view->state().hasDeferredLayout(); ++i) QApplication::processEvents();

        // What the viewer cannot do without: one chunk read and split at the same place.
        baseline.push_back(1000 * bench::secondsOf([&] {
                               FileLoader loader(path);
                               const auto chunk = loader.loadChunkOfRange(targetByte - 8002, targetByte + 0x8000);
                               loader.getLinesFromChunk(*chunk, 2000, false);
                           }));
    }
    bench::printFrameBudget(
        "thumb drag across 10 GiB, last drag event -> painted screen at the new position "
        "(1000x800), after the " +
            std::to_string(kDebounceMs) + " ms debounce",
        afterDebounce, 50.0);
    const double base = bench::percentile(baseline, 0.5);
    std::printf(
        "  with the debounce: wall clock p50 %.2f ms, p99 %.2f ms; one chunk read + split alone p50 %.3f ms "
        "(UI-thread CPU p50 of a drag / that: %.1f)\n",
        bench::percentile(total, 0.5), bench::percentile(total, 0.99), base,
        base > 0 ? bench::percentile(afterDebounce.cpuMs, 0.5) / base : 0.0);
    return 0;
}
