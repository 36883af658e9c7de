// Search benchmarks, each against baselines measured in the same run:
//  1. the search state over generated corpora (MIVRA_BENCH_SEARCH_MB, default "200,1024"; the corpus of the
//     database benchmark): time until the first 50 hits are published and until each next 50, for a rare word, a
//     word in more than 300,000 blocks (the most frequent one) and a 4-letter prefix, against `grep -F -c` and
//     `rg -c` over the same files and against FTS5's own ORDER BY rank on one connection; and the longest time the
//     UI thread was blocked during each search (goal under 16 ms);
//  2. a catalog of 10,000 file entries: load, add one entry, remove one entry, save.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "bench_support.h"
#include "config/config_helper.h"
#include "core/db/database_setup.h"
#include "core/db/search_worker.h"
#include "core/db/sharded_ranker.h"
#include "search_corpus.h"
#include "view_model/search_items_provider.h"
#include "view_model/source_catalog_vm.h"

using namespace mivra;
using namespace mivra::bench;

namespace {

QString benchDir() {
    const QString dir = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath() + "/mivra-search-bench");
    QDir().mkpath(dir);
    return dir;
}

double toolCount(const QString& tool, const QStringList& arguments, qint64* total) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QProcess process;
        best = std::min(best, secondsOf([&] {
                            process.start(tool, arguments);
                            process.waitForFinished(-1);
                        }));
        *total = grepTotal(QString::fromUtf8(process.readAllStandardOutput()));
    }
    return best;
}

// Runs the event loop until `done`, sleeping between events as the application's loop does (a reply from the search
// thread wakes it), and returns the longest the UI thread was busy between waking and going back to sleep.
double runLoopUntil(const std::function<bool()>& done) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    Clock::time_point awake = Clock::now();
    double longest = 0;
    const auto busy = [&] { longest = std::max(longest, std::chrono::duration<double>(Clock::now() - awake).count()); };
    const QMetaObject::Connection woke =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { awake = Clock::now(); });
    const QMetaObject::Connection sleeps = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, busy);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    busy();
    QObject::disconnect(woke);
    QObject::disconnect(sleeps);
    return longest;
}

struct StateTimes {
    double first = 1e9;        // search() until the first 50 hits are published
    std::vector<double> next;  // each next 50
    double blocked = 0;        // longest UI-thread block
    int published = 0;
};

StateTimes timeState(SearchItemsProvider& provider, const QString& term) {
    StateTimes best;
    for (int round = 0; round < 3; ++round) {
        StateTimes t;
        provider.clearResults();
        QFuture<void> future;
        const auto start = Clock::now();
        t.blocked = secondsOf([&] { future = provider.search(term); });
        t.blocked = std::max(t.blocked, runLoopUntil([&] { return future.isFinished(); }));
        t.first = std::chrono::duration<double>(Clock::now() - start).count();
        for (int page = 0; page < 4 && provider.hasOpenCursor(); ++page) {
            const auto pageStart = Clock::now();
            QFuture<void> more;
            t.blocked = std::max(t.blocked, secondsOf([&] { more = provider.loadMoreItems(); }));
            t.blocked = std::max(t.blocked, runLoopUntil([&] { return more.isFinished(); }));
            t.next.push_back(std::chrono::duration<double>(Clock::now() - pageStart).count());
        }
        t.published = provider.state().itemsCount;
        if (t.first < best.first) best = t;
    }
    return best;
}

// The first page as FTS5 ranks it on one connection (the repository without the parallel ranking).
double fts5FirstPage(Db& db, const QString& term) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        SearchRepository search(db, "indexed_search", "indexed_search_statistic");
        best = std::min(best, secondsOf([&] {
                            SearchRecordIterator it = search.searchByContains(term).iterator();
                            for (int i = 0; i < SearchItemsProvider::batchSize && it.moveNext(); ++i) {
                            }
                        }));
    }
    return best;
}

void benchCorpus(const QString& dir, qint64 megabytes) {
    const std::string& rareTerm = kRareTerm;
    const BenchCorpus opened = openBenchCorpus(dir, megabytes, rareTerm);
    const Corpus& corpus = opened.corpus;
    const QString& corpusDir = opened.dir;
    const QString& path = opened.dbPath;
    const bool keep = opened.keep;
    const bool reuse = opened.reused;
    DatabaseManager manager(path);
    setUpDatabase(manager);
    double index = 0;
    if (!reuse) {
        SearchRepository search(manager.db(), "indexed_search", "indexed_search_statistic");
        FileRepositoryManager files(manager.db());
        index = secondsOf([&] {
            for (const QString& file : corpus.files) indexFile(search, files, file);
            search.optimaze();
        });
    }
    // The database as the application leaves it: the write-ahead log copied back into the file (one big `optimize`
    // leaves it hundreds of MB long when a reader held it open).
    manager.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("search state over %lld MB in %lld files (indexed and optimized in %.1f s), %d shards\n",
                static_cast<long long>(corpus.bytes >> 20), static_cast<long long>(corpus.files.size()), index,
                SearchWorker::defaultShards());
    std::mt19937_64 rng(42);
    const std::vector<std::string> words = vocabulary(rng, 50'000);  // the corpus's own, most frequent first
    const auto blocksOf = [&](const QString& term) {
        Stmt count = manager.db().prepare("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH ?");
        count.bind(1, DbValue("\"" + term + "\"*"));
        count.step();
        return count.columnInt(0);
    };
    // A word in more than 300,000 blocks: the least frequent such one; a prefix of 4 letters of a frequent word.
    QString frequent = QString::fromStdString(words[0]);
    for (std::size_t i = 1; i < 40; ++i) {
        const QString word = QString::fromStdString(words[i]);
        if (blocksOf(word) > 300'000) frequent = word;
    }
    QString prefix;
    for (std::size_t i = 0; prefix.isEmpty(); ++i)
        if (words[i].size() >= 6) prefix = QString::fromStdString(words[i].substr(0, 4));
    const bool haveRg = !QStandardPaths::findExecutable("rg").isEmpty();

    SearchItemsProvider provider(std::make_shared<SearchWorker>(path));
    struct Term {
        const char* what;
        QString term;
    };
    for (const Term& t : {Term{"rare word", QString::fromStdString(rareTerm)}, Term{"frequent word", frequent},
                          Term{"4-letter prefix", prefix}}) {
        const long long blocks = blocksOf(t.term);
        qint64 grepLines = 0, rgLines = 0;
        const double grep = toolCount("grep", QStringList{"-F", "-c", "--", t.term} + corpus.files, &grepLines);
        const double rg = haveRg ? toolCount("rg", QStringList{"-F", "-c", "--", t.term} + corpus.files, &rgLines) : 0;
        const double fts5 = fts5FirstPage(manager.db(), t.term);
        const StateTimes s = timeState(provider, t.term);
        const QString match = "\"" + SearchRepository::escapeSearchTerm(t.term) + "\"*";
        // The ranking alone, several rounds (the machine may be loaded): min and median, and the phases of the
        // fastest round, for one connection and for all shards with each way of collecting the hits.
        struct Ranking {
            double min = 0, median = 0;
            ShardedRanker::Phases phases;
            double cacheBuild = 0;  // the first round's, which reads every size when the ranker has none yet
        };
        const auto timeRanking = [&](int shards, ShardedRanker::Collection collection) {
            ShardedRanker ranker(path, "indexed_search", shards);
            ranker.setCollection(collection);
            std::vector<double> times;
            Ranking r;
            for (int round = 0; round < 5; ++round) {
                times.push_back(secondsOf([&] { (void)ranker.rank(match).size(); }));
                if (round == 0) r.cacheBuild = ranker.lastPhases().cache;
                if (times.back() <= *std::min_element(times.begin(), times.end())) r.phases = ranker.lastPhases();
            }
            std::sort(times.begin(), times.end());
            r.min = times.front();
            r.median = times[times.size() / 2];
            return r;
        };
        const Ranking oneConnection = timeRanking(1, ShardedRanker::Collection::OnePass);
        const Ranking onePass = timeRanking(SearchWorker::defaultShards(), ShardedRanker::Collection::OnePass);
        const Ranking perShard = timeRanking(SearchWorker::defaultShards(), ShardedRanker::Collection::PerShard);
        const Ranking automatic = timeRanking(SearchWorker::defaultShards(), ShardedRanker::Collection::Auto);
        std::printf("  %s \"%s\": %lld blocks; grep -F -c %lld lines in %.1f ms", t.what, t.term.toUtf8().constData(),
                    blocks, static_cast<long long>(grepLines), grep * 1e3);
        if (haveRg) std::printf("; rg -c %lld lines in %.1f ms", static_cast<long long>(rgLines), rg * 1e3);
        std::printf("\n    first 50 published: %8.2f ms  (FTS5 ORDER BY rank, one connection: %8.2f ms)\n",
                    s.first * 1e3, fts5 * 1e3);
        for (const auto& [what, r] : {std::pair{"one connection", oneConnection}, std::pair{"one pass", onePass},
                                      std::pair{"per shard", perShard}, std::pair{"default", automatic}})
            std::printf(
                "    ranking alone, %-14s min %8.2f ms, median %8.2f ms (collect %.2f, sizes %.2f, score and sort "
                "%.2f, merge %.2f ms; size cache built in %.2f ms)\n",
                what, r.min * 1e3, r.median * 1e3, r.phases.collect * 1e3, r.phases.sizes * 1e3, r.phases.score * 1e3,
                r.phases.merge * 1e3, r.cacheBuild * 1e3);
        std::printf("    vs grep: %.1fx  ", grep / s.first);
        if (haveRg)
            std::printf("vs rg: %.1fx  (goal >= 1x%s)", rg / s.first,
                        t.term == frequent || t.term == prefix ? "" : "; rare word >= 50x");
        std::printf("  vs FTS5 rank: %.1fx\n", fts5 / s.first);
        std::printf("    each next 50:");
        for (double n : s.next) std::printf(" %.2f ms", n * 1e3);
        std::printf("\n    longest UI-thread block: %.2f ms (goal < 16 ms); hits published: %d\n", s.blocked * 1e3,
                    s.published);
    }
    manager.close();
    if (keep) return;
    removeDbFiles(path);
    QDir(corpusDir).removeRecursively();
}

void benchCatalog(const QString& dir) {
    constexpr int kEntries = 10'000;
    const QString path = dir + "/catalog.json";
    Json children = Json::array();
    for (int i = 0; i < kEntries; ++i)
        children.push_back(
            Json{{"type", "file"}, {"path", QString("%1/docs/file_%2.txt").arg(dir).arg(i).toStdString()}});
    ConfigHelper::writeConfigContent(
        path, encodeConfigJson(
                  Json{{"rootCatalogItem", Json{{"children", children}, {"type", "label"}, {"title", "root"}}}}));
    // The text of the same tree, encoded and written once: the baseline a save cannot beat.
    const std::string text = ConfigHelper::readConfigContent(path);
    const double rawWrite = secondsOf([&] { ConfigHelper::writeConfigContent(dir + "/raw.json", text); });
    Json parsed;
    const double rawParse = secondsOf([&] { parsed = Json::parse(text); });

    SourceCatalogVm::Dependencies deps;
    deps.catalogPath = path;
    deps.tokenizerCatalog = [] { return std::make_shared<const TokenizerCatalogDto>(); };
    std::unique_ptr<SourceCatalogVm> vm;
    const double load = secondsOf([&] { vm = std::make_unique<SourceCatalogVm>(deps); });
    auto entry = std::make_shared<FileCatalogItemDto>(dir + "/docs/new.txt");
    const double add = secondsOf([&] { vm->rootVm()->addChild(entry); });
    vm->waitUntilWritten();
    const double remove = secondsOf([&] { vm->catalogItemsFamily().read(entry)->remove(); });
    vm->waitUntilWritten();
    const double save = secondsOf([&] {
        vm->writeConfig();
        vm->waitUntilWritten();
    });
    std::printf("catalog of %d file entries (%.1f MB): JSON parse alone %.2f ms, one write alone %.2f ms\n", kEntries,
                text.size() / 1048576.0, rawParse * 1e3, rawWrite * 1e3);
    std::printf(
        "  load %.2f ms; add one entry %.2f ms; remove one entry %.2f ms (UI thread, save queued); "
        "save to disk %.2f ms (goal: each well under 100 ms)\n",
        load * 1e3, add * 1e3, remove * 1e3, save * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir = benchDir();
    const QString only = qEnvironmentVariable("MIVRA_BENCH_ONLY");
    if (only.isEmpty() || only == "catalog") benchCatalog(dir);
    if (only.isEmpty() || only == "search") {
        const QString sizes = qEnvironmentVariable("MIVRA_BENCH_SEARCH_MB", "200,1024");
        for (const QString& size : sizes.split(',', Qt::SkipEmptyParts)) benchCorpus(dir, size.toLongLong());
    }
    return 0;
}
