// Database benchmarks, each against a baseline measured in the same run:
//  1. storing 1,000,000 ranges through RangeRepositoryManager vs a raw prepared-statement loop in one transaction,
//     and the raw loop with foreign keys off (whether turning them off for batches would pay);
//  2. full-text search on a generated ~200 MB corpus (MIVRA_BENCH_FTS_MB): time to the first page of hits vs
//     `grep -F -c` of the same term over the same files; indexing and `optimize` times are reported, the
//     optimisation in steps against one 'optimize' statement over a copy of the same index, with the largest the
//     write-ahead log grew during each.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>

#include <sys/stat.h>

#include "bench_support.h"
#include "core/db/database_setup.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "search_corpus.h"

using namespace mivra;
using bench::Clock;
using bench::secondsOf;
using namespace mivra::bench;

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall and CPU time of `work`; on a busy machine the CPU time is the steadier figure.
struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
    void keepBest(const std::function<void()>& work) {
        const double cpuStart = threadCpuSeconds();
        wall = std::min(wall, secondsOf(work));
        cpu = std::min(cpu, threadCpuSeconds() - cpuStart);
    }
};

const char* holds(bool met) {
    return met ? "holds" : "MISSED";
}

// How the first page compares with grep: "12.3x faster" or, below 1, "1.96x slower", never a ratio under 1 rounded
// into "1x faster".
std::string againstGrep(double grepSeconds, double searchSeconds) {
    char text[64];
    const double ratio = grepSeconds / std::max(searchSeconds, 1e-9);
    if (ratio >= 1)
        std::snprintf(text, sizeof text, "%.1fx faster than grep", ratio);
    else
        std::snprintf(text, sizeof text, "%.2fx slower than grep", 1 / std::max(ratio, 1e-9));
    return text;
}

QString benchDir() {
    const QString dir = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath() + "/mivra-database-bench");
    QDir().mkpath(dir);
    return dir;
}

// A fresh data.db with the whole schema, one file and one sync record.
struct RangeDb {
    explicit RangeDb(const QString& path) : manager(path) {
        removeDbFiles(path);
        setUpDatabase(manager);
        RangeRepositoryManager ranges(manager, "ranges", "synced_tokenizer_records");
        const std::int64_t fileId = FileRepositoryManager(manager.db()).createFileRecord("/bench/file.txt").fileId;
        recordId = ranges.getOrCreateSyncRecord(fileId, "_searchIndex").syncRecordId;
    }
    ~RangeDb() { manager.close(); }
    DatabaseManager manager;
    std::int64_t recordId = 0;
};

void rawInsert(Db& db, std::int64_t recordId, const std::vector<FileRange>& ranges, bool foreignKeysOff) {
    sqlite3* h = db.handle();
    if (foreignKeysOff) sqlite3_exec(h, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(h, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(h, "insert into ranges(sync_record_id, start, end) values(?,?,?)", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, recordId);
    for (const FileRange& r : ranges) {
        sqlite3_bind_int64(stmt, 2, r.start);
        sqlite3_bind_int64(stmt, 3, r.end);
        if (sqlite3_step(stmt) != SQLITE_DONE) std::fprintf(stderr, "raw insert failed: %s\n", sqlite3_errmsg(h));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    if (foreignKeysOff) sqlite3_exec(h, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
}

void benchRanges(const QString& dir) {
    constexpr int kRanges = 1'000'000;
    constexpr int kRounds = 5;
    std::vector<FileRange> ranges;
    ranges.reserve(kRanges);
    for (std::int64_t i = 0; i < kRanges; ++i) ranges.emplace_back(i * 7, i * 7 + 5);

    // Best of a few rounds, each on a fresh file, taken in turns so that drift hits every variant alike.
    Timing raw, rawNoFk, repo;
    const QString path = dir + "/ranges.db";
    for (int round = 0; round < kRounds; ++round) {
        {
            RangeDb db(path);
            raw.keepBest([&] { rawInsert(db.manager.db(), db.recordId, ranges, false); });
        }
        {
            RangeDb db(path);
            rawNoFk.keepBest([&] { rawInsert(db.manager.db(), db.recordId, ranges, true); });
        }
        {
            RangeDb db(path);
            RangeRepositoryManager repository(db.manager, "ranges", "synced_tokenizer_records");
            repo.keepBest([&] { repository.insertRangesInTrx(db.recordId, ranges); });
        }
    }
    std::printf("ranges: %d ranges in one transaction, best of %d (wall / CPU)\n", kRanges, kRounds);
    const auto line = [](const char* name, const Timing& t) {
        std::printf("  %-44s %7.3f s / %7.3f s  %5.2f M ranges/s\n", name, t.wall, t.cpu, kRanges / t.wall / 1e6);
    };
    line("raw prepared loop, foreign keys on", raw);
    line("raw prepared loop, foreign keys off", rawNoFk);
    line("RangeRepositoryManager::insertRangesInTrx", repo);
    std::printf("  foreign keys off vs on: %.2fx wall, %.2fx CPU\n", raw.wall / rawNoFk.wall, raw.cpu / rawNoFk.cpu);
    // The CPU ratio is the one judged: on a busy machine it is the steadier figure.
    std::printf("  ratio repository / raw loop, foreign keys on:  %.2fx wall, %.2fx CPU (goal >= 0.8x CPU: %s)\n",
                raw.wall / repo.wall, raw.cpu / repo.cpu, holds(raw.cpu / repo.cpu >= 0.8));
    std::printf("  ratio repository / raw loop, foreign keys off: %.2fx wall, %.2fx CPU (goal >= 0.8x CPU: %s)\n",
                rawNoFk.wall / repo.wall, rawNoFk.cpu / repo.cpu, holds(rawNoFk.cpu / repo.cpu >= 0.8));

    // A batch whose every range is stored already, as a worker repeating its output makes it: each range is logged
    // at info and skipped. Against the same batch stored fresh.
    {
        constexpr int kRepeated = 100'000;
        const std::vector<FileRange> batch(ranges.begin(), ranges.begin() + kRepeated);
        Timing fresh, repeated;
        for (int round = 0; round < 3; ++round) {
            RangeDb db(path);
            RangeRepositoryManager repository(db.manager, "ranges", "synced_tokenizer_records");
            fresh.keepBest([&] { repository.insertRangesInTrx(db.recordId, batch); });
            repeated.keepBest([&] { repository.insertRangesInTrx(db.recordId, batch); });
        }
        std::printf("  %d ranges stored again (all duplicates): %.3f s, fresh: %.3f s, ratio %.2fx\n", kRepeated,
                    repeated.wall, fresh.wall, repeated.wall / fresh.wall);
    }
    removeDbFiles(path);
}

// The check job's connection checkpoints the write-ahead log once a commit leaves this many pages in it.
constexpr int kJobLogPages = 10000;

// One optimisation run: its time, the largest the write-ahead log grew while it ran, and the time of the checkpoint
// that copies what it left in the log into the file and cuts the log (a job's end does it).
struct OptimizeRun {
    Timing time;
    double lastCheckpoint = 0;
    qint64 largestLog = 0;
};

OptimizeRun optimizeRun(DatabaseManager& manager, const std::function<void()>& work) {
    struct Watch {
        std::string log;
        qint64 largest = 0;
    } watch{(manager.path() + "-wal").toStdString(), 0};
    // Sampled between the steps of the connection's statements, FTS5's own reads and writes among them.
    sqlite3_progress_handler(
        manager.db().handle(), 1000,
        [](void* state) -> int {
            auto& w = *static_cast<Watch*>(state);
            struct stat info {};
            if (::stat(w.log.c_str(), &info) == 0) w.largest = std::max<qint64>(w.largest, info.st_size);
            return 0;
        },
        &watch);
    OptimizeRun run;
    run.time.keepBest(work);
    sqlite3_progress_handler(manager.db().handle(), 0, nullptr, nullptr);
    run.largestLog = watch.largest;
    run.lastCheckpoint = secondsOf([&] { manager.truncateLog(); });
    return run;
}

struct Pages {
    double first = 1e9;  // the search and its first page
    double next = 0;     // each further page, on average over up to four
    int hits = 0;
};

Pages readPages(SearchRepository& search, const QString& term) {
    Pages result;
    for (int round = 0; round < 5; ++round) {
        int hits = 0;
        SearchRecordIterator it = search.searchByContains(term).iterator();
        result.first = std::min(result.first, secondsOf([&] {
                                    while (hits < SearchRecordIterator::kPageSize && it.moveNext()) ++hits;
                                }));
        result.hits = hits;
        int more = 0;
        const double next = secondsOf([&] {
            while (more < 4 * SearchRecordIterator::kPageSize && it.moveNext()) ++more;
        });
        result.next = more > 0 ? next / (static_cast<double>(more) / SearchRecordIterator::kPageSize) : 0;
    }
    return result;
}

void benchSearch(const QString& dir) {
    const qint64 megabytes = qEnvironmentVariableIntValue("MIVRA_BENCH_FTS_MB") > 0
                                 ? qEnvironmentVariableIntValue("MIVRA_BENCH_FTS_MB")
                                 : 200;
    const std::string& rareTerm = kRareTerm;
    const QString corpusDir = dir + "/corpus";
    QDir(corpusDir).removeRecursively();
    Corpus corpus;
    const double generate = secondsOf([&] { corpus = writeCorpus(corpusDir, megabytes * 1024 * 1024, rareTerm); });

    const QString path = dir + "/search.db";
    removeDbFiles(path);
    DatabaseManager manager(path);
    setUpDatabase(manager);
    SearchRepository search(manager.db(), "indexed_search", "indexed_search_statistic");
    FileRepositoryManager files(manager.db());
    const double index = secondsOf([&] {
        for (const QString& file : corpus.files) indexFile(search, files, file);
    });
    Stmt rows = manager.db().prepare("SELECT alive_records_count FROM indexed_search_statistic");
    rows.step();
    const std::int64_t blocks = rows.columnInt(0);
    rows.finalize();
    // The optimisation in steps, on a connection that checkpoints as the check job's does, against one 'optimize'
    // statement over a copy of the same index on such a connection.
    manager.truncateLog();
    const std::int64_t indexBytes = [&] {
        Stmt size = manager.db().prepare("SELECT sum(length(block)) FROM indexed_search_data");
        size.step();
        return size.columnInt(0);
    }();
    const QString plainPath = dir + "/search-plain.db";
    removeDbFiles(plainPath);
    QFile::copy(path, plainPath);
    OptimizeRun plain;
    {
        DatabaseManager copy(plainPath);
        copy.keepLogSmall(kJobLogPages);
        plain = optimizeRun(copy,
                            [&] { copy.db().exec("INSERT INTO indexed_search(indexed_search) VALUES('optimize');"); });
        copy.close();
    }
    removeDbFiles(plainPath);
    manager.keepLogSmall(kJobLogPages);
    const OptimizeRun stepped = optimizeRun(manager, [&] { search.optimaze(); });
    const double optimize = stepped.time.wall;

    std::printf("full-text search: %lld MB in %lld files, %lld blocks (corpus written in %.1f s)\n",
                static_cast<long long>(corpus.bytes >> 20), static_cast<long long>(corpus.files.size()),
                static_cast<long long>(blocks), generate);
    std::printf("  indexing: %.1f s (%.1f MB/s); optimize: %.2f s\n", index, corpus.bytes / 1048576.0 / index,
                optimize);
    {
        const auto mb = [](qint64 bytes) { return static_cast<double>(bytes) / 1048576.0; };
        // The bound the jobs keep the log within. (A step cannot end inside one word's list of blocks: the steps
        // through the most frequent words write their whole lists.)
        const double logBound = mb(qint64(kJobLogPages) * 4096);
        std::printf(
            "  optimize in steps (the check job's): %.2f s / %.2f s CPU, then %.2f s the last checkpoint; "
            "write-ahead log at most %.1f MB (goal <= %.0f MB: %s) beside an index of %.1f MB\n",
            stepped.time.wall, stepped.time.cpu, stepped.lastCheckpoint, mb(stepped.largestLog), logBound,
            holds(mb(stepped.largestLog) <= logBound), mb(indexBytes));
        std::printf(
            "  one 'optimize' statement: %.2f s / %.2f s CPU, then %.2f s the last checkpoint; write-ahead "
            "log at most %.1f MB\n",
            plain.time.wall, plain.time.cpu, plain.lastCheckpoint, mb(plain.largestLog));
        const double ratio = (stepped.time.wall + stepped.lastCheckpoint) / (plain.time.wall + plain.lastCheckpoint);
        std::printf(
            "  in steps / one statement, each with its last checkpoint: %.2fx wall, %.2fx CPU (goal <= 1.5x: "
            "%s)\n",
            ratio, stepped.time.cpu / plain.time.cpu, holds(ratio <= 1.5));
    }

    // The rare term is what a user looks for; a frequent word shows the cost of ranking many hits.
    const QString frequent = [&] {
        Stmt w = manager.db().prepare("SELECT content FROM indexed_search WHERE rowid = 1");
        w.step();
        return w.columnText(0).section(' ', 0, 0).trimmed();
    }();
    for (const QString& term : {QString::fromStdString(rareTerm), frequent}) {
        QString grepOutput;
        const double grep = grepCount(corpus.files, term, &grepOutput);
        const Pages pages = readPages(search, term);
        Stmt count = manager.db().prepare("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH ?");
        count.bind(1, DbValue("\"" + term + "\"*"));
        count.step();
        std::printf("  term \"%s\": %lld matching blocks, grep -F -c lines %lld\n", term.toUtf8().constData(),
                    static_cast<long long>(count.columnInt(0)), static_cast<long long>(grepTotal(grepOutput)));
        const bool rare = term == QString::fromStdString(rareTerm);
        std::string goal;
        if (rare) goal = std::string(" (goal >= 50x faster: ") + holds(grep / pages.first >= 50) + ")";
        std::printf("    first page (%d hits): %8.3f ms   grep -F -c: %8.1f ms   %s%s\n", pages.hits, pages.first * 1e3,
                    grep * 1e3, againstGrep(grep, pages.first).c_str(), goal.c_str());
        if (pages.next > 0) std::printf("    each further page: %8.3f ms\n", pages.next * 1e3);
    }
    manager.close();
    removeDbFiles(path);
    QDir(corpusDir).removeRecursively();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir = benchDir();
    // MIVRA_BENCH_ONLY=ranges or =search runs one half.
    const QString only = qEnvironmentVariable("MIVRA_BENCH_ONLY");
    if (only.isEmpty() || only == "ranges") benchRanges(dir);
    if (only.isEmpty() || only == "search") benchSearch(dir);
    return 0;
}
