// The editor's automatic test on its preview: from the end of the 500 ms timer to the outlines painted in the
// preview, over the sample file and over an 8 KiB range of a large file. Baseline: the same pattern run by the
// regular-expression wrapper over the same text, in the same process.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/regex/regexp.h"
#include "bench_support.h"
#include "core/extension/extension_persistence_service.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/add_tokenizer_widget.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/tokenizer_auto_test.h"
#include "ui/tokenizer/token_overlay_layer.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;
using bench::median;

namespace {

// Builds exactly `size` bytes of log lines whose content depends only on the line number, so every
// run measures the same text and the shorter sample is a prefix of the large file. The text is
// ASCII throughout, so cutting it at any byte leaves valid UTF-8.
QByteArray logLines(qsizetype size) {
    QByteArray out;
    for (int i = 0; out.size() < size; ++i)
        out += "2026-12-16 02:15:" + QByteArray::number(10 + i % 50) + " order=" + QByteArray::number(100000 + i * 37) +
               " status=paid user=u" + QByteArray::number(i % 997) +
               "@example.com total=" + QByteArray::number(i * 3.25) + "\n";
    // The loop stops after the line that reaches `size`, so the last line is usually cut short and
    // has no newline.
    out.truncate(size);
    return out;
}

// The QFile destructor closes and flushes the file on return, so whoever opens the returned path
// finds all the bytes.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Runs the event loop on the calling thread until `done` holds, since work that finishes through
// queued events would not progress if the thread just slept. The deadline is checked between
// slices of events, so a long handler can overrun it; false means the time ran out.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto start = bench::Clock::now();
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (bench::Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
    }
    return true;
}

// Milliseconds from the timer's end to the painted outlines, median of `runs`.
double autoTestToOutlinesMs(AddTokenizerWidget& editor, int runs) {
    const QStringList patterns = {"\\d+", "[0-9]+"};
    std::vector<double> times;
    // Two extra rounds warm up and are dropped below: with `runs` = 21, i goes from 0 to 22 and
    // rounds 2 to 22 are counted.
    for (int i = 0; i < runs + 2; ++i) {
        // Neighbouring rounds never share a pattern, so each one changes the parameter, yet both
        // patterns match the same digits in this ASCII text and the times stay comparable.
        editor.tokenEditingManager()->setParamValue("matchPattern", patterns[i % 2].toStdString());
        const auto start = bench::Clock::now();
        editor.autoTest().performAutoTest();  // what the timer's end runs
        if (!waitFor([&] { return editor.autoTest().testPassed(); })) return -1;
        TokenOverlayLayer* overlay = editor.previewOverlay();
        if (!overlay) return -1;
        // repaint() paints before it returns, whereas update() would only queue the paint and
        // leave it outside the measured time.
        overlay->repaint();
        // Without tokens there are no outlines to time, so the measurement counts as failed.
        if (overlay->allTokens().empty()) return -1;
        if (i >= 2) times.push_back(std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count());
    }
    return median(times);
}

// The baseline in milliseconds: the pattern is built once outside the timing, and each run times a
// fresh search through all matches. Returns -1 if nothing matches.
double rawPatternMs(const QString& text, int runs) {
    std::vector<double> times;
    const RegExp regExp(QStringLiteral("\\d+"));
    for (int i = 0; i < runs; ++i) {
        size_t found = 0;
        times.push_back(1000 * bench::secondsOf([&] {
                            RegExp::Search search(regExp, text);
                            while (search.next()) ++found;
                        }));
        if (found == 0) return -1;
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ThemeManager themes;
    OverlayNavigator overlays(themes);

    QTemporaryDir dir;
    const QByteArray sampleBytes = logLines(3000);
    const QString sample = writeFile(dir.filePath("sample.txt"), sampleBytes);
    const QByteArray largeBytes = logLines(64 << 20);
    const QString large = writeFile(dir.filePath("large.log"), largeBytes);

    auto store = std::make_shared<ExtensionPersistenceService>(dir.filePath("config"));
    TokenizerCatalogPersistence::Dependencies deps;
    deps.persistence = [store] { return store; };
    TokenizerCatalogPersistence catalog(std::move(deps));
    catalog.read(tokenizerOwner());
    TokenizerProcessorsRegistry processors;

    const auto openEditor = [&](bool withFile) {
        AddTokenizerWidget::Params p;
        if (withFile) {
            p.filePath = large;
            p.previewRange = TokenizerPreviewSource::previewRange();
        }
        // The editor gets plain pointers to the registry and the catalog, so both must outlive it;
        // here they are locals of main declared before any editor.
        p.processorsRegistry = &processors;
        p.catalog = &catalog;
        p.sampleFilePath = sample;
        p.onClose = [] {};
        auto editor = std::make_unique<AddTokenizerWidget>(UiContext{themes, overlays}, std::move(p));
        editor->resize(1000, 700);
        editor->show();
        editor->addToken();
        editor->chooseProcessor("regexp_matcher");
        editor->setTokenizerName("Numbers");
        // Lets the preview finish loading first, so that its load does not fall into the measured
        // rounds.
        waitFor([&] { return editor->previewViewer()->state().isIdle(); });
        return editor;
    };

    constexpr int kRuns = 21;
    auto onSample = openEditor(false);
    const double sampleMs = autoTestToOutlinesMs(*onSample, kRuns);
    // Closes the first editor before the second opens, so its events cannot run inside the other's
    // timings.
    onSample.reset();
    auto onRange = openEditor(true);
    const double rangeMs = autoTestToOutlinesMs(*onRange, kRuns);
    onRange.reset();

    const QString sampleText = QString::fromUtf8(sampleBytes);
    const QString rangeText = QString::fromUtf8(largeBytes.left(TokenizerPreviewSource::kPreviewRangeBytes));
    const double rawSample = rawPatternMs(sampleText, kRuns);
    const double rawRange = rawPatternMs(rangeText, kRuns);
    std::printf("automatic test to painted outlines (\\d+ / [0-9]+, median of %d):\n", kRuns);
    std::printf("  sample file (3 KB): %.2f ms; raw pattern over the same text %.3f ms, ratio %.0f (goal < 50 ms)\n",
                sampleMs, rawSample, sampleMs / rawSample);
    std::printf(
        "  8 KiB range of a 64 MiB file: %.2f ms; raw pattern over the same text %.3f ms, ratio %.0f (goal < "
        "50 ms)\n",
        rangeMs, rawRange, rangeMs / rawRange);
    // A negative time marks a failed measurement and gives exit status 1; missing the 50 ms goal
    // shows only in the printed figures.
    return sampleMs < 0 || rangeMs < 0 ? 1 : 0;
}
