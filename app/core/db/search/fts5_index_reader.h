#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/db/search/huge_page_memory.h"

struct sqlite3;

namespace mivra {

class ParallelRunner;
struct Fts5ReadStatements;
struct Fts5ReadScratch;

// The rows that hold a term with a prefix, or a phrase of terms, with the number of times they hold it, read straight
// from the index records of an FTS5 table (its `_data` and `_idx` tables) instead of through FTS5's query machinery,
// which costs several times more per row. The pages of a long doclist are decoded in parallel, each part on a
// connection of its own; the connections begin their read transactions together, before the structure is read, and
// all see the same structure record (which every write of the index changes), so the parts always describe one
// version of the table, however often another connection commits.
//
// What it reads is FTS5's on-disk format as SQLite writes it for an ordinary table (the legacy structure record,
// full detail). Anything else (a newer structure record, a segment claiming pages it does not have, a page that does
// not parse, rowids out of order, writes landing between the connections' begins every time, memory that cannot be
// had) gives nothing, and the caller asks FTS5 itself. What it makes room for is bounded by the pages the table holds.
class Fts5IndexReader {
public:
    // (Its lists of a frequent word are megabytes: they are kept in huge pages, where the system gives them.)
    struct Part {
        HugePageVector<std::int64_t> rowids;  // ascending
        HugePageVector<double> freqs;         // instances of the terms (or the phrase) in each row, all columns
    };
    // The memory of parts read before, for the next reads to write to: fresh memory costs a fault a page, and the
    // system's mapping calls for large blocks stall the threads faulting beside them. A part comes back once nothing
    // points into it any more, from any thread. It keeps a bounded number of them, and lets one go whose room is far
    // beyond what the parts given back lately held.
    class PartPool {
    public:
        // An empty part, the one kept with the room closest above `wanted` entries (or else the largest).
        Part take(std::size_t wanted = 0);
        void give(Part part);
        std::size_t kept();
        // The bytes of room the kept parts hold.
        std::size_t room();
        // Lets the kept parts go, the largest first, until they hold at most `bytes`; returns the bytes let go.
        std::size_t trim(std::size_t bytes);

    private:
        std::mutex m_mutex;
        std::vector<Part> m_free;
        std::vector<std::size_t> m_recent;  // the sizes of the parts given back last, a ring
        std::size_t m_next = 0;
    };
    // The rows a read found. Its parts go back to the pool they were taken from when it is destroyed; whoever keeps
    // pointers into them keeps the hits alive as long.
    struct Hits {
        std::vector<Part> parts;      // rowid ranges in ascending order
        std::int64_t rowCount = 0;    // rows in the table, as FTS5's statistics count them
        std::int64_t tokenCount = 0;  // tokens in all rows and columns
        std::shared_ptr<PartPool> pool;
        std::size_t total() const;

        Hits() = default;
        Hits(Hits&&) = default;
        Hits& operator=(Hits&& other) noexcept;
        Hits(const Hits&) = delete;
        Hits& operator=(const Hits&) = delete;
        ~Hits();
        // A part of the pool's, or a new one without a pool.
        Part newPart(std::size_t wanted = 0) { return pool ? pool->take(wanted) : Part{}; }
    };
    // One word of a query as the table's tokenizer makes terms: the term itself, or every term it starts.
    struct Token {
        std::string text;
        bool prefix = false;
    };

    // `connections` stay open and are used by one call at a time; the first one reads the structure. `runner` runs
    // the parts, one index per connection.
    Fts5IndexReader(std::vector<sqlite3*> connections, std::string table, ParallelRunner& runner);
    ~Fts5IndexReader();
    Fts5IndexReader(const Fts5IndexReader&) = delete;
    Fts5IndexReader& operator=(const Fts5IndexReader&) = delete;

    // The hits of the rows that hold the tokens at consecutive positions of one column (one token: anywhere), each
    // with the number of places they do, which is what FTS5 matches and counts for the phrase query. Throws
    // SqliteError on a failed or interrupted read (`cancelled` is polled); nothing when the index is not in a form
    // read here or more than `maxTerms` terms start with a prefix token.
    std::optional<Hits> read(const std::vector<Token>& phrase, std::size_t maxTerms,
                             const std::function<bool()>& cancelled);
    // The hits of the terms starting with `prefix`.
    std::optional<Hits> read(const std::string& prefix, std::size_t maxTerms, const std::function<bool()>& cancelled) {
        return read(std::vector<Token>{{prefix, true}}, maxTerms, cancelled);
    }

    // What writes did to the rows since the index had the structure record `since`: every row they may have inserted,
    // deleted or changed (each row a write touches leaves entries in the segment the write adds), in rowid order, and
    // the structure record now. No row when no leaf was written since (segments were only merged, or the table
    // optimized). Nothing when that cannot be told from the records alone: segments were merged or moved since
    // leaves were written (a merge rewrites old rows, and a segment id may be used again), the leaves written since do
    // not add up to the new segments', or those hold more than `maxPages` pages. Throws SqliteError on a failed read.
    // It reads on the first connection, in the read transaction the caller holds open there, if any (as structure()
    // does).
    struct Changes {
        std::vector<std::int64_t> rowids;
        std::vector<unsigned char> structure;
    };
    std::optional<Changes> changedSince(const std::vector<unsigned char>& since, std::int64_t maxPages);
    // The structure record as it is now; nothing when the index is not in a form read here.
    std::optional<std::vector<unsigned char>> structure();
    // The structure record the last read's hits are of; empty when it gave nothing. Every write of the table's rows
    // changes the record, so a snapshot that sees the same one sees the same rows of the table: those hits, and the
    // same sizes and statistics.
    const std::vector<unsigned char>& lastStructure() const { return m_lastStructure; }
    // The structure record as `db`'s read transaction sees it (a transaction of its own when none is open); nothing
    // when it cannot be read.
    static std::optional<std::vector<unsigned char>> structureOn(sqlite3* db, const std::string& table);
    // What the statement that made the table tells (read once).
    struct TableForm {
        bool fullDetail = false;   // it keeps every position
        bool onePerPlace = false;  // its tokenizer (FTS5's own) never puts two tokens at one place
    };
    // Where the parts of the hits read go back to.
    const std::shared_ptr<PartPool>& pool() const { return m_pool; }
    // Faults in the memory a read of a word or a phrase in every row of a table of `rows` rows writes (the table's
    // most frequent words are in most rows): each connection's buffer of decoded rows, its part in the pool, and the
    // buffers of a phrase's tasks, each with room for its share of the rows (up to a bound: some 64 MB with eight
    // connections, up to 84 MB where the system backs the larger buffers with huge pages, which a first touch takes
    // whole). Memory not touched before costs a fault a page, several microseconds each on a virtual machine,
    // which would otherwise be the first large search's; a buffer too small for a read is moved into fresh memory,
    // which costs more than having none. Once; later calls return at once.
    void readyMemory(std::size_t rows);
    // Reads the pages of the index's longest doclists, the longest first, up to about `bytes` of them, spread over
    // the connections: those are the lists whose first read costs a search the most page faults (the frequent words'),
    // and reading them once brings them into the process's mapping of the file (the system's page cache too, if it
    // had dropped them). Once for each largest segment of the index (where those lists lie; a commit of a few rows
    // adds a small segment beside it): a later call while it stays returns at once. `worthReading`, when given, is
    // asked once for each such segment, before anything is read; when it says no, the lists of that segment are not
    // read. Stops when `cancelled` holds; a read that fails leaves it for the next call.
    void warmLongestLists(std::int64_t bytes, const std::function<bool()>& cancelled,
                          const std::function<bool()>& worthReading = {});
    // The bytes of room the reader keeps for its reads: its buffers and the pool's parts.
    std::size_t roomKept();
    // Gives back the memory its reads grew beyond what readyMemory made ready, once a search is over: the pool's parts
    // past the room it gave the pool, the buffers past those it made ready, the pages of its buffers of rows past the
    // room it faulted in, a phrase's merged rows, and its buffers of positions past kKeptScratchBytes each. The hits
    // of a read hold their own parts, which stay. Returns about the bytes it let go of.
    std::size_t trim();
    // Gives back all that readyMemory made ready, as trim() gives back what a read grew: the next readyMemory makes it
    // ready again. Returns about the bytes it let go of.
    std::size_t releaseReadyMemory();
    static constexpr std::size_t kKeptScratchBytes = std::size_t(1) << 20;

private:
    std::vector<sqlite3*> m_connections;
    std::string m_table;
    ParallelRunner& m_runner;
    std::vector<std::unique_ptr<Fts5ReadStatements>> m_statements;
    std::unique_ptr<Fts5ReadScratch> m_scratch;
    std::shared_ptr<PartPool> m_pool = std::make_shared<PartPool>();
    std::optional<TableForm> m_form;
    std::vector<unsigned char> m_lastStructure;
    bool m_memoryReady = false;
    // What readyMemory made ready: the pool's room, and the rows of room it faulted in for each buffer of a task's hits
    // and of decoded rows.
    std::size_t m_readyPoolRoom = 0;
    std::vector<std::size_t> m_readyFound;
    std::vector<std::size_t> m_readyDecoded;
    bool m_scratchTrimmed = true;                   // no read used the buffers since the last trim
    std::array<std::int64_t, 3> m_warmedLargest{};  // the largest segment whose longest lists were read (or not)
};

}  // namespace mivra
