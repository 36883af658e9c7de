// Search benchmarks, each against baselines measured in the same run:
//  1. the search state over generated corpora (MIVRA_BENCH_SEARCH_MB, default "200,1024"; the corpus of the
//     database benchmark): time until the first 50 hits are published and until each next 50, for a rare word, a
//     word in more than 300,000 blocks (the most frequent one) and a 4-letter prefix, against `grep -F -c` and
//     `rg -c` over the same files and against FTS5's own ORDER BY rank on one connection; and the longest time the
//     UI thread was blocked during each search (goal under 16 ms);
//  2. the application's path over the same corpus: a data.db written by the real sync jobs (the all-files job and
//     the check job queued after it, nothing optimized by the benchmark), searched through the search worker and
//     the search state as the application does: the first search of a fresh process (a child process of this
//     program: the search posted with the worker's start, then typed at the window's first frame, and a second
//     after its start, with the process's resident memory after it), a search right after another connection
//     committed (a one-file sync job), a search while another process commits in a loop (the same job, again and
//     again), and a warm search, of a rare word, a frequent word, and a phrase of two frequent words in both orders
//     and as it is typed (its last word the start of several words); then the phrases right after a commit whose
//     file holds their words (the words then in several segments); each beside `rg -c` with the ratio
//     (MIVRA_BENCH_APP=0 leaves it out; MIVRA_BENCH_ONLY=app runs only it);
//     the same over the log shape of corpus (twelve files of 3 MB of short lines, each with the time stamp's year and
//     the words "INFO id": MIVRA_BENCH_ONLY=log runs only it), and over both the words every line holds and loading
//     every batch of a frequent word, against FTS5 ranking all its rows on one connection, with the longest time the
//     UI thread was blocked meanwhile (goal under 16 ms);
//  3. a catalog of 10,000 file entries: load, add one entry, remove one entry, save;
//  4. the idle cost of the search thread (MIVRA_BENCH_ONLY=idle): the process's CPU time over 10 s of an idle worker
//     after its warm-up over a small data.db, with a search's list left open (its snapshot held) and without.
//  5. the search at scale (MIVRA_BENCH_ONLY=scale; MIVRA_BENCH_SCALE_MB, default "200", "200,1024" for both): a corpus
//     of log and prose lines indexed by the real sync jobs, and the queries found by counting its rows (its most
//     frequent words, its most frequent starts of 1 to 3 characters, the start of 1 character of the most terms, a
//     phrase ending in such a start, the typed phrase of two frequent words, a pasted paragraph), each with rg -c
//     (and rg -i -c, case-insensitive as the search is) beside the first search of fresh processes and the warm one,
//     and the resident memory before, after, 10 s after and once the list is dropped; first the memory at rest
//     (anonymous and all resident) of fresh processes once the search worker's warm-up settled.
// A search is timed as the search box runs it: the worker told of it when its typing starts, the search a pause later
// (the pause not timed), but for the case of a search posted with the worker's start.
// `search_bench --rank-loop <data.db> <term> <rounds> [<small file>]` ranks a term warm again and again, for a profiler
// (with the small file of the application-path section: each round right after a one-file sync job of it), with the
// page faults of each ranking (MIVRA_BENCH_PREPARE=1: the ranker prepared first, as the search thread does);
// `search_bench --load-all <data.db> <term> <rounds>` loads every batch of a term through the search state, likewise;
// `search_bench --first-page <data.db> <term> <rounds>` searches a term warm through it, to the first page (each
// round after a pause of MIVRA_BENCH_PAUSE_MS, as a search typed in the window comes after the processors idled);
// `search_bench --rest <data.db>` prints a fresh process's memory once its search worker's warm-up has settled;
// `search_bench --memory-search <data.db> <term>` prints a fresh process's memory around a search of it, as the scale
// section does.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

#include "base/config/config_helper.h"
#include "bench_support.h"
#include "core/db/database_setup.h"
#include "core/db/schema.h"
#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/parallel_runner.h"
#include "core/db/search/search_query.h"
#include "core/db/search/search_worker.h"
#include "core/db/search/sharded_ranker.h"
#include "search_corpus.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/sync_service/sync_isolate_methods.h"
#include "ui/pages/search/search_results_combo_widget.h"

using namespace mivra;
using namespace mivra::bench;

namespace {

QString benchDir() {
    const QString dir = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath() + "/mivra-search-bench");
    QDir().mkpath(dir);
    return dir;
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

// Runs the event loop for `ms` milliseconds.
void idleFor(int ms) {
    bool done = false;
    QTimer::singleShot(ms, [&] { done = true; });
    runLoopUntil([&] { return done; });
}

// The page faults the process took so far (minor and major).
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// search() until the first 50 hits are published, once. `typed`: as the search box runs it, the pause after the last
// key first (the worker told of the coming search at its start, as the box tells it of each edit), not timed.
// `faults`, when given, gets the page faults the process took from the search's start to its first page.
double firstPage(SearchItemsProvider& provider, const QString& term, bool typed = true, long* faults = nullptr) {
    provider.clearResults();
    if (typed) {
        provider.expectSearch();
        idleFor(SearchResultsComboWidget::kDebounceMs);
    }
    const long faultsBefore = faults ? pageFaults() : 0;
    const auto start = Clock::now();
    QFuture<void> future = provider.search(term);
    runLoopUntil([&] { return future.isFinished(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (faults) *faults = pageFaults() - faultsBefore;
    return seconds;
}

// The small file of the "after a commit" cases, written anew for `round` (with a modification time of its own, so the
// sync job sees it changed); with `words` in each line.
void writeSmallFile(const QString& path, int round, const QString& words = {}) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; i < 20; ++i)
        file.write((QString("round %1 line %2 of the small file").arg(round).arg(i) +
                    (words.isEmpty() ? QString() : ' ' + words) + '\n')
                       .toUtf8());
    file.close();
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTime().addSecs(round), QFileDevice::FileModificationTime);
}

// The child process of the "while a sync job commits" case: syncs the small file again and again, as a job that
// commits all the time does, for `seconds` (the parent ends it sooner).
int commitLoopChild(const QString& dbPath, const QString& extra, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // (The parent asks it to stop by a file beside the small one: a job killed in the middle of its commits is a
    // crash, not the case measured.)
    for (int round = 100; Clock::now() < end && !QFile::exists(extra + ".stop"); ++round) {
        writeSmallFile(extra, round);
        SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(extra),
                                                     std::make_shared<const TokenizerRecordList>(), dbPath);
    }
    return 0;
}

// The process's resident memory, anonymous and of files, in MB.
struct Resident {
    double anon = 0, file = 0;
};
Resident resident() {
    Resident r;
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& entry : status.readAll().split('\n')) {
            const QList<QByteArray> fields = entry.simplified().split(' ');
            if (fields.size() < 2) continue;
            if (fields[0] == "RssAnon:") r.anon = fields[1].toDouble() / 1024;
            if (fields[0] == "RssFile:") r.file = fields[1].toDouble() / 1024;
        }
    return r;
}

// The child process of the fresh-process case: the search worker made at start as the application makes it, the
// first search `waitMs` after it; prints the time to the first 50 hits in ms, then the resident memory after it and
// the page faults the search took.
int firstSearchChild(const QString& dbPath, const QString& term, int waitMs) {
    // The VFS the application reads data.db through.
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchItemsProvider provider(std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                                SearchWorker::Start::now, mapping));
    // (A search typed: the word of it goes to the worker a pause before the search, `waitMs` after the start.)
    const bool typed = waitMs >= SearchResultsComboWidget::kDebounceMs;
    if (waitMs > 0) idleFor(typed ? waitMs - SearchResultsComboWidget::kDebounceMs : waitMs);
    long faults = 0;
    const double ms = firstPage(provider, term, typed, &faults) * 1e3;
    const Resident after = resident();
    std::printf("%.3f %.1f %.1f %ld\n", ms, after.anon, after.file, faults);
    return 0;
}

// The process's anonymous and resident memory as the system counts it for its whole mapping (smaps_rollup), in MB.
Resident rollup() {
    Resident r;
    QFile rollup("/proc/self/smaps_rollup");
    if (rollup.open(QIODevice::ReadOnly))
        for (const QByteArray& entry : rollup.readAll().split('\n')) {
            const QList<QByteArray> fields = entry.simplified().split(' ');
            if (fields.size() < 2) continue;
            if (fields[0] == "Anonymous:") r.anon = fields[1].toDouble() / 1024;
            if (fields[0] == "Rss:") r.file = fields[1].toDouble() / 1024;  // (all of it, not only files')
        }
    return r;
}

// The child process of the rest case: the search worker made at start as the application makes it, then left alone
// until its warm-up has settled (the memory unchanged within 1 MB over a second, or 30 s); prints the anonymous and
// the whole resident memory then, in MB.
int restChild(const QString& dbPath) {
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchItemsProvider provider(std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                                SearchWorker::Start::now, mapping));
    idleFor(2000);
    Resident last = rollup();
    for (int waited = 2; waited < 30; ++waited) {
        idleFor(1000);
        const Resident now = rollup();
        const bool settled = std::abs(now.anon - last.anon) < 1 && std::abs(now.file - last.file) < 1;
        last = now;
        if (settled) break;
    }
    std::printf("%.1f %.1f\n", last.anon, last.file);
    return 0;
}

// The child process of the memory case: the worker warmed up (2 s after its start), then the first search of `term`
// and three more (each lets the list before it go), the list then dropped as clearing the box does. Prints, in MB of
// anonymous resident memory: before the first search, right after its first page, 10 s later, after the warm
// searches, and 1 s after the list was dropped; then the first search's time and the warm ones' median, in ms.
int memorySearchChild(const QString& dbPath, const QString& term) {
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchItemsProvider provider(std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                                SearchWorker::Start::now, mapping));
    idleFor(2000);
    const double before = resident().anon;
    const double first = firstPage(provider, term) * 1e3;
    const double after = resident().anon;
    idleFor(10'000);
    const double later = resident().anon;
    std::vector<double> warm;
    for (int round = 0; round < 3; ++round) warm.push_back(firstPage(provider, term) * 1e3);
    const double afterWarm = resident().anon;
    provider.clearResults();
    idleFor(1000);
    const double cleared = resident().anon;
    std::sort(warm.begin(), warm.end());
    std::printf("%.1f %.1f %.1f %.1f %.1f %.3f %.3f\n", before, after, later, afterWarm, cleared, first, warm[1]);
    return 0;
}

// The child process that ranks `term` warm, `rounds` times, for a profiler: prints each round's time and the
// process's CPU time over all rounds (steadier than wall-clock time on a loaded machine), in ms. With `extra` (a small
// file of the catalog) each round follows a one-file sync job of it, as the "after a commit" case does, and prints the
// pages the connections found in their caches and read anew.
int rankLoopChild(const QString& dbPath, const QString& term, int rounds, const QString& extra = {}) {
    // The VFS the application reads data.db through.
    const auto mapping = std::make_shared<KeptMappingVfs>();
    Db db;
    db.open(dbPath, SQLITE_OPEN_READONLY);
    const SearchQuery match = SearchRepository(db, "indexed_search", "indexed_search_statistic").queryOf(term);
    ShardedRanker ranker(dbPath, "indexed_search", "indexed_search_statistic", SearchWorker::defaultShards(),
                         mapping->name());
    // With MIVRA_BENCH_PREPARE=1 the ranker is prepared first, as the search thread does after its start, and its
    // memory made ready, as the thread does while a search is typed.
    if (qEnvironmentVariableIntValue("MIVRA_BENCH_PREPARE") == 1) {
        const long prepareFaults = pageFaults();
        const double took = secondsOf([&] {
            (void)ranker.prepare({});
            (void)ranker.readyMemory();
        });
        std::printf("prepare %.2f ms (%ld page faults)\n", took * 1e3, pageFaults() - prepareFaults);
    }
    // The first ranking, as a search typed at once meets it (nothing read before, no size cache), and its phases,
    // with the page faults it took (memory or mapped file touched for the first time).
    const long firstFaults = pageFaults();
    const double firstTook = secondsOf([&] { (void)ranker.rankFirst(match, 50); });
    const ShardedRanker::Phases& first = ranker.lastPhases();
    std::printf(
        "first %.2f ms (collect %.2f, sizes %.2f, score %.2f, merge %.2f, size cache %.2f ms; %ld page "
        "faults; pages %lld hit, %lld read)\n",
        firstTook * 1e3, first.collect * 1e3, first.sizes * 1e3, first.score * 1e3, first.merge * 1e3,
        first.cache * 1e3, pageFaults() - firstFaults, first.pageHits, first.pageMisses);
    double cpu = 0;
    std::vector<double> collected, after, sizes, scores;
    for (int round = 0; round < rounds; ++round) {
        if (!extra.isEmpty()) {
            writeSmallFile(extra, 1000 + round);
            SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(extra),
                                                         std::make_shared<const TokenizerRecordList>(), dbPath);
        }
        const std::clock_t start = std::clock();
        const long faults = pageFaults();
        const double took = secondsOf([&] { (void)ranker.rankFirst(match, 50); });
        std::printf("%.2f (%ld faults) ", took * 1e3, pageFaults() - faults);
        cpu += double(std::clock() - start);
        const ShardedRanker::Phases& phases = ranker.lastPhases();
        collected.push_back(phases.collect * 1e3);
        after.push_back((took - phases.collect) * 1e3);
        sizes.push_back(phases.sizes * 1e3);
        scores.push_back((phases.score + phases.merge) * 1e3);
        if (!extra.isEmpty())
            std::printf("(pages %lld hit, %lld read) ", ranker.lastPhases().pageHits, ranker.lastPhases().pageMisses);
    }
    std::printf("\ncpu %.1f ms a round (collect %.2f ms in the last; pages %lld hit, %lld read)\n",
                cpu * 1e3 / CLOCKS_PER_SEC / std::max(rounds, 1), ranker.lastPhases().collect * 1e3,
                ranker.lastPhases().pageHits, ranker.lastPhases().pageMisses);
    // (What comes after the reader: the sizes, the scores, the selection and the merge.)
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    if (!collected.empty())
        std::printf("median of the rounds: collect %.2f ms, after it %.2f ms (sizes %.2f, score and merge %.2f)\n",
                    median(collected), median(after), median(sizes), median(scores));
    return 0;
}

double loadEveryBatch(SearchItemsProvider& provider, const QString& term, int* hits, double* blocked = nullptr);
double fts5AllRows(Db& db, const QString& term, long long* rows);

// The child process that loads every batch of `term` through the search state, `rounds` times, for a profiler: prints
// each round's time, the process's CPU time a round and the longest UI-thread block, in ms; then FTS5's time for all
// rows on one connection (wall and CPU) as the baseline, with MIVRA_BENCH_FTS5=1.
int loadAllChild(const QString& dbPath, const QString& term, int rounds) {
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchItemsProvider provider(std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                                SearchWorker::Start::now, mapping));
    int hits = 0;
    double cpu = 0;
    double blocked = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::clock_t start = std::clock();
        std::printf("%.1f ", loadEveryBatch(provider, term, &hits));
        cpu += double(std::clock() - start);
    }
    (void)loadEveryBatch(provider, term, &hits, &blocked);
    std::printf("\n%d hits; cpu %.1f ms a round; longest UI-thread block %.2f ms\n", hits,
                cpu * 1e3 / CLOCKS_PER_SEC / std::max(rounds, 1), blocked);
    if (qEnvironmentVariableIntValue("MIVRA_BENCH_FTS5") == 1) {
        Db db;
        db.open(dbPath, SQLITE_OPEN_READONLY);
        long long rows = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::clock_t start = std::clock();
            const double wall = fts5AllRows(db, term, &rows);
            std::printf("FTS5 all %lld rows %.1f ms (cpu %.1f ms)\n", rows, wall,
                        double(std::clock() - start) * 1e3 / CLOCKS_PER_SEC);
        }
    }
    return 0;
}

// The child process that searches `term` warm through the search state, `rounds` times, for a profiler: prints each
// round's time to its first page with its page faults, and the process's CPU time a round, in ms.
int firstPageChild(const QString& dbPath, const QString& term, int rounds) {
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchItemsProvider provider(std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                                SearchWorker::Start::now, mapping));
    (void)firstPage(provider, term);
    double cpu = 0;
    const int pauseMs = qEnvironmentVariableIntValue("MIVRA_BENCH_PAUSE_MS");
    for (int round = 0; round < rounds; ++round) {
        if (pauseMs > 0) QThread::msleep(pauseMs);
        const std::clock_t start = std::clock();
        const long faults = pageFaults();
        const double ms = firstPage(provider, term) * 1e3;
        std::printf("%.2f (%ld faults) ", ms, pageFaults() - faults);
        cpu += double(std::clock() - start);
    }
    std::printf("\ncpu %.1f ms a round\n", cpu * 1e3 / CLOCKS_PER_SEC / std::max(rounds, 1));
    return 0;
}

struct Spread {
    double min = 0, median = 0;
    double anon = 0, file = 0;  // a fresh process's resident memory after its first search (median), in MB
};
Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}

// The first search of fresh processes (5 of them), in ms.
Spread freshProcess(const QString& dbPath, const QString& term, int waitMs) {
    std::vector<double> times, anon, file;
    for (int i = 0; i < 5; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--first-search", dbPath, term, QString::number(waitMs)});
        child.waitForFinished(-1);
        const QStringList fields = QString::fromUtf8(child.readAllStandardOutput()).simplified().split(' ');
        bool ok = false;
        const double ms = fields.value(0).toDouble(&ok);
        if (!ok) continue;
        times.push_back(ms);
        anon.push_back(fields.value(1).toDouble());
        file.push_back(fields.value(2).toDouble());
    }
    if (times.empty()) return {-1, -1};
    Spread spread = spreadOf(times);
    spread.anon = spreadOf(anon).median;
    spread.file = spreadOf(file).median;
    return spread;
}

// The index's segments and the share of its leaf pages in the largest one (the page index holds a row per leaf
// page that starts a term, its number shifted left by a flag bit).
void printShape(const QString& dbPath, const char* when) {
    Db db;
    db.open(dbPath, SQLITE_OPEN_READONLY);
    Stmt stmt = db.prepare("SELECT max(pgno >> 1) FROM indexed_search_idx GROUP BY segid");
    long long segments = 0, total = 0, largest = 0;
    while (stmt.step()) {
        const long long pages = std::max<long long>(1, stmt.columnInt(0));
        ++segments;
        total += pages;
        largest = std::max(largest, pages);
    }
    std::printf("    index %s: %lld segments, the largest holds %.0f %% of the leaf pages\n", when, segments,
                total ? 100.0 * double(largest) / double(total) : 100.0);
}

// A query of the application-path section: what it stands for, its text, the first-search time before the work on it
// (if known), and for a phrase the whole words a commit's file holds it by.
struct AppTerm {
    std::string what;
    QString term;
    const char* freshBefore = "";
    QString held;
    bool loadAll = false;  // every batch is loaded too, against FTS5's time for all rows
};

// The number of blocks of `db` that hold `term` (as its start, like the search).
long long blocksOf(Db& db, const QString& term) {
    Stmt count = db.prepare("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH ?");
    count.bind(1, DbValue("\"" + SearchRepository::escapeSearchTerm(term) + "\"*"));
    count.step();
    return static_cast<long long>(count.columnInt(0));
}

// The queries over the generated corpus of Zipf-skewed words: a rare word, the most frequent word, a word in more than
// 300,000 blocks, a phrase of two frequent words in both orders (the one that occurs more often first), and the first
// as it is typed: its last word cut to the shortest start of 3 letters or more that several words of the vocabulary
// share.
std::vector<AppTerm> zipfTerms(Db& db, qint64 megabytes) {
    std::mt19937_64 rng(42);
    const std::vector<std::string> words = vocabulary(rng, 50'000);
    QString frequent = QString::fromStdString(words[0]);
    for (std::size_t i = 1; i < 40; ++i) {
        const QString word = QString::fromStdString(words[i]);
        if (blocksOf(db, word) > 300'000) frequent = word;
    }
    QString phrase = QString::fromStdString(words[0] + " " + words[1]);
    QString reversed = QString::fromStdString(words[1] + " " + words[0]);
    if (blocksOf(db, phrase) < blocksOf(db, reversed)) std::swap(phrase, reversed);
    const std::string last = phrase.section(' ', 1).toStdString();
    std::string typed = last;
    long long typedTerms = 1;
    for (std::size_t n = 3; n < last.size() && typed == last; ++n) {
        const long long sharing = std::count_if(words.begin(), words.end(), [&](const std::string& word) {
            return word.size() >= n && word.compare(0, n, last, 0, n) == 0;
        });
        if (sharing >= 2) {
            typed = last.substr(0, n);
            typedTerms = sharing;
        }
    }
    const QString typedPhrase = phrase.section(' ', 0, 0) + ' ' + QString::fromStdString(typed);
    std::vector<AppTerm> terms = {
        {"rare word", QString::fromStdString(kRareTerm), "", {}, false},
        {"frequent word",
         frequent,
         megabytes == 200    ? "377-470 ms"
         : megabytes == 1024 ? "1.3-2.7 s"
                             : "",
         {},
         true},
        {"phrase of two frequent words", phrase, "", phrase, true},
        {"the same phrase, the other word order", reversed, "", reversed, false},
        {"phrase as typed, its last word the start of " + std::to_string(typedTerms) + " words", typedPhrase, "",
         phrase, false}};
    if (frequent != QString::fromStdString(words[0]))
        terms.insert(terms.begin() + 2, AppTerm{"most frequent word", QString::fromStdString(words[0]), "", {}, false});
    return terms;
}

// The queries over the log shape of corpus: the words every line holds (the time stamp's year, the level, the key)
// alone and as a phrase in both orders and as it is typed, and a rare word.
std::vector<AppTerm> logTerms() {
    return {{"rare word", QString::fromStdString(kRareTerm), "", {}, false},
            {"most frequent word (the time stamp's year)", "2026", "", {}, true},
            {"frequent word", "INFO", "", {}, true},
            {"phrase of two frequent words", "INFO id", "", "INFO id", true},
            {"the same phrase, the other word order", "id INFO", "", "id INFO", false},
            {"phrase as typed, its last word the start of several words", "INFO i", "", "INFO id", false}};
}

// Every batch of `term` through the search state, once, in ms; and the number of hits.
double loadEveryBatch(SearchItemsProvider& provider, const QString& term, int* hits, double* blocked) {
    provider.clearResults();
    // Timed, the loop sleeps between events as the application's does. For the longest UI-thread block it never
    // sleeps instead: each turn of it is then one block, a reply's handling included (runLoopUntil's measure leaves
    // out what the turn that woke from sleep ran).
    double longest = 0;
    const auto runUntil = [&](const std::function<bool()>& done) {
        if (!blocked) {
            runLoopUntil(done);
            return;
        }
        while (!done())
            longest = std::max(longest, secondsOf([] { QCoreApplication::processEvents(QEventLoop::AllEvents); }));
    };
    const auto start = Clock::now();
    QFuture<void> future;
    longest = secondsOf([&] { future = provider.search(term); });
    runUntil([&] { return future.isFinished(); });
    while (provider.hasOpenCursor()) {
        QFuture<void> more;
        // (A batch published from the hits read ahead blocks the UI thread inside the call.)
        longest = std::max(longest, secondsOf([&] { more = provider.loadMoreItems(); }));
        runUntil([&] { return more.isFinished(); });
    }
    *hits = provider.state().itemsCount;
    const double took = std::chrono::duration<double>(Clock::now() - start).count() * 1e3;
    if (blocked) {
        // Dropping the list, as the next search does.
        longest = std::max(longest, secondsOf([&] { provider.clearResults(); }));
        *blocked = longest * 1e3;
    }
    return took;
}

// All rows of `term` as FTS5 ranks them on one connection, with the columns a hit shows, in ms; and their number.
double fts5AllRows(Db& db, const QString& term, long long* rows) {
    const SearchQuery query = SearchRepository(db, "indexed_search", "indexed_search_statistic").queryOf(term);
    return secondsOf([&] {
               Stmt stmt = db.prepare(
                   "SELECT rowid, content, file_id, start_offset FROM indexed_search WHERE indexed_search MATCH ? "
                   "ORDER BY rank");
               stmt.bind(1, DbValue(query.match));
               *rows = 0;
               while (stmt.step()) {
                   (void)stmt.columnText(1);
                   ++*rows;
               }
           }) *
           1e3;
}

// A data.db made anew of `files` by the real sync jobs: the all-files job and the check job queued after it.
void syncBySyncJobs(const QString& dbPath, const QStringList& paths) {
    auto catalog = std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    auto files = std::make_shared<CatalogFilesMap>();
    for (const QString& file : paths) files->insert(file, std::make_shared<FileCatalogItemDto>(file));
    removeDbFiles(dbPath);
    DatabaseManager manager(dbPath);
    setUpDatabase(manager);
    manager.close();
    const double sync = secondsOf([&] {
        SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, dbPath);
        SycnIsolateMethods::syncAllCatalogItemInIsolate(files, catalog, dbPath);
    });
    std::printf("    full sync (all-files job) %.1f s\n", sync);
    printShape(dbPath, "after the full sync");
    const double check = secondsOf([&] { SycnIsolateMethods::checkAndOptimizeSearchFtsTableInIsolate(dbPath); });
    std::printf("    check job after it: %.1f s\n", check);
    printShape(dbPath, "after the check job");
}

void benchAppPath(const QString& dir, const Corpus& corpus, const QString& name, qint64 megabytes, bool keep,
                  const std::function<std::vector<AppTerm>(Db&)>& termsOf) {
    // The VFS the application reads data.db through.
    const std::shared_ptr<KeptMappingVfs> mapping =
        qEnvironmentVariableIsSet("X_NOMAP") ? nullptr : std::make_shared<KeptMappingVfs>();
    const QString dbPath = dir + QString("/app_%1.db").arg(name);
    const bool reuse = keep && QFile::exists(dbPath);
    std::printf("application path over %lld MB (data.db by the real sync jobs%s)\n",
                static_cast<long long>(corpus.bytes >> 20), reuse ? ", kept from an earlier run" : "");
    // A small file of its own, changed and synced again by the "after a commit" case.
    const QString extra = dir + QString("/app_extra_%1.txt").arg(name);
    const auto writeExtra = [&](int round) { writeSmallFile(extra, round); };
    if (!reuse) {
        writeExtra(0);
        syncBySyncJobs(dbPath, corpus.files + QStringList{extra});
    }
    Db db;
    db.open(dbPath, SQLITE_OPEN_READONLY);
    const std::vector<AppTerm> terms = termsOf(db);
    const bool haveRg = !QStandardPaths::findExecutable("rg").isEmpty();
    const auto rgOf = [&](const QString& term) {
        qint64 lines = 0;
        return haveRg ? toolCount("rg", QStringList{"-F", "-c", "--", term} + corpus.files, &lines) : 0.0;
    };
    // A time beside rg -c's and their ratio, then `after`.
    const auto row = [&](const char* what, double ms, double rgSeconds, const std::string& after) {
        std::printf("    %-52s %8.2f ms  rg -c %7.2f ms  vs rg %5.2fx %s\n", what, ms, rgSeconds * 1e3,
                    rgSeconds * 1e3 / ms, after.c_str());
    };
    const auto line = [&](const char* what, double ms, double rgSeconds, const char* baseline) {
        row(what, ms, rgSeconds,
            std::string("(goal >= 1x: ") + (rgSeconds * 1e3 / ms >= 1 ? "holds" : "NOT MET") + ")" +
                (*baseline ? std::string("; before: ") + baseline : std::string()));
    };
    using Term = AppTerm;
    const auto isPhrase = [&](const Term& t) { return t.term.contains(' '); };
    const QString frequent = terms[1].term;
    // (MIVRA_BENCH_APP_FRESH=0 leaves the fresh processes out.)
    for (const Term& t : terms) {
        if (qEnvironmentVariable("MIVRA_BENCH_APP_FRESH") == "0") break;
        const double rg = rgOf(t.term);
        std::printf("  %s \"%s\": %lld blocks\n", t.what.c_str(), t.term.toUtf8().constData(), blocksOf(db, t.term));
        // The worker starts at the window's first frame, and the search box runs a search only after its pause
        // following the last key: a word typed at that frame is searched a pause after the start, which is the
        // first moment the application searches at. A search posted with the start itself no window sends; it
        // shows what a search meets that nothing made ready for.
        const Spread posted = freshProcess(dbPath, t.term, 0);
        const Spread atFirstFrame = freshProcess(dbPath, t.term, SearchResultsComboWidget::kDebounceMs);
        const Spread later = freshProcess(dbPath, t.term, 1000);
        row("search posted with the worker's start (median)", posted.median, rg, "(no window searches this soon)");
        line("first search of a fresh process, typed at its first frame (median)", atFirstFrame.median, rg, "");
        line("first search of a fresh process, 1 s after start (median)", later.median, rg, t.freshBefore);
        std::printf("    resident after it: %.1f MB anonymous, %.1f MB of files (median)\n", later.anon, later.file);
    }
    // Where a warm ranking's time goes on this database (the fastest of 5 rounds).
    for (const Term& t : terms) {
        ShardedRanker ranker(dbPath, "indexed_search", "indexed_search_statistic", SearchWorker::defaultShards(),
                             (mapping ? mapping->name() : nullptr));
        const SearchQuery match = SearchRepository(db, "indexed_search", "indexed_search_statistic").queryOf(t.term);
        double best = 1e9;
        ShardedRanker::Phases phases;
        for (int round = 0; round < 5; ++round) {
            const double took = secondsOf([&] { (void)ranker.rankFirst(match, 50); });
            if (took < best) {
                best = took;
                phases = ranker.lastPhases();
            }
        }
        std::printf(
            "  ranking alone, %s: %.2f ms (collect %.2f%s, sizes %.2f, score %.2f, merge %.2f, size cache %.2f)\n",
            t.what.c_str(), best * 1e3, phases.collect * 1e3, phases.fromIndex ? " from the index records" : "",
            phases.sizes * 1e3, phases.score * 1e3, phases.merge * 1e3, phases.cache * 1e3);
    }
    // One worker for the rest, as the application keeps it: warm, then after commits of a one-file job (whose end it
    // is told of, as the application's job queue tells it).
    const auto worker = std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                       SearchWorker::Start::now, mapping);
    SearchItemsProvider provider(worker);
    for (const Term& t : terms) {
        const double rg = rgOf(t.term);
        std::vector<double> warm, justAfter, secondAfter;
        for (int round = 0; round < 3; ++round) warm.push_back(firstPage(provider, t.term) * 1e3);
        for (int round = 1; round <= 3; ++round) {
            writeExtra(round);
            SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(extra),
                                                         std::make_shared<const TokenizerRecordList>(), dbPath);
            worker->databaseChanged();
            justAfter.push_back(firstPage(provider, t.term) * 1e3);
            writeExtra(round + 10);
            SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(extra),
                                                         std::make_shared<const TokenizerRecordList>(), dbPath);
            worker->databaseChanged();
            idleFor(1000);
            secondAfter.push_back(firstPage(provider, t.term) * 1e3);
        }
        // Another process syncing the small file in a loop while the searches run.
        std::vector<double> whileCommitting;
        {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(), {"--commit-loop", dbPath, extra, "60"});
            writer.waitForStarted();
            idleFor(300);
            for (int round = 0; round < 5; ++round) {
                whileCommitting.push_back(firstPage(provider, t.term) * 1e3);
                idleFor(100);
            }
            // Where a ranking's time goes meanwhile, round by round.
            ShardedRanker ranker(dbPath, "indexed_search", "indexed_search_statistic", SearchWorker::defaultShards(),
                                 (mapping ? mapping->name() : nullptr));
            const SearchQuery match =
                SearchRepository(db, "indexed_search", "indexed_search_statistic").queryOf(t.term);
            std::printf("  ranking alone while another process commits, %s:", t.what.c_str());
            // (A failed ranking is named and the rounds go on: the search state shows such an error in its list.)
            for (int round = 0; round <= 5; ++round) {
                if (round) idleFor(100);
                try {
                    const double took = secondsOf([&] { (void)ranker.rankFirst(match, 50); });
                    const ShardedRanker::Phases& phases = ranker.lastPhases();
                    if (round)
                        std::printf(" %.1f ms (%s, size cache %.1f)", took * 1e3, phases.fromIndex ? "index" : "FTS5",
                                    phases.cache * 1e3);
                } catch (const std::exception& error) {
                    std::printf(" [round %d failed: %s]", round, error.what());
                }
            }
            std::printf("\n");
            QFile(extra + ".stop").open(QIODevice::WriteOnly);
            writer.waitForFinished(-1);
            QFile::remove(extra + ".stop");
        }
        std::printf("  %s \"%s\"\n", t.what.c_str(), t.term.toUtf8().constData());
        line("warm (median of 3)", spreadOf(warm).median, rg,
             t.term == frequent && megabytes == 200 ? "62 ms"
                                                    : (t.term == frequent && megabytes == 1024 ? "87 ms" : ""));
        line("right after another connection committed (median)", spreadOf(justAfter).median, rg,
             t.term == frequent ? "about 2x warm" : "");
        line("1 s after another connection committed (median)", spreadOf(secondAfter).median, rg, "");
        line("while another process commits in a loop (median of 5)", spreadOf(whileCommitting).median, rg, "");
    }
    // The phrases over several segments: each search right after a one-file job whose file holds the phrase's words
    // (the whole words of the typed one), which the next commit deletes again.
    for (const Term& t : terms) {
        if (!isPhrase(t)) continue;
        const double rg = rgOf(t.term);
        const QString& held = t.held;
        std::vector<double> justAfter, secondAfter;
        ShardedRanker::Phases phases;
        for (int round = 1; round <= 3; ++round) {
            writeSmallFile(extra, 200 + round, held);
            SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(extra),
                                                         std::make_shared<const TokenizerRecordList>(), dbPath);
            worker->databaseChanged();
            justAfter.push_back(firstPage(provider, t.term) * 1e3);
            idleFor(1000);
            secondAfter.push_back(firstPage(provider, t.term) * 1e3);
        }
        if (&t == &*std::find_if(terms.begin(), terms.end(), isPhrase))
            printShape(dbPath, "after a commit holding the phrase");
        std::printf("  %s \"%s\", its words also in the newest segment\n", t.what.c_str(), t.term.toUtf8().constData());
        line("right after a commit holding its words (median)", spreadOf(justAfter).median, rg, "");
        line("1 s after a commit holding its words (median)", spreadOf(secondAfter).median, rg, "");
    }
    // Loading every batch (as scrolling to the end of the list does), warm, against FTS5 ranking all rows and reading
    // their columns on one connection.
    for (const Term& t : terms) {
        if (!t.loadAll) continue;
        long long rows = 0;
        double fts5 = 1e9, loaded = 1e9, blocked = 0;
        int hits = 0;
        for (int round = 0; round < 2; ++round) {
            fts5 = std::min(fts5, fts5AllRows(db, t.term, &rows));
            loaded = std::min(loaded, loadEveryBatch(provider, t.term, &hits));
        }
        (void)loadEveryBatch(provider, t.term, &hits, &blocked);
        std::printf(
            "  every batch of %s \"%s\": %d hits in %.1f ms; FTS5 all %lld rows %.1f ms; vs FTS5 %.2fx (goal >= 1x: "
            "%s); longest UI-thread block %.2f ms (goal < 16 ms)\n",
            t.what.c_str(), t.term.toUtf8().constData(), hits, loaded, rows, fts5, fts5 / loaded,
            fts5 >= loaded ? "holds" : "NOT MET", blocked);
    }
    provider.clearResults();
    writeExtra(300);
    SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(extra),
                                                 std::make_shared<const TokenizerRecordList>(), dbPath);
    db.close();
    if (!keep) removeDbFiles(dbPath);
    if (!keep) QFile::remove(extra);
}

void benchCorpus(const QString& dir, qint64 megabytes, bool state, bool app) {
    const std::string& rareTerm = kRareTerm;
    const BenchCorpus opened = openBenchCorpus(dir, megabytes, rareTerm);
    if (app)
        benchAppPath(dir, opened.corpus, QString::number(megabytes), megabytes, opened.keep,
                     [&](Db& db) { return zipfTerms(db, megabytes); });
    if (!state) {
        if (!opened.keep) {
            removeDbFiles(opened.dbPath);
            QDir(opened.dir).removeRecursively();
        }
        return;
    }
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
        const SearchQuery match =
            SearchRepository(manager.db(), "indexed_search", "indexed_search_statistic").queryOf(t.term);
        // The ranking alone, several rounds (the machine may be loaded): min and median, and the phases of the
        // fastest round, for one connection and for all shards with each way of collecting the hits.
        struct Ranking {
            double min = 0, median = 0;
            ShardedRanker::Phases phases;
            double cacheBuild = 0;  // the first round's, which reads every size when the ranker has none yet
        };
        const auto timeRanking = [&](int shards, ShardedRanker::Collection collection) {
            ShardedRanker ranker(path, "indexed_search", "indexed_search_statistic", shards);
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

// The application's path over the log shape of corpus: twelve files of 3 MB.
void benchLogCorpus(const QString& dir) {
    const QString corpusDir = dir + "/corpus_log";
    const bool keep = qEnvironmentVariableIntValue("MIVRA_BENCH_KEEP") == 1;
    Corpus corpus;
    if (keep && !QDir(corpusDir).entryList(QDir::Files).isEmpty()) {
        corpus = listedCorpus(corpusDir);
    } else {
        QDir(corpusDir).removeRecursively();
        corpus = writeLogCorpus(corpusDir, 12, 3 * 1024 * 1024, kRareTerm);
    }
    std::printf("log lines: %lld files of 3 MB, each line with the words \"2026\", \"INFO\" and \"id\"\n",
                static_cast<long long>(corpus.files.size()));
    benchAppPath(dir, corpus, "log", 0, keep, [](Db&) { return logTerms(); });
    if (!keep) QDir(corpusDir).removeRecursively();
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

// The process's CPU time (user and system), in ms.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void benchIdle(const QString& dir) {
    const QString dbPath = dir + "/idle.db";
    removeDbFiles(dbPath);
    {
        DatabaseManager manager(dbPath);
        setUpDatabase(manager);
        SearchRepository repository(manager.db(), schema::kSearchTable, schema::kSearchStatisticTable);
        const std::int64_t fileId = FileRepositoryManager(manager.db()).createFileRecord(dir + "/idle.txt").fileId;
        std::vector<FileRange> ranges;
        for (int i = 0; i < 20000; ++i)
            ranges.emplace_back(i * 100, i * 100 + 90, QString("idle word %1 and another line of text").arg(i % 500));
        repository.insertRecords(fileId, ranges);
        manager.close();
    }
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchItemsProvider provider(std::make_shared<SearchWorker>(dbPath, SearchWorker::defaultShards(), nullptr,
                                                                SearchWorker::Start::now, mapping));
    idleFor(2000);  // the warm-up
    constexpr int kSeconds = 10;
    for (const bool open : {false, true}) {
        if (open) {
            QFuture<void> future = provider.search("idle");
            runLoopUntil([&] { return future.isFinished(); });
        }
        idleFor(500);
        const double before = cpuMs();
        idleFor(kSeconds * 1000);
        const double used = cpuMs() - before;
        std::printf(
            "idle search thread, %s: %.2f ms of CPU a second over %d s (the whole process; goal 0 from the "
            "search thread, 19.3 ms a second while it looked for changes every 150 ms)\n",
            open ? "a search's list open" : "no search", used / kSeconds, kSeconds);
    }
    removeDbFiles(dbPath);
}

// The rows of `db` that `match` (an FTS5 expression) finds.
long long rowsMatching(Db& db, const QString& match) {
    Stmt count = db.prepare("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH ?");
    count.bind(1, DbValue(match));
    count.step();
    return static_cast<long long>(count.columnInt(0));
}

// The queries of the scale section, found by counting the corpus's rows: its most frequent words (rows per term, from
// the index's vocabulary), its most frequent starts of 1, 2 and 3 characters (rows per start, counted for the starts
// whose terms hold the most rows together), the start of 1 character of the most terms, the phrase of a frequent word
// and a frequent start of 2 characters (not a frequent word itself) with the most rows, the phrase of two frequent
// words with the most rows as it is typed (its second word cut to its first character), and a pasted paragraph (a word
// the corpus lacks, 6,553 times). The rows of a phrase are counted from the index records where they are read there
// (FTS5 counts the others).
struct ScaleTerm {
    std::string what;
    QString term;
    long long rows = 0;
};
std::vector<ScaleTerm> scaleTerms(Db& db) {
    ParallelRunner runner(0);
    Fts5IndexReader reader({db.handle()}, "indexed_search", runner);
    const auto quoted = [](const QString& text) { return "\"" + SearchRepository::escapeSearchTerm(text) + "\""; };
    // The rows holding `text` as a phrase, its last word a start when `prefix`.
    const auto rowsOf = [&](const QString& text, bool prefix) {
        std::vector<Fts5IndexReader::Token> tokens;
        for (const std::string& word : searchTokens(db.handle(), text.toStdString())) tokens.push_back({word, false});
        if (!tokens.empty()) tokens.back().prefix = prefix;
        if (const auto hits = tokens.empty() ? std::nullopt : reader.read(tokens, 1024, {}))
            return static_cast<long long>(hits->total());
        return rowsMatching(db, quoted(text) + (prefix ? "*" : ""));
    };
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.scale_vocabulary USING fts5vocab(main, indexed_search, row)");
    std::vector<ScaleTerm> terms;
    std::vector<QString> words;
    {
        Stmt stmt = db.prepare("SELECT term, doc FROM temp.scale_vocabulary ORDER BY doc DESC, term LIMIT 8");
        while (stmt.step()) {
            words.push_back(stmt.columnText(0));
            if (words.size() <= 3)
                terms.push_back({"frequent word #" + std::to_string(words.size()), words.back(), stmt.columnInt(1)});
        }
    }
    std::vector<QString> pairStarts;
    for (int n = 1; n <= 3; ++n) {
        Stmt stmt = db.prepare(
            "SELECT substr(term, 1, ?1) AS start, sum(doc) AS rows FROM temp.scale_vocabulary WHERE length(term) >= ?1 "
            "GROUP BY start ORDER BY rows DESC, start LIMIT 4");
        stmt.bind(1, DbValue(qint64(n)));
        ScaleTerm best;
        while (stmt.step()) {
            const QString start = stmt.columnText(0);
            // (A start that is a frequent word itself makes the phrase of two words again.)
            if (n == 2 && std::find(words.begin(), words.end(), start) == words.end()) pairStarts.push_back(start);
            const long long rows = rowsOf(start, true);
            if (rows > best.rows) best = {"most frequent start of " + std::to_string(n) + " characters", start, rows};
        }
        if (best.rows > 0) terms.push_back(best);
    }
    {
        // (The start of the most terms: a prefix of the time stamps' numbers, each term in few rows.)
        Stmt stmt = db.prepare(
            "SELECT substr(term, 1, 1) AS start, count(*) AS terms FROM temp.scale_vocabulary GROUP BY start ORDER BY "
            "terms DESC, start LIMIT 1");
        if (stmt.step()) {
            const QString start = stmt.columnText(0);
            terms.push_back({"start of 1 character of the most terms (" + std::to_string(stmt.columnInt(1)) + ")",
                             start, rowsOf(start, true)});
        }
    }
    ScaleTerm ending{"phrase ending in a frequent start of 2 characters", {}, 0};
    ScaleTerm pair;
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (const QString& start : pairStarts)
            if (i < 4)
                if (const long long rows = rowsOf(words[i] + ' ' + start, true); rows > ending.rows)
                    ending = {ending.what, words[i] + ' ' + start, rows};
        for (const QString& second : words)
            if (second != words[i])
                if (const long long rows = rowsOf(words[i] + ' ' + second, false); rows > pair.rows)
                    pair = {"", words[i] + ' ' + second, rows};
    }
    if (ending.rows > 0) terms.push_back(ending);
    if (pair.rows > 0) {
        const QString typed = pair.term.left(pair.term.indexOf(' ') + 2);
        terms.push_back({"phrase of two frequent words as typed (\"" + pair.term.toStdString() + "\")", typed,
                         rowsOf(typed, true)});
    }
    QString paragraph;
    for (int i = 0; i < 6553; ++i) paragraph += QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd ");
    terms.push_back({"pasted paragraph (6,553 words)", paragraph.trimmed(), 0});
    return terms;
}

// The search at scale: a corpus of log and prose lines (half each) of MIVRA_BENCH_SCALE_MB (default 200; "200,1024"
// for both sizes), its data.db written by the real sync jobs, and the queries scaleTerms finds in it. For each: its
// rows, rg -c over the same files (and FTS5's own first page on one connection beside the query of no rows), the first
// search of fresh processes (the median of 3, 1 s after start) and the warm one, and the anonymous resident memory of a
// fresh process before the search, right after its first page, 10 s later, after three more searches and once its list
// is dropped.
void benchScale(const QString& dir, qint64 megabytes) {
    const QString corpusDir = dir + QString("/corpus_scale_%1").arg(megabytes);
    const QString dbPath = dir + QString("/scale_%1.db").arg(megabytes);
    const bool keep = qEnvironmentVariableIntValue("MIVRA_BENCH_KEEP") == 1;
    Corpus corpus;
    const bool reuse = keep && QFile::exists(dbPath) && !QDir(corpusDir + "/log").entryList(QDir::Files).isEmpty();
    if (reuse) {
        corpus = listedCorpus(corpusDir + "/log");
        const Corpus prose = listedCorpus(corpusDir + "/prose");
        corpus.files += prose.files;
        corpus.bytes += prose.bytes;
    } else {
        QDir(corpusDir).removeRecursively();
        constexpr qint64 kFileBytes = 10 * 1024 * 1024;
        const qint64 half = megabytes * 1024 * 1024 / 2;
        corpus = writeLogCorpus(corpusDir + "/log", int((half + kFileBytes - 1) / kFileBytes), kFileBytes, kRareTerm);
        const Corpus prose = writeCorpus(corpusDir + "/prose", half, kRareTerm);
        corpus.files += prose.files;
        corpus.bytes += prose.bytes;
    }
    std::printf("search at scale over %lld MB of log and prose lines in %lld files (data.db by the real sync jobs%s)\n",
                static_cast<long long>(corpus.bytes >> 20), static_cast<long long>(corpus.files.size()),
                reuse ? ", kept from an earlier run" : "");
    if (!reuse) syncBySyncJobs(dbPath, corpus.files);
    Db db;
    db.open(dbPath);
    const std::vector<ScaleTerm> terms = scaleTerms(db);
    const bool haveRg = !QStandardPaths::findExecutable("rg").isEmpty();
    const bool haveRecoll = !QStandardPaths::findExecutable("recollq").isEmpty();
    if (!haveRecoll) std::printf("  (recollq is not installed: no column of it)\n");
    {
        // At rest: a fresh process's search worker once its warm-up has settled, no search typed (median of 3).
        std::vector<double> anon, all;
        for (int i = 0; i < 3; ++i) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--rest", dbPath});
            child.waitForFinished(-1);
            const QStringList m = QString::fromUtf8(child.readAllStandardOutput()).simplified().split(' ');
            if (m.size() < 2) continue;
            anon.push_back(m[0].toDouble());
            all.push_back(m[1].toDouble());
        }
        if (!anon.empty())
            std::printf(
                "  at rest after the warm-up (median of 3 fresh processes): %.1f MB anonymous, %.1f MB resident\n",
                spreadOf(anon).median, spreadOf(all).median);
    }
    for (const ScaleTerm& t : terms) {
        const QString shown = t.term.size() > 40 ? t.term.left(20) + "..." : t.term;
        std::printf("  %s \"%s\": %lld rows\n", t.what.c_str(), shown.toUtf8().constData(), t.rows);
        // rg's median of 3, as given (case-sensitive, the issue's baseline) and case-insensitive as the search is.
        qint64 lines = 0, linesFolded = 0;
        const auto rgMedian = [&](const QStringList& options, qint64* count) {
            std::vector<double> runs;
            for (int i = 0; haveRg && i < 3; ++i) runs.push_back(toolCount("rg", options + corpus.files, count));
            return runs.empty() ? 0.0 : spreadOf(runs).median;
        };
        const double rg = rgMedian({"-F", "-c", "--", t.term}, &lines);
        const double rgFolded = rgMedian({"-F", "-i", "-c", "--", t.term}, &linesFolded);
        // (FTS5's own time only where the goal is measured against it: ranking a frequent word takes it seconds.)
        const bool againstFts5 = t.rows == 0;
        const double fts5 = againstFts5 ? fts5FirstPage(db, t.term) : 0;
        std::vector<double> firsts;
        for (int i = 0; i < 3; ++i) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--first-search", dbPath, t.term, "1000"});
            child.waitForFinished(-1);
            bool ok = false;
            const double ms =
                QString::fromUtf8(child.readAllStandardOutput()).simplified().section(' ', 0, 0).toDouble(&ok);
            if (ok) firsts.push_back(ms);
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--memory-search", dbPath, t.term});
        child.waitForFinished(-1);
        const QStringList m = QString::fromUtf8(child.readAllStandardOutput()).simplified().split(' ');
        const double first = firsts.empty() ? -1 : spreadOf(firsts).median;
        const double warm = m.value(6).toDouble();
        const auto ratio = [&](double ms) { return rg * 1e3 / ms; };
        std::printf(
            "    first (median of 3 fresh processes) %8.2f ms, warm %8.2f ms; rg -c %8.2f ms (%lld lines): vs rg "
            "%5.2fx first, %5.2fx warm (goal >= 1x: %s)",
            first, warm, rg * 1e3, static_cast<long long>(lines), ratio(first), ratio(warm),
            ratio(first) >= 1 && ratio(warm) >= 1 ? "holds" : "NOT MET");
        std::printf("; rg -i -c %8.2f ms (%lld lines)", rgFolded * 1e3, static_cast<long long>(linesFolded));
        if (againstFts5)
            std::printf("; FTS5's first page %8.2f ms: %5.2fx of it warm (goal <= 2x: %s)", fts5 * 1e3,
                        warm / (fts5 * 1e3), warm <= 2 * fts5 * 1e3 ? "holds" : "NOT MET");
        std::printf("\n");
        std::printf(
            "    anonymous resident memory: %s MB before, %s after, %s 10 s after, %s after 3 more searches, %s "
            "once the list is dropped\n",
            m.value(0).toUtf8().constData(), m.value(1).toUtf8().constData(), m.value(2).toUtf8().constData(),
            m.value(3).toUtf8().constData(), m.value(4).toUtf8().constData());
    }
    db.close();
    if (keep) return;
    removeDbFiles(dbPath);
    QDir(corpusDir).removeRecursively();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // (a line at a time, also into a file: a long run shows its progress)
    const QString dir = benchDir();
    if (argc == 5 && QString(argv[1]) == "--commit-loop")
        return commitLoopChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && QString(argv[1]) == "--first-search")
        return firstSearchChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    if ((argc == 5 || argc == 6) && QString(argv[1]) == "--rank-loop")
        return rankLoopChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]),
                             argc == 6 ? QString::fromLocal8Bit(argv[5]) : QString());
    if (argc == 3 && QString(argv[1]) == "--rest") return restChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && QString(argv[1]) == "--memory-search")
        return memorySearchChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 5 && QString(argv[1]) == "--first-page")
        return firstPageChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && QString(argv[1]) == "--load-all")
        return loadAllChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    const QString only = qEnvironmentVariable("MIVRA_BENCH_ONLY");
    if (only.isEmpty() || only == "catalog") benchCatalog(dir);
    if (only.isEmpty() || only == "idle") benchIdle(dir);
    if (only.isEmpty() || only == "app" || only == "log") benchLogCorpus(dir);
    if (only.isEmpty() || only == "scale")
        for (const QString& size : qEnvironmentVariable("MIVRA_BENCH_SCALE_MB", "200").split(',', Qt::SkipEmptyParts))
            benchScale(dir, size.toLongLong());
    if (only.isEmpty() || only == "search" || only == "app") {
        const QString sizes = qEnvironmentVariable("MIVRA_BENCH_SEARCH_MB", "200,1024");
        const bool appPath = only != "search" && qEnvironmentVariable("MIVRA_BENCH_APP") != "0";
        for (const QString& size : sizes.split(',', Qt::SkipEmptyParts))
            benchCorpus(dir, size.toLongLong(), only != "app", appPath);
    }
    return 0;
}
