// A full sync of a generated corpus (about 200 files on both sides of the 4168 and 66688 byte limits) with two
// multi-line tokenizers and the full-text index, against a baseline in the same run that reads each file whole, runs
// the same two patterns with raw pcre2_jit_match, stores the ranges in a plain table and the same kind of text blocks
// in a bare FTS5 table. Also the peak memory (VmHWM) of the full sync and of syncing one file far larger than the
// others, which must not raise it, also with a tokenizer that asks for the whole-content method.
//
// MIVRA_SYNC_BENCH_MB sets the corpus size (default 500).
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/sync_service/sycn_isolate_methods.h"
#include "extensions/tokenizer/tokenization/tokenizer_registry.h"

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

}  // namespace

int main() {
    const QString work = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath());
    const int64_t totalMb = qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_MB") > 0
                                ? qEnvironmentVariableIntValue("MIVRA_SYNC_BENCH_MB")
                                : 500;
    const QString corpus = work + "/sync_corpus";
    QDir(corpus).removeRecursively();
    QDir().mkpath(corpus);

    // 50 small, 50 whole-file and 99 chunked files, and one holding a fifth of the corpus.
    std::mt19937 random(11);
    const QByteArray pool = textPool();
    const int64_t largest = (totalMb << 20) / 5;
    const int64_t chunkedTotal = (totalMb << 20) - largest - 50 * 2084 - 50 * 35000;
    std::vector<int64_t> sizes;
    for (int i = 0; i < 50; ++i) sizes.push_back(100 + random() % 4069);
    for (int i = 0; i < 50; ++i) sizes.push_back(4169 + random() % (66688 - 4169 + 1));
    for (int i = 0; i < 99; ++i)
        sizes.push_back(66689 + random() % std::max<int64_t>(2, 2 * chunkedTotal / 99 - 2 * 66689));
    std::vector<QString> files;
    int64_t bytes = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(QString("%1/f%2.txt").arg(corpus).arg(i));
        writeCorpusFile(files.back(), pool, sizes[i], random);
        bytes += fileSize(files.back());
    }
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
    auto map = std::make_shared<CatalogFilesMap>();
    for (const QString& f : files) {
        map->insert(f, std::make_shared<FileCatalogItemDto>(f));
        auto association = std::make_shared<FileTokenAssociationDto>();
        association->tkrzKeys = std::vector<QString>{"_mlt_prg_sep", "numbers_ml"};
        catalog->associations->insertOrAssign(f, association);
    }

    const QString dbPath = work + "/sync_bench_data.db";
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbPath + suffix);
    {
        DatabaseManager manager(dbPath);
        setUpDatabase(manager);
        manager.close();
    }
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
        QFile largest(largestPath);
        largest.open(QIODevice::ReadWrite);
        largest.setFileTime(QFileInfo(largestPath).lastModified().addSecs(60), QFileDevice::FileModificationTime);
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
        "rebuild of the changed %.0f MB file (its ranges deleted and stored again): %.2f s, VmHWM %ld kB "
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
    return 0;
}
