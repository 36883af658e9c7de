#include "core/db/sharded_ranker.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <queue>
#include <thread>

#include "core/db/database_manager.h"
#include "core/db/db_templates.h"
#include "core/db/sqlite_db.h"

namespace mivra {

// What one connection's auxiliary function reports besides its per-row results.
struct ShardContext {
    std::int64_t rowCount = 0;
    int phraseCount = 1;
};

namespace {

constexpr const char* kScoreFunction = "mivra_bm25_part";

struct Averages {
    double avgdl = 0;
};

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw SqliteError(code ? code : rc, what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// The per-row part of bm25 for a one-phrase query: f*(k1+1) / (f + k1*(1-b+b*D/avgdl)), with f the phrase's
// instances in the row and D the row's size in tokens; the caller multiplies by the phrase's IDF, which needs the
// hit count of the whole table. The expression is the one FTS5's bm25 evaluates, term for term, so the product
// with the same IDF is the same double.
void scorePart(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
    const double k1 = 1.2;
    const double b = 0.75;
    auto* shard = static_cast<ShardContext*>(api->xUserData(fts));
    auto* averages = static_cast<Averages*>(api->xGetAuxdata(fts, 0));
    int rc = SQLITE_OK;
    if (!averages) {
        sqlite3_int64 nRow = 0;
        sqlite3_int64 nToken = 0;
        rc = api->xRowCount(fts, &nRow);
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &nToken);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        if (nRow <= 0) nRow = 1;
        shard->rowCount = nRow;
        shard->phraseCount = api->xPhraseCount(fts);
        averages = new Averages{static_cast<double>(nToken) / static_cast<double>(nRow)};
        rc = api->xSetAuxdata(fts, averages, [](void* p) { delete static_cast<Averages*>(p); });
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
    }
    if (shard->phraseCount != 1) {
        sqlite3_result_error(ctx, "not one phrase", -1);
        return;
    }
    int nInst = 0;
    rc = api->xInstCount(fts, &nInst);
    double freq = 0.0;
    for (int i = 0; rc == SQLITE_OK && i < nInst; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK && phrase == 0) freq += 1.0;
    }
    int nTok = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &nTok);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    const double D = static_cast<double>(nTok);
    sqlite3_result_double(ctx, (freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / averages->avgdl)));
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

std::int64_t edgeRowid(sqlite3* db, const std::string& table, bool last) {
    const std::string sql = "SELECT rowid FROM " + table + " ORDER BY rowid " + (last ? "DESC" : "ASC") + " LIMIT 1";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(db, 0, "rowid range");
    const int rc = sqlite3_step(stmt);
    const std::int64_t rowid = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db, rc, "rowid range");
    return rowid;
}

bool before(const RankedHit& a, const RankedHit& b) {
    return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
}

struct Shard {
    std::int64_t first = 0;
    std::int64_t last = -1;
    // Per-row bm25 parts first, turned into scores once the IDF is known.
    std::vector<RankedHit> hits;
    int rc = SQLITE_OK;
    int extended = 0;
    std::string error;
};

}  // namespace

ShardedRanker::ShardedRanker(QString dbPath, QString table, int shards)
    : m_dbPath(std::move(dbPath)),
      m_table(DbTemplates::checkedTableName(std::move(table)).toStdString()),
      m_wanted(std::max(1, shards)) {}

ShardedRanker::~ShardedRanker() {
    for (sqlite3* db : m_connections) sqlite3_close_v2(db);
    m_connections.clear();
}

void ShardedRanker::open() {
    if (!m_connections.empty()) return;
    std::vector<sqlite3*> opened;
    try {
        for (int i = 0; i < m_wanted; ++i) {
            sqlite3* db = nullptr;
            const QByteArray path = m_dbPath.toUtf8();
            const int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
            opened.push_back(db);
            if (rc != SQLITE_OK) fail(db, rc, "open " + m_dbPath.toStdString());
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, DatabaseManager::kBusyTimeoutMs);
        }
        std::vector<std::unique_ptr<ShardContext>> contexts;
        for (sqlite3* db : opened) {
            contexts.push_back(std::make_unique<ShardContext>());
            fts5_api* api = fts5Of(db);
            if (api->xCreateFunction(api, kScoreFunction, contexts.back().get(), &scorePart, nullptr) != SQLITE_OK)
                fail(db, 0, "register the score function");
        }
        m_connections = std::move(opened);
        m_contexts = std::move(contexts);
    } catch (...) {
        for (sqlite3* db : opened) sqlite3_close_v2(db);
        throw;
    }
}

std::vector<RankedHit> ShardedRanker::rank(const QString& match, const std::function<bool()>& cancelled) {
    open();
    const int count = static_cast<int>(m_connections.size());
    std::vector<Shard> shards(static_cast<std::size_t>(count));
    for (auto& context : m_contexts) *context = ShardContext{};
    // Each shard reads its own WAL snapshot: a job that commits while the shards run may be seen by some of them
    // only, as a search started a moment earlier or later would see it.
    const std::int64_t low = edgeRowid(m_connections[0], m_table, false);
    const std::int64_t high = edgeRowid(m_connections[0], m_table, true);
    const std::int64_t span = high >= low ? high - low + 1 : 0;
    for (int i = 0; i < count; ++i) {
        shards[i].first = low + span * i / count;
        shards[i].last = low + span * (i + 1) / count - 1;
    }
    const QByteArray matchText = match.toUtf8();
    const std::string sql = "SELECT rowid, " + std::string(kScoreFunction) + "(" + m_table + ") FROM " + m_table +
                            " WHERE " + m_table + " MATCH ?1 AND rowid BETWEEN ?2 AND ?3";
    m_running = true;
    const auto scoreShard = [&](int i) {
        Shard& shard = shards[i];
        sqlite3* db = m_connections[i];
        if (shard.last < shard.first) return;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, matchText.constData(), int(matchText.size()), SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 2, shard.first);
            sqlite3_bind_int64(stmt, 3, shard.last);
            int steps = 0;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                shard.hits.push_back({sqlite3_column_double(stmt, 1), sqlite3_column_int64(stmt, 0)});
                if ((++steps & 1023) == 0 && cancelled && cancelled()) {
                    rc = SQLITE_INTERRUPT;
                    break;
                }
            }
        }
        if (rc != SQLITE_DONE) {
            shard.rc = rc;
            shard.extended = rc == SQLITE_INTERRUPT ? SQLITE_INTERRUPT : sqlite3_extended_errcode(db);
            shard.error = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
    };
    {
        std::vector<std::thread> threads;
        for (int i = 1; i < count; ++i) threads.emplace_back(scoreShard, i);
        scoreShard(0);
        for (std::thread& t : threads) t.join();
    }
    m_running = false;
    for (const Shard& shard : shards) {
        if (shard.rc == SQLITE_OK) continue;
        if (shard.error == "not one phrase") throw NotOnePhrase{};
        throw SqliteError(shard.extended ? shard.extended : shard.rc, "ranking the search: " + shard.error);
    }
    if (cancelled && cancelled()) throw SqliteError(SQLITE_INTERRUPT, "ranking the search: interrupted");

    // The phrase's IDF over the whole table, as FTS5 computes it from the same counts.
    sqlite3_int64 nRow = 1;
    for (const auto& context : m_contexts)
        if (context->rowCount > 0) nRow = context->rowCount;
    sqlite3_int64 nHit = 0;
    for (const Shard& shard : shards) {
        nHit += static_cast<sqlite3_int64>(shard.hits.size());
    }
    double idf = std::log((nRow - nHit + 0.5) / (nHit + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    {
        const auto finish = [&](int i) {
            for (RankedHit& hit : shards[i].hits) {
                double score = 0.0;
                score += idf * hit.score;
                hit.score = -1.0 * score;
            }
            std::sort(shards[i].hits.begin(), shards[i].hits.end(), before);
        };
        std::vector<std::thread> threads;
        for (int i = 1; i < count; ++i) threads.emplace_back(finish, i);
        finish(0);
        for (std::thread& t : threads) t.join();
    }
    // Merge the sorted shards.
    std::vector<RankedHit> merged;
    merged.reserve(static_cast<std::size_t>(nHit));
    using Head = std::pair<RankedHit, int>;
    const auto later = [](const Head& a, const Head& b) { return before(b.first, a.first); };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    std::vector<std::size_t> next(shards.size(), 0);
    for (int i = 0; i < count; ++i)
        if (!shards[i].hits.empty()) heads.push({shards[i].hits[0], i});
    while (!heads.empty()) {
        const auto [hit, i] = heads.top();
        heads.pop();
        merged.push_back(hit);
        if (++next[i] < shards[i].hits.size()) heads.push({shards[i].hits[next[i]], i});
    }
    return merged;
}

void ShardedRanker::interrupt() {
    if (!m_running) return;
    for (sqlite3* db : m_connections) sqlite3_interrupt(db);
}

}  // namespace mivra
