#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/search_query.h"
#include "core/db/search/search_repository.h"

struct sqlite3;

namespace mivra {

struct ShardContext;
struct SizeCache;
class Fts5IndexReader;
class ParallelRunner;
struct SizeStatements;
struct RankRun;
namespace ranking {
struct Bm25;
}

// One ranked hit: FTS5's bm25 score (lower is better) and the row.
struct RankedHit {
    double score = 0;
    std::int64_t rowid = 0;
};

// Ranks the hits of a one-phrase MATCH query of an FTS5 table in the order of `ORDER BY rank` (bm25), with the
// costly part spread over several read connections. FTS5 scores every hit on one thread before it yields the first
// row, and most of that is looking up each hit's size in tokens. Here one pass over the hits collects each hit's
// phrase count and the query's global statistics (rows in the table, tokens in it, rows the phrase hits) through an
// auxiliary function of our own; then shards of the hits look their sizes up on separate connections in parallel
// (or take them from a cache of every row's size, filled from the sizes the search repository keeps beside the index
// when it has them, and kept across the repository's writes, which never give a rowid twice), apply the same bm25
// formula to those statistics, and select their best hits (or sort them all); the shards are merged by (score,
// rowid). A
// prefix of one word (every search of the app is one) has its rows, counts and statistics read straight from the
// index records (Fts5IndexReader), in parallel and several times cheaper per row than FTS5's query machinery; when
// those are in a form not read there, it is asked for as its terms joined by OR (same rows, instances and
// statistics), which FTS5 reads by rowid range on each connection.
//
// Not thread-safe: one caller at a time (the search thread). interrupt() may be called from any thread.
class ShardedRanker {
public:
    // Thrown when the query or the table does not suit (not one phrase, no size table); the caller ranks with
    // FTS5 itself then.
    struct Unsupported {};

    // `statisticTable`: the search repository's statistics beside `table`, whose row mark tells which sizes stay
    // valid across writes. `vfs`: the VFS the connections open through (a KeptMappingVfs's name), the default when
    // nullptr; it must outlive the ranker.
    ShardedRanker(QString dbPath, QString table, QString statisticTable, int shards, const char* vfs = nullptr);
    ~ShardedRanker();
    ShardedRanker(const ShardedRanker&) = delete;
    ShardedRanker& operator=(const ShardedRanker&) = delete;

    // Every hit of `query` in rank order. `cancelled` is polled while ranking; once it holds, the ranking stops
    // with SqliteError SQLITE_INTERRUPT.
    std::vector<RankedHit> rank(const SearchQuery& query, const std::function<bool()>& cancelled = {});

    // The best `count` hits in rank order at once and, when there are more, `more` to give the hits after them in
    // order, up to `limit` a call (none at the end). Their order is made in memory from the same scores on the first
    // call; it may be made from another thread once rankFirst has returned, one call at a time.
    struct Ranking {
        std::vector<RankedHit> first;
        std::function<std::vector<RankedHit>(std::size_t limit)> more;
    };
    Ranking rankFirst(const SearchQuery& query, std::size_t count, const std::function<bool()>& cancelled = {});
    // Interrupts the ranking under way, if any.
    void interrupt();
    // Gives back what the last rankings' reading grew beyond the room kept for the next ones (the rankings' own hits,
    // which their later hits are ordered from, stay theirs); returns about the bytes let go of.
    std::size_t trimMemory();
    // Faults in the memory a query of many hits writes to, for as many rows as the size cache knows (nothing without
    // one): a search soon after it writes to pages it already has. prepare() does not: that memory is held only
    // while a search is expected. True when the memory is (or already was) ready.
    bool readyMemory();
    // Gives back all that readyMemory made ready; returns about the bytes let go of.
    std::size_t releaseReadyMemory();

    // Opens the read connections, side by side on the pool's threads, unless they are open; the caller's thread runs
    // `alongside` meanwhile. Throws what `alongside` threw, or else the failure of the first connection that did not
    // open (then none stays open). A query or preparation opens them by itself.
    void open(const std::function<void()>& alongside = {});

    // Makes ready what the next query would otherwise make before its first hit: the connections, the index
    // reader's statements and pages, and the size cache of every row as the database is now. Costs nothing when
    // they are current; after another connection's write it reads only the sizes of the rows the repository added
    // since, when its row mark tells that nothing else changed, or of the rows the write touched, when the index
    // tells them. Once `cancelled` holds it stops; the next query (or preparation) of the same version goes
    // on reading the sizes from where it stopped, without reading any twice. True when it read sizes (and the cache is
    // whole). Once the sizes are read, `memoryWanted`, when given, is asked whether to readyMemory() then.
    bool prepare(const std::function<bool()>& cancelled, const std::function<bool()>& memoryWanted = {});
    // The database's version as the ranker's connections see it (it changes when another connection commits);
    // -1 before the first query or preparation.
    long long dataVersion();

    int shards() const { return m_wanted; }
    // The sizes read row by row into the size cache (from the index's size records), since the ranker was made; those
    // taken from the sizes the repository keeps are not counted.
    std::size_t sizesRead() const { return m_sizesRead; }

    // How the hits are collected: in one pass on one connection, by rowid range on every connection (a prefix then
    // builds its merged hit list once per connection), or (the default) from the index records for a one-word prefix
    // when they are in a form read here, otherwise in one pass that goes over to rowid ranges once it has met many
    // hits.
    enum class Collection { OnePass, PerShard, Auto };
    void setCollection(Collection collection) { m_collection = collection; }

    // Wall-clock time of the last rank()'s phases, in seconds (the benchmark prints them).
    struct Phases {
        double collect = 0;      // reading the hits and their phrase counts
        double sizes = 0;        // reading the hits' sizes
        double score = 0;        // scoring and sorting the shards
        double merge = 0;        // merging the sorted shards
        double cache = 0;        // reading every row's size into the cache (after the database changed)
        bool fromIndex = false;  // the hits were read from the index records
        // Hits left out for want of a size: their rows were removed after the hits were read (a write meanwhile).
        std::size_t unsized = 0;
        // Database pages the connections found in their page caches and read from the file (or its log).
        long long pageHits = 0, pageMisses = 0;
    };
    const Phases& lastPhases() const { return m_phases; }
    // The index's structure record the last ranking is exactly of: its hits were read from the index records at
    // this record, and each hit's size was taken from the size cache as of the same record (none left out); empty
    // otherwise. A snapshot that sees the same record sees the same rows of the table, and this ranking is then that
    // snapshot's, whatever else was committed in between.
    const std::vector<unsigned char>& lastStructure() const { return m_lastStructure; }

private:
    // The first step of a query: its rows and counts from the index records, when they are in a form read there;
    // otherwise nothing, and `text` is the MATCH expression FTS5 is asked instead (a prefix's terms joined by OR where
    // that serves, with `anyPhrase`). `nothing` tells that the query has no hit at all.
    std::optional<Fts5IndexReader::Hits> collectFromIndex(const SearchQuery& query,
                                                          const std::function<bool()>& cancelled, QByteArray& text,
                                                          bool& anyPhrase, bool& nothing);
    // The steps of rankFirst after the first: the index's parts as the shards; the hits of one pass on the first
    // connection (false when there are none; a pass that met many hits leaves the rest to collectPerShard); the
    // shards' sizes and scores, each part on a connection of its own; the hits by rowid range on every connection,
    // with their sizes, over the table's rowids (rowidBounds) past those of the one pass.
    void takeIndexParts(RankRun& run);
    bool collectOnePass(RankRun& run);
    void sizeAndScore(RankRun& run);
    std::pair<std::int64_t, std::int64_t> rowidBounds();
    void collectPerShard(RankRun& run);
    // The bm25 statistics of `nHit` hits, from the first connection that read the table's statistics.
    ranking::Bm25 bm25Of(std::size_t nHit) const;
    // True when the size cache holds the sizes of the database as it is now.
    bool sizeCacheCurrent();
    // Brings the size cache to `version` by reading the sizes of the rows added since, when the repository's row
    // mark tells that no rowid was given again and no row changed; false otherwise.
    bool refreshFromMark(long long version);
    // Brings a whole size cache to `version` by reading again the sizes of the rows that the writes since touched;
    // false when those cannot be told.
    bool refreshSizeCache(long long version);
    // The database's version, the size table's rowid range and the row mark, for a cache of sizes; false when there
    // is no such table or it is too large to cache.
    bool sizeRange(long long* version, std::int64_t* low, std::int64_t* high,
                   std::optional<SearchRepository::RowMark>* mark);
    // Every size, from the sizes table the search repository keeps beside the index, when its row mark tells they
    // are whole (read with the mark in one read transaction); false otherwise.
    bool readKeptSizes(long long version);
    // An empty cache that keeps the sizes looked up from now on, until the database changes.
    void startSizeCache();
    // `waited`: a search waits for the sizes.
    void buildSizeCache(const std::function<bool()>& cancelled, bool waited = false);
    bool readSizePart(std::size_t s, bool waited, const std::function<bool()>& cancelled, std::size_t& read);
    // The size cache a query's hits are scored with.
    SizeCache* sizeCacheFor(bool many, const std::function<bool()>& cancelled);

    QString m_dbPath;
    std::string m_table;
    std::string m_statisticTable;
    int m_wanted;
    const char* m_vfs;
    std::vector<sqlite3*> m_connections;
    // What each connection's function reports: the statistics and the phrase count.
    std::vector<std::unique_ptr<ShardContext>> m_contexts;
    Collection m_collection = Collection::Auto;
    bool m_haveTerms = false;
    std::unique_ptr<SizeCache> m_sizeCache;
    std::vector<std::unique_ptr<SizeStatements>> m_sizeStatements;  // one for each connection
    std::shared_ptr<ParallelRunner> m_runner;                       // one thread for each connection after the first
    std::unique_ptr<Fts5IndexReader> m_indexReader;
    Phases m_phases;
    std::vector<unsigned char> m_lastStructure;
    std::size_t m_sizesRead = 0;
    std::atomic<bool> m_running{false};
};

}  // namespace mivra
