#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace mivra {
struct ShardContext;
}

namespace mivra {

// One ranked hit: FTS5's bm25 score (lower is better) and the row.
struct RankedHit {
    double score = 0;
    std::int64_t rowid = 0;
};

// Ranks the hits of a one-phrase MATCH query of an FTS5 table in the order of `ORDER BY rank` (bm25), on several
// read connections at once. FTS5 scores every hit on one thread before it yields the first row; here the rowid
// range is cut into shards that are scored in parallel by an auxiliary function of our own, which applies the bm25
// formula to each row with the query's global statistics (rows in the table, average row size, rows the phrase
// hits), computed once. The shards are merged by (score, rowid).
//
// Not thread-safe: one caller at a time (the search thread). interrupt() may be called from any thread.
class ShardedRanker {
public:
    // Thrown when the query is not one phrase; the caller ranks with FTS5 itself then.
    struct NotOnePhrase {};

    ShardedRanker(QString dbPath, QString table, int shards);
    ~ShardedRanker();
    ShardedRanker(const ShardedRanker&) = delete;
    ShardedRanker& operator=(const ShardedRanker&) = delete;

    // Every hit of `match` in rank order. `cancelled` is polled while scoring; once it holds, the ranking stops
    // with SqliteError SQLITE_INTERRUPT.
    std::vector<RankedHit> rank(const QString& match, const std::function<bool()>& cancelled = {});
    // Interrupts the ranking under way, if any.
    void interrupt();

    int shards() const { return static_cast<int>(m_connections.size()); }

private:
    void open();

    QString m_dbPath;
    std::string m_table;
    std::vector<sqlite3*> m_connections;
    // What each connection's score function reports, one per connection, registered with it once.
    std::vector<std::unique_ptr<ShardContext>> m_contexts;
    int m_wanted;
    std::atomic<bool> m_running{false};
};

}  // namespace mivra
