// The search panel over a generated corpus (MIVRA_BENCH_SEARCH_MB, default 200; MIVRA_BENCH_KEEP=1 keeps and reuses
// the corpus and database of the search benchmark): the most frequent word typed into the search box a letter every
// 60 ms, timed from the end of the pause (the search starts) to the painted hit list, and the longest the UI thread
// was busy without returning to its loop from the first letter to the painted list (goal under 16 ms).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "base/config/config_helper.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "bench_support.h"
#include "core/db/database_setup.h"
#include "core/db/search/search_worker.h"
#include "search_corpus.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/pages/search/search_result_list.h"
#include "ui/pages/search/search_results_combo_widget.h"
#include "ui/themes/theme_manager.h"

using namespace mivra;
using namespace mivra::bench;

namespace {

// A key press and release as the keyboard gives them.
void typeLetter(QWidget* target, QChar letter) {
    // Qt's letter keys run in alphabetical order, so 'c' gives Key_A + 2. This holds for a to z
    // alone, which is all that the generated words contain.
    const int key = Qt::Key_A + (letter.toLower().unicode() - u'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(letter));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(letter));
    QApplication::sendEvent(target, &release);
}

// Turns the loop for at least `ms` milliseconds, so timers that fall due meanwhile fire; the short
// sleep keeps the wait from spinning a core.
void runFor(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

// Notes when the hit list's viewport is painted with rows in it.
class PaintWatch : public QObject {
public:
    // A list view's paint events go to its viewport, so a filter on the view itself would not see
    // them. Qt drops the filter when this object is destroyed, which gives each round a fresh
    // watch.
    explicit PaintWatch(QListView* list) : m_list(list) { list->viewport()->installEventFilter(this); }
    bool painted = false;
    Clock::time_point at;
    bool eventFilter(QObject*, QEvent* event) override {
        // Paints of an empty list, as after the clearing of the box, are passed over.
        if (event->type() == QEvent::Paint && !painted && m_list->model()->rowCount() > 0) {
            // The paint runs after this filter: the time is taken at the loop's next turn.
            QTimer::singleShot(0, this, [this] {
                painted = true;
                at = Clock::now();
            });
        }
        // False lets the event go on to the viewport; true would swallow the paint.
        return false;
    }

private:
    // Not owned; the list has to outlive the watch.
    QListView* m_list;
};

// One typing round, times in seconds. The two paint times stay 0 when the round ends without a
// painted list.
struct Round {
    double toPainted = 0;       // search start -> painted list
    double batchToPainted = 0;  // first batch published -> painted list
    double stall = 0;           // longest turn of the loop
    int hits = 0;
};

// Clears the box, types `word` and turns the loop until hits are painted. A row painted for a
// shorter prefix would end the watch too, so the pause before a search has to be longer than the
// 60 ms between letters.
Round typeAndWait(SearchResultsComboWidget& panel, SearchItemsProvider& search, const QString& word) {
    QLineEdit* box = panel.searchBox();
    panel.clearButton()->click();
    QApplication::processEvents();
    // Let the search of the empty text (scheduled by the clearing) pass.
    runFor(SearchResultsComboWidget::kDebounceMs + 50);

    // Created only after the search of the empty text has passed, so a repaint caused by that
    // search cannot count.
    PaintWatch watch(panel.resultList());
    std::optional<Clock::time_point> started, published;
    // The lambda writes to locals of this function by reference, so it must be removed before the
    // return.
    const int listener = search.addListener([&](const SearchResultsState& previous, const SearchResultsState& next) {
        if (!started && next.items != previous.items && next.searchTerm == word) started = Clock::now();
        // Not an `else`: one notification may both start the search and bring its first hits, and
        // then both times are set in it.
        if (started && !published && next.itemsCount > 0) published = Clock::now();
    });
    Round r;
    // The sleep stands outside the timed part, so the stall counts only work done in the loop.
    const auto turn = [&] {
        r.stall = std::max(r.stall, secondsOf([] { QApplication::processEvents(QEventLoop::AllEvents); }));
        QThread::usleep(200);
    };
    for (const QChar letter : word) {
        // sendEvent runs the handlers before it returns, so the box's own work on a letter counts
        // as a turn of its own.
        r.stall = std::max(r.stall, secondsOf([&] { typeLetter(box, letter); }));
        const auto until = Clock::now() + std::chrono::milliseconds(60);
        while (Clock::now() < until) turn();
    }
    // Ends the round after a minute if no hits are painted, instead of waiting forever.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!watch.painted && Clock::now() < deadline) turn();
    search.removeListener(listener);
    if (started && published && watch.painted) {
        r.toPainted = std::chrono::duration<double>(watch.at - *started).count();
        r.batchToPainted = std::chrono::duration<double>(watch.at - *published).count();
    }
    r.hits = search.state().itemsCount;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ThemeManager themes;

    const qint64 megabytes = qEnvironmentVariable("MIVRA_BENCH_SEARCH_MB", "200").toLongLong();
    const QString dir = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath() + "/mivra-search-bench");
    QDir().mkpath(dir);
    const BenchCorpus opened = openBenchCorpus(dir, megabytes, kRareTerm);
    // Both references point into `opened`, which therefore has to live until the clean-up at the
    // end.
    const Corpus& corpus = opened.corpus;
    const QString& path = opened.dbPath;
    // Opened only after openBenchCorpus, which may delete an old database at this path.
    DatabaseManager manager(path);
    setUpDatabase(manager);
    // A reused database holds these files already; indexing them again would do the work twice.
    if (!opened.reused) {
        SearchRepository repository(manager.db(), "indexed_search", "indexed_search_statistic");
        FileRepositoryManager files(manager.db());
        for (const QString& file : corpus.files) indexFile(repository, files, file);
        repository.optimaze();
    }

    // Removed with its contents at the end of main. It is declared before the objects that get
    // paths in it, so it outlives them.
    QTemporaryDir config;
    GeneralConfigVm settings(config.filePath("general.json"), {});
    settings.load();
    // A comma goes before each entry but the first, so two files give {...},{...} and the array
    // stays valid JSON.
    std::string children;
    for (const QString& file : corpus.files)
        children +=
            std::string(children.empty() ? "" : ",") + R"({"type":"file","path":")" + file.toStdString() + "\"}";
    ConfigHelper::writeConfigContent(config.filePath("catalog.json"), R"({"rootCatalogItem":{"children":[)" + children +
                                                                          R"(],"type":"label","title":"root"}})");
    SearchItemsProvider search(std::make_shared<SearchWorker>(path));
    SourceCatalogVm::Dependencies catalogDeps;
    catalogDeps.catalogPath = config.filePath("catalog.json");
    catalogDeps.searchResults = [&] { return &search; };
    catalogDeps.tokenizerCatalog = [] { return std::make_shared<const TokenizerCatalogDto>(); };
    // Ready only some time after construction; the loop below turns events until then, so the
    // panel starts with a loaded catalog.
    SourceCatalogVm catalog(catalogDeps);
    while (!catalog.ready().isFinished()) QApplication::processEvents();
    FileRepositoryManager files(manager.db());
    CurrentBytePositionController slot;

    SearchResultsComboWidget::Dependencies deps;
    deps.search = &search;
    deps.catalog = &catalog;
    deps.settings = &settings;
    deps.controllerSlot = &slot;
    deps.filePathOfFileId = [&](std::int64_t id) -> std::optional<QString> {
        const auto file = files.readFileById(id);
        return file ? std::optional<QString>(file->filePath) : std::nullopt;
    };
    // Declared after everything `deps` points to or captures, so it is destroyed before them.
    SearchResultsComboWidget panel(themes, deps);
    panel.resize(1000, 800);
    // A hidden widget gets no paint events, and each round would run into its deadline.
    panel.show();
    QApplication::processEvents();

    // Must match writeCorpus in seed, size and order of draws: the same first words come out, and
    // the front one has the largest weight, 1 of a sum of about 11.4, or some 9% of all words.
    std::mt19937_64 rng(42);
    const QString frequent = QString::fromStdString(vocabulary(rng, 50'000).front());
    typeAndWait(panel, search, frequent);  // warm-up: fonts, caches, the search thread's connections
    std::vector<Round> rounds;
    for (int i = 0; i < 5; ++i) rounds.push_back(typeAndWait(panel, search, frequent));
    std::vector<double> painted, fromBatch, stalls;
    for (const Round& r : rounds) {
        painted.push_back(r.toPainted);
        fromBatch.push_back(r.batchToPainted);
        stalls.push_back(r.stall);
    }
    // Sorted for the minimum, median and maximum: of five rounds, index 5 / 2 = 2 is the third
    // value. The stalls need only their maximum and stay unsorted.
    std::sort(painted.begin(), painted.end());
    std::sort(fromBatch.begin(), fromBatch.end());
    // The shift by 20 divides by 1,048,576 and drops the remainder.
    std::printf("search panel over %lld MB in %lld files, typing \"%s\" (%d hits in the first batch):\n",
                static_cast<long long>(corpus.bytes >> 20), static_cast<long long>(corpus.files.size()),
                frequent.toStdString().c_str(), rounds.back().hits);
    // A minimum of 0.00 ms means that a round ended without a painted list.
    std::printf("  search start (end of the pause) -> painted hit list: min %.2f ms, median %.2f ms, max %.2f ms\n",
                painted.front() * 1e3, painted[painted.size() / 2] * 1e3, painted.back() * 1e3);
    std::printf("    of which first 50 hits published -> painted (the panel's own part): median %.2f ms, max %.2f ms\n",
                fromBatch[fromBatch.size() / 2] * 1e3, fromBatch.back() * 1e3);
    std::printf("  longest UI-thread stall from the first letter to the painted list: %.2f ms (goal < 16 ms)\n",
                *std::max_element(stalls.begin(), stalls.end()) * 1e3);
    // The connection is closed before its database files are removed below.
    manager.close();
    if (!opened.keep) {
        removeDbFiles(path);
        QDir(opened.dir).removeRecursively();
    }
    return 0;
}
