#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/io/file_range.h"
#include "core/db/search/search_query.h"
#include "core/db/sqlite_db.h"

namespace mivra {

// One search hit: a text block of a file.
struct SearchRecord {
    QString content;
    std::int64_t startOffset = 0;
    std::int64_t fileId = 0;
    QString filePath;

    static SearchRecord fromMap(const Row& row);
    // "SearchRecord(fileId=.., startOffset=.., content=..)" with line breaks escaped; the path is not shown.
    QString toString() const;
};

// The hits of a search in rank order, as a ranker gives them: `first` at once; when `more` is set, it gives the hits
// after those given so far, up to `limit` a call (none at the end), and is called as the pages reach them.
struct RankedIds {
    std::vector<std::int64_t> first;
    std::function<std::vector<std::int64_t>(std::size_t limit)> more;
};

namespace detail {
// The repository's cached search statements, shared with the iterables made from it. A newer search releases them;
// the iterables notice instead of stepping a finalized statement.
struct SearchStatement {
    // The search itself, ordered by rank, yielding only the ids of the hits.
    Stmt ranked;
    // One page of hits by id, with kPageSize id parameters.
    Stmt page;
    // Set when the search's pages come from one snapshot: stepped once and left so, it holds the connection's read
    // transaction from the ranking to the last page.
    Stmt pin;
    bool released = false;
};
}  // namespace detail

// Reads the hits of one search page by page. The first page ranks the whole search once and keeps only the ids of
// the hits in order; later pages fetch their rows by id, so paging through a frequent word does not rank it again for
// every page. With a repository that holds the snapshot (holdSnapshotAcrossPages), every page comes from the snapshot
// the ranking read, as one cursor's rows would, while jobs commit: the read transaction is held from the ranking to
// the last page (or the iterator's end, or a newer search); otherwise each page is read by short executions that end
// before moveNext returns.
class SearchRecordIterator {
public:
    static constexpr int kPageSize = 50;

    SearchRecordIterator(std::shared_ptr<detail::SearchStatement> statement, SearchQuery query);
    ~SearchRecordIterator();
    SearchRecordIterator(SearchRecordIterator&& other) noexcept = default;
    SearchRecordIterator& operator=(SearchRecordIterator&& other) noexcept;

    // True when a next hit was read. Throws mivra::Error once a newer search has released the statement.
    bool moveNext();
    // Throws mivra::Error "No current value. ..." when there is none.
    const SearchRecord& current() const;
    // The current record, moved out (for a caller that keeps it): there is none after it until the next moveNext.
    SearchRecord takeCurrent();
    // Lets the held snapshot go before the last page: the later pages read the rows as they are then, without those
    // removed since (a list left open while jobs write would otherwise keep the write-ahead log from being reused).
    void releaseSnapshot() { release(); }

    // What it searches.
    const SearchQuery& query() const { return m_query; }
    // True once its hits are ranked (by FTS5 at the first moveNext, or handed over).
    bool ranked() const { return m_ranked; }
    // True when its pages come from one snapshot (the repository holds it across pages).
    bool holdsSnapshot() const;
    // Begins the snapshot the pages are read from, anew (the connection's read transaction as it begins now). A
    // ranking read on other connections is of that snapshot when none of them committed from before this call to
    // after the ranking. Without a held snapshot, nothing.
    void holdSnapshot();
    // Takes the hits in rank order from a ranker of connections of its own (before the first moveNext): the pages
    // follow them instead of FTS5's ranking on this connection, which ranks when nothing was handed over.
    void useRanking(RankedIds ids);

private:
    void rank();
    void readPage();
    // The record of the page statement's current row.
    SearchRecord recordOf(const Stmt& stmt);
    // Lets the held snapshot go (at the end of the hits, or of the iterator).
    void release();

    std::shared_ptr<detail::SearchStatement> m_statement;
    SearchQuery m_query;
    bool m_ranked = false;
    std::vector<std::int64_t> m_ids;
    // Gives the hits after m_ids, while there may be more.
    std::function<std::vector<std::int64_t>(std::size_t limit)> m_more;
    std::size_t m_nextId = 0;
    std::deque<SearchRecord> m_page;
    std::optional<SearchRecord> m_current;
    // The path of each file met, as its rows hold it and as the records share it.
    struct KeptPath {
        QByteArray utf8;
        QString text;
    };
    std::unordered_map<std::int64_t, KeptPath> m_paths;
};

class SearchRecordIterable {
public:
    SearchRecordIterable(std::shared_ptr<detail::SearchStatement> statement, SearchQuery query)
        : m_statement(std::move(statement)), m_query(std::move(query)) {}
    SearchRecordIterator iterator() const { return SearchRecordIterator(m_statement, m_query); }

private:
    std::shared_ptr<detail::SearchStatement> m_statement;
    SearchQuery m_query;
};

// The full-text index of all catalogued files (FTS5) and its statistics row.
class SearchRepository {
public:
    // Blocks removed per step when a file's blocks are deleted.
    static constexpr int kDeleteBatch = 10000;

    static constexpr double kDirtyThreshold = 0.1;
    // The index is also optimised when its largest segment holds less than this share of its leaf pages: a full sync
    // or a big rebuild leaves it in many segments of similar size, each read by every query (about twice the time of
    // one segment), while appends add only small segments beside the large one.
    static constexpr double kWholeSegmentShare = 0.75;

    // How the index is cut into segments, read from its page index: the segments and the share of the leaf pages in
    // the largest of them (1 for an empty or single-segment index).
    struct IndexShape {
        std::int64_t segments = 0;
        double largestShare = 1;
    };
    IndexShape indexShape();

    SearchRepository(Db& conn, QString tableName, QString statisticTableName);
    ~SearchRepository();
    SearchRepository(const SearchRepository&) = delete;
    SearchRepository& operator=(const SearchRepository&) = delete;

    // Creates the index, the statistics table and its row (one transaction) when the index is missing, and
    // completes a half-made group (statistics table or row missing).
    void setup();

    void insertRecords(std::int64_t fileId, const std::vector<FileRange>& ranges);
    // insertRecords inside a transaction the caller holds.
    void insertRecordsInTransaction(std::int64_t fileId, const std::vector<FileRange>& ranges);
    std::int64_t deleteRecords(std::int64_t fileId);
    // deleteRecords inside a transaction the caller holds.
    std::int64_t deleteRecordsInTransaction(std::int64_t fileId);
    void _updateStatistics(Db& conn, std::int64_t aliveIncrement = 0, std::int64_t aliveDecrement = 0);

    // The mark the repository keeps in a table of its own beside the index (`<table>_row_mark`) so that a reader may
    // keep what it read of the rows across writes: the repository never gives a rowid twice (each row gets the next
    // of a counter, set above every rowid when the mark is first made), and the mark counts the rows and tokens the
    // table holds, as FTS5's own totals do. While those totals agree, every write since the mark was made came
    // through here, so a rowid below `nextRowid` always names the row it named when it was read, or none; rows added
    // since have a rowid of the old `nextRowid` or above. `generation` is new whenever the table is made anew or the
    // mark had to be made again after writes from elsewhere. A mark that holds anything but numbers is damage
    // (SqliteError SQLITE_CORRUPT) for the writers, and no mark for the readers.
    struct RowMark {
        std::int64_t generation = 0;
        std::int64_t nextRowid = 0;
        // The sizes table holds the size of every row below nextRowid (readKeptSizes).
        bool sizesKept = false;
    };
    // The mark as the connection's (read) transaction sees it, when the table's totals agree with it; nothing when
    // there is none, it does not agree, or it cannot be read. For readers; `table` as the repository's.
    static std::optional<RowMark> trustedRowMark(sqlite3* conn, const std::string& table);
    // The sizes in tokens of every row below a trusted mark's next rowid that keeps them, as the repository keeps
    // them beside the index so that they are read a few pages at a time instead of a row at a time: `run` is called
    // with the first rowid of each run and its rows' sizes, two bytes a row (little-endian, the size plus one; 0 for
    // a row there is not, or one too large to keep), for the runs from `fromRow` to `toRow` (rowids). In a
    // transaction that trusts the mark; false on a failed read.
    static constexpr int kSizesPerRun = 4096;
    static bool readKeptSizes(sqlite3* conn, const std::string& table, std::int64_t fromRow, std::int64_t toRow,
                              const std::function<void(std::int64_t first, const unsigned char* sizes, int rows)>& run);

    // One stored block of a file, with a digest of its text (compared instead of the text, so a large file's
    // blocks are not held in memory).
    struct StoredBlock {
        std::int64_t rowid = 0;
        std::int64_t start = 0;
        std::size_t digest = 0;
    };
    // Makes the index of the table's content store by file, when missing.
    void ensureFileIndex();
    // At most `limit` of the file's stored blocks after the row `afterRowid`, in rowid order, which is file order (a
    // file's blocks are stored in file order); looked up in the table's content store by file, so that a large file's
    // blocks are read a window at a time. The caller makes the index first (ensureFileIndex).
    std::vector<StoredBlock> storedBlocksOfFile(std::int64_t fileId, std::int64_t afterRowid, int limit);
    // The file's block stored last, which is its last block.
    std::optional<StoredBlock> lastStoredBlockOfFile(std::int64_t fileId);
    // The digest of a block's text as storedBlocksOfFile gives it.
    static std::size_t blockDigest(const std::optional<QString>& text);
    // Removes rows by rowid inside a transaction the caller holds, counted as removed in the statistics.
    void deleteRowsInTransaction(const std::vector<std::int64_t>& rowids);
    void checkAndOptimize();
    // Merges the index into one segment, as FTS5's 'optimize' does, in steps of about `stepPages` leaf pages (some
    // 4 MB written), each its own transaction copied into the file before the next, so that the write-ahead log holds
    // about one step while it runs (one 'optimize' writes the whole index into the log) and a process ending between
    // two steps leaves a whole index, which the next run merges on.
    static constexpr int kOptimizeStepPages = 500;
    void optimaze(int stepPages = kOptimizeStepPages);
    // Throws SqliteError SQLITE_CORRUPT when the repository's own row mark holds what it never writes, or FTS5's
    // structure record is cut too short to name the index's segments; nothing when they are whole or the mark is
    // missing. Two rows: cheap enough for every search.
    void checkOwnRecords();

    SearchRecordIterable searchByContains(const QString& term);
    // What searchByContains searches for `term`: its phrase as a MATCH expression and the phrase's words.
    SearchQuery queryOf(const QString& term);
    // Searches made from now on read all their pages from one snapshot (a connection that only reads: its read
    // transaction stays open between pages).
    void holdSnapshotAcrossPages() { m_holdSnapshot = true; }
    static QString escapeSearchTerm(const QString& term);
    // The words a term searches, in order: the runs of what the index's tokenizer keeps in words (letters, digits,
    // private-use characters, code points its Unicode data does not know, the marks after them); everything else
    // only separates words. The last is searched as a prefix. None for a term of punctuation, symbols or blanks.
    static QStringList searchWords(const QString& term);
    // Whether the tokenizer keeps `c` in a word.
    static bool inSearchWord(char32_t c);

private:
    std::string table() const { return m_tableName.toStdString(); }
    std::string statisticTable() const { return m_statisticTableName.toStdString(); }
    void createObjects();
    void releaseCachedStatement();
    // The mark's record: the mark and the totals it counts.
    struct MarkRecord {
        RowMark mark;
        std::int64_t rows = 0;
        std::int64_t tokens = 0;
    };
    // Makes the mark's table and the sizes table, when missing.
    void ensureMarkTable();
    // A statistics table of an older version kept the mark in columns of its own: the mark moves to its table and the
    // statistics table keeps its two counts only. At set-up.
    void moveMarkOutOfStatistics();
    // The mark a write goes on from, inside the caller's transaction and before its first change of the table: made
    // anew (a new generation, the counter above every rowid, FTS5's totals) when missing, its sizes table filled
    // when it does not keep the sizes yet.
    MarkRecord markForWrite();
    // Fills the sizes table from the index's size records, for the record's generation.
    void keepAllSizes(MarkRecord& record);
    // Puts the sizes of the rows from `first` on (their size records, in rowid order) into the sizes table.
    void keepSizes(std::int64_t first, const std::vector<std::uint16_t>& sizes);
    // A mark of a new generation for the table as it is, its counter at least `next`.
    MarkRecord freshMark(std::optional<std::int64_t> next);
    void saveMark(const MarkRecord& record);
    // Makes the mark anew when the table's totals no longer agree with it (a write from elsewhere); outside any
    // write of the table in the same transaction. `sizesToo`: fills the sizes table too when it needs it (a reading of
    // every size: for the jobs, not the start).
    void repairMark(bool sizesToo);

    Db& m_conn;
    QString m_tableName;
    QString m_statisticTableName;
    std::shared_ptr<detail::SearchStatement> m_cachedStatement;
    bool m_holdSnapshot = false;
    bool m_markTable = false;
};

}  // namespace mivra
