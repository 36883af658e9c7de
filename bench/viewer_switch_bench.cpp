// Switching the main viewer's file: from the catalog's new selection to the first painted screen with the token
// outlines, for a small file and for a sparse 10 GiB file, both with a tokenizer that reads stored ranges. The
// ratio large / small shows whether the switch depends on the file's size (it must not).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/config/source_catalog_dto.h"
#include "bench_support.h"
#include "catalog_stack.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/extension/extension_points.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/main_text_viewer_model.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/token_outline_ui_plugin.h"
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

using namespace mivra;
using bench::median;

namespace {

// The constant is 64-bit so that products such as 10 * GiB (10,737,418,240) are computed in 64
// bits; in a 32-bit int they would overflow.
constexpr int64_t GiB = int64_t(1) << 30;

// Appends whole lines until `size` is reached, so the result can run past `size` by less than one
// line and always ends with a newline. The content depends only on the line counter, which makes
// every run measure the same text, and it is pure ASCII, as words() needs.
QByteArray sampleText(qsizetype size) {
    QByteArray out;
    int n = 0;
    while (out.size() < size) {
        ++n;
        out += "2026-12-16 02:15:" + QByteArray::number(n % 60) +
               " INFO worker request id=" + QByteArray::number(100000 + n) + " status 200 bytes " +
               QByteArray::number(n * 31) + "\n";
    }
    return out;
}

// The words of `text` as byte ranges (ASCII text: bytes and characters agree).
std::vector<FileRange> words(const QByteArray& text) {
    std::vector<FileRange> ranges;
    int64_t start = -1;
    // The loop goes one step past the end, where a space stands in for the missing character, so
    // that a word touching the end of the text is closed too. For "id=7" the '=' at 2 closes (0,
    // 2), and the step at i = 4 closes (3, 4): starts are inclusive, ends exclusive.
    for (int64_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text.constData()[i] : ' ';
        // The cast to uchar matters because std::isalnum is undefined for negative char values.
        // Letters, digits and the underscore count as word characters, in line with the \w+
        // pattern of the tokenizer record below.
        const bool word = std::isalnum(uchar(c)) || c == '_';
        if (word && start < 0) start = i;
        if (!word && start >= 0) {
            ranges.emplace_back(start, i);
            start = -1;
        }
    }
    return ranges;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ThemeManager themes;
    QTemporaryDir dir;
    const QByteArray text = sampleText(64 * 1024);
    const QString small = dir.filePath("small.log");
    {
        // The inner scope destroys the QFile, which flushes and closes it before anything else
        // opens the path.
        QFile f(small);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    const QString large = dir.filePath("large.log");
    {
        const int fd = ::open(large.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        // ftruncate sets the length without writing data, then the text goes to offset 0. Both
        // files thus begin with the same bytes and differ only in the length behind them.
        if (fd < 0 || ::ftruncate(fd, 10 * GiB) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) < 0)
            std::perror("sparse file");
        ::close(fd);
    }
    const Json catalogJson = {
        {"rootCatalogItem",
         {{"type", "label"},
          {"title", "root"},
          {"children",
           {{{"type", "file"}, {"path", small.toStdString()}}, {{"type", "file"}, {"path", large.toStdString()}}}}}}};
    {
        QFile f(dir.filePath("catalog.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(catalogJson.dump(2)));
    }

    test::CatalogStack stack(dir.path());
    FileRepositoryManager files(stack.db.db());
    RangeRepositoryManager& ranges = stack.ranges;
    ranges.insertTokenizerInTrx("stored");
    const std::vector<FileRange> tokens = words(text);
    // One list of ranges serves both files, since the text starts at byte 0 in each. The key
    // "stored" has to be the same here, in the tokenizer record and in the associations.
    for (const QString& path : {small, large}) {
        const int64_t fileId = files.createFileRecord(path).fileId;
        ranges.insertRangesInTrx(ranges.getOrCreateSyncRecord(fileId, "stored").syncRecordId, tokens);
    }
    SourceCatalogVm& catalog = stack.loadCatalog();
    ExtensionPoints& points = stack.points;
    TokenizerCatalogPersistence& tokenizers =
        stack.readTokenizers([](const std::string& e, const std::string&) { std::fprintf(stderr, "%s\n", e.c_str()); });
    // A tokenizer whose ranges are stored (as the sync leaves them), selected for both files; set in memory so
    // that no sync job runs during the measurement.
    auto stored = std::make_shared<TokenizerRecordDto>(test::tokenizerRecord(
        "stored", "regexp_matcher", Json{{"matchPattern", "\\w+"}}, TokenizerProcessingMethod::fullPreprocessing));
    stored->title = "Stored words";
    tokenizers.tokenizerCatalogDto()->customTokenizerMap().insertOrAssign("stored", stored);
    for (const QString& path : {small, large}) {
        auto association = std::make_shared<FileTokenAssociationDto>();
        association->tkrzKeys = std::vector<QString>{"stored"};
        association->selectedTokenizerKey = QStringLiteral("stored");
        tokenizers.tokenizerCatalogDto()->associations->insertOrAssign(path, association);
    }

    GeneralConfigVm settings(dir.filePath("general.json"), nullptr);
    settings.load();
    TokenizerProcessorsRegistry processors;
    // The controller is given the addresses of `files` and `ranges`, which are declared earlier
    // and therefore outlive it.
    auto controller = std::make_shared<TokensController>("mainTokenController", processors,
                                                         TokensController::StoredRanges{&files, &ranges});
    TokenOutlineUiPlugin::Deps pluginDeps;
    // The lambda captures the shared pointer by value and so shares ownership of the controller.
    pluginDeps.mainTokenController = [controller] { return controller; };
    pluginDeps.catalog = &catalog;
    pluginDeps.tokenizers = &tokenizers;
    auto plugin = std::make_shared<TokenOutlineUiPlugin>(themes, pluginDeps);
    plugin->activate(ExtensionContext{&points, tokenizerOwner(), nullptr});
    TextViewerModelSyncedWithSourceCatalog model(catalog, &points.textViewer);
    TextViewerWithToolbar::Deps viewerDeps;
    viewerDeps.model = &model;
    viewerDeps.settings = &settings;
    TextViewerWithToolbar viewer(themes, {nullptr, viewerDeps});
    viewer.resize(1000, 800);
    viewer.show();

    // From the selection to a painted screen whose lines carry their tokens.
    auto switchTo = [&](const QString& path) {
        return bench::secondsOf([&] {
            catalog.setSelectedOnly(catalog.getFileCatalogItemDto(path));
            // The number of turns is bounded so that a switch that never completes cannot hang the
            // benchmark.
            for (int i = 0; i < 200000; ++i) {
                QApplication::processEvents();
                // The list is fetched anew on each turn and checked for null before use, because
                // the selection may change which list the viewer shows.
                DynamicListView* list = viewer.listView();
                const auto& context = controller->viewerContext();
                // An idle list is not enough, as it may still show the previous file: the
                // controller's context must name the new path. The token cache must also cover the
                // loaded lines; with 60 entries in the list, the wait goes on until at least 60
                // lines have ranges.
                if (list && list->state().isIdle() && list->state().entryCount() > 0 && context &&
                    context->filePath == path && controller->pluginState().tokenizerRecordDto &&
                    controller->pluginState().lineRangeCache.size() >= list->state().entryCount())
                    break;
            }
            // repaint() paints at once instead of queueing an update, so the paint falls inside
            // the measured time.
            viewer.listView()->viewport()->repaint();
        });
    };
    std::vector<double> smallRuns, largeRuns;
    // These two switches are not recorded and serve as warm-up. They end on the large file, so the
    // first timed switch to the small one is a real change of selection, as is each later one in
    // the alternating loop.
    switchTo(small);
    switchTo(large);
    for (int i = 0; i < 15; ++i) {
        smallRuns.push_back(switchTo(small));
        largeRuns.push_back(switchTo(large));
    }
    // secondsOf() gives seconds, hence the factor 1000. Medians keep a single slow run from
    // shifting the result; 12 ms against 10 ms would give a ratio of 1.20, just within the goal.
    const double s = median(smallRuns) * 1000, l = median(largeRuns) * 1000;
    std::printf("viewer switch to a shown file with stored-ranges outlines (median of %zu, first painted screen)\n",
                smallRuns.size());
    std::printf("  small file (64 KiB)        %8.2f ms\n", s);
    std::printf("  sparse 10 GiB file         %8.2f ms   ratio to small %.2f (goal < 50 ms each, ratio <= 1.2)\n", l,
                l / s);
    return 0;
}
