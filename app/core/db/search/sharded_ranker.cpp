// Ranks the hits of a one-phrase FTS5 query in `ORDER BY rank` (bm25) order, spreading the costly per-hit size
// look-ups over several read connections; the order is FTS5's own.
#include "core/db/search/sharded_ranker.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "core/db/database_manager.h"
#include "core/db/db_templates.h"
#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/huge_page_memory.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/parallel_runner.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/sharded_ranker_steps.h"
#include "core/db/sqlite_db.h"

namespace mivra {

using namespace ranking;

struct ShardContext {
    bool read = false;
    sqlite3_int64 rowCount = 0;
    sqlite3_int64 tokenCount = 0;
    int phraseCount = 1;
    // The query is the terms of one prefix joined by OR: every phrase's instances count as the prefix's.
    bool anyPhrase = false;
};

// The size in tokens of rows, by rowid, as of one version of the database: every row's once a query with many hits
// read them all (then it scores them without reading a size row per hit), or only those looked up since (a query
// with few hits keeps what it looked up, for the next one). Two bytes a row (a 1 GB corpus takes about 18 MB). A
// reading of every size that was stopped (a warm-up stopped by the search it prepares for) keeps what it read and
// where each part stopped, and the next reading of the same version goes on from there. The memory is kept from
// version to version: memory the process has not touched yet costs a page fault for every page. Across the search
// repository's writes (its row mark tells them apart from any other) the sizes stay and only the rows added are read.
struct SizeCache {
    bool valid = false;
    bool complete = false;  // every row's size was read
    sqlite3_int64 dataVersion = 0;
    std::int64_t from = 0;
    std::size_t count = 0;
    // Size + 1 per row; 0 when not known (or too large to keep). In huge pages, where the system gives them: the
    // first filling of a fresh process then costs a fault every 2 MB, not every 4 KB.
    HugePageBlock<std::uint16_t> sizes;
    // For a reading of every size that stopped: the first row each part has yet to read, the last row it reads, and
    // whether it is done.
    std::vector<std::int64_t> resume;
    std::vector<std::int64_t> partEnd;
    std::vector<char> partDone;
    // The repository's row mark as of the cache's version (read before the sizes): rows below its next rowid keep
    // their sizes across the writes that keep its generation; none when it was not to be trusted.
    std::optional<SearchRepository::RowMark> mark;
    // The index's structure record as of the cache's version (read before the sizes), for telling which rows later
    // writes touched; empty when not known.
    std::vector<unsigned char> structure;
    // Every size held is the row's as of `structure`: they were read in its snapshot, or no other connection committed
    // while they were read. Otherwise a write may have changed a row between the record and its size (a rowid given
    // again), and a ranking with these sizes is not exactly that record's.
    bool ofStructure = false;

    // (The rowids may span the whole signed range: their differences are taken without overflow.)
    static __int128 rows(std::int64_t low, std::int64_t high) { return static_cast<__int128>(high) - low + 1; }
    bool allocate(std::int64_t low, std::int64_t high) {
        valid = complete = false;
        resume.clear();
        partEnd.clear();
        partDone.clear();
        structure.clear();
        ofStructure = false;
        mark.reset();
        from = low;
        count = 0;
        if (rows(low, high) <= 0) return false;  // (the caller bounds the count)
        const auto wanted = static_cast<std::size_t>(rows(low, high));
        if (sizes && wanted <= sizes.capacity())
            std::memset(sizes.data(), 0, wanted * sizeof(std::uint16_t));
        else if (!sizes.allocate(wanted))  // (fresh memory is zero)
            return false;
        count = wanted;
        return true;
    }
    // The cache holds the sizes of this version and rowid range (complete or not).
    bool holds(sqlite3_int64 version, std::int64_t low, std::int64_t high) const {
        return valid && dataVersion == version && from <= low && rows(from, high) <= __int128(count);
    }
    // The row's place in the cache, or count when it is outside.
    std::size_t indexOf(std::int64_t rowid) const {
        if (rowid < from) return count;
        return static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(rowid) - std::uint64_t(from), count));
    }
    bool sizeOf(std::int64_t rowid, double* size) const {
        const std::size_t at = indexOf(rowid);
        if (at >= count || sizes[at] == 0) return false;
        *size = sizes[at] - 1;
        return true;
    }
    // Threads may remember the sizes of different rows at once. A size too large to keep is not known.
    void remember(std::int64_t rowid, double size) {
        const std::size_t at = indexOf(rowid);
        if (at >= count) return;
        sizes[at] = size < 0 || size >= 0xFFFE ? 0 : static_cast<std::uint16_t>(size + 1);
    }
    // The kept sizes of `rows` rows from `first` on (two bytes a row, little-endian, in the cache's own form), those
    // inside the cache's range.
    void take(std::int64_t first, const unsigned char* bytes, int rows) {
        std::int64_t skip = 0;
        if (first < from) skip = std::min<std::int64_t>(rows, from - first);
        const std::size_t at = indexOf(first + skip);
        if (at >= count) return;
        const std::size_t n = std::min<std::size_t>(std::size_t(rows - skip), count - at);
        bytes += 2 * skip;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(sizes.data() + at, bytes, n * sizeof(std::uint16_t));
        } else {
            for (std::size_t i = 0; i < n; ++i) sizes[at + i] = std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    void forget(std::int64_t rowid) {
        const std::size_t at = indexOf(rowid);
        if (at < count) sizes[at] = 0;
    }
    // Makes room for the rows up to `high` (added since), their sizes not known.
    bool extendTo(std::int64_t high) {
        const auto wanted = static_cast<std::size_t>(rows(from, high));
        if (wanted <= count) return true;
        if (!sizes.grow(wanted, count)) return false;
        std::memset(sizes.data() + count, 0, (wanted - count) * sizeof(std::uint16_t));
        count = wanted;
        return true;
    }
};

namespace {

constexpr const char* kFrequencyFunction = "mivra_phrase_frequency";
constexpr const char* kUnsupported = "mivra: not one phrase";
constexpr const char* kTermsTable = "temp.mivra_terms";
// A prefix with more terms than this is left to FTS5's own prefix query.
constexpr std::size_t kMaxPrefixTerms = 64;
// A prefix with more terms than this is not read from the index records. Each term costs the read some hundreds of
// bytes beside its rows (its list, its task and buffer, its text) and a step of a statement on a connection: some
// 50 MB and well under a second over the connections at this many, where FTS5 merges every list on one thread (a
// prefix of the numbers of time stamps, 111,000 terms in 1 GiB of logs, took it 1.5 to 3 seconds, the index 0.3 to
// 0.8).
constexpr std::size_t kMaxIndexTerms = std::size_t(1) << 17;
// A phrase of more words than this (a pasted paragraph) is left to FTS5's own ranking: each of its words would keep a
// cursor of its own open on every connection, and SQLite's cursor bookkeeping grows with their number at every step
// (a phrase of thousands of words took several times FTS5's time), where its rows are few or none and FTS5 ranks
// them at once.
constexpr std::size_t kMostPhraseWords = 64;
// The part of the database file the system's page cache holds from which the preparation reads the longest
// doclists ahead.
constexpr double kCachedToWarmLists = 0.9;
// At most this many rows are kept in the size cache; a larger table reads the sizes of its hits each time.
constexpr std::int64_t kMaxCachedRows = 64'000'000;
// A query with more hits than this (re)builds the size cache when the database changed: reading all sizes then costs
// about what reading the hits' own does.
constexpr std::size_t kCacheAfter = 16384;
// Without the size cache, a rare word's size look-ups are spread over the connections in pieces of at least this many.
constexpr std::size_t kLookupsPerPiece = 128;
// At most this many pages of new segments are read to tell which rows a write touched; more, and every size is read.
constexpr std::int64_t kMaxRefreshPages = 4096;
// The page cache of a connection while it reads every size, in pages.
constexpr int kScanCachePages = 16;
// After this many hits of the one pass, the rest is collected by rowid range on every connection: a frequent word
// or a short prefix then spreads its collection, and a rare word keeps a single cheap query.
constexpr std::size_t kSwitchAfter = 16384;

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
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &stats->tokenCount);
        stats->phraseCount = api->xPhraseCount(fts);
        stats->read = rc == SQLITE_OK;
    }
    if (rc == SQLITE_OK && stats->phraseCount != 1 && !stats->anyPhrase) {
        sqlite3_result_error(ctx, kUnsupported, -1);
        return;
    }
    // With one phrase (or the terms of one prefix) every instance is one of the phrase's. Walking each phrase's
    // positions in the row costs less than the instance list, which FTS5 builds and sorts over all phrases.
    int count = 0;
    for (int phrase = 0; rc == SQLITE_OK && phrase < stats->phraseCount; ++phrase) {
        Fts5PhraseIter iter{};
        int column = 0, offset = 0;
        rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset);
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) ++count;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_double(ctx, static_cast<double>(count));
}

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

// The index's terms that start with `prefix`, in order, found one after the other in the vocabulary table (each a
// seek, not a count of the term's rows); nothing when there are more than `limit`.
std::optional<std::vector<std::string>> termsWithPrefix(sqlite3* db, const std::string& prefix, std::size_t limit) {
    const std::string sql = std::string("SELECT term FROM ") + kTermsTable + " WHERE term >= ?1 LIMIT 1";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(db, 0, "the terms of a prefix");
    std::vector<std::string> terms;
    std::string from = prefix;
    int rc = SQLITE_OK;
    for (;;) {
        sqlite3_bind_text(stmt, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW) break;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        std::string term(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        sqlite3_reset(stmt);
        if (term.compare(0, prefix.size(), prefix) != 0) {
            rc = SQLITE_DONE;
            break;
        }
        if (terms.size() == limit) {
            sqlite3_finalize(stmt);
            return {};
        }
        terms.push_back(term);
        // The least text after the term: the tokenizer never puts a control character into a term.
        from = term + '\x01';
    }
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw SqliteError(rc, "the terms of a prefix: " + error);
    return terms;
}

// The terms as one FTS5 query that matches a row when any of them does.
std::string anyOf(const std::vector<std::string>& terms) {
    std::string query;
    for (const std::string& term : terms) {
        if (!query.empty()) query += " OR ";
        query += '"';
        for (const char c : term) query += c == '"' ? std::string("\"\"") : std::string(1, c);
        query += '"';
    }
    return query;
}

struct Shard {
    // The shard's hits in rowid order: collected by the shard itself, or a slice of the one pass's or of the index's.
    std::vector<std::int64_t> ownRowids;
    std::vector<double> ownFreqs;
    const std::int64_t* rowids = nullptr;
    // Each hit's phrase count, and once the shard is scored its score in the same place (not a number for a row
    // without a size): the scores of every hit are put in order only when the hits after the first are asked for.
    double* freqs = nullptr;
    std::size_t n = 0;
    std::vector<double> sizes;    // per hit; negative when the row has no size (removed meanwhile)
    bool cached = false;          // the size cache knows every hit's size, and sizes stays empty
    std::vector<RankedHit> head;  // the shard's best hits in order, as many as the ranking gives at once
    std::size_t scored = 0;       // hits with a score
    int rc = SQLITE_OK;
    std::string error;
    double collect = 0;
    double sizesTime = 0;
    double score = 0;

    void fail(sqlite3* db, int code) {
        rc = code;
        error = sqlite3_errmsg(db);
    }
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Steps `stmt` (rowid, phrase count) to its end, appending to rowids and freqs; returns the final code.
int collectHits(sqlite3_stmt* stmt, std::vector<std::int64_t>& rowids, std::vector<double>& freqs,
                const std::function<bool()>& cancelled, std::size_t limit = SIZE_MAX) {
    int rc = SQLITE_DONE;
    int steps = 0;
    while (rowids.size() < limit && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        rowids.push_back(sqlite3_column_int64(stmt, 0));
        freqs.push_back(sqlite3_column_double(stmt, 1));
        if ((++steps & 1023) == 0 && cancelled && cancelled()) return SQLITE_INTERRUPT;
    }
    return rowids.size() < limit ? rc : SQLITE_ROW;
}

// A connection's page cache set to `pages` for a scope, and back to what it was after.
class PageCacheSize {
public:
    PageCacheSize(sqlite3* db, int pages) : m_db(db) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            m_before = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        if (m_before) set(pages);
    }
    ~PageCacheSize() {
        if (m_before) set(m_before);
    }
    PageCacheSize(const PageCacheSize&) = delete;
    PageCacheSize& operator=(const PageCacheSize&) = delete;

private:
    void set(long long pages) {
        sqlite3_exec(m_db, ("PRAGMA cache_size = " + std::to_string(pages)).c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3* m_db;
    long long m_before = 0;
};

}  // namespace

namespace ranking {

void mergeRuns(std::vector<Run>& heads, std::size_t limit, std::vector<RankedHit>& out) {
    std::vector<std::size_t> live;
    std::size_t left = 0;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        left += std::size_t(heads[i].second - heads[i].first);
        if (heads[i].first != heads[i].second) live.push_back(i);
    }
    out.reserve(out.size() + std::min(left, limit));
    for (std::size_t taken = 0; taken < limit && !live.empty(); ++taken) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < live.size(); ++i)
            if (before(*heads[live[i]].first, *heads[live[best]].first)) best = i;
        Run& run = heads[live[best]];
        out.push_back(*run.first++);
        if (run.first == run.second) live.erase(live.begin() + std::ptrdiff_t(best));
    }
}

void bestHits(const double* scores, const std::int64_t* rowids, std::size_t n, std::size_t count,
              std::vector<RankedHit>& out) {
    out.clear();
    if (count == 0) return;
    out.reserve(std::min(count, n));
    // (`before` orders the heap: its front is the worst of the best so far.)
    for (std::size_t at = 0; at < n; ++at) {
        if (std::isnan(scores[at])) continue;
        const RankedHit hit{scores[at], rowids[at]};
        if (out.size() < count) {
            out.push_back(hit);
            if (out.size() == count) std::make_heap(out.begin(), out.end(), before);
        } else if (before(hit, out.front())) {
            std::pop_heap(out.begin(), out.end(), before);
            out.back() = hit;
            std::push_heap(out.begin(), out.end(), before);
        }
    }
    if (out.size() == count)
        std::sort_heap(out.begin(), out.end(), before);
    else
        std::sort(out.begin(), out.end(), before);
}

Bm25 bm25Of(std::int64_t rowCount, std::int64_t tokenCount, std::size_t nHit) {
    sqlite3_int64 nRow = rowCount;
    if (nRow <= 0) nRow = 1;
    Bm25 bm25;
    bm25.avgdl = static_cast<double>(tokenCount) / static_cast<double>(nRow);
    const auto hitCount = static_cast<sqlite3_int64>(nHit);
    bm25.idf = std::log((nRow - hitCount + 0.5) / (hitCount + 0.5));
    // (Not a number too: while a job writes, the shards' snapshots may count more hits than the statistics' snapshot
    // has rows.)
    if (!(bm25.idf > 0.0)) bm25.idf = 1e-6;
    return bm25;
}

}  // namespace ranking

// The size look-ups of one connection, kept prepared; reset after every use, so none holds a read transaction.
struct SizeStatements {
    sqlite3_stmt* one = nullptr;
    sqlite3_stmt* range = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    ~SizeStatements() {
        for (sqlite3_stmt* stmt : {one, range, begin, commit}) sqlite3_finalize(stmt);
    }
    static bool prepared(sqlite3* db, sqlite3_stmt*& stmt, const std::string& sql) {
        return stmt || sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) == SQLITE_OK;
    }
    // The look-up of one row's size (`one` is prepared with it, whoever prepares it first).
    static std::string oneSql(const std::string& table) {
        return "SELECT id, sz FROM " + table + "_docsize WHERE id = ?1";
    }
    // The look-up of a range of rows' sizes (`range` is prepared with it).
    static std::string rangeSql(const std::string& table) {
        return "SELECT id, sz FROM " + table + "_docsize WHERE id BETWEEN ?1 AND ?2";
    }
    // `stmt` prepared with `sql`, and the statements of a read transaction; false when one of them does not prepare.
    bool preparedWithTransaction(sqlite3* db, sqlite3_stmt*& stmt, const std::string& sql) {
        return prepared(db, stmt, sql) && prepared(db, begin, "BEGIN") && prepared(db, commit, "COMMIT");
    }
    // One read transaction for a run of look-ups: outside one, every statement would take and release the WAL's read
    // lock (several microseconds each, more than the look-up). True when it began one (none was open); endRead ends
    // it.
    bool beginRead(sqlite3* db) {
        if (!sqlite3_get_autocommit(db)) return false;
        const bool began = sqlite3_step(begin) == SQLITE_DONE;
        sqlite3_reset(begin);
        return began;
    }
    void endRead(bool began) {
        if (!began) return;
        sqlite3_step(commit);
        sqlite3_reset(commit);
    }
};

namespace {

// A shard's hits scored with the same bm25 expression, term for term, each score put in place of the hit's phrase
// count (or the count and size, for a hit that cannot be among the best: scoreBest tells why); and its best `count`
// hits in order. One pass: the sizes, the scores and the selection of each hit at once.
void scoreShard(Shard& shard, const Bm25& bm25, const SizeCache* sizes, std::size_t count) {
    const auto start = Clock::now();
    if (shard.cached) {
        // (The cache knows every hit's size: each rowid is in its range, its size kept plus one.)
        const std::uint16_t* kept = sizes->sizes.data();
        const auto from = std::uint64_t(sizes->from);
        const std::int64_t* rowids = shard.rowids;
        shard.scored = scoreBest<true>(
            bm25, rowids, shard.freqs, shard.n,
            [kept, from, rowids](std::size_t at) { return double(kept[std::uint64_t(rowids[at]) - from]) - 1.0; },
            count, shard.head);
    } else {
        const double* known = shard.sizes.data();
        shard.scored = scoreBest(
            bm25, shard.rowids, shard.freqs, shard.n, [known](std::size_t at) { return known[at]; }, count, shard.head);
    }
    shard.score = since(start);
}

// The scored hits of a shard, in order.
std::vector<RankedHit> sortedHits(const Shard& shard, const Bm25& bm25) {
    std::vector<RankedHit> hits;
    hits.reserve(shard.scored);
    for (std::size_t at = 0; at < shard.n; ++at)
        if (!std::isnan(shard.freqs[at])) hits.push_back({scoreOf(bm25, shard.freqs[at]), shard.rowids[at]});
    std::sort(hits.begin(), hits.end(), before);
    return hits;
}

// Reads the size of each of the shard's hits on `db`, from the cache where it knows them. Dense hits read their rowid
// range in one ordered scan; sparse ones, and those the cache does not know, look each row up.
void readSizes(sqlite3* db, SizeStatements& kept, const std::string& table, Shard& shard, SizeCache* cache,
               const std::function<bool()>& cancelled) {
    shard.cached = false;
    if (shard.n == 0) return;
    if (cache) {
        double D = 0;
        std::size_t at = 0;
        while (at < shard.n && cache->sizeOf(shard.rowids[at], &D)) ++at;
        shard.cached = at == shard.n;
        if (shard.cached) return;
    }
    shard.sizes.assign(shard.n, -1.0);
    std::vector<std::size_t> unknown;
    if (cache) {
        for (std::size_t at = 0; at < shard.n; ++at)
            if (!cache->sizeOf(shard.rowids[at], &shard.sizes[at])) unknown.push_back(at);
        if (unknown.empty()) return;
    }
    const std::size_t lookups = cache ? unknown.size() : shard.n;
    const std::int64_t first = shard.rowids[0];
    const std::int64_t last = shard.rowids[shard.n - 1];
    const bool scan = static_cast<double>(lookups) * 3.0 >= static_cast<double>(SizeCache::rows(first, last));
    const std::string sql = scan ? SizeStatements::rangeSql(table) : SizeStatements::oneSql(table);
    sqlite3_stmt*& stmt = scan ? kept.range : kept.one;
    if (!kept.preparedWithTransaction(db, stmt, sql)) {
        shard.fail(db, sqlite3_errcode(db));
        return;
    }
    const auto size = [&](std::size_t at, sqlite3_stmt* row) {
        double D = 0;
        if (sizeOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(row, 1)), sqlite3_column_bytes(row, 1),
                         &D)) {
            shard.sizes[at] = D;
            if (cache) cache->remember(shard.rowids[at], D);
        }
    };
    std::size_t at = 0;
    int rc = SQLITE_OK;
    const bool own = kept.beginRead(db);
    if (scan) {
        sqlite3_bind_int64(stmt, 1, first);
        sqlite3_bind_int64(stmt, 2, last);
        int steps = 0;
        while (at < shard.n && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const std::int64_t id = sqlite3_column_int64(stmt, 0);
            while (at < shard.n && shard.rowids[at] < id) ++at;  // a hit without a size: removed meanwhile
            if (at < shard.n && shard.rowids[at] == id) size(at++, stmt);
            if ((++steps & 4095) == 0 && cancelled && cancelled()) {
                rc = SQLITE_INTERRUPT;
                break;
            }
        }
    } else {
        for (std::size_t k = 0; k < lookups; ++k) {
            if ((k & 1023) == 1023 && cancelled && cancelled()) {
                rc = SQLITE_INTERRUPT;
                break;
            }
            at = cache ? unknown[k] : k;
            sqlite3_bind_int64(stmt, 1, shard.rowids[at]);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW)
                size(at, stmt);
            else if (rc != SQLITE_DONE)
                break;
            sqlite3_reset(stmt);
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) shard.fail(db, rc);
    sqlite3_reset(stmt);
    kept.endRead(own);
}

// A shard's sizes, scores and best `count` hits in one pass over its hits, with a size cache of every row: each size
// is taken from the cache as the pass meets the hit (as scoreShard scores them), and the few rows the cache does not
// know (sizes too large to keep, rows added since it was read) are looked up on `db` after the pass.
void scoreFromCache(sqlite3* db, SizeStatements& kept, const std::string& table, Shard& shard, const SizeCache& cache,
                    const Bm25& bm25, std::size_t count, const std::function<bool()>& cancelled) {
    const auto start = Clock::now();
    BestHits best(bm25, count);
    std::vector<std::size_t> unknown;
    const std::uint16_t* sizes = cache.sizes.data();
    const auto from = std::uint64_t(cache.from);
    const std::uint64_t rows = cache.count;
    const std::int64_t* rowids = shard.rowids;
    // (Size + 1 in the cache, 0 when not known; a rowid below the cache's range wraps to above it.)
    best.pass<true>(
        rowids, shard.freqs, shard.n,
        [sizes, from, rows, rowids](std::size_t at) {
            const std::uint64_t place = std::uint64_t(rowids[at]) - from;
            return place < rows ? double(sizes[place]) - 1.0 : -1.0;
        },
        &unknown);
    shard.cached = unknown.empty();
    if (!unknown.empty()) {
        Shard rest;
        for (const std::size_t at : unknown) rest.ownRowids.push_back(rowids[at]);
        rest.rowids = rest.ownRowids.data();
        rest.n = rest.ownRowids.size();
        readSizes(db, kept, table, rest, nullptr, cancelled);
        if (rest.rc != SQLITE_OK) {
            shard.rc = rest.rc;
            shard.error = rest.error;
            return;
        }
        for (std::size_t k = 0; k < unknown.size(); ++k) best.add(rowids, shard.freqs, unknown[k], rest.sizes[k]);
    }
    shard.scored = best.sized();
    best.take(shard.head);
    shard.score = since(start);
}

// Without the size cache every hit looks its size up, most on pages of their own: when the index gave fewer parts
// than there are connections (a rare word gives one), the parts are cut so that every connection reads. The cut
// shards point into `parts`, which then holds the index's parts.
void cutForLookups(std::vector<Shard>& shards, std::vector<Shard>& parts, std::size_t nHit, std::size_t connections) {
    // (A piece of fewer than kLookupsPerPiece hits costs more to hand over than its look-ups take on warm pages.)
    const std::size_t wanted = std::min(connections, nHit / kLookupsPerPiece);
    if (shards.size() >= wanted) return;
    std::vector<std::size_t> pieces;
    std::size_t sum = 0;
    for (const Shard& shard : shards) {
        pieces.push_back(std::max<std::size_t>(1, wanted * shard.n / nHit));
        sum += pieces.back();
    }
    if (sum > connections) return;
    parts = std::move(shards);
    shards.clear();
    for (std::size_t p = 0; p < parts.size(); ++p)
        for (std::size_t j = 0; j < pieces[p]; ++j) {
            const std::size_t begin = parts[p].n * j / pieces[p];
            Shard& piece = shards.emplace_back();
            piece.rowids = parts[p].rowids + begin;
            piece.freqs = parts[p].freqs + begin;
            piece.n = parts[p].n * (j + 1) / pieces[p] - begin;
        }
}

// What a ranking keeps for the hits after its first ones: the shards' scores, and the memory they lie in.
struct Scored {
    std::vector<Shard> shards;
    std::vector<Shard> parts;          // the index's parts, when the shards were cut from them
    std::vector<std::int64_t> rowids;  // the one pass's hits
    std::vector<double> freqs;
    Bm25 bm25;  // what the shards were scored with
    // The hits read from the index: their memory goes back to the reader's pool when the ranking lets it go.
    std::optional<Fts5IndexReader::Hits> indexed;
};

// The last step: the shards' best hits merged. The hits after them are put in order only when asked for, from the
// same scores: the shards are sorted then, and merged on from where the first hits left each of them.
ShardedRanker::Ranking mergeHeads(std::shared_ptr<Scored> scored, std::size_t count,
                                  const std::shared_ptr<ParallelRunner>& runner, ShardedRanker::Phases& phases) {
    std::vector<Shard>& shards = scored->shards;
    std::size_t total = 0;
    std::vector<Run> heads;
    std::vector<std::size_t> headShard;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        total += shards[i].scored;
        if (shards[i].head.empty()) continue;
        heads.emplace_back(shards[i].head.data(), shards[i].head.data() + shards[i].head.size());
        headShard.push_back(i);
    }
    ShardedRanker::Ranking ranking;
    const auto merging = Clock::now();
    if (count >= total) {
        // (Every shard's head is then the whole shard.)
        if (heads.size() == 1)
            ranking.first = std::move(shards[headShard.front()].head);
        else
            mergeRuns(heads, SIZE_MAX, ranking.first);
        phases.merge = since(merging);
        return ranking;
    }
    mergeRuns(heads, count, ranking.first);
    phases.merge = since(merging);
    // What the first hits took of each shard is the start of its sorted order: the order is total (ties by rowid).
    struct Rest {
        std::shared_ptr<Scored> scored;
        std::vector<std::size_t> taken;
        std::vector<std::vector<RankedHit>> runs;
        std::vector<Run> heads;
    };
    auto rest = std::make_shared<Rest>();
    rest->taken.assign(shards.size(), 0);
    for (std::size_t k = 0; k < heads.size(); ++k)
        rest->taken[headShard[k]] = std::size_t(heads[k].first - shards[headShard[k]].head.data());
    rest->scored = std::move(scored);
    // (`more` keeps the runner: it may outlive the ranker.)
    ranking.more = [rest, runner](std::size_t limit) {
        if (rest->scored) {
            const std::vector<Shard>& all = rest->scored->shards;
            const Bm25& bm25 = rest->scored->bm25;
            rest->runs.resize(all.size());
            runner->run(all.size(), [&](std::size_t i) { rest->runs[i] = sortedHits(all[i], bm25); });
            for (std::size_t i = 0; i < rest->runs.size(); ++i) {
                const std::vector<RankedHit>& run = rest->runs[i];
                rest->heads.emplace_back(run.data() + rest->taken[i], run.data() + run.size());
            }
            rest->scored.reset();  // the scores are in the runs now
        }
        std::vector<RankedHit> next;
        mergeRuns(rest->heads, limit, next);
        return next;
    };
    return ranking;
}

}  // namespace

ShardedRanker::ShardedRanker(QString dbPath, QString table, QString statisticTable, int shards, const char* vfs)
    : m_dbPath(std::move(dbPath)),
      m_table(DbTemplates::checkedTableName(std::move(table)).toStdString()),
      m_statisticTable(DbTemplates::checkedTableName(std::move(statisticTable)).toStdString()),
      m_wanted(std::max(1, shards)),
      m_vfs(vfs) {}

ShardedRanker::~ShardedRanker() {
    m_indexReader.reset();  // its statements before the connections
    m_sizeStatements.clear();
    m_runner.reset();
    for (sqlite3* db : m_connections) sqlite3_close_v2(db);
}

bool ShardedRanker::sizeCacheCurrent() {
    if (!m_sizeCache || !m_sizeCache->valid) return false;
    const long long version = dataVersion();
    if (version == m_sizeCache->dataVersion) return true;
    // Another connection wrote since: the sizes of the rows it added (or touched) are read, when they can be told.
    if (version >= 0 && (refreshFromMark(version) || refreshSizeCache(version))) return true;
    m_sizeCache->valid = false;
    return false;
}

bool ShardedRanker::refreshSizeCache(long long version) {
    SizeCache& cache = *m_sizeCache;
    if (!cache.complete || cache.structure.empty()) return false;
    sqlite3* db = m_connections[0];
    SizeStatements& kept = *m_sizeStatements[0];
    if (!kept.preparedWithTransaction(db, kept.one, SizeStatements::oneSql(m_table))) return false;
    // The structure record now and the sizes of the rows the writes since touched, in one read transaction (the
    // reader's first connection is this one): sizes read in a later snapshot could be of a row that another write
    // changed again in between (a rowid given again), and the cache would hold them under the older record.
    struct Transaction {
        SizeStatements& kept;
        bool own;
        ~Transaction() { kept.endRead(own); }
    } transaction{kept, kept.beginRead(db)};
    std::optional<Fts5IndexReader::Changes> changes;
    try {
        changes = m_indexReader->changedSince(cache.structure, kMaxRefreshPages);
    } catch (const std::exception&) {
        return false;
    }
    if (!changes || changes->rowids.size() > cache.count / 4) return false;
    sqlite3_int64 ignored = -1;
    std::int64_t low = 0, high = -1;
    // Rows added above the cached range get room (rows no longer there are among the touched ones); a table with
    // rows below the cached range is read again.
    std::optional<SearchRepository::RowMark> mark;
    if (!sizeRange(&ignored, &low, &high, &mark) || low < cache.from || !cache.extendTo(high)) return false;
    bool failed = false;
    for (const std::int64_t rowid : changes->rowids) {
        sqlite3_bind_int64(kept.one, 1, rowid);
        const int rc = sqlite3_step(kept.one);
        double D = 0;
        if (rc == SQLITE_ROW && sizeOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(kept.one, 1)),
                                             sqlite3_column_bytes(kept.one, 1), &D))
            cache.remember(rowid, D);
        else if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            cache.forget(rowid);
        else
            failed = true;
        sqlite3_reset(kept.one);
        if (failed) break;
    }
    m_sizesRead += changes->rowids.size();
    if (failed) return false;
    cache.dataVersion = version;
    cache.structure = std::move(changes->structure);
    // (Rows a write touched since the older record, whenever their sizes were read, are read again here.)
    cache.ofStructure = true;
    cache.mark.reset();  // (the mark did not hold: it is not taken up again before every size is read)
    return true;
}

bool ShardedRanker::refreshFromMark(long long version) {
    SizeCache& cache = *m_sizeCache;
    if (!cache.mark || m_statisticTable.empty()) return false;
    sqlite3* db = m_connections[0];
    SizeStatements& kept = *m_sizeStatements[0];
    if (!kept.preparedWithTransaction(db, kept.range, SizeStatements::rangeSql(m_table))) return false;
    // The mark and the rows added since, in one read transaction.
    const bool own = kept.beginRead(db);
    const std::optional<SearchRepository::RowMark> mark = SearchRepository::trustedRowMark(db, m_table);
    // (The index's structure as of the same version: the cache then tells which version of the index it holds.)
    std::optional<std::vector<unsigned char>> structure = Fts5IndexReader::structureOn(db, m_table);
    bool held = mark && mark->generation == cache.mark->generation && mark->nextRowid >= cache.mark->nextRowid;
    std::size_t read = 0;
    if (held && mark->nextRowid > cache.mark->nextRowid) {
        const std::int64_t top = mark->nextRowid - 1;
        held = SizeCache::rows(cache.from, top) <= kMaxCachedRows && cache.extendTo(top);
        if (held) {
            sqlite3_bind_int64(kept.range, 1, cache.mark->nextRowid);
            sqlite3_bind_int64(kept.range, 2, top);
            int rc = SQLITE_OK;
            while ((rc = sqlite3_step(kept.range)) == SQLITE_ROW) {
                double D = 0;
                if (sizeOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(kept.range, 1)),
                                 sqlite3_column_bytes(kept.range, 1), &D))
                    cache.remember(sqlite3_column_int64(kept.range, 0), D);
                ++read;
            }
            held = rc == SQLITE_DONE;
            sqlite3_reset(kept.range);
        }
    }
    kept.endRead(own);
    m_sizesRead += read;
    if (!held) return false;
    cache.dataVersion = version;
    cache.mark = mark;
    if (structure) cache.structure = std::move(*structure);
    // (Within the mark's generation the rows below its next rowid keep their sizes.)
    cache.ofStructure = structure.has_value();
    return true;
}

// The database's version and the size table's rowid range, for a cache of sizes; false when there is no such table
// or it is too large to cache.
bool ShardedRanker::sizeRange(long long* version, std::int64_t* low, std::int64_t* high,
                              std::optional<SearchRepository::RowMark>* mark) {
    sqlite3* db = m_connections[0];
    // The version first: a write while the sizes are read makes the next query read them again.
    *version = -1;
    *low = 0;
    *high = -1;
    const std::string sql =
        "SELECT (SELECT min(id) FROM " + m_table + "_docsize), (SELECT max(id) FROM " + m_table + "_docsize)";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        *version = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    // Then the mark, then the range: rows added after the mark have its next rowid or a higher one, and rows below
    // it that the range leaves out are gone.
    *mark = m_statisticTable.empty() ? std::nullopt : SearchRepository::trustedRowMark(db, m_table);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        *low = sqlite3_column_int64(stmt, 0);
        *high = sqlite3_column_int64(stmt, 1);
    }
    sqlite3_finalize(stmt);
    return *version >= 0 && *high >= *low && SizeCache::rows(*low, *high) <= kMaxCachedRows;
}

bool ShardedRanker::readKeptSizes(long long version) {
    if (m_statisticTable.empty()) return false;
    SizeCache& cache = *m_sizeCache;
    // The structure record, the mark and the rowid range on the first connection, in one read transaction (the
    // reader's first connection is this one); then each connection reads a part of the runs, in a read transaction of
    // its own that trusts a mark of the same generation (within one generation the kept size of a row below the
    // mark's next rowid never changes).
    std::vector<unsigned char> structure;
    std::optional<SearchRepository::RowMark> mark;
    std::optional<std::int64_t> low;
    {
        sqlite3* db = m_connections[0];
        SizeStatements& kept = *m_sizeStatements[0];
        if (!kept.preparedWithTransaction(db, kept.one, SizeStatements::oneSql(m_table))) return false;
        const bool own = kept.beginRead(db);
        try {
            structure = m_indexReader->structure().value_or(std::vector<unsigned char>());
        } catch (const std::exception&) {
        }
        mark = SearchRepository::trustedRowMark(db, m_table);
        const std::string sql = "SELECT min(id) FROM " + m_table + "_docsize";
        sqlite3_stmt* stmt = nullptr;
        if (mark && mark->sizesKept && sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER)
            low = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        kept.endRead(own);
    }
    if (!low) return false;
    const std::int64_t high = mark->nextRowid - 1;
    if (*low > high || SizeCache::rows(*low, high) > kMaxCachedRows || !cache.allocate(*low, high)) {
        cache.valid = false;
        return false;
    }
    const std::size_t parts = m_connections.size();
    const std::int64_t firstRun = std::max<std::int64_t>(*low, 0) / SearchRepository::kSizesPerRun;
    const std::int64_t runs = high / SearchRepository::kSizesPerRun - firstRun + 1;
    std::vector<char> read(parts, 0);
    m_runner->run(parts, [&](std::size_t s) {
        const std::int64_t from = firstRun + runs * std::int64_t(s) / std::int64_t(parts);
        const std::int64_t to = firstRun + runs * std::int64_t(s + 1) / std::int64_t(parts) - 1;
        if (from > to) {
            read[s] = 1;
            return;
        }
        sqlite3* db = m_connections[s];
        SizeStatements& kept = *m_sizeStatements[s];
        if (!kept.preparedWithTransaction(db, kept.one, SizeStatements::oneSql(m_table))) return;
        const bool own = kept.beginRead(db);
        // (The first connection's too: its transaction is a new one, and may see a mark made anew since.)
        const std::optional<SearchRepository::RowMark> now = SearchRepository::trustedRowMark(db, m_table);
        if (now && now->sizesKept && now->generation == mark->generation && now->nextRowid >= mark->nextRowid)
            read[s] = SearchRepository::readKeptSizes(
                db, m_table, from * SearchRepository::kSizesPerRun, to * SearchRepository::kSizesPerRun,
                [&](std::int64_t first, const unsigned char* bytes, int rows) { cache.take(first, bytes, rows); });
        kept.endRead(own);
    });
    if (std::find(read.begin(), read.end(), 0) != read.end()) {
        cache.valid = false;
        return false;
    }
    cache.valid = cache.complete = true;
    cache.dataVersion = version;
    cache.mark = mark;
    cache.structure = std::move(structure);
    cache.ofStructure = !cache.structure.empty();
    return true;
}

void ShardedRanker::startSizeCache() {
    if (!m_sizeCache) m_sizeCache = std::make_unique<SizeCache>();
    SizeCache& cache = *m_sizeCache;
    sqlite3_int64 version = -1;
    std::int64_t low = 0, high = -1;
    std::optional<SearchRepository::RowMark> mark;
    if (!sizeRange(&version, &low, &high, &mark) || !cache.allocate(low, high)) {
        cache.valid = false;
        return;
    }
    cache.dataVersion = version;
    cache.mark = mark;
    cache.valid = true;
}

// Reads the sizes of part `s` of the size cache from where it stopped, on that part's connection; false when the
// reading failed. `read` counts the rows read.
bool ShardedRanker::readSizePart(std::size_t s, bool waited, const std::function<bool()>& cancelled,
                                 std::size_t& read) {
    SizeCache& cache = *m_sizeCache;
    sqlite3* conn = m_connections[s];
    const std::int64_t from = cache.resume[s];
    const std::int64_t to = cache.partEnd[s];
    const std::string sql = SizeStatements::rangeSql(m_table);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_int64(stmt, 1, from);
    sqlite3_bind_int64(stmt, 2, to);
    // The scan reads each page once. While a search waits for it, it goes through a page cache of a few pages,
    // instead of one that takes a page of fresh memory for every page read until it is full (a page fault each,
    // most of a fresh process's reading); a preparation fills the page cache, whose memory the searches after it
    // then reuse.
    std::optional<PageCacheSize> few;
    if (waited) few.emplace(conn, kScanCachePages);
    int rc = SQLITE_OK;
    // (Counted here and stored once: the parts' counters share a cache line.)
    std::size_t sizes = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        double D = 0;
        const std::int64_t id = sqlite3_column_int64(stmt, 0);
        if (id >= from && id <= to &&
            sizeOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1)), sqlite3_column_bytes(stmt, 1),
                         &D))
            cache.remember(id, D);
        if ((++sizes & 4095) == 0 && cancelled && cancelled()) {
            // Every row up to this one is read: the next reading starts after it.
            if (id < to)
                cache.resume[s] = id + 1;
            else
                cache.partDone[s] = 1;
            rc = SQLITE_INTERRUPT;
            break;
        }
    }
    read = sizes;
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) cache.partDone[s] = 1;
    return rc == SQLITE_DONE || rc == SQLITE_INTERRUPT;
}

void ShardedRanker::buildSizeCache(const std::function<bool()>& cancelled, bool waited) {
    if (!m_sizeCache) m_sizeCache = std::make_unique<SizeCache>();
    SizeCache& cache = *m_sizeCache;
    sqlite3_int64 version = -1;
    std::int64_t low = 0, high = -1;
    std::optional<SearchRepository::RowMark> mark;
    const bool cacheable = sizeRange(&version, &low, &high, &mark);
    const std::size_t parts = m_connections.size();
    // A reading of this version that stopped goes on where each part stopped.
    if (!cacheable || !cache.holds(version, low, high) || cache.resume.size() != parts) {
        if (cacheable && readKeptSizes(version)) return;
        if (!cacheable || !cache.allocate(low, high)) {
            cache.valid = false;
            return;
        }
        cache.dataVersion = version;
        cache.mark = mark;
        cache.valid = true;
        // (Read after the version: a write in between is then among those the next refresh looks at.)
        try {
            cache.structure = m_indexReader->structure().value_or(std::vector<unsigned char>());
        } catch (const std::exception&) {
            cache.structure.clear();
        }
        cache.resume.assign(parts, 0);
        cache.partEnd.assign(parts, 0);
        cache.partDone.assign(parts, 0);
        const __int128 width = static_cast<__int128>(high) - low + 1;
        for (std::size_t s = 0; s < parts; ++s) {
            cache.resume[s] = static_cast<std::int64_t>(low + width * s / parts);
            cache.partEnd[s] = static_cast<std::int64_t>(low + width * (s + 1) / parts - 1);
        }
    }
    if (cache.complete) return;
    std::vector<int> failed(parts, 0);
    std::vector<std::size_t> read(parts, 0);
    // (Each part keeps the range it began with: rows added since the reading began are read by the refresh.)
    m_runner->run(parts, [&](std::size_t s) {
        if (!cache.partDone[s] && !readSizePart(s, waited, cancelled, read[s])) failed[s] = 1;
    });
    for (const std::size_t n : read) m_sizesRead += n;
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
        cache.valid = false;  // a failed read leaves no cache; the hits read their own sizes
        cache.count = 0;
        return;
    }
    cache.complete = std::all_of(cache.partDone.begin(), cache.partDone.end(), [](char done) { return done != 0; });
    // The parts read in snapshots of their own, from the version on that the structure record was read after: when
    // no other connection committed since, those are all one.
    if (cache.complete) cache.ofStructure = !cache.structure.empty() && dataVersion() == cache.dataVersion;
}

void ShardedRanker::open(const std::function<void()>& alongside) {
    if (!m_connections.empty()) {
        if (alongside) alongside();
        return;
    }
    const QByteArray path = m_dbPath.toUtf8();
    const auto count = static_cast<std::size_t>(m_wanted);
    std::vector<sqlite3*> opened(count, nullptr);
    std::vector<std::unique_ptr<ShardContext>> contexts(count);
    std::vector<std::exception_ptr> failed(count);
    bool haveTerms = false;
    // Each connection opens on a thread of its own (reading the schema is most of it); the first one then makes the
    // index's vocabulary, to turn a prefix into its terms (without it prefixes go to FTS5 as they are).
    const auto openOne = [&](std::size_t i) {
        try {
            sqlite3*& db = opened[i];
            // Each connection is used by one thread at a time (interrupt() needs no lock), so it takes none.
            const int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, m_vfs);
            if (rc != SQLITE_OK) fail(db, rc, "open " + m_dbPath.toStdString());
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, DatabaseManager::kBusyTimeoutMs);
            // The file read through a mapping: a page not read before costs a fault on a page the system already
            // holds instead of a read into memory of its own, allocated page by page, which is what a search right
            // after the start meets for all its pages. Through a KeptMappingVfs the mapping is the process's one for
            // the file, kept across other connections' commits (SQLite's own is dropped at each), so a page is
            // faulted in once.
            sqlite3_exec(db, "PRAGMA mmap_size = 1099511627776", nullptr, nullptr, nullptr);
            contexts[i] = std::make_unique<ShardContext>();
            fts5_api* api = fts5Of(db);
            if (api->xCreateFunction(api, kFrequencyFunction, contexts[i].get(), &phraseFrequency, nullptr) !=
                SQLITE_OK)
                fail(db, 0, "register the frequency function");
            if (i == 0) {
                const std::string vocabulary = std::string("CREATE VIRTUAL TABLE IF NOT EXISTS ") + kTermsTable +
                                               " USING fts5vocab(main, " + m_table + ", instance)";
                haveTerms = sqlite3_exec(db, vocabulary.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            }
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::exception_ptr alongsideFailed;
    const auto first = [&] {
        try {
            alongside();
        } catch (...) {
            alongsideFailed = std::current_exception();
        }
    };
    if (!m_runner) m_runner = std::make_shared<ParallelRunner>(count - 1);
    m_runner->run(count, openOne, alongside ? std::function<void()>(first) : std::function<void()>());
    // The failure of the first connection that failed, as opening them one after the other would meet it.
    const auto failure =
        std::find_if(failed.begin(), failed.end(), [](const std::exception_ptr& e) { return bool(e); });
    if (failure != failed.end()) {
        for (sqlite3* db : opened) sqlite3_close_v2(db);
        if (alongsideFailed) std::rethrow_exception(alongsideFailed);
        std::rethrow_exception(*failure);
    }
    m_haveTerms = haveTerms;
    for (std::size_t i = 0; i < opened.size(); ++i) m_sizeStatements.push_back(std::make_unique<SizeStatements>());
    m_indexReader = std::make_unique<Fts5IndexReader>(opened, m_table, *m_runner);
    m_connections = std::move(opened);
    m_contexts = std::move(contexts);
    if (alongsideFailed) std::rethrow_exception(alongsideFailed);
}

std::size_t ShardedRanker::trimMemory() {
    return m_indexReader ? m_indexReader->trim() : 0;
}

bool ShardedRanker::readyMemory() {
    if (!m_indexReader || !m_sizeCache || !m_sizeCache->valid) return false;
    m_indexReader->readyMemory(m_sizeCache->count);
    return true;
}

std::size_t ShardedRanker::releaseReadyMemory() {
    return m_indexReader ? m_indexReader->releaseReadyMemory() : 0;
}

long long ShardedRanker::dataVersion() {
    if (m_connections.empty()) return -1;
    sqlite3_stmt* stmt = nullptr;
    long long version = -1;
    if (sqlite3_prepare_v2(m_connections[0], "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

bool ShardedRanker::prepare(const std::function<bool()>& cancelled, const std::function<bool()>& memoryWanted) {
    const bool opening = m_connections.empty();
    open();
    m_running = true;
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } running{m_running};
    if (opening) {
        // A prefix no term has (the tokenizer never makes a control character): the reader prepares its statements
        // and reads the index's structure, without a doclist.
        try {
            (void)m_indexReader->read(std::string(1, '\x01'), 1, cancelled);
        } catch (const std::exception&) {
            // The first query reads again and meets the error, if it stays.
        }
    }
    if (cancelled && cancelled()) return false;
    // (A cache brought up to date by reading the sizes of the rows a write touched counts as read.)
    const std::size_t before = m_sizesRead;
    bool read = false;
    if (sizeCacheCurrent() && m_sizeCache->complete) {
        read = m_sizesRead != before;
    } else {
        buildSizeCache(cancelled);
        read = m_sizeCache && m_sizeCache->valid && m_sizeCache->complete;
    }
    // Then the pages of the file the system holds, faulted in once for the process (the mapping stays across other
    // connections' writes), every connection taking parts: a first search then reads as a later one does. (The memory
    // a search of many hits writes to is readyMemory's, made ready only when a search is expected.)
    if (m_sizeCache && m_sizeCache->valid && memoryWanted && memoryWanted()) (void)readyMemory();
    if (cancelled && cancelled()) return read;
    // The longest doclists first, up to half the process's share of the mapping: in a database larger than the share
    // the file's first pages are mostly the rows' texts, and a frequent word's first search would fault its list in
    // page by page. Only while the system's page cache holds (nearly) all of the file, as after the application's
    // own writes: after a restart of the machine those pages would be read from the disk, ahead of (and in the way
    // of) whatever the first search reads.
    if (const std::int64_t share = keptMappingShare(m_connections.front()); share > 0)
        m_indexReader->warmLongestLists(share / 2, cancelled,
                                        [&] { return keptFileCached(m_connections.front()) >= kCachedToWarmLists; });
    m_runner->run(m_connections.size(), [&](std::size_t c) { (void)warmKeptMapping(m_connections[c], cancelled); });
    return read;
}

// The size cache when it is current and whole; a query with `many` hits builds it when the database changed (or
// goes on with a reading that stopped), a query with few looks its sizes up and keeps them in it. None when the table
// is too large to cache.
SizeCache* ShardedRanker::sizeCacheFor(bool many, const std::function<bool()>& cancelled) {
    const bool current = sizeCacheCurrent();
    if (current && m_sizeCache->complete) return m_sizeCache.get();
    if (many) {
        const auto building = Clock::now();
        buildSizeCache(cancelled, true);
        m_phases.cache = since(building);
    } else if (!current) {
        startSizeCache();
    }
    return m_sizeCache && m_sizeCache->valid ? m_sizeCache.get() : nullptr;
}

std::optional<Fts5IndexReader::Hits> ShardedRanker::collectFromIndex(const SearchQuery& query,
                                                                     const std::function<bool()>& cancelled,
                                                                     QByteArray& text, bool& anyPhrase, bool& nothing) {
    // A prefix query makes FTS5 gather the hits of all the prefix's terms into one list before its first row, once
    // on every connection, whatever rowid range the connection asks for. Its terms joined by OR match the same rows
    // with the same instances (the prefix's statistics are those of the union), and FTS5 reads each rowid range of
    // them by itself, so the shards share the work.
    const std::vector<std::string>& tokens = query.words;
    // The rows and counts straight from the index records, when they are in a form read here: a word's terms, or a
    // phrase from its words' position lists.
    std::optional<Fts5IndexReader::Hits> indexed;
    if (!tokens.empty() && m_collection == Collection::Auto) {
        std::vector<Fts5IndexReader::Token> words;
        for (const std::string& token : tokens) words.push_back({token, false});
        words.back().prefix = query.prefix;
        const auto start = Clock::now();
        indexed = m_indexReader->read(words, kMaxIndexTerms, cancelled);
        m_phases.collect = since(start);
        m_phases.fromIndex = indexed.has_value();
        if (indexed) m_lastStructure = m_indexReader->lastStructure();
        if (indexed && indexed->total() == 0) {
            nothing = true;
            return {};
        }
    }
    if (!indexed && query.prefix && !tokens.empty() && m_haveTerms) {
        if (const auto terms = termsWithPrefix(m_connections[0], tokens.back(), kMaxPrefixTerms)) {
            if (terms->empty()) {
                nothing = true;
                return {};
            }
            if (tokens.size() == 1) {
                text = QByteArray::fromStdString(anyOf(*terms));
            } else {
                // Otherwise FTS5 would merge the prefix's whole doclist, positions and all, on every connection
                // before its first row. The phrase with each of the prefix's terms in its place, joined by OR, matches
                // the same rows with the same instances, and each connection reads only its rowid range of the words'
                // positions.
                std::string head;
                for (std::size_t i = 0; i + 1 < tokens.size(); ++i) head += tokens[i] + ' ';
                std::vector<std::string> phrases;
                for (const std::string& term : *terms) phrases.push_back(head + term);
                text = QByteArray::fromStdString(anyOf(phrases));
            }
            anyPhrase = true;
        }
    }
    return indexed;
}

std::vector<RankedHit> ShardedRanker::rank(const SearchQuery& query, const std::function<bool()>& cancelled) {
    return rankFirst(query, SIZE_MAX, cancelled).first;
}

namespace {

SqliteError interruptedRanking() {
    return SqliteError(SQLITE_INTERRUPT, "ranking the search: interrupted");
}

// Throws what the first failed shard met (a query FTS5 does not rank as one phrase, or a table it does not know, as
// Unsupported), or an interruption once `cancelled` holds.
void checkShards(const std::vector<Shard>& shards, const std::function<bool()>& cancelled) {
    for (const Shard& shard : shards) {
        if (shard.rc == SQLITE_OK || shard.rc == SQLITE_DONE) continue;
        if (shard.rc == SQLITE_INTERRUPT) throw interruptedRanking();
        if (shard.error == kUnsupported || shard.error.find("no such table") != std::string::npos)
            throw ShardedRanker::Unsupported{};
        throw SqliteError(shard.rc, "ranking the search: " + shard.error);
    }
    if (cancelled && cancelled()) throw interruptedRanking();
}

// The page-cache counts of a query, summed over the connections when it ends (pages read through the file's mapping
// count in neither).
struct PageCounts {
    const std::vector<sqlite3*>& connections;
    ShardedRanker::Phases& phases;
    PageCounts(const std::vector<sqlite3*>& dbs, ShardedRanker::Phases& p) : connections(dbs), phases(p) {
        for (sqlite3* db : connections) {
            take(db, SQLITE_DBSTATUS_CACHE_HIT);
            take(db, SQLITE_DBSTATUS_CACHE_MISS);
        }
    }
    ~PageCounts() {
        for (sqlite3* db : connections) {
            phases.pageHits += take(db, SQLITE_DBSTATUS_CACHE_HIT);
            phases.pageMisses += take(db, SQLITE_DBSTATUS_CACHE_MISS);
        }
    }
    PageCounts(const PageCounts&) = delete;
    PageCounts& operator=(const PageCounts&) = delete;
    // The count since it was taken last.
    static int take(sqlite3* db, int what) {
        int current = 0, highest = 0;
        return sqlite3_db_status(db, what, &current, &highest, 1) == SQLITE_OK ? current : 0;
    }
};

}  // namespace

// One query's ranking as it goes from step to step.
struct RankRun {
    RankRun(const SearchQuery& q, std::size_t c, const std::function<bool()>& cancel)
        : count(c), cancelled(cancel), text(q.match.toUtf8()) {}
    std::size_t count;
    const std::function<bool()>& cancelled;
    QByteArray text;  // the MATCH expression FTS5 is asked
    std::string matchSql;
    // (Kept by the ranking for the hits after its first ones.)
    std::shared_ptr<Scored> scored = std::make_shared<Scored>();
    std::size_t nHit = 0;
    bool perShard = false;  // the hits are collected by rowid range on every connection
    SizeCache* cache = nullptr;
};

ShardedRanker::Ranking ShardedRanker::rankFirst(const SearchQuery& query, std::size_t count,
                                                const std::function<bool()>& cancelled) {
    if (query.words.size() > kMostPhraseWords) throw Unsupported{};
    open();
    for (auto& context : m_contexts) *context = ShardContext{};
    m_phases = Phases{};
    m_lastStructure.clear();
    m_running = true;
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } running{m_running};
    PageCounts pageCounts{m_connections, m_phases};
    RankRun run(query, count, cancelled);
    bool anyPhrase = false;
    bool nothing = false;
    std::optional<Fts5IndexReader::Hits>& indexed = run.scored->indexed;
    indexed = collectFromIndex(query, cancelled, run.text, anyPhrase, nothing);
    if (nothing) return {};
    for (auto& context : m_contexts) context->anyPhrase = anyPhrase;
    run.matchSql = "SELECT rowid, " + std::string(kFrequencyFunction) + "(" + m_table + ") FROM " + m_table +
                   " WHERE " + m_table + " MATCH ?1";
    // 1. The hits, their phrase counts and the statistics; 2. each hit's size, on the shard's own connection. The
    // connections read their own WAL snapshots; a row a job removed in between has no size and is left out.
    run.perShard = m_collection == Collection::PerShard;
    if (indexed)
        takeIndexParts(run);
    else if (!run.perShard && !collectOnePass(run))
        return {};
    run.cache = sizeCacheFor(run.perShard || run.nHit > kCacheAfter, cancelled);
    if (cancelled && cancelled()) throw interruptedRanking();
    if (indexed || !run.perShard) {
        sizeAndScore(run);
    } else {
        collectPerShard(run);
        if (run.nHit == 0) return {};
        const Bm25 idf = bm25Of(run.nHit);
        run.scored->bm25 = idf;
        const auto scoring = Clock::now();
        std::vector<Shard>& shards = run.scored->shards;
        m_runner->run(shards.size(), [&](std::size_t s) { scoreShard(shards[s], idf, run.cache, count); });
        m_phases.score = since(scoring);
    }
    std::size_t scored = 0;
    bool cached = run.cache != nullptr && run.cache->ofStructure && run.cache->structure == m_lastStructure;
    for (const Shard& shard : run.scored->shards) {
        scored += shard.scored;
        cached = cached && (shard.cached || shard.n == 0);
    }
    m_phases.unsized = run.nHit - std::min(scored, run.nHit);
    // (Sizes looked up on a later version may be of rows a write changed since.)
    if (m_phases.unsized != 0 || !cached) m_lastStructure.clear();
    if (run.nHit == 0) return {};
    if (cancelled && cancelled()) throw interruptedRanking();
    return mergeHeads(std::move(run.scored), count, m_runner, m_phases);
}

Bm25 ShardedRanker::bm25Of(std::size_t nHit) const {
    // The statistics of the first connection that read them (the index's, when the rows came from there).
    const ShardContext* stats = m_contexts[0].get();
    for (const auto& context : m_contexts)
        if (context->read) {
            stats = context.get();
            break;
        }
    return ranking::bm25Of(stats->rowCount, stats->tokenCount, nHit);
}

void ShardedRanker::takeIndexParts(RankRun& run) {
    Fts5IndexReader::Hits& indexed = *run.scored->indexed;
    ShardContext& stats = *m_contexts[0];
    stats.rowCount = indexed.rowCount;
    stats.tokenCount = indexed.tokenCount;
    stats.read = true;
    std::vector<Shard>& shards = run.scored->shards;
    shards.resize(indexed.parts.size());
    for (std::size_t i = 0; i < shards.size(); ++i) {
        Shard& shard = shards[i];
        shard.rowids = indexed.parts[i].rowids.data();
        shard.freqs = indexed.parts[i].freqs.data();
        shard.n = indexed.parts[i].rowids.size();
        run.nHit += shard.n;
    }
}

bool ShardedRanker::collectOnePass(RankRun& run) {
    // One pass (FTS5 builds a prefix's merged hit list once), then shards of the hits read their sizes.
    const auto start = Clock::now();
    sqlite3* db = m_connections[0];
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, run.matchSql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        fail(db, 0, "ranking the search");
    sqlite3_bind_text(stmt, 1, run.text.constData(), int(run.text.size()), SQLITE_STATIC);
    std::vector<std::int64_t>& rowids = run.scored->rowids;
    const int rc = collectHits(stmt, rowids, run.scored->freqs, run.cancelled,
                               m_collection == Collection::Auto ? kSwitchAfter : SIZE_MAX);
    const std::string error = sqlite3_errmsg(db);
    const int extended = sqlite3_extended_errcode(db);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_INTERRUPT) throw interruptedRanking();
    if (rc == SQLITE_ROW) {
        run.perShard = true;  // many hits: the rest by rowid range on every connection
    } else if (rc != SQLITE_DONE) {
        if (error == kUnsupported) throw Unsupported{};
        throw SqliteError(extended ? extended : rc, "ranking the search: " + error);
    }
    m_phases.collect = since(start);
    run.nHit = rowids.size();
    return run.nHit != 0;
}

void ShardedRanker::sizeAndScore(RankRun& run) {
    Scored& scored = *run.scored;
    std::vector<Shard>& shards = scored.shards;
    if (scored.indexed) {
        // Without the size cache every hit looks its size up, most on pages of their own: when the index gave fewer
        // parts than there are connections (a rare word gives one), the parts are cut so that every connection
        // reads.
        if (!(run.cache && run.cache->complete)) cutForLookups(shards, scored.parts, run.nHit, m_connections.size());
    } else {
        shards.resize(std::min<std::size_t>(m_connections.size(), (run.nHit + 1023) / 1024));
        for (std::size_t i = 0; i < shards.size(); ++i) {
            const std::size_t begin = run.nHit * i / shards.size();
            shards[i].rowids = scored.rowids.data() + begin;
            shards[i].freqs = scored.freqs.data() + begin;
            shards[i].n = run.nHit * (i + 1) / shards.size() - begin;
        }
    }
    // Each part reads its sizes on a connection of its own and is scored there.
    const Bm25 idf = bm25Of(run.nHit);
    scored.bm25 = idf;
    m_runner->run(shards.size(), [&](std::size_t s) {
        if (run.cache && run.cache->complete) {
            scoreFromCache(m_connections[s], *m_sizeStatements[s], m_table, shards[s], *run.cache, idf, run.count,
                           run.cancelled);
            return;
        }
        const auto sizing = Clock::now();
        readSizes(m_connections[s], *m_sizeStatements[s], m_table, shards[s], run.cache, run.cancelled);
        shards[s].sizesTime = since(sizing);
        if (shards[s].rc == SQLITE_OK) scoreShard(shards[s], idf, run.cache, run.count);
    });
    checkShards(shards, run.cancelled);
    for (const Shard& shard : shards) {
        m_phases.sizes = std::max(m_phases.sizes, shard.sizesTime);
        m_phases.score = std::max(m_phases.score, shard.score);
    }
}

std::pair<std::int64_t, std::int64_t> ShardedRanker::rowidBounds() {
    sqlite3* db = m_connections[0];
    const std::string sql =
        "SELECT (SELECT min(id) FROM " + m_table + "_docsize), (SELECT max(id) FROM " + m_table + "_docsize)";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        if (error.find("no such table") != std::string::npos) throw Unsupported{};
        fail(db, 0, "ranking the search");
    }
    std::int64_t low = 0, high = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        low = sqlite3_column_int64(stmt, 0);
        high = sqlite3_column_int64(stmt, 1);
    }
    sqlite3_finalize(stmt);
    return {low, high};
}

void ShardedRanker::collectPerShard(RankRun& run) {
    // Rowid ranges of equal width over the table, each collected and sized on its own connection.
    const auto [low, high] = rowidBounds();
    std::vector<Shard>& shards = run.scored->shards;
    std::vector<std::int64_t>& rowids = run.scored->rowids;
    // (In 128 bits: the one pass may have ended at the largest rowid there is.)
    const __int128 after = rowids.empty() ? __int128(low) : std::max<__int128>(low, __int128(rowids.back()) + 1);
    const std::size_t first = rowids.empty() ? 0 : 1;  // the hits the one pass collected, if any
    shards.resize(first + m_connections.size());
    if (first) {
        shards[0].rowids = rowids.data();
        shards[0].freqs = run.scored->freqs.data();
        shards[0].n = rowids.size();
    }
    const __int128 width = static_cast<__int128>(high) - after + 1;
    const std::string rangeSql = run.matchSql + " AND rowid BETWEEN ?2 AND ?3";
    m_runner->run(m_connections.size(), [&](std::size_t s) {
        Shard& shard = shards[first + s];
        sqlite3* db = m_connections[s];
        const auto start = Clock::now();
        const std::size_t ranges = m_connections.size();
        if (width <= 0) return;
        const auto from = static_cast<std::int64_t>(after + width * s / ranges);
        const auto to = static_cast<std::int64_t>(after + width * (s + 1) / ranges - 1);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, rangeSql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            shard.fail(db, sqlite3_errcode(db));
            return;
        }
        sqlite3_bind_text(stmt, 1, run.text.constData(), int(run.text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 2, from);
        sqlite3_bind_int64(stmt, 3, to);
        const int rc = collectHits(stmt, shard.ownRowids, shard.ownFreqs, run.cancelled);
        if (rc != SQLITE_DONE) shard.fail(db, rc);
        sqlite3_finalize(stmt);
        shard.rowids = shard.ownRowids.data();
        shard.freqs = shard.ownFreqs.data();
        shard.n = shard.ownRowids.size();
        shard.collect = since(start);
        if (shard.rc != SQLITE_OK) return;
        const auto sizing = Clock::now();
        readSizes(db, *m_sizeStatements[s], m_table, shard, run.cache, run.cancelled);
        shard.sizesTime = since(sizing);
    });
    if (first) readSizes(m_connections[0], *m_sizeStatements[0], m_table, shards[0], run.cache, run.cancelled);
    checkShards(shards, run.cancelled);
    run.nHit = 0;
    for (const Shard& shard : shards) {
        run.nHit += shard.n;
        m_phases.collect = std::max(m_phases.collect, shard.collect);
        m_phases.sizes = std::max(m_phases.sizes, shard.sizesTime);
    }
}

void ShardedRanker::interrupt() {
    if (!m_running) return;
    for (sqlite3* db : m_connections) sqlite3_interrupt(db);
}

}  // namespace mivra
