// Ranks the hits of a one-phrase FTS5 query in `ORDER BY rank` (bm25) order, spreading the costly per-hit size
// look-ups over several read connections; the order is FTS5's own.
#include "core/db/sharded_ranker.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/db/database_manager.h"
#include "core/db/db_templates.h"
#include "core/db/sqlite_db.h"

namespace mivra {

// Carries the table's statistics out of the SQL function: phraseFrequency fills it on the first
// row of a query, and rank() reads it once the pass is over.
struct ShardContext {
    bool read = false;
    sqlite3_int64 rowCount = 0;
    sqlite3_int64 tokenCount = 0;
    int phraseCount = 1;
};

namespace {

constexpr const char* kFrequencyFunction = "mivra_phrase_frequency";
// rank() recognises this refusal by comparing the statement's error text with this string.
constexpr const char* kUnsupported = "mivra: not one phrase";

// Prefers the connection's own extended code, so callers with a connection may pass 0 as rc. Must
// run before that connection is closed, as the message is read from it.
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw SqliteError(code ? code : rc, what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// The phrase's instances in the current row, as FTS5's bm25 counts them (one per instance, weight 1); on its first
// call of a query it also reads the table's row and token counts.
void phraseFrequency(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
    auto* stats = static_cast<ShardContext*>(api->xUserData(fts));
    int rc = SQLITE_OK;
    if (!stats->read) {
        rc = api->xRowCount(fts, &stats->rowCount);
        // Column -1 asks for the total over all columns, matching the row sizes, which are summed
        // over columns too.
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &stats->tokenCount);
        stats->phraseCount = api->xPhraseCount(fts);
        stats->read = rc == SQLITE_OK;
    }
    if (rc == SQLITE_OK && stats->phraseCount != 1) {
        sqlite3_result_error(ctx, kUnsupported, -1);
        return;
    }
    int nInst = 0;
    if (rc == SQLITE_OK) rc = api->xInstCount(fts, &nInst);
    double freq = 0.0;
    for (int i = 0; rc == SQLITE_OK && i < nInst; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        // Instances count alike in whichever column they stand: two in one and one in another give
        // 3.0.
        if (rc == SQLITE_OK && phrase == 0) freq += 1.0;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_double(ctx, freq);
}

// FTS5 hands out its API by writing it to the pointer bound to fts5(?1), so a null afterwards is
// the sign of failure.
fts5_api* fts5Of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) fail(db, 0, "fts5 api");
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!api) throw Error("FTS5 is not available");
    return api;
}

// A row's size in tokens from its size record: one SQLite varint per column, summed.
bool sizeOfRecord(const unsigned char* p, int n, double* size) {
    std::int64_t total = 0;
    int at = 0;
    while (at < n) {
        std::uint64_t value = 0;
        int i = 0;
        // Seven bits a byte, high groups first: 0x81 0x05 gives 1 * 128 + 5 = 133. A byte without
        // the top bit breaks out with i below 8, so i == 8 means eight continuation bytes.
        for (; i < 8 && at < n; ++i) {
            const unsigned char byte = p[at++];
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80)) break;
        }
        if (i == 8) {  // the ninth byte holds eight bits
            if (at >= n) return false;
            value = (value << 8) | p[at++];
        }
        total += static_cast<std::int64_t>(value);
    }
    *size = static_cast<double>(static_cast<int>(total));
    return true;
}

// The shard sorts and the merges must share this order. The rowid settles equal scores, so the
// result does not depend on how the hits were cut.
bool before(const RankedHit& a, const RankedHit& b) {
    return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
}

// A half-open range of indexes into rowids and freqs, with its outcome. One thread writes it, and
// rank() reads it after the join; errors are kept here because an exception leaving a std::thread
// would end the process.
struct Shard {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<RankedHit> hits;
    int rc = SQLITE_OK;
    std::string error;
};

}  // namespace

// The table name is checked because it is pasted into SQL text. At least one connection is wanted,
// as the first pass uses number 0, and the context sits on the heap because FTS5 keeps its
// address.
ShardedRanker::ShardedRanker(QString dbPath, QString table, int shards)
    : m_dbPath(std::move(dbPath)),
      m_table(DbTemplates::checkedTableName(std::move(table)).toStdString()),
      m_wanted(std::max(1, shards)),
      m_context(std::make_unique<ShardContext>()) {}

ShardedRanker::~ShardedRanker() {
    // Closed in the body, while m_context, which the registered function points to, still exists.
    for (sqlite3* db : m_connections) sqlite3_close_v2(db);
}

// Opens all the connections or none: they are collected in a local list and moved to the member
// last, so after a failure the next call starts afresh.
void ShardedRanker::open() {
    if (!m_connections.empty()) return;
    std::vector<sqlite3*> opened;
    try {
        const QByteArray path = m_dbPath.toUtf8();
        for (int i = 0; i < m_wanted; ++i) {
            sqlite3* db = nullptr;
            const int rc =
                sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
            // Kept before the result is checked, since SQLite usually returns a handle even when
            // opening fails, and it has to be closed.
            opened.push_back(db);
            if (rc != SQLITE_OK) fail(db, rc, "open " + m_dbPath.toStdString());
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, DatabaseManager::kBusyTimeoutMs);
        }
        // Only the first connection needs the function; the others just read the size table.
        fts5_api* api = fts5Of(opened[0]);
        if (api->xCreateFunction(api, kFrequencyFunction, m_context.get(), &phraseFrequency, nullptr) != SQLITE_OK)
            fail(opened[0], 0, "register the frequency function");
        m_connections = std::move(opened);
    } catch (...) {
        for (sqlite3* db : opened) sqlite3_close_v2(db);
        throw;
    }
}

// Works in three steps: one pass collects the hits and their counts, parallel shards score them,
// and the sorted shards are merged. Throws Unsupported when the query or the table does not suit
// this method.
std::vector<RankedHit> ShardedRanker::rank(const QString& match, const std::function<bool()>& cancelled) {
    open();
    *m_context = ShardContext{};
    m_running = true;
    // Clears the flag on every way out, exceptions included.
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } running{m_running};
    const auto interrupted = [] { return SqliteError(SQLITE_INTERRUPT, "ranking the search: interrupted"); };

    // 1. One pass over the hits (FTS5 builds a prefix's merged hit list once): rowids, phrase counts, statistics.
    std::vector<std::int64_t> rowids;
    // Parallel to rowids: one index serves both. The shards below rely on the rowids ascending.
    std::vector<double> freqs;
    {
        sqlite3* db = m_connections[0];
        const std::string sql = "SELECT rowid, " + std::string(kFrequencyFunction) + "(" + m_table + ") FROM " +
                                m_table + " WHERE " + m_table + " MATCH ?1";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(db, 0, "ranking the search");
        // Must outlive the statement, because SQLITE_STATIC makes SQLite use these bytes without
        // copying them.
        const QByteArray text = match.toUtf8();
        sqlite3_bind_text(stmt, 1, text.constData(), int(text.size()), SQLITE_STATIC);
        int rc;
        int steps = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            rowids.push_back(sqlite3_column_int64(stmt, 0));
            freqs.push_back(sqlite3_column_double(stmt, 1));
            if ((++steps & 1023) == 0 && cancelled && cancelled()) {
                rc = SQLITE_INTERRUPT;
                break;
            }
        }
        // Message and code are taken before the statement is finalized, which may change them.
        const std::string error = sqlite3_errmsg(db);
        const int extended = sqlite3_extended_errcode(db);
        sqlite3_finalize(stmt);
        if (rc == SQLITE_INTERRUPT) throw interrupted();
        if (rc != SQLITE_DONE) {
            if (error == kUnsupported) throw Unsupported{};
            throw SqliteError(extended ? extended : rc, "ranking the search: " + error);
        }
    }
    // Also keeps the shard count below from being 0, with no shard for scoreShard(0) to work on.
    if (rowids.empty()) return {};

    // The statistics as FTS5's bm25 derives them, in the same expressions.
    sqlite3_int64 nRow = m_context->rowCount;
    if (nRow <= 0) nRow = 1;
    const double avgdl = static_cast<double>(m_context->tokenCount) / static_cast<double>(nRow);
    const sqlite3_int64 nHit = static_cast<sqlite3_int64>(rowids.size());
    // With 1000 rows and 10 hits this is ln(990.5 / 10.5), about 4.55. From 500 hits on it is zero
    // or negative, and the small floor keeps frequency and size deciding the order.
    double idf = std::log((nRow - nHit + 0.5) / (nHit + 0.5));
    if (idf <= 0.0) idf = 1e-6;

    // 2. Shards of the hits: each looks its rows' sizes up on its own connection, scores and sorts them. The
    // connections read their own WAL snapshots; a row a job removed in between has no size and is left out.
    const std::size_t count = std::min<std::size_t>(m_connections.size(), (rowids.size() + 1023) / 1024);
    std::vector<Shard> shards(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each end equals the next begin, so no hit is lost or doubled: 2500 hits in 3 shards are
        // cut at 833 and 1666.
        shards[i].begin = rowids.size() * i / count;
        shards[i].end = rowids.size() * (i + 1) / count;
    }
    // Dense hits read the sizes of their rowid range in one ordered scan; sparse ones look each row up.
    const std::string scanSql = "SELECT id, sz FROM " + m_table + "_docsize WHERE id BETWEEN ?1 AND ?2";
    const std::string lookupSql = "SELECT id, sz FROM " + m_table + "_docsize WHERE id = ?1";
    const auto scoreShard = [&](std::size_t s) {
        const double k1 = 1.2;
        const double b = 0.75;
        Shard& shard = shards[s];
        if (shard.begin == shard.end) return;
        sqlite3* db = m_connections[s];
        const std::int64_t first = rowids[shard.begin];
        const std::int64_t last = rowids[shard.end - 1];
        // Scans when at least one rowid in 16 of the range is a hit: 1000 hits over 16000 ids
        // scan, over 16001 they are looked up singly.
        const bool scan = static_cast<double>(shard.end - shard.begin) * 16.0 >= static_cast<double>(last - first + 1);
        sqlite3_stmt* stmt = nullptr;
        shard.rc = sqlite3_prepare_v2(db, (scan ? scanSql : lookupSql).c_str(), -1, &stmt, nullptr);
        if (shard.rc != SQLITE_OK) {
            shard.error = sqlite3_errmsg(db);
            return;
        }
        shard.hits.reserve(shard.end - shard.begin);
        const auto score = [&](std::size_t at, sqlite3_stmt* row) {
            double D = 0;
            if (!sizeOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(row, 1)),
                              sqlite3_column_bytes(row, 1), &D))
                return;
            const double freq = freqs[at];
            double value = 0.0;
            // Longer rows weigh less: with avgdl 50 and freq 2 the factor on idf is 4.4 / 3.2 =
            // 1.375 for 50 tokens, but 4.4 / 4.1, about 1.07, for 100.
            value += idf * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
            shard.hits.push_back({-1.0 * value, rowids[at]});
        };
        std::size_t at = shard.begin;
        int rc = SQLITE_OK;
        if (scan) {
            sqlite3_bind_int64(stmt, 1, first);
            sqlite3_bind_int64(stmt, 2, last);
            int steps = 0;
            while (at < shard.end && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                const std::int64_t id = sqlite3_column_int64(stmt, 0);
                while (at < shard.end && rowids[at] < id) ++at;  // a hit without a size: removed meanwhile
                // Both sides ascend, so one walk pairs them. For hits 3, 7, 9 and size rows 3, 4,
                // 9, row 4 matches nothing, and row 9 first moves past 7, which gets no score.
                if (at < shard.end && rowids[at] == id) score(at++, stmt);
                if ((++steps & 4095) == 0 && cancelled && cancelled()) {
                    rc = SQLITE_INTERRUPT;
                    break;
                }
            }
        } else {
            for (; at < shard.end; ++at) {
                if (((at - shard.begin) & 1023) == 1023 && cancelled && cancelled()) {
                    rc = SQLITE_INTERRUPT;
                    break;
                }
                sqlite3_bind_int64(stmt, 1, rowids[at]);
                rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW)
                    score(at, stmt);
                else if (rc != SQLITE_DONE)
                    break;
                // A statement must be reset before it can be bound again. Clearing rc lets a hit
                // without a size row be passed over instead of ending the loop.
                sqlite3_reset(stmt);
                rc = SQLITE_OK;
            }
        }
        // SQLITE_ROW remains when the scan stops because its hits are used up, and SQLITE_DONE
        // when the rows are; both are success.
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
            shard.rc = rc;
            shard.error = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
        std::sort(shard.hits.begin(), shard.hits.end(), before);
    };
    {
        std::vector<std::thread> threads;
        // The calling thread takes shard 0 itself, so a small result starts no thread. Shard s
        // uses connection s alone.
        for (std::size_t s = 1; s < count; ++s) threads.emplace_back(scoreShard, s);
        scoreShard(0);
        for (std::thread& t : threads) t.join();
    }
    for (const Shard& shard : shards) {
        if (shard.rc == SQLITE_OK) continue;
        if (shard.rc == SQLITE_INTERRUPT) throw interrupted();
        // FTS5 keeps no _docsize table when columnsize is 0, so the sizes cannot be read this way.
        if (shard.error.find("no such table") != std::string::npos) throw Unsupported{};
        throw SqliteError(shard.rc, "ranking the search: " + shard.error);
    }
    if (cancelled && cancelled()) throw interrupted();

    // 3. Merge the sorted shards pairwise, the pairs of a round in parallel.
    std::vector<std::vector<RankedHit>> runs;
    for (Shard& shard : shards) runs.push_back(std::move(shard.hits));
    while (runs.size() > 1) {
        // Rounded up to leave room for an odd run, which moves on unmerged: 5 runs become 3, then
        // 2, then 1.
        std::vector<std::vector<RankedHit>> merged((runs.size() + 1) / 2);
        const auto mergePair = [&](std::size_t i) {
            if (2 * i + 1 == runs.size()) {
                merged[i] = std::move(runs[2 * i]);
                return;
            }
            const auto& a = runs[2 * i];
            const auto& b = runs[2 * i + 1];
            merged[i].resize(a.size() + b.size());
            std::merge(a.begin(), a.end(), b.begin(), b.end(), merged[i].begin(), before);
        };
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < merged.size(); ++i) threads.emplace_back(mergePair, i);
        mergePair(0);
        // The pairs read from runs by reference, so all must finish before it is replaced.
        for (std::thread& t : threads) t.join();
        runs = std::move(merged);
    }
    return runs.empty() ? std::vector<RankedHit>{} : std::move(runs.front());
}

void ShardedRanker::interrupt() {
    // rank() sets the flag only after open() has filled the list, so a caller that sees it set
    // finds the connections there.
    if (!m_running) return;
    for (sqlite3* db : m_connections) sqlite3_interrupt(db);
}

}  // namespace mivra
