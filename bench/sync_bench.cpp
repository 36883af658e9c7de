// The sync's cases, most against a baseline measured in the same run.
//
// mixed: a full sync of a generated corpus (about 200 files on both sides of the 4168 and 66688 byte limits) with two
// multi-line tokenizers and the full-text index, against a baseline that reads each file whole, runs the same two
// patterns with raw pcre2_jit_match, stores the ranges in a plain table and the same kind of text blocks in a bare
// FTS5 table. Also the peak memory (VmHWM) of the full sync and of syncing one file far larger than the others, which
// must not raise it, also with a tokenizer that asks for the whole-content method. MIVRA_SYNC_BENCH_MB sets the corpus
// size (default 500).
//
// stored: a full sync of 200 files (MIVRA_SYNC_BENCH_STORED_MB, default 200) with two stored multi-line tokenizers (a
// string splitter on " " and a matcher of \d+) and the search index: MB/s, ranges/s, data.db size and VmHWM, against
// a bare C loop storing the same rows into the same schema, and against the figure of the sync before its storing
// path was reworked; then the rebuild of a changed large file against its first sync. MIVRA_SYNC_BENCH_SYNC_ONLY=1
// stops after the full sync (for quick comparisons of two builds).
//
// append: the search corpus of the search benchmark (MIVRA_SYNC_BENCH_APPEND_MB, default 200, in files of 10 MB) and
// a 1 MB file, synced by the real jobs; then single-line appends (MIVRA_SYNC_BENCH_APPENDS, default 200) to its files
// in turn, each synced by the one-file job and followed by the check job, as the application queues them: the
// latency of each append (its write to the end of its job), the CPU time of all of them, the optimisations they
// caused, and whether each appended line is found by the search index afterwards. Every file has a stored tokenizer
// too, chosen by MIVRA_SYNC_BENCH_APPEND_TOKENIZER: "words" (the default, a string splitter on " ", which carries on
// from its last kept range), "digits" (a matcher of \d+, which the corpus's words hardly ever match), "letters" (a
// matcher of [a-z]+, a range for every word), "gaps" (a splitter on \s+; the regular expressions carry on from the
// restart point their last pass learnt) or "none". Goal: under 100 ms an append at both sizes, no optimisation.
//
// memory: one file of MIVRA_SYNC_BENCH_MEMORY_FILE_MB (default 500) alone into a fresh data.db, as the first sync of a
// catalog that holds only it; then, into another, the search corpus (MIVRA_SYNC_BENCH_MEMORY_MB, default 1024, in
// files of 10 MB) and that file again; each synced by the real jobs while a search worker reads data.db as the
// application does (through the kept mapping, told of each job's end): the peak and the settled resident memory,
// anonymous and file-backed, the write-ahead log's largest and last size, and the idle CPU after each; then a fresh
// process starting the search worker over the indexed data.db as the application does: its resident memory 6 s
// after the start and its idle CPU. Each beside its goal.
//
// full: the search benchmark's corpus of log and prose lines, half each (MIVRA_SYNC_BENCH_FULL_MB, default 200, in
// files of 10 MB; or the log/ and prose/ folders of MIVRA_SYNC_BENCH_FULL_CORPUS, only read), synced into a fresh
// data.db by the real jobs as the search benchmark's scale case does, then once more with every file's pass on the
// job's thread (the serial order): for each the wall and CPU time, the part of it the writer's thread took, and the
// blocks stored. Set side by side with a build of another commit by running both, one after the other, on the same
// corpus.
//
// MIVRA_SYNC_BENCH_CASES=mixed, =stored, =append, =memory or =full runs one case.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include <sys/resource.h>

#include "bench_support.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/search_worker.h"
#include "search_corpus.h"
#include "sync/sync_service/sync_files_helper.h"
#include "sync/sync_service/sync_isolate_methods.h"
#include "sync/tokenization/tokenizer_registry.h"

using namespace mivra;
using Clock = std::chrono::steady_clock;

namespace {

const char* kSplitPattern = "(\\r\\n|\\n){2,}";
const char* kNumberPattern = "-?\\d+(\\.\\d+)?([eE]-?\\d+)?";

double mb(int64_t bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

int64_t countRows(const QString& dbPath, const char* table) {
    Db db;
    db.open(dbPath, SQLITE_OPEN_READONLY);
    Stmt stmt = db.prepare(std::string("SELECT count(*) FROM ") + table);
    stmt.step();
    return stmt.columnInt(0);
}

int64_t fileSize(const QString& path) {
    return QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
}

// A pool of text to cut files from: paragraphs of words with numbers, blank lines, now and then a multi-byte word.
QByteArray textPool() {
    std::mt19937 random(7);
    static const char* words[] = {"alpha",  "beta",  "gamma", "delta", "3.14",   "-42",  "1e5",
                                  "Straße", "naïve", "word",  "token", "sample", "sync", "index"};
    QByteArray pool;
    pool.reserve(8 << 20);
    while (pool.size() < (8 << 20)) {
        const unsigned roll = random() % 100;
        if (roll < 6)
            pool += "\n";
        else if (roll < 9)
            pool += "\n\n";
        else if (roll < 10)
            pool += "\r\n\r\n";
        else
            pool += QByteArray(words[random() % std::size(words)]) + " ";
    }
    return pool;
}

void writeCorpusFile(const QString& path, const QByteArray& pool, int64_t size, std::mt19937& random) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    int64_t written = 0;
    while (written < size) {
        const qsizetype at = random() % (pool.size() / 2);
        const qsizetype take = qsizetype(std::min<int64_t>(size - written, pool.size() / 2));
        // Cut on a character boundary so every file is valid UTF-8.
        QByteArray piece = pool.mid(at, take);
        while (!piece.isEmpty() && (uchar(piece.front()) & 0xC0) == 0x80) piece.remove(0, 1);
        while (!piece.isEmpty() && (uchar(piece.back()) & 0x80)) piece.chop(1);
        if (piece.isEmpty()) continue;
        file.write(piece);
        written += piece.size();
    }
}

struct RawPattern {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    explicit RawPattern(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const QString p = QString::fromUtf8(pattern);
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.utf16()), p.size(), PCRE2_UTF | PCRE2_CASELESS, &error,
                             &offset, nullptr);
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        data = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~RawPattern() {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
    template <typename F>
    void forEach(const QString& text, F&& onMatch) {
        const auto* s = reinterpret_cast<PCRE2_SPTR>(text.utf16());
        PCRE2_SIZE position = 0;
        while (position <= PCRE2_SIZE(text.size())) {
            if (pcre2_jit_match(code, s, text.size(), position, 0, data, nullptr) < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            onMatch(int64_t(ov[0]), int64_t(ov[1]));
            position = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
    }
};

// The baseline: what the sync stores, done the plain way.
void baseline(const std::vector<QString>& files, const QString& dbPath) {
    Db db;
    db.open(dbPath);
    db.exec("PRAGMA journal_mode=WAL;");
    db.exec("PRAGMA synchronous = NORMAL;");
    db.exec(
        "CREATE TABLE ranges (sync_record_id INTEGER, start INTEGER NOT NULL, end INTEGER NOT NULL, PRIMARY KEY "
        "(sync_record_id, start, end));");
    db.exec("CREATE VIRTUAL TABLE blocks USING fts5(content, file_id UNINDEXED, start_offset UNINDEXED);");
    RawPattern split(kSplitPattern);
    RawPattern numbers(kNumberPattern);
    std::vector<std::pair<int64_t, int64_t>> batch;
    auto storeRanges = [&](int64_t id) {
        db.exec("BEGIN;");
        Stmt stmt = db.prepare("INSERT INTO ranges (sync_record_id, start, end) VALUES (?, ?, ?)");
        for (auto [start, end] : batch) {
            stmt.bindAll({id, start, end});
            stmt.step();
            stmt.reset();
        }
        stmt.finalize();
        db.exec("COMMIT;");
        batch.clear();
    };
    std::vector<std::pair<int64_t, QString>> blocks;
    auto storeBlocks = [&](int64_t fileId) {
        db.exec("BEGIN;");
        Stmt stmt = db.prepare("INSERT INTO blocks (file_id, content, start_offset) VALUES (?, ?, ?)");
        for (auto& [start, text] : blocks) {
            stmt.bindAll({fileId, text, start});
            stmt.step();
            stmt.reset();
        }
        stmt.finalize();
        db.exec("COMMIT;");
        blocks.clear();
    };
    int64_t id = 0;
    for (const QString& path : files) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(file.readAll());
        const int64_t fileId = ++id;
        int64_t last = 0;
        split.forEach(text, [&](int64_t start, int64_t end) {
            if (start > last) batch.emplace_back(last, start);
            last = end;
            if (batch.size() == 1000) storeRanges(fileId * 2);
        });
        if (int64_t(text.size()) > last) batch.emplace_back(last, text.size());
        storeRanges(fileId * 2);
        numbers.forEach(text, [&](int64_t start, int64_t end) {
            if (end > start) batch.emplace_back(start, end);
            if (batch.size() == 1000) storeRanges(fileId * 2 + 1);
        });
        storeRanges(fileId * 2 + 1);
        // Blocks end before a line-break run once they hold 64 characters.
        qsizetype blockStart = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\n' && text[i] != u'\r') continue;
            qsizetype runEnd = i;
            while (runEnd < text.size() && (text[runEnd] == u'\n' || text[runEnd] == u'\r')) ++runEnd;
            if (i - blockStart >= 64) {
                blocks.emplace_back(blockStart, text.mid(blockStart, i - blockStart));
                if (blocks.size() == 1000) storeBlocks(fileId);
                blockStart = runEnd;
            }
            i = runEnd - 1;
        }
        if (blockStart < text.size()) blocks.emplace_back(blockStart, text.mid(blockStart));
        storeBlocks(fileId);
    }
    db.close();
}

// A corpus of 50 small, 50 whole-file and 99 chunked files (both sides of the 4168 and 66688 byte limits), written
// into a fresh `folder` as <prefix><n>.txt, and the size of one more file holding a fifth of `totalMb`.
struct Corpus {
    std::vector<QString> files;
    int64_t bytes = 0;
    int64_t largest = 0;
};

Corpus writeCorpus(const QString& folder, const char* prefix, int64_t totalMb, std::mt19937& random,
                   const QByteArray& pool) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Corpus corpus;
    corpus.largest = (totalMb << 20) / 5;
    const int64_t chunkedTotal = (totalMb << 20) - corpus.largest - 50 * 2084 - 50 * 35000;
    std::vector<int64_t> sizes;
    for (int i = 0; i < 50; ++i) sizes.push_back(100 + random() % 4069);
    for (int i = 0; i < 50; ++i) sizes.push_back(4169 + random() % (66688 - 4169 + 1));
    for (int i = 0; i < 99; ++i)
        sizes.push_back(66689 + random() % std::max<int64_t>(2, 2 * chunkedTotal / 99 - 2 * 66689));
    for (size_t i = 0; i < sizes.size(); ++i) {
        corpus.files.push_back(QString("%1/%2%3.txt").arg(folder, prefix).arg(i));
        writeCorpusFile(corpus.files.back(), pool, sizes[i], random);
        corpus.bytes += fileSize(corpus.files.back());
    }
    return corpus;
}

// Every file catalogued with the same tokenizer keys.
std::shared_ptr<CatalogFilesMap> catalogFiles(const std::vector<QString>& files, TokenizerCatalogDto& catalog,
                                              const std::vector<QString>& keys) {
    auto map = std::make_shared<CatalogFilesMap>();
    for (const QString& f : files) {
        map->insert(f, std::make_shared<FileCatalogItemDto>(f));
        auto association = std::make_shared<FileTokenAssociationDto>();
        association->tkrzKeys = keys;
        catalog.associations->insertOrAssign(f, association);
    }
    return map;
}

// A fresh data.db with the whole schema at `dbPath`.
void freshDatabase(const QString& dbPath) {
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbPath + suffix);
    DatabaseManager manager(dbPath);
    setUpDatabase(manager);
    manager.close();
}

void mixedCase(const QString& work) {
    const int64_t totalMb = qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_MB") > 0
                                ? qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_MB")
                                : 500;
    const QString corpus = work + "/sync_corpus";
    // 50 small, 50 whole-file and 99 chunked files, and one holding a fifth of the corpus.
    std::mt19937 random(11);
    const QByteArray pool = textPool();
    const Corpus written = writeCorpus(corpus, "f", totalMb, random, pool);
    const std::vector<QString>& files = written.files;
    const int64_t bytes = written.bytes;
    const int64_t largest = written.largest;
    const QString largestPath = corpus + "/largest.txt";
    writeCorpusFile(largestPath, pool, largest, random);
    const int64_t largestBytes = fileSize(largestPath);
    int64_t nextLargest = 0;
    for (const QString& f : files) nextLargest = std::max(nextLargest, fileSize(f));

    auto catalog = std::make_shared<TokenizerCatalogDto>();
    TokenizerRecordDto numbers;
    numbers.tokenKey = "numbers_ml";
    numbers.tokenizerProcKey = "regexp_matcher";
    numbers.title = "Numbers, multi-line";
    numbers.params = Json{{"matchPattern", kNumberPattern}, {"isMultiline", true}};
    catalog->customTokenizerMap().insertOrAssign(numbers.tokenKey, std::make_shared<TokenizerRecordDto>(numbers));
    // The same pattern with the whole-content method asked for explicitly, used only on the largest file.
    TokenizerRecordDto numbersWhole = numbers;
    numbersWhole.tokenKey = "numbers_whole";
    numbersWhole.method = TokenizerProcessingMethod::fullPreprocessing;
    catalog->customTokenizerMap().insertOrAssign(numbersWhole.tokenKey,
                                                 std::make_shared<TokenizerRecordDto>(numbersWhole));
    auto map = catalogFiles(files, *catalog, {"_mlt_prg_sep", "numbers_ml"});
    const QString dbPath = work + "/sync_bench_data.db";
    freshDatabase(dbPath);
    bench::resetPeakRss();
    const long hwmBefore = bench::peakRssKb();
    const auto syncStart = Clock::now();
    SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, dbPath);
    SycnIsolateMethods::syncAllCatalogItemInIsolate(map, catalog, dbPath);
    const double syncSeconds = std::chrono::duration<double>(Clock::now() - syncStart).count();
    const long hwmCorpus = bench::peakRssKb();

    // The largest file alone, with the corpus's two tokenizers.
    const auto syncLargest = [&] {
        TokenizerCatalogDto copy = *catalog;
        TokenizerRegistry registry(copy);
        auto records = std::make_shared<const TokenizerRecordList>(std::vector<TokenizerRecordDto>{
            *registry.getTokenizerRequire("_mlt_prg_sep"), *registry.getTokenizerRequire("numbers_ml")});
        SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(largestPath), records,
                                                     dbPath);
    };
    bench::resetPeakRss();
    const long hwmBeforeLargest = bench::peakRssKb();
    const auto largestStart = Clock::now();
    syncLargest();
    const double largestSeconds = std::chrono::duration<double>(Clock::now() - largestStart).count();
    const long hwmLargest = bench::peakRssKb();

    // The largest file changed: its stored ranges are deleted and built again.
    {
        QFile changed(largestPath);
        changed.open(QIODevice::ReadWrite);
        changed.setFileTime(QFileInfo(largestPath).lastModified().addSecs(60), QFileDevice::FileModificationTime);
    }
    bench::resetPeakRss();
    const long hwmBeforeRebuild = bench::peakRssKb();
    const auto rebuildStart = Clock::now();
    syncLargest();
    const double rebuildSeconds = std::chrono::duration<double>(Clock::now() - rebuildStart).count();
    const long hwmRebuild = bench::peakRssKb();

    bench::resetPeakRss();
    const long hwmBeforeWhole = bench::peakRssKb();
    SycnIsolateMethods::syncCatalogItemInIsolate(
        std::make_shared<const FileCatalogItemDto>(largestPath),
        std::make_shared<const TokenizerRecordList>(std::vector<TokenizerRecordDto>{numbersWhole}), dbPath);
    const long hwmWhole = bench::peakRssKb();
    const int64_t dbBytes = fileSize(dbPath) + fileSize(dbPath + "-wal");

    const QString baseDb = work + "/sync_bench_baseline.db";
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(baseDb + suffix);
    std::vector<QString> all = files;
    all.push_back(largestPath);
    const auto baseStart = Clock::now();
    baseline(all, baseDb);
    const double baseSeconds = std::chrono::duration<double>(Clock::now() - baseStart).count();
    const int64_t baseBytes = fileSize(baseDb) + fileSize(baseDb + "-wal");

    const double syncRate = mb(bytes) / syncSeconds;
    const double largestRate = mb(largestBytes) / largestSeconds;
    const double syncAllRate = mb(bytes + largestBytes) / (syncSeconds + largestSeconds);
    const double baseRate = mb(bytes + largestBytes) / baseSeconds;
    std::printf("corpus: %zu files, %.1f MB, then one file of %.1f MB (next largest %.1f MB)\n", files.size(),
                mb(bytes), mb(largestBytes), mb(nextLargest));
    std::printf("full sync (tokenizer catalog + all files, 2 tokenizers + search index): %.2f s, %.1f MB/s\n",
                syncSeconds, syncRate);
    std::printf("sync of the largest file: %.2f s, %.1f MB/s\n", largestSeconds, largestRate);
    std::printf("baseline (raw pcre2 + plain range table + bare FTS5 blocks): %.2f s, %.1f MB/s\n", baseSeconds,
                baseRate);
    std::printf("sync speed %.2fx of baseline (goal >= 0.6x)\n", syncAllRate / baseRate);
    std::printf("database size: data.db %.1f MB, baseline %.1f MB (%.2fx)\n", mb(dbBytes), mb(baseBytes),
                double(dbBytes) / double(std::max<int64_t>(1, baseBytes)));
    std::printf("rows: ranges %lld (baseline %lld), search blocks %lld (baseline %lld)\n",
                (long long)countRows(dbPath, "ranges"), (long long)countRows(baseDb, "ranges"),
                (long long)countRows(dbPath, "indexed_search"), (long long)countRows(baseDb, "blocks"));
    std::printf(
        "VmHWM: full sync %ld kB (from %ld kB), sync of the %.0f MB file %ld kB (from %ld kB); "
        "the largest file adds %ld kB to the corpus peak\n",
        hwmCorpus, hwmBefore, mb(largestBytes), hwmLargest, hwmBeforeLargest, hwmLargest - hwmCorpus);
    std::printf(
        "rebuild of the changed %.0f MB file (its ranges brought in line again): %.2f s, VmHWM %ld kB "
        "(from %ld kB)\n",
        mb(largestBytes), rebuildSeconds, hwmRebuild, hwmBeforeRebuild);
    std::printf(
        "VmHWM: sync of the %.0f MB file with an explicit whole-content tokenizer, which removes the other "
        "two tokenizers' ranges %ld kB (from %ld kB)\n",
        mb(largestBytes), hwmWhole, hwmBeforeWhole);
    QDir(corpus).removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(dbPath + suffix);
        QFile::remove(baseDb + suffix);
    }
}

// Stores the rows a sync stored (read back from its database outside the timing) into a fresh database of the same
// schema with a plain C loop: one prepared statement per table, one transaction per slice of rows, the job
// connection's journal settings. The figure the sync's storing path is measured against.
struct BareFigures {
    double seconds = 0;
    int64_t ranges = 0;
    int64_t blocks = 0;
};

BareFigures bareLoop(const QString& syncedDb, const QString& bareDb) {
    freshDatabase(bareDb);
    sqlite3* in = nullptr;
    sqlite3* out = nullptr;
    sqlite3_open_v2(syncedDb.toUtf8().constData(), &in, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open_v2(bareDb.toUtf8().constData(), &out, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(out, "PRAGMA journal_mode=WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    BareFigures figures;
    Clock::duration timed{};
    const auto timedSlice = [&](auto&& body) {
        const auto start = Clock::now();
        body();
        timed += Clock::now() - start;
    };

    constexpr size_t kSlice = 100000;
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(in, "SELECT sync_record_id, start, end FROM ranges ORDER BY sync_record_id, start, end", -1,
                       &read, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(out, "INSERT INTO ranges (sync_record_id, start, end) VALUES (?, ?, ?)", -1, &insert, nullptr);
    std::vector<std::array<int64_t, 3>> rows;
    rows.reserve(kSlice);
    bool more = true;
    while (more) {
        rows.clear();
        while (rows.size() < kSlice && (more = sqlite3_step(read) == SQLITE_ROW))
            rows.push_back(
                {sqlite3_column_int64(read, 0), sqlite3_column_int64(read, 1), sqlite3_column_int64(read, 2)});
        timedSlice([&] {
            sqlite3_exec(out, "BEGIN", nullptr, nullptr, nullptr);
            for (const auto& row : rows) {
                for (int i = 0; i < 3; ++i) sqlite3_bind_int64(insert, i + 1, row[size_t(i)]);
                if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "bare insert: %s\n", sqlite3_errmsg(out));
                sqlite3_reset(insert);
            }
            sqlite3_exec(out, "COMMIT", nullptr, nullptr, nullptr);
        });
        figures.ranges += int64_t(rows.size());
    }
    sqlite3_finalize(read);
    sqlite3_finalize(insert);

    constexpr size_t kBlockSlice = 1000;
    sqlite3_prepare_v2(in, "SELECT file_id, content, start_offset FROM indexed_search ORDER BY rowid", -1, &read,
                       nullptr);
    sqlite3_prepare_v2(out, "INSERT INTO indexed_search (file_id, content, start_offset) VALUES (?, ?, ?)", -1, &insert,
                       nullptr);
    std::vector<std::tuple<int64_t, std::string, int64_t>> blocks;
    more = true;
    while (more) {
        blocks.clear();
        while (blocks.size() < kBlockSlice && (more = sqlite3_step(read) == SQLITE_ROW))
            blocks.emplace_back(sqlite3_column_int64(read, 0),
                                std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 1)),
                                            size_t(sqlite3_column_bytes(read, 1))),
                                sqlite3_column_int64(read, 2));
        timedSlice([&] {
            sqlite3_exec(out, "BEGIN", nullptr, nullptr, nullptr);
            for (const auto& [fileId, content, start] : blocks) {
                sqlite3_bind_int64(insert, 1, fileId);
                sqlite3_bind_text(insert, 2, content.data(), int(content.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert, 3, start);
                if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "bare insert: %s\n", sqlite3_errmsg(out));
                sqlite3_reset(insert);
            }
            sqlite3_exec(out, "COMMIT", nullptr, nullptr, nullptr);
        });
        figures.blocks += int64_t(blocks.size());
    }
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
    sqlite3_close(in);
    // Closing checkpoints the journal into the file, as the end of a sync job does.
    timedSlice([&] { sqlite3_close(out); });
    figures.seconds = std::chrono::duration<double>(timed).count();
    return figures;
}

// The full sync of 200 files (MIVRA_SYNC_BENCH_STORED_MB in total, default 200) with two stored multi-line
// tokenizers, a string splitter on " " and a matcher of \d+, and the search index; then the rebuild of a large file
// that changed, against its first sync.
void storedCase(const QString& work) {
    const int64_t totalMb = qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_STORED_MB") > 0
                                ? qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_STORED_MB")
                                : 200;
    const QString corpus = work + "/stored_corpus";
    std::mt19937 random(23);
    const QByteArray pool = textPool();
    // 50 small files (their tokens are computed on demand), 50 whole-content, 99 chunked and one of a fifth of all.
    Corpus written = writeCorpus(corpus, "s", totalMb, random, pool);
    written.files.push_back(corpus + "/largest.txt");
    writeCorpusFile(written.files.back(), pool, written.largest, random);
    const std::vector<QString>& files = written.files;
    const int64_t bytes = written.bytes + fileSize(files.back());

    auto catalog = std::make_shared<TokenizerCatalogDto>();
    TokenizerRecordDto words;
    words.tokenKey = "words_ml";
    words.tokenizerProcKey = "string_splitter";
    words.title = "Words, multi-line";
    words.params = Json{{"splitters", Json::array({" "})}, {"isMultiline", true}};
    TokenizerRecordDto digits;
    digits.tokenKey = "digits_ml";
    digits.tokenizerProcKey = "regexp_matcher";
    digits.title = "Digits, multi-line";
    digits.params = Json{{"matchPattern", "\\d+"}, {"isMultiline", true}};
    for (const TokenizerRecordDto& record : {words, digits})
        catalog->customTokenizerMap().insertOrAssign(record.tokenKey, std::make_shared<TokenizerRecordDto>(record));
    auto map = catalogFiles(files, *catalog, {"words_ml", "digits_ml"});
    const QString dbPath = work + "/stored_bench_data.db";
    freshDatabase(dbPath);
    bench::resetPeakRss();
    const long hwmBefore = bench::peakRssKb();
    const double syncSeconds = bench::secondsOf([&] {
        SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, dbPath);
        SycnIsolateMethods::syncAllCatalogItemInIsolate(map, catalog, dbPath);
    });
    const long hwmSync = bench::peakRssKb();
    const int64_t dbBytes = fileSize(dbPath) + fileSize(dbPath + "-wal");
    const int64_t ranges = countRows(dbPath, "ranges");
    const int64_t blocks = countRows(dbPath, "indexed_search");

    if (qEnvironmentVariableIsSet("MIVRA_SYNC_BENCH_SYNC_ONLY")) {
        std::printf("full sync only: %.2f s; %lld ranges, %lld blocks, data.db %.1f MB, VmHWM %ld kB\n", syncSeconds,
                    (long long)ranges, (long long)blocks, mb(dbBytes), hwmSync);
        return;
    }
    const QString bareDb = work + "/stored_bench_bare.db";
    const BareFigures bare = bareLoop(dbPath, bareDb);
    const int64_t bareBytes = fileSize(bareDb) + fileSize(bareDb + "-wal");

    // A copy of the largest file, synced alone, then changed and rebuilt: its old rows deleted and stored again.
    const QString again = corpus + "/again.txt";
    QFile::copy(files.back(), again);
    const auto syncAgain = [&] {
        SycnIsolateMethods::syncCatalogItemInIsolate(
            std::make_shared<const FileCatalogItemDto>(again),
            std::make_shared<const TokenizerRecordList>(std::vector<TokenizerRecordDto>{words, digits}), dbPath);
    };
    const double firstSeconds = bench::secondsOf(syncAgain);
    {
        QFile file(again);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QFileInfo(again).lastModified().addSecs(60), QFileDevice::FileModificationTime);
    }
    bench::resetPeakRss();
    const long hwmBeforeRebuild = bench::peakRssKb();
    const double rebuildSeconds = bench::secondsOf(syncAgain);
    const long hwmRebuild = bench::peakRssKb();
    // The same file with two bytes put in front: no stored range is right any more, all are replaced.
    {
        QFile file(again);
        file.open(QIODevice::ReadOnly);
        const QByteArray content = file.readAll();
        file.close();
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("x " + content);
        file.close();
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QFileInfo(again).lastModified().addSecs(120), QFileDevice::FileModificationTime);
    }
    const double movedSeconds = bench::secondsOf(syncAgain);

    // The figures for this case before the storing path was reworked (the real Runner, same corpus size).
    constexpr double kBeforeSeconds200Mb = 144.0;
    constexpr double kBeforeRangesPerSecond = 0.34e6;
    const double syncRate = mb(bytes) / syncSeconds;
    const double rangeRate = double(ranges) / syncSeconds;
    std::printf(
        "stored tokenizers: %zu files, %.1f MB (largest %.1f MB); words on \" \" and \\d+, multi-line, "
        "with the search index\n",
        files.size(), mb(bytes), mb(fileSize(files.back())));
    std::printf("  full sync: %.2f s, %.2f MB/s, %.3f M ranges/s; %lld ranges, %lld search blocks\n", syncSeconds,
                syncRate, rangeRate / 1e6, (long long)ranges, (long long)blocks);
    std::printf("  data.db %.1f MB; VmHWM %ld kB (from %ld kB)\n", mb(dbBytes), hwmSync, hwmBefore);
    std::printf(
        "  bare C loop storing the same rows into the same schema: %.2f s (%.3f M ranges/s over the sync's "
        "rows), data.db %.1f MB\n",
        bare.seconds, double(bare.ranges) / bare.seconds / 1e6, mb(bareBytes));
    std::printf("  sync speed %.2fx of the bare loop (goal >= 0.9x)\n", bare.seconds / syncSeconds);
    std::printf(
        "  against the issue's figure (144 s on 200 MB, 0.34 M ranges/s): %.2fx the speed (goal >= 2x), "
        "%.2fx the range rate\n",
        kBeforeSeconds200Mb * (double(totalMb) / 200.0) / syncSeconds, rangeRate / kBeforeRangesPerSecond);
    std::printf(
        "  rebuild of the changed (touched) %.1f MB file: %.2f s, its first sync %.2f s: %.2fx (goal <= 1.2x); "
        "VmHWM %ld kB (from %ld kB)\n",
        mb(fileSize(again)), rebuildSeconds, firstSeconds, rebuildSeconds / firstSeconds, hwmRebuild, hwmBeforeRebuild);
    std::printf("  rebuild after every range of it moved by two bytes (all replaced): %.2f s: %.2fx its first sync\n",
                movedSeconds, movedSeconds / firstSeconds);
    if (bare.ranges != ranges || bare.blocks != blocks)
        std::printf("  ROWS DIFFER: bare loop %lld ranges, %lld blocks\n", (long long)bare.ranges,
                    (long long)bare.blocks);
    QDir(corpus).removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(dbPath + suffix);
        QFile::remove(bareDb + suffix);
    }
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void appendCase(const QString& work) {
    const int64_t totalMb = qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_APPEND_MB") > 0
                                ? qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_APPEND_MB")
                                : 200;
    const int appends = qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_APPENDS") > 0
                            ? qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_APPENDS")
                            : 200;
    const QString folder = work + "/append_corpus";
    QDir(folder).removeRecursively();
    bench::Corpus corpus = bench::writeCorpus(folder, totalMb << 20, bench::kRareTerm);
    const QString small = folder + "/one_mb.txt";
    {
        QFile file(corpus.files.front());
        file.open(QIODevice::ReadOnly);
        const QByteArray head = file.read(1 << 20);
        QFile out(small);
        out.open(QIODevice::WriteOnly);
        out.write(head.left(head.lastIndexOf('\n') + 1));
    }
    corpus.files << small;
    auto catalog = std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    const QString kind = qEnvironmentVariableIsSet("MIVRA_SYNC_BENCH_APPEND_TOKENIZER")
                             ? qEnvironmentVariable("MIVRA_SYNC_BENCH_APPEND_TOKENIZER")
                             : QStringLiteral("words");
    std::vector<TokenizerRecordDto> tokenizers;
    if (kind != "none") {
        TokenizerRecordDto record;
        record.tokenKey = kind + "_ml";
        record.title = record.tokenKey;
        if (kind == "digits" || kind == "letters") {
            record.tokenizerProcKey = "regexp_matcher";
            record.params = Json{{"matchPattern", kind == "digits" ? "\\d+" : "[a-z]+"}, {"isMultiline", true}};
        } else if (kind == "gaps") {
            record.tokenizerProcKey = "regexp_splitter";
            record.params = Json{{"splitPattern", "\\s+"}, {"isMultiline", true}};
        } else {
            record.tokenizerProcKey = "string_splitter";
            record.params = Json{{"splitters", Json::array({" "})}, {"isMultiline", true}};
        }
        catalog->customTokenizerMap().insertOrAssign(record.tokenKey, std::make_shared<TokenizerRecordDto>(record));
        tokenizers.push_back(record);
    }
    std::vector<QString> keys;
    for (const TokenizerRecordDto& record : tokenizers) keys.push_back(record.tokenKey);
    auto map = catalogFiles(std::vector<QString>(corpus.files.begin(), corpus.files.end()), *catalog, keys);
    const auto records = std::make_shared<const TokenizerRecordList>(tokenizers);
    const QString dbPath = work + "/append_bench_data.db";
    freshDatabase(dbPath);
    // The write-ahead log's size, sampled beside the jobs: its largest during the full sync and during the appends.
    std::atomic<std::int64_t> walPeak{0};
    std::atomic<bool> sampling{true};
    std::thread walSampler([&] {
        while (sampling) {
            walPeak = std::max<std::int64_t>(walPeak, fileSize(dbPath + "-wal"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const double syncSeconds = bench::secondsOf([&] {
        SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, dbPath);
        SycnIsolateMethods::syncAllCatalogItemInIsolate(map, catalog, dbPath);
        SycnIsolateMethods::checkAndOptimizeSearchFtsTableInIsolate(dbPath);
    });
    const std::int64_t walAfterSync = walPeak.exchange(0);
    // An optimisation leaves one segment behind (the appends add one each).
    int optimisations = 0;
    const auto segments = [&](Db& conn) {
        Stmt stmt = conn.prepare("SELECT count(DISTINCT segid) FROM indexed_search_idx");
        stmt.step();
        return stmt.columnInt(0);
    };
    std::vector<double> latencies, smallLatencies;
    int missing = 0;
    Db db;
    db.open(dbPath, SQLITE_OPEN_READONLY);
    const double cpuStart = cpuSeconds();
    const auto wallStart = Clock::now();
    for (int i = 0; i < appends; ++i) {
        // Every fifth append goes to the 1 MB file, the others to the large files in turn.
        const QString path = i % 5 == 4 ? small : corpus.files[std::size_t(i) % (corpus.files.size() - 1)];
        const QByteArray word = "appendedword" + QByteArray::number(i);
        const auto start = Clock::now();
        {
            QFile file(path);
            file.open(QIODevice::Append);
            file.write("an appended log line with " + word + " in it\n");
            file.close();
            file.open(QIODevice::ReadWrite);
            file.setFileTime(QDateTime::currentDateTime().addSecs(i + 1), QFileDevice::FileModificationTime);
        }
        SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(path), records, dbPath);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::int64_t before = segments(db);
        SycnIsolateMethods::checkAndOptimizeSearchFtsTableInIsolate(dbPath);
        if (before > 1 && segments(db) == 1) ++optimisations;
        (path == small ? smallLatencies : latencies).push_back(seconds);
        Stmt found = db.prepare("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH ?");
        found.bind(1, DbValue(QString::fromLatin1(word)));
        found.step();
        if (found.columnInt(0) != 1) ++missing;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    sampling = false;
    walSampler.join();
    const std::int64_t walDuringAppends = walPeak.load();
    db.close();
    const auto report = [&](const char* what, const std::vector<double>& values) {
        if (values.empty()) return;
        const double median = bench::percentile(values, 0.5);
        const double worst = *std::max_element(values.begin(), values.end());
        std::printf("  %-34s %zu appends: median %.1f ms, p90 %.1f ms, worst %.1f ms (goal < 100 ms: %s)\n", what,
                    values.size(), median * 1e3, bench::percentile(values, 0.9) * 1e3, worst * 1e3,
                    median < 0.1 ? (worst < 0.1 ? "holds" : "median holds, worst NOT MET") : "NOT MET");
    };
    std::printf(
        "appends: %lld MB in %zu files synced by the real jobs in %.1f s; one line appended %d times, each "
        "synced by the one-file job and checked (first figures: median 2.3 s, worst 21.7 s, 245 s CPU, a full "
        "optimize every ~35 appends; then, with the whole file compared, 10 MB files median 149 to 178 ms, "
        "1 MB file 16 to 17 ms, 33 s CPU)\n",
        (long long)(corpus.bytes >> 20), size_t(corpus.files.size()), syncSeconds, appends);
    std::printf("  stored tokenizer on every file: %s\n", qPrintable(kind));
    report("to the 10 MB files:", latencies);
    report("to the 1 MB file:", smallLatencies);
    std::printf(
        "  CPU %.1f s over %.1f s (%.1f ms an append); full optimisations caused: %d (goal 0: %s); appended "
        "lines not found: %d\n",
        cpu, wall, cpu * 1e3 / appends, optimisations, optimisations == 0 ? "holds" : "NOT MET", missing);
    constexpr std::int64_t kWalGoal = 64LL << 20;
    std::printf(
        "  write-ahead log at its largest: %.1f MB during the full sync, %.1f MB during the appends (goal under "
        "%lld MB: %s; 244 MB beside a 660 MB data.db before)\n",
        walAfterSync / 1048576.0, walDuringAppends / 1048576.0, (long long)(kWalGoal >> 20),
        std::max(walAfterSync, walDuringAppends) < kWalGoal ? "holds" : "NOT MET");
    QDir(folder).removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbPath + suffix);
}

// The memory case's goals: resident memory after a start or a sync, anonymous memory at the end of one large file,
// the write-ahead log while jobs write and once they are done, a core's share idle.
constexpr double kSettledGoalMb = 300;
constexpr double kFilePeakAnonGoalMb = 150;
constexpr double kWalPeakGoalMb = 96;  // the jobs checkpoint at 40 MB, again later when readers held on
constexpr double kWalSettledGoalMb = 16;
constexpr double kIdleGoalPercent = 0.2;  // one clock tick in 5 s

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The resident memory and idle CPU of a process (this one, or `pid`) once it has settled: `settle` seconds after now
// (then `settledNow` runs), and its CPU over the 5 s after.
struct Settled {
    bench::Resident resident;
    double idlePercent = 0;
};
Settled settledAfter(double settle, const std::function<void()>& settledNow = {}, pid_t pid = 0) {
    sleepFor(settle);
    // (The samplers stop first: reading /proc again and again would be counted as the idle process's CPU.)
    if (settledNow) settledNow();
    Settled s;
    s.resident = bench::residentOf(pid);
    s.idlePercent = bench::cpuPercentOver(
        5, [] { sleepFor(5); }, pid);
    return s;
}

void printMemory(const char* what, const bench::Resident& peak, double peakTotal, const Settled& settled) {
    std::printf(
        "  %s: peak anonymous %.0f MB, file-backed %.0f MB, together %.0f MB; settled anonymous %.0f MB, "
        "file-backed %.0f MB, together %.0f MB (goal <= %.0f: %s); idle CPU %.2f %% of a core (goal <= %.1f: "
        "%s)\n",
        what, peak.anon, peak.file, peakTotal, settled.resident.anon, settled.resident.file, settled.resident.total(),
        kSettledGoalMb, bench::verdict(settled.resident.total() <= kSettledGoalMb), settled.idlePercent,
        kIdleGoalPercent, bench::verdict(settled.idlePercent <= kIdleGoalPercent));
}

// The child process of the memory case: the search worker made at start as the application makes it, over an
// indexed data.db; prints its resident memory 6 s after the start (anonymous, file-backed), its peaks, and its idle
// CPU over the 5 s after.
int startChild(const QString& dbPath) {
    bench::ResidentPeaks peaks;
    const auto mapping = std::make_shared<KeptMappingVfs>();
    SearchWorker worker(dbPath, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::now, mapping);
    bench::Resident peak;
    const Settled settled = settledAfter(6, [&] { peak = peaks.stop(); });
    std::printf("%f %f %f %f %f %f\n", peak.anon, peak.file, peaks.peakTotal(), settled.resident.anon,
                settled.resident.file, settled.idlePercent);
    return 0;
}

void memoryCase(const QString& work) {
    const auto sizeOf = [](const char* variable, int64_t fallback) {
        return qEnvironmentVariableIntValue(variable) > 0 ? int64_t(qEnvironmentVariableIntValue(variable)) : fallback;
    };
    const int64_t totalMb = sizeOf("MIVRA_SYNC_BENCH_MEMORY_MB", 1024);
    const int64_t fileMb = sizeOf("MIVRA_SYNC_BENCH_MEMORY_FILE_MB", 500);
    const QString folder = work + "/memory_corpus";
    QDir(folder).removeRecursively();
    bench::Corpus corpus = bench::writeCorpus(folder, totalMb << 20, bench::kRareTerm);
    const QString large = folder + "/large.txt";
    {
        QFile out(large);
        out.open(QIODevice::WriteOnly);
        const QByteArray lines = bench::textLines(64 << 20, 40, 160, 11);
        for (int64_t written = 0; written < (fileMb << 20); written += lines.size()) out.write(lines);
    }
    auto catalog = std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    auto map = catalogFiles(std::vector<QString>(corpus.files.begin(), corpus.files.end()), *catalog, {});
    const QString dbPath = work + "/memory_bench_data.db";
    freshDatabase(dbPath);
    std::printf(
        "memory: one file of %.0f MB alone into a fresh data.db, then a search corpus of %.0f MB and the file again "
        "into another, each synced beside a search worker\n",
        mb(fileSize(large)), mb(corpus.bytes));
    // The largest log while `jobs` run on `db`, sampled beside them, and the memory's peaks, `worker` told of their
    // end.
    std::atomic<std::int64_t> walPeak{0};
    const auto measuredOn = [&](SearchWorker& worker, const QString& db, const char* what,
                                const std::function<void()>& jobs) {
        std::atomic<bool> sampling{true};
        walPeak = 0;
        std::thread walSampler([&] {
            while (sampling) {
                walPeak = std::max<std::int64_t>(walPeak, fileSize(db + "-wal"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        bench::ResidentPeaks peaks;
        const double seconds = bench::secondsOf(jobs);
        worker.databaseChanged();
        bench::Resident peak;
        const Settled settled = settledAfter(10, [&] {
            peak = peaks.stop();
            sampling = false;
            walSampler.join();
        });
        std::printf("  %s: %.1f s\n", what, seconds);
        printMemory(what, peak, peaks.peakTotal(), settled);
        std::printf(
            "  %s: write-ahead log at its largest %.1f MB (goal <= %.0f: %s), after it %.1f MB (goal <= "
            "%.0f: %s); data.db %.0f MB\n",
            what, mb(walPeak), kWalPeakGoalMb, bench::verdict(mb(walPeak) <= kWalPeakGoalMb), bench::walMb(db),
            kWalSettledGoalMb, bench::verdict(bench::walMb(db) <= kWalSettledGoalMb), mb(fileSize(db)));
        return peak;
    };
    const auto printFilePeak = [](const char* what, const bench::Resident& before, const bench::Resident& peak) {
        std::printf("  %s: anonymous memory from %.0f MB to a peak of %.0f MB (goal <= %.0f: %s)\n", what, before.anon,
                    peak.anon, kFilePeakAnonGoalMb, bench::verdict(peak.anon <= kFilePeakAnonGoalMb));
    };
    // The first sync of a catalog that holds only the large file: the content store then holds no block yet, and an
    // index by file made at the file's end sorted all its blocks in memory (26 -> 226 MB at 512 MB before).
    {
        const QString firstDb = work + "/memory_bench_first_data.db";
        freshDatabase(firstDb);
        auto only = std::make_shared<CatalogFilesMap>();
        only->insert(large, std::make_shared<FileCatalogItemDto>(large));
        const auto mapping = std::make_shared<KeptMappingVfs>();
        SearchWorker worker(firstDb, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::now, mapping);
        const bench::Resident before = bench::residentOf();
        const bench::Resident peak = measuredOn(worker, firstDb, "first sync of the large file alone", [&] {
            SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, firstDb);
            SycnIsolateMethods::syncAllCatalogItemInIsolate(only, catalog, firstDb);
        });
        printFilePeak("first sync of the large file alone", before, peak);
        worker.stop();
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(firstDb + suffix);
    }
    {
        const auto mapping = std::make_shared<KeptMappingVfs>();
        SearchWorker worker(dbPath, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::now, mapping);
        const auto measured = [&](const char* what, const std::function<void()>& jobs) {
            return measuredOn(worker, dbPath, what, jobs);
        };
        measured("full sync", [&] {
            SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, dbPath);
            SycnIsolateMethods::syncAllCatalogItemInIsolate(map, catalog, dbPath);
        });
        measured("check job after it", [&] { SycnIsolateMethods::checkAndOptimizeSearchFtsTableInIsolate(dbPath); });
        const bench::Resident before = bench::residentOf();
        const bench::Resident peak = measured("sync of the large file", [&] {
            SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(large),
                                                         std::make_shared<const TokenizerRecordList>(), dbPath);
        });
        printFilePeak("sync of the large file", before, peak);
    }
    // A fresh process over the indexed data.db, as after a start of the application.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--start", dbPath});
    child.waitForFinished(-1);
    const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(' ');
    if (figures.size() >= 6) {
        bench::Resident peak{figures[0].toDouble(), figures[1].toDouble()};
        Settled settled{{figures[3].toDouble(), figures[4].toDouble()}, figures[5].toDouble()};
        printMemory("start over the indexed data.db (6 s after)", peak, figures[2].toDouble(), settled);
    } else {
        std::printf("  start over the indexed data.db: the child process gave no figures\n");
    }
    QDir(folder).removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbPath + suffix);
}

// The full sync of the search benchmark's corpus: the tokenizer catalog's job, then the all-files job.
void fullCase(const QString& work) {
    const int64_t totalMb = qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_FULL_MB") > 0
                                ? qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_FULL_MB")
                                : 200;
    // A corpus made before (its log/ and prose/ folders) is only read.
    const QString given = qEnvironmentVariable("MIVRA_SYNC_BENCH_FULL_CORPUS");
    const QString folder = given.isEmpty() ? work + QString("/full_corpus_%1").arg(totalMb) : given;
    if (given.isEmpty()) {
        QDir(folder).removeRecursively();
        constexpr qint64 kFileBytes = 10 * 1024 * 1024;
        const qint64 half = (totalMb << 20) / 2;
        bench::writeLogCorpus(folder + "/log", int((half + kFileBytes - 1) / kFileBytes), kFileBytes, bench::kRareTerm);
        bench::writeCorpus(folder + "/prose", half, bench::kRareTerm);
    }
    bench::Corpus corpus = bench::listedCorpus(folder + "/log");
    const bench::Corpus prose = bench::listedCorpus(folder + "/prose");
    corpus.files += prose.files;
    corpus.bytes += prose.bytes;
    auto catalog = std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    auto files = std::make_shared<CatalogFilesMap>();
    for (const QString& file : corpus.files) files->insert(file, std::make_shared<FileCatalogItemDto>(file));
    const QString dbPath = work + "/sync_bench_full.db";
    const auto threadCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // The jobs run on this thread: its CPU time is the writer's.
    const auto timed = [&](const char* what, const std::function<void()>& sync) {
        freshDatabase(dbPath);
        const double cpuBefore = cpuSeconds();
        const double writerBefore = threadCpu();
        const auto started = Clock::now();
        SycnIsolateMethods::syncTokenizerCatalogInIsolate(catalog, dbPath);
        sync();
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const double cpu = cpuSeconds() - cpuBefore;
        const double writer = threadCpu() - writerBefore;
        std::printf(
            "  %s: %.1f s wall, %.1f s CPU (%.0f %% of one core), the writer's thread %.1f s of it; %lld "
            "blocks\n",
            what, wall, cpu, 100.0 * cpu / wall, writer, (long long)countRows(dbPath, "indexed_search"));
    };
    std::printf("full sync of %.0f MB in %lld files\n", mb(corpus.bytes), (long long)corpus.files.size());
    timed("the all-files job (files read beside the writer)",
          [&] { SycnIsolateMethods::syncAllCatalogItemInIsolate(files, catalog, dbPath); });
    // The same files with the whole pass on the writer's thread, in the job's frame (its pragmas and log bound).
    timed("every file's pass on the writer's thread", [&] {
        DatabaseManager manager(dbPath);
        manager.db().exec("PRAGMA synchronous = NORMAL;");
        manager.keepLogSmall(10000);
        manager.db().exec("PRAGMA temp_store = MEMORY;");
        Db& conn = manager.db();
        FileRepositoryManager fileRepository(conn);
        RangeRepositoryManager ranges(manager, "ranges", "synced_tokenizer_records");
        SearchRepository search(conn, "indexed_search", "indexed_search_statistic");
        const TokenizerProcessorsRegistry processors;
        SyncRepositories repos{conn, fileRepository, ranges, search, processors, SyncOrder::serial};
        for (const QString& file : corpus.files)
            SyncFilesHelper::syncFileCatalogItem({}, FileCatalogItemDto(file), repos);
        if (QFileInfo(dbPath + "-wal").size() > DatabaseManager::kJournalSizeLimit) manager.truncateLog();
        manager.close();
    });
    if (given.isEmpty()) QDir(folder).removeRecursively();
    if (qEnvironmentVariableIntValue("MIVRA_BENCH_KEEP") != 1)
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbPath + suffix);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QString(argv[1]) == "--start") return startChild(QString::fromLocal8Bit(argv[2]));
    const QString work = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath());
    const QString only = qEnvironmentVariable("MIVRA_SYNC_BENCH_CASES");
    if (only.isEmpty() || only == "mixed") mixedCase(work);
    if (only.isEmpty() || only == "stored") storedCase(work);
    if (only.isEmpty() || only == "append") appendCase(work);
    if (only.isEmpty() || only == "memory") memoryCase(work);
    if (only.isEmpty() || only == "full") fullCase(work);
    return 0;
}
