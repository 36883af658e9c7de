// Reads the rows of some terms or of a phrase, with their instance counts, from an FTS5 table's index records.
//
// The index is a set of segments (newest first: level 0, and within a level the last segment); a segment's leaves
// are pages of `_data` holding terms, each followed by its doclist (rowids, each with the size of its position list
// and the list). `_idx` names the first term of every leaf, so the pages of one term's doclist are known before any
// is read, and they are split between the connections by page: every page says where its first rowid starts. A phrase
// reads its words' doclists side by side, in parts of the longest one's pages, and matches only the rows every word
// holds; each other list is read over the rowids of the part's pages, the short ones decoded before (or, for a prefix
// after a word, only once some rows are left with places its long lists did not match). (With too many long lists,
// all are decoded with their position lists first, and merged row by row.) One word of several lists with long ones
// among them is read likewise, a rowid range of the longest one's pages at a time, its counts summed there.
#include "core/db/fts5_index_reader.h"

#include <sqlite3.h>
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>
#include <queue>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "core/db/fts5_index_reader_steps.h"
#include "core/db/parallel_runner.h"
#include "core/db/sqlite_db.h"

namespace mivra {

using namespace fts5;

namespace {

constexpr std::int64_t kAveragesId = 1;
constexpr std::int64_t kStructureId = 10;
// The main index's terms are stored after this byte (prefix indexes use others).
constexpr char kMainIndex = '0';
// Fewer pages than this for each connection and the first connection reads them all: waking the others costs more.
constexpr std::int64_t kPagesPerPart = 16;
// A phrase's doclists of this many pages or more, and each word's longest, are read side by side in each task;
// the shorter ones are decoded before the tasks. (Two words of one long list each beside short ones are matched the
// fastest way, the short lists' rows apart: a second long list of a word costs more than decoding one of up to about
// this many pages.)
constexpr std::int64_t kStreamedPages = 64;
// Rows of a phrase's decoded doclists past the last of its longest one, for each task of their own.
constexpr std::size_t kRowsPastDriver = 4096;
// Fewer entries of a phrase's second word's short lists than this for each task and list, and they are merged whole:
// finding each list's rows in a task's range once more, for the pass over the first word's rows that would leave most
// of them out, costs more (a prefix of thousands of rare terms).
constexpr std::size_t kShortEntriesPerPiece = 2;
// More long lists than this, and a phrase's lists are all decoded, then merged: reading each of them beside the others
// in every task would cost more. (A word and a prefix open the prefix's lists only for the rows that ask them, which
// costs little for each list more.)
constexpr std::size_t kMostStreamed = 16;
constexpr std::size_t kMostStreamedOnDemand = 64;
// A phrase task leaves the rows its second word's short lists are needed in for later (as long as they are fewer than
// one in this many of its rows, once there are this few of them): see DeferredRows.
constexpr std::size_t kDeferredShare = 8;
constexpr std::size_t kDeferredFew = 64;
// Rounds of beginning the connections' read transactions again before a read gives up on writes landing between them.
constexpr int kBeginRounds = 16;
// FTS5 fills a leaf up to its page size (64 KiB at most) and lets one term of at most 32 KiB run over it.
constexpr std::size_t kLargestLeaf = 96 * 1024 + 64;
// FTS5's page size unless the table sets another (4050 bytes), rounded up.
constexpr std::size_t kUsualLeaf = 4096;
// The tasks a phrase's pages are cut into for each connection (the connections that finish first take the rest).
constexpr std::size_t kPhraseTasksPerConnection = 4;
// readyMemory makes room for a word (or a phrase) in at most this many rows: some 64 MB with eight connections.
constexpr std::size_t kReadyRowsMost = std::size_t(800) * 1000;
// The most entries a hit buffer is given room for ahead: short of the size that is mapped as huge pages, which a
// first touch takes whole, so that room not written costs nothing.
constexpr std::size_t kRoomAhead = (huge_pages::kHugePageFrom - 1) / sizeof(std::int64_t);
static_assert(sizeof(double) == sizeof(std::int64_t));

std::int64_t pageId(std::int64_t segid, std::int64_t page) {
    return (segid << 37) + page;
}

// One leaf: its 4-byte header, its data up to the footer, and the footer's term offsets.
struct Page {
    const unsigned char* p = nullptr;
    int size = 0;
    int leafEnd = 0;     // where the footer starts
    int firstRowid = 0;  // where the first rowid before any term starts, or 0
    int firstTerm = 0;   // where the first term starts, or 0 when the leaf holds none

    void parse(const unsigned char* data, int bytes) {
        p = data;
        size = bytes;
        if (!p || size < 4) throw Unreadable{};
        firstRowid = (p[0] << 8) | p[1];
        leafEnd = (p[2] << 8) | p[3];
        if (leafEnd < 4 || leafEnd > size || (firstRowid && (firstRowid < 4 || firstRowid >= leafEnd)))
            throw Unreadable{};
        firstTerm = 0;
        if (leafEnd < size) {
            VarintReader footer{p + leafEnd, p + size};
            const std::uint64_t offset = footer.next();
            if (offset < 4 || offset >= std::uint64_t(leafEnd)) throw Unreadable{};
            firstTerm = int(offset);
        }
    }
};

// Part of a doclist: the rows whose rowid starts on pages [from, to).
struct Task {
    std::size_t list = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    Decoded* out = nullptr;  // a buffer of the reader's, kept from read to read: fresh memory costs a fault a page
};

// What one read sees of the index: its structure record (to compare the other connections' with), the segments it
// names, and the table's statistics.
struct Snapshot {
    std::vector<unsigned char> structure;
    std::vector<Segment> segments;
    std::uint64_t writes = 0;  // the structure record's count of the leaves written to level 0
    std::int64_t rowCount = 0;
    std::int64_t tokenCount = 0;
};

SqliteError interrupted() {
    return SqliteError(SQLITE_INTERRUPT, "reading the search index: interrupted");
}

// `kept` moved to the stack of the thread that fills it, and back when it is done (also when the filling throws).
// The buffers the reader keeps lie side by side in arrays, and the ends of neighbours share cache lines: threads
// filling neighbours would otherwise stall on each other's writes at every row.
template <typename T>
class Filled {
public:
    explicit Filled(T& kept) : m_kept(kept), m_local(std::move(kept)) {}
    ~Filled() { m_kept = std::move(m_local); }
    Filled(const Filled&) = delete;
    Filled& operator=(const Filled&) = delete;
    T& operator*() { return m_local; }

private:
    T& m_kept;
    T m_local;
};

}  // namespace

namespace fts5 {

std::vector<Segment> parseStructure(const unsigned char* p, int n, std::uint64_t* writes) {
    if (n < 8) throw Unreadable{};
    if (p[4] == 0xFF && p[5] == 0x00 && p[6] == 0x00 && p[7] == 0x01) throw Unreadable{};  // the newer record
    VarintReader in{p + 4, p + n};
    const std::uint64_t levels = in.next();
    const std::uint64_t segments = in.next();
    const std::uint64_t written = in.next();
    if (writes) *writes = written;
    if (levels > 64) throw Unreadable{};
    std::vector<std::vector<Segment>> byLevel(levels);
    std::uint64_t seen = 0;
    for (auto& level : byLevel) {
        in.next();  // segments in an ongoing merge
        const std::uint64_t count = in.next();
        if (count > segments) throw Unreadable{};
        for (std::uint64_t i = 0; i < count; ++i) {
            Segment segment;
            segment.segid = std::int64_t(in.next());
            segment.first = std::int64_t(in.next());
            segment.last = std::int64_t(in.next());
            segment.level = std::size_t(&level - byLevel.data());
            if (segment.segid <= 0 || segment.segid > 0xFFFF || segment.first <= 0 || segment.first >= kPageLimit ||
                segment.last >= kPageLimit)
                throw Unreadable{};
            level.push_back(segment);
        }
        seen += count;
    }
    if (seen != segments) throw Unreadable{};
    std::vector<Segment> newestFirst;
    for (const auto& level : byLevel)
        for (auto it = level.rbegin(); it != level.rend(); ++it)
            if (it->first <= it->last) newestFirst.push_back(*it);
    return newestFirst;
}

}  // namespace fts5

namespace {

// An entry of a word's row in one of its doclists: the list, and the row's position list (empty: a deletion mark).
struct Entry {
    std::size_t list = 0;
    const unsigned char* positions = nullptr;
    std::size_t size = 0;
};

// The rows of a word's decoded doclists within a rowid range, each with its entries, each term's newest (deletion
// marks too: they hide the older entries of the lists read beside them): row i's are entries[begin[i], begin[i + 1]).
struct MergedRows {
    std::vector<std::int64_t> rowids;
    std::vector<std::uint32_t> begin{0};
    std::vector<Entry> entries;
    void clear() {
        rowids.clear();
        begin.assign(1, 0);
        entries.clear();
    }
};

// A decoded row of a phrase's second word in a row its first word holds: the piece and the row in it.
struct FirstRowEntry {
    std::int64_t rowid;
    std::uint32_t piece;
    std::uint32_t at;
};

}  // namespace

// What the reader keeps from read to read, so that a query's rows land in memory already mapped.
struct Fts5ReadScratch {
    std::vector<Decoded> decoded;              // one for each task
    std::vector<std::vector<WordRows>> words;  // one for each rowid range of a phrase's merge
    std::vector<Fts5IndexReader::Part> found;  // one for each task of a phrase read side by side
};

struct Fts5ReadStatements {
    sqlite3* db = nullptr;
    std::string table;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* record = nullptr;  // one record of _data
    sqlite3_stmt* pages = nullptr;   // a range of _data
    sqlite3_stmt* termPage = nullptr;
    sqlite3_stmt* nextPage = nullptr;
    sqlite3_stmt* version = nullptr;
    sqlite3_stmt* lastLeaf = nullptr;
    sqlite3_stmt* leafStarts = nullptr;    // the leaves of a segment that a term starts on, in term order
    sqlite3_stmt* readPages = nullptr;     // reads through a range of _data
    std::vector<sqlite3_stmt*> wordPages;  // a range of _data for each word of a phrase read in one pass
    std::vector<MergedRows> merged;        // the decoded rows of each word of a phrase's task, kept from task to task
    std::vector<Decoded> termRows;         // a word's long lists' rows in a task's rowid range, kept likewise
    Fts5IndexReader::Part specialHits;     // a phrase task's hits in the rows of its words' short lists, likewise
    std::vector<std::int64_t> starts;      // a row's places of a phrase's first word
    std::vector<unsigned char> matched;    // which of them a place of the second word follows
    sqlite3_stmt* rowPages = nullptr;      // a range of _data for a pass over a phrase's first word's rowids
    std::vector<std::int64_t> firstRows;   // the rows of a phrase task's first word
    std::vector<std::uint64_t> firstBits;  // and a bit for each of them
    std::vector<FirstRowEntry> firstRowEntries;  // the second word's short entries in those rows

    ~Fts5ReadStatements() {
        for (sqlite3_stmt* stmt :
             {begin, commit, record, pages, termPage, nextPage, version, lastLeaf, leafStarts, readPages, rowPages})
            sqlite3_finalize(stmt);
        for (sqlite3_stmt* stmt : wordPages) sqlite3_finalize(stmt);
    }
    [[noreturn]] void fail(const char* what) const {
        throw SqliteError(sqlite3_extended_errcode(db), std::string(what) + ": " + sqlite3_errmsg(db));
    }
    sqlite3_stmt* prepared(sqlite3_stmt*& stmt, const std::string& sql) {
        if (!stmt && sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            // A table this reader does not know (no _idx, say) is not a failure of the search.
            if (std::strstr(sqlite3_errmsg(db), "no such")) throw Unreadable{};
            fail("reading the search index");
        }
        return stmt;
    }
};

namespace {

using Statements = Fts5ReadStatements;

// Resets a statement when it goes out of scope, so no execution (and with it no read transaction) is left open.
struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() { sqlite3_reset(stmt); }
};

// One read transaction on a connection; it ends however the scope is left. Within a transaction the caller holds
// open on the connection, it is that one (which the caller ends).
class ReadTransaction {
public:
    explicit ReadTransaction(Statements& s) : m_commit(s.prepared(s.commit, "COMMIT")) {
        if (!sqlite3_get_autocommit(s.db)) {
            m_commit = nullptr;
            return;
        }
        sqlite3_stmt* begin = s.prepared(s.begin, "BEGIN");
        const int rc = sqlite3_step(begin);
        sqlite3_reset(begin);
        if (rc != SQLITE_DONE) s.fail("reading the search index");
    }
    ~ReadTransaction() {
        if (!m_commit) return;
        sqlite3_step(m_commit);
        sqlite3_reset(m_commit);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3_stmt* m_commit;
};

// The whole of a record of _data, copied out of the statement.
std::vector<unsigned char> readRecord(Statements& s, std::int64_t id) {
    sqlite3_stmt* stmt = s.prepared(s.record, "SELECT block FROM " + s.table + "_data WHERE id = ?1");
    Reset reset{stmt};
    sqlite3_bind_int64(stmt, 1, id);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) throw Unreadable{};
    if (rc != SQLITE_ROW) s.fail("reading the search index");
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
    return std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(stmt, 0));
}

// Begins a read transaction on each connection so that all of them read one version of the index. A WAL read
// transaction keeps the version of its first read, here the structure record (every write of the index changes it);
// a later first read never sees an older version, so when a write lands between two of them, the connections that
// saw less than the newest record begin again, until all agree. False when writes keep landing between them.
// `open` holds one place for each connection; `cancelled` is polled before each begin after the first.
bool beginTogether(std::vector<std::unique_ptr<Statements>>& statements,
                   std::vector<std::optional<ReadTransaction>>& open, const std::function<bool()>& cancelled) {
    const std::size_t n = statements.size();
    std::vector<std::vector<unsigned char>> seen(n);
    std::vector<unsigned char> newest;
    bool first = true;
    for (int round = 0; round < kBeginRounds; ++round) {
        for (std::size_t c = 0; c < n; ++c) {
            if (open[c] && seen[c] == newest) continue;
            if (!first && cancelled && cancelled()) throw interrupted();
            first = false;
            open[c].reset();
            open[c].emplace(*statements[c]);
            seen[c] = readRecord(*statements[c], kStructureId);
            newest = seen[c];
        }
        if (std::all_of(seen.begin(), seen.end(), [&](const auto& record) { return record == newest; })) return true;
    }
    return false;
}

// Calls fn(term, start, end, followed) for each of a leaf's terms in order (the first stored whole, each other after
// what it shares with the one before): where its doclist starts and ends on the leaf, and whether another term follows
// it there. Stops when fn gives false.
template <typename Fn>
void forEachTerm(const Page& page, const Fn& fn) {
    VarintReader footer{page.p + page.leafEnd, page.p + page.size};
    std::string term;
    std::uint64_t offset = 0;
    for (bool first = true; footer.at < footer.end; first = false) {
        offset += footer.next();
        if (offset < 4 || offset >= std::uint64_t(page.leafEnd)) throw Unreadable{};
        VarintReader in{page.p + offset, page.p + page.leafEnd};
        if (first) {
            term.clear();
        } else {
            const std::uint64_t keep = in.next();
            if (keep > term.size()) throw Unreadable{};
            term.resize(keep);
        }
        const std::uint64_t length = in.next();
        if (length > std::uint64_t(in.end - in.at)) throw Unreadable{};
        term.append(reinterpret_cast<const char*>(in.at), length);
        const int start = int(in.at - page.p) + int(length);
        const bool followed = footer.at < footer.end;
        int end = page.leafEnd;
        if (followed) {
            VarintReader peek = footer;
            const std::uint64_t next = offset + peek.next();
            if (next > std::uint64_t(page.leafEnd)) throw Unreadable{};
            end = int(next);
        }
        if (start > end) throw Unreadable{};
        if (!fn(term, start, end, followed)) return;
    }
}

// The statement that made the table, in lower case; empty when there is none.
QByteArray tableSql(Statements& main) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(main.db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1, &stmt,
                           nullptr) != SQLITE_OK)
        main.fail("reading the search index");
    sqlite3_bind_text(stmt, 1, main.table.c_str(), -1, SQLITE_STATIC);
    QByteArray sql;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
        sql = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).toLower();
    sqlite3_finalize(stmt);
    return sql;
}

// Step 1, in the read transaction of the first connection: the index's format, its structure and statistics. Only
// full detail keeps every position, which the counts are made of.
Snapshot readStructure(Statements& main, std::optional<Fts5IndexReader::TableForm>& form) {
    {
        sqlite3_stmt* stmt = main.prepared(main.version, "SELECT v FROM " + main.table + "_config WHERE k = 'version'");
        Reset reset{stmt};
        if (sqlite3_step(stmt) != SQLITE_ROW) throw Unreadable{};
        const int version = sqlite3_column_int(stmt, 0);
        if (version != 4 && version != 5) throw Unreadable{};
    }
    if (!form) {
        const QByteArray sql = tableSql(main);
        form = Fts5IndexReader::TableForm{!sql.isEmpty() && !sql.contains("detail"),
                                          !sql.isEmpty() && !sql.contains("tokenize")};
    }
    if (!form->fullDetail) throw Unreadable{};
    Snapshot snapshot;
    snapshot.structure = readRecord(main, kStructureId);
    snapshot.segments = parseStructure(snapshot.structure.data(), int(snapshot.structure.size()), &snapshot.writes);
    {
        // Each segment ends on the leaf the structure names: a damaged record naming more pages than there are (up
        // to 2^31) would otherwise have the parts read, and make room for, pages that do not exist.
        sqlite3_stmt* stmt =
            main.prepared(main.lastLeaf, "SELECT max(id) FROM " + main.table + "_data WHERE id BETWEEN ?1 AND ?2");
        for (const Segment& segment : snapshot.segments) {
            Reset reset{stmt};
            sqlite3_bind_int64(stmt, 1, pageId(segment.segid, 1));
            sqlite3_bind_int64(stmt, 2, pageId(segment.segid, kPageLimit - 1));
            if (sqlite3_step(stmt) != SQLITE_ROW) main.fail("reading the search index");
            if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER ||
                sqlite3_column_int64(stmt, 0) != pageId(segment.segid, segment.last))
                throw Unreadable{};
        }
    }
    const std::vector<unsigned char> averages = readRecord(main, kAveragesId);
    VarintReader in{averages.data(), averages.data() + averages.size()};
    const std::uint64_t rows = in.next();
    if (rows > std::uint64_t(INT64_MAX)) throw Unreadable{};
    snapshot.rowCount = std::int64_t(rows);
    while (in.at < in.end) {
        const std::uint64_t tokens = in.next();
        if (tokens > std::uint64_t(INT64_MAX) ||
            __builtin_add_overflow(snapshot.tokenCount, std::int64_t(tokens), &snapshot.tokenCount))
            throw Unreadable{};
    }
    return snapshot;
}

// True when every write of a row's terms shows in the structure record's count of leaves written: FTS5 adds each
// flush's leaves to it when it merges as it writes (automerge, 4 unless configured), and a table that keeps its own
// content (no `content=` option) has no command that changes rows without writing them ('rebuild' writes the rows it
// has, 'delete-all' and 'delete' are refused).
bool onlyWritesCountLeaves(Statements& main) {
    sqlite3_stmt* stmt = nullptr;
    const std::string config = "SELECT v FROM " + main.table + "_config WHERE k = 'automerge'";
    if (sqlite3_prepare_v2(main.db, config.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        main.fail("reading the search index");
    const int rc = sqlite3_step(stmt);
    const bool automerge = rc == SQLITE_DONE || (rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) main.fail("reading the search index");
    if (!automerge) return false;
    const QByteArray sql = tableSql(main);
    return !sql.isEmpty() && !QString::fromLatin1(sql).contains(QRegularExpression(QStringLiteral("content\\s*=")));
}

// Step 2: the doclists of a token's terms in each segment, appended to `lists` with the terms in `terms`. From the
// leaf whose first-term entry is the last before the token, on through the leaves that hold terms (the entries after
// it) until a term is past it. The doclist of a leaf's last term runs on through the leaves without a term, up to the
// next entry's leaf (it may end there, before that leaf's first term). False when more than `maxTerms` terms match.
bool findTerms(Statements& main, const Snapshot& snapshot, const Fts5IndexReader::Token& token, std::size_t index,
               std::size_t maxTerms, std::vector<DocList>& lists, std::vector<std::string>& terms) {
    const std::string key = kMainIndex + token.text;
    const std::string idx = main.table + "_idx";
    sqlite3_stmt* termPage = main.prepared(
        main.termPage, "SELECT pgno FROM " + idx + " WHERE segid = ?1 AND term <= ?2 ORDER BY term DESC LIMIT 1");
    sqlite3_stmt* nextPage =
        main.prepared(main.nextPage, "SELECT pgno FROM " + idx + " WHERE segid = ?1 AND term > ?2 ORDER BY term");
    const auto matches = [&](const std::string& term) {
        return token.prefix ? term.compare(0, key.size(), key) == 0 : term == key;
    };
    std::set<std::string> distinct;
    for (const Segment& segment : snapshot.segments) {
        std::int64_t leaf = segment.first;
        {
            Reset reset{termPage};
            sqlite3_bind_int64(termPage, 1, segment.segid);
            sqlite3_bind_blob(termPage, 2, key.data(), int(key.size()), SQLITE_STATIC);
            const int rc = sqlite3_step(termPage);
            if (rc == SQLITE_ROW)
                leaf = std::max<std::int64_t>(leaf, sqlite3_column_int64(termPage, 0) >> 1);
            else if (rc != SQLITE_DONE)
                main.fail("reading the search index");
        }
        Reset reset{nextPage};
        sqlite3_bind_int64(nextPage, 1, segment.segid);
        sqlite3_bind_blob(nextPage, 2, key.data(), int(key.size()), SQLITE_STATIC);
        const auto following = [&]() -> std::int64_t {
            const int rc = sqlite3_step(nextPage);
            if (rc == SQLITE_ROW) return std::min<std::int64_t>(segment.last, sqlite3_column_int64(nextPage, 0) >> 1);
            if (rc != SQLITE_DONE) main.fail("reading the search index");
            return 0;
        };
        // The first leaf after this one that holds a term (the first leaf's own entry may be the first after the
        // token, when no entry is before it).
        std::int64_t after = following();
        while (after && after <= leaf) after = following();
        bool past = false;
        while (!past && leaf <= segment.last) {
            const std::vector<unsigned char> bytes = readRecord(main, pageId(segment.segid, leaf));
            Page page;
            page.parse(bytes.data(), int(bytes.size()));
            forEachTerm(page, [&](const std::string& term, int start, int end, bool followed) {
                if (!matches(term)) {
                    past = term > key;
                    return !past;
                }
                DocList list;
                list.token = index;
                list.segment = segment;
                list.first = list.last = leaf;
                if (!followed) list.last = after ? after : segment.last;
                list.start = start;
                list.end = end;
                list.followed = followed;
                lists.push_back(list);
                terms.push_back(term);
                distinct.insert(term);
                return true;
            });
            if (distinct.size() > maxTerms) return false;
            if (!after || after <= leaf) break;
            leaf = after;
            after = following();
        }
    }
    return true;
}

// Reads the rows of one doclist that start on pages [from, to), in order, through `stmt` (a range of _data on `s`,
// whose read transaction sees the index of the snapshot): each row's rowid and header (nextRow), then, when wanted,
// its position list in the pieces the pages hold it in (positions). A row whose list was not asked for is skipped.
class DocListCursor {
public:
    DocListCursor(Statements& s, sqlite3_stmt* stmt, const DocList& list) : m_s(s), m_stmt(stmt), m_list(list) {}
    ~DocListCursor() { sqlite3_reset(m_stmt); }
    DocListCursor(const DocListCursor&) = delete;
    DocListCursor& operator=(const DocListCursor&) = delete;

    void open(std::int64_t from, std::int64_t to) {
        sqlite3_reset(m_stmt);
        sqlite3_bind_int64(m_stmt, 1, pageId(m_list.segment.segid, from));
        sqlite3_bind_int64(m_stmt, 2, pageId(m_list.segment.segid, m_list.segment.last));
        m_at = from - 1;
        m_to = to;
        m_any = false;
        m_ended = false;
        m_absolute = true;
        m_taken = true;
        m_termEnds = false;
        nextPage();
        if (from == m_list.first) {
            m_pos = m_list.start;
            m_docEnd = m_list.end;
            m_termEnds = m_list.followed;
            if (m_docEnd > m_page.leafEnd) throw Unreadable{};
        } else if (m_page.firstRowid == 0) {
            m_ended = m_page.firstTerm != 0;    // the doclist ended on an earlier page
            m_pos = m_docEnd = m_page.leafEnd;  // the middle of a long position list: nothing starts here
        } else {
            startRows();
        }
    }
    const Page& page() const { return m_page; }
    std::int64_t rowid() const { return m_rowid; }
    std::uint64_t header() const { return m_header; }

    // Moves to the next row (past the position list of the one before); false at the end.
    bool nextRow() {
        // Most rows of a long doclist follow the one before on the same page, with a step and a header of one byte
        // each: those inline, anything else (a page's first row, a list running over pages, a longer varint, the
        // end) out of line.
        if (!m_ended && !m_absolute && m_at < m_to) {
            const std::uint64_t skip = m_taken ? 0 : m_header >> 1;
            if (skip + 2 <= std::uint64_t(m_docEnd - m_pos)) {
                const unsigned char* p = m_page.p + m_pos + skip;
                const std::int64_t next = std::int64_t(std::uint64_t(m_rowid) + p[0]);
                if (!((p[0] | p[1]) & 0x80) && next > m_rowid) {
                    m_rowid = next;
                    m_header = p[1];
                    m_pos = int(p + 2 - m_page.p);
                    m_taken = false;
                    return true;
                }
            }
        }
        return nextRowSlow();
    }
    // Moves to the next row when it starts on the page read last, its position list taken; false, without moving,
    // when it would be on a later page or there is none.
    bool nextOnPage() {
        if (m_ended || !m_taken || m_pos >= m_docEnd || m_at >= m_to) return false;
        return nextRow();
    }
    // From the current row (its position list taken) on through the rows after it on the page read last whose step
    // and header take a byte each and whose position list lies on the page, up to `max` of them: each one's rowid,
    // position list and its size into the arrays. The cursor then stands on the last of them, taken. Gives how many.
    // (The loop keeps the cursor's state in locals: most rows of a long doclist are read here.)
    std::size_t runOnPage(std::size_t max, std::int64_t* rowids, const unsigned char** lists, std::size_t* sizes) {
        if (m_ended || !m_taken || m_absolute || m_at >= m_to) return 0;
        const unsigned char* const page = m_page.p;
        const int end = m_docEnd;
        int pos = m_pos;
        std::int64_t rowid = m_rowid;
        unsigned header = 0;
        std::size_t n = 0;
        while (n < max && pos + 2 <= end) {
            const unsigned step = page[pos];
            header = page[pos + 1];
            const int size = int(header >> 1);
            const std::int64_t next = std::int64_t(std::uint64_t(rowid) + step);
            if (((step | header) & 0x80) || next <= rowid || size > end - pos - 2) break;
            rowids[n] = next;
            lists[n] = page + pos + 2;
            sizes[n++] = std::size_t(size);
            rowid = next;
            pos += 2 + size;
        }
        if (n) {
            m_pos = pos;
            m_rowid = rowid;
            m_header = page[pos - int(sizes[n - 1]) - 1];
        }
        return n;
    }
    [[gnu::noinline]] bool nextRowSlow() {
        if (m_ended) return false;
        if (!m_taken) positions([](const unsigned char*, std::size_t) {});
        while (m_pos >= m_docEnd) {
            if (m_pos > m_docEnd) throw Unreadable{};
            if (m_termEnds || m_at + 1 >= m_to || m_at + 1 > m_list.last) return end();
            nextPage();
            if (m_page.firstRowid == 0) {
                if (m_page.firstTerm) return end();
                m_pos = m_docEnd = m_page.leafEnd;
                continue;
            }
            startRows();
        }
        if (m_at >= m_to) return end();  // rows starting here are the next task's
        VarintReader in{m_page.p + m_pos, m_page.p + m_docEnd};
        const std::uint64_t value = in.next();
        // FTS5 stores the step to the next rowid as an unsigned number: added so, it never overflows, even from
        // -9e18 to 9e18.
        const std::int64_t next = m_absolute ? std::int64_t(value) : std::int64_t(std::uint64_t(m_rowid) + value);
        if (m_any && next <= m_rowid) throw Unreadable{};  // a doclist's rowids ascend
        m_rowid = next;
        m_any = true;
        m_absolute = false;
        m_header = in.next();
        m_pos = int(in.at - m_page.p);
        m_taken = false;
        return true;
    }

    // The row's position list, taken, where it lies on the page read last (as it mostly does); false when it runs on
    // over the pages after it.
    bool positionsOnPage(const unsigned char** p, std::size_t* n) {
        const std::uint64_t size = m_header >> 1;
        if (size > std::uint64_t(m_docEnd - m_pos)) return false;
        *p = m_page.p + m_pos;
        *n = std::size_t(size);
        m_pos += int(size);
        m_taken = true;
        return true;
    }
    // Calls fn(bytes, size) for each piece of the row's position list, on this page and on as many after it as it
    // goes on to.
    template <typename Fn>
    void positions(const Fn& fn) {
        m_taken = true;
        std::uint64_t left = m_header >> 1;
        int limit = m_docEnd;
        bool spanned = false;
        for (;;) {
            const std::uint64_t here = std::min<std::uint64_t>(left, std::uint64_t(limit - m_pos));
            fn(m_page.p + m_pos, std::size_t(here));
            m_pos += int(here);
            left -= here;
            if (!left) break;
            if (m_pos != m_page.leafEnd || m_at + 1 > m_list.segment.last) throw Unreadable{};
            nextPage();
            spanned = true;
            m_pos = 4;
            limit = m_page.firstRowid ? m_page.firstRowid : (m_page.firstTerm ? m_page.firstTerm : m_page.leafEnd);
            m_docEnd = m_page.firstRowid ? (m_page.firstTerm ? m_page.firstTerm : m_page.leafEnd) : limit;
            m_termEnds = m_page.firstTerm != 0;
            m_absolute = m_page.firstRowid != 0;
        }
        if (spanned && m_pos != limit) throw Unreadable{};  // the list ends where the leaf's next part starts
    }

private:
    bool end() {
        m_ended = true;
        return false;
    }
    void nextPage() {
        ++m_at;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_DONE) throw Unreadable{};  // a page the structure names is missing
        if (rc != SQLITE_ROW) m_s.fail("reading the search index");
        if (sqlite3_column_int64(m_stmt, 0) != pageId(m_list.segment.segid, m_at)) throw Unreadable{};
        m_page.parse(static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, 1)),
                     sqlite3_column_bytes(m_stmt, 1));
    }
    // The rows of the page from its first rowid, which is stored whole.
    void startRows() {
        m_pos = m_page.firstRowid;
        m_docEnd = m_page.firstTerm ? m_page.firstTerm : m_page.leafEnd;
        m_termEnds = m_page.firstTerm != 0;
        m_absolute = true;
    }

    Statements& m_s;
    sqlite3_stmt* m_stmt;
    const DocList& m_list;
    Page m_page;
    std::int64_t m_at = 0;  // the page read last
    std::int64_t m_to = 0;
    int m_pos = 0;
    int m_docEnd = 0;         // where the rowids of the doclist end on this page
    bool m_termEnds = false;  // m_docEnd is the start of the next term: the doclist ends there
    bool m_absolute = true;   // the next rowid is a page's first, stored whole
    bool m_any = false;       // a rowid was read
    bool m_ended = false;
    bool m_taken = true;  // the current row's position list was read
    std::int64_t m_rowid = 0;
    std::uint64_t m_header = 0;
};

std::string pagesSql(const Statements& s) {
    return "SELECT id, block FROM " + s.table + "_data WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
}

// Step 3: decodes a task's pages on `s`, whose read transaction sees the index of the snapshot; with `positions`
// each row keeps its position list.
void decodeDocList(Statements& s, const DocList& list, Task& task, bool positions, std::int64_t rowCount,
                   const std::function<bool()>& cancelled) {
    DocListCursor rows(s, s.prepared(s.pages, pagesSql(s)), list);
    rows.open(task.from, task.to);
    Filled<Decoded> filled(*task.out);
    Decoded& out = *filled;
    // Every row takes three bytes at least of the pages, which the segment was checked to hold (so a record claiming
    // more pages cannot make this large), and no leaf is larger than FTS5 makes one; the table's row count bounds it
    // too. Reserved address space costs nothing until it is written.
    const std::size_t leaf = std::min<std::size_t>(std::size_t(rows.page().size), kLargestLeaf);
    // A list that ends on the leaf it starts on (a rare term's, most of a prefix's thousands) holds no more rows than
    // its bytes there, two at least a row (a deletion mark's step and header): room for a leaf's rows each would
    // reserve gigabytes over a hundred thousand terms. (Room is only reserved: more rows would grow it.)
    const bool oneLeaf = list.followed && task.from == list.first && task.to == list.first + 1;
    const std::size_t bytes =
        oneLeaf ? std::size_t(std::max(list.end - list.start, 0)) : std::size_t(task.to - task.from) * leaf;
    const std::size_t most =
        std::min<std::size_t>(bytes / (oneLeaf ? 2 : 3) + 1, std::size_t(std::max<std::int64_t>(rowCount, 0)) + 1);
    out.rowids.reserve(most);
    out.freqs.reserve(most);
    if (positions) {
        out.ends.reserve(most);
        out.positions.reserve(bytes);
    }
    std::size_t steps = 0;
    while (rows.nextRow()) {
        PositionCounter counter;
        const std::size_t rowStart = out.positions.size();
        // (A phrase counts its instances from the positions later; a list of any size holds one at least.)
        if (positions)
            rows.positions(
                [&](const unsigned char* p, std::size_t n) { out.positions.insert(out.positions.end(), p, p + n); });
        else
            rows.positions([&](const unsigned char* p, std::size_t n) { counter.feed(p, n); });
        const std::uint64_t header = rows.header();
        if (positions && (header >> 1)) counter.count = 1;
        if (counter.count || (header & 1)) {
            out.rowids.push_back(rows.rowid());
            out.freqs.push_back(counter.count);
            if (!counter.count) ++out.marks;
            if (positions) {
                if (out.positions.size() > UINT32_MAX) throw Unreadable{};
                out.ends.push_back(std::uint32_t(out.positions.size()));
            }
        } else if (positions) {
            out.positions.resize(rowStart);
        }
        if ((++steps & 4095) == 0 && cancelled && cancelled()) throw interrupted();
    }
}

// The first row of `list` that starts on page `from` or after it, up to page `to`: its rowid and its page; nothing
// when none does (the doclist ends before). Every page after the list's first stores its first rowid whole.
std::optional<std::pair<std::int64_t, std::int64_t>> firstRowFrom(Statements& s, const DocList& list, std::int64_t from,
                                                                  std::int64_t to) {
    // (A long position list may cover pages: those start no row.)
    for (std::int64_t at = from; at <= to; ++at) {
        const std::vector<unsigned char> bytes = readRecord(s, pageId(list.segment.segid, at));
        Page page;
        page.parse(bytes.data(), int(bytes.size()));
        if (page.firstRowid) {
            VarintReader in{page.p + page.firstRowid, page.p + page.leafEnd};
            return std::pair{std::int64_t(in.next()), at};
        }
        if (page.firstTerm) break;  // past the list's end
    }
    return {};
}

// The first page of `list` from which its rows at and after `rowid` are all read: the last one whose first row is not
// above it, found by halves.
std::int64_t pageOfRowid(Statements& s, const DocList& list, std::int64_t rowid) {
    std::int64_t low = list.first, high = list.last;
    while (low < high) {
        const std::int64_t mid = low + (high - low + 1) / 2;
        const auto first = firstRowFrom(s, list, mid, high);
        if (first && first->first <= rowid)
            low = first->second;
        else
            high = mid - 1;
    }
    return low;
}

// One word's rows read ahead from its cursor, as many as lie on the page read last (at most kRows): the rowids and
// where their position lists lie, so that matching the words goes over plain arrays. A position list that runs on over
// later pages is copied, and comes alone.
class RowBatch {
public:
    static constexpr std::size_t kRows = 512;

    // Takes the cursor, which stands on its first row (its position list not taken).
    explicit RowBatch(DocListCursor& cursor) : m_cursor(cursor) {}

    bool empty() const { return m_at == m_n; }
    std::int64_t rowid() const { return m_rowids[m_at]; }
    const unsigned char* positions() const { return m_positions[m_at]; }
    std::size_t size() const { return m_sizes[m_at]; }
    void next() { ++m_at; }
    // The rows read, for a loop that steps over them itself and then stands the batch on a row of them (moveTo).
    std::size_t at() const { return m_at; }
    std::size_t count() const { return m_n; }
    const std::int64_t* rowids() const { return m_rowids; }
    const unsigned char* positionsAt(std::size_t i) const { return m_positions[i]; }
    std::size_t sizeAt(std::size_t i) const { return m_sizes[i]; }
    void moveTo(std::size_t at) { m_at = at; }
    // Moves to the first row not below `rowid`, reading on as needed; false when there is none.
    bool seek(std::int64_t rowid) {
        for (;;) {
            // (In a local: a store to the index could otherwise alias the rowids, and be made on every step.)
            std::size_t at = m_at;
            while (at < m_n && m_rowids[at] < rowid) ++at;
            m_at = at;
            if (at < m_n) return true;
            if (!fill()) return false;
        }
    }
    // The next rows; false at the end of the cursor's rows. (The rows read before are then gone: their position lists
    // may lie on a page no longer read.)
    bool fill() {
        m_at = m_n = 0;
        if (m_advance && !m_cursor.nextRow()) return false;
        m_advance = true;
        for (;;) {
            const unsigned char* p = nullptr;
            std::size_t n = 0;
            if (!m_cursor.positionsOnPage(&p, &n)) {
                if (m_n) {
                    m_advance = false;  // the next fill starts with this row
                    return true;
                }
                m_spill.clear();
                m_cursor.positions([&](const unsigned char* bytes, std::size_t size) {
                    m_spill.insert(m_spill.end(), bytes, bytes + size);
                });
                add(m_spill.data(), m_spill.size());
                return true;
            }
            add(p, n);
            m_n += m_cursor.runOnPage(kRows - m_n, m_rowids + m_n, m_positions + m_n, m_sizes + m_n);
            if (m_n == kRows || !m_cursor.nextOnPage()) return true;
        }
    }

private:
    void add(const unsigned char* p, std::size_t n) {
        m_rowids[m_n] = m_cursor.rowid();
        m_positions[m_n] = p;
        m_sizes[m_n++] = n;
    }

    DocListCursor& m_cursor;
    bool m_advance = false;  // the cursor's current row is in the batch already
    std::size_t m_at = 0;
    std::size_t m_n = 0;
    std::int64_t m_rowids[kRows];
    const unsigned char* m_positions[kRows];
    std::size_t m_sizes[kRows];
    std::vector<unsigned char> m_spill;
};

// The hits of a two-word phrase from the words' rows side by side: the `lead`'s rows (the first word's when
// `leadFirst`), matched with the other word's of the same rowid. Both batches' rowids are stepped over side by side,
// the lower one (or both, when equal) a row on, and the places of the rows both hold are noted, all without a branch
// on the rowids (which of them is lower, and whether they are equal, follows no pattern a branch predictor learns);
// the noted rows are matched after. The rows of `skip` (ascending) are left out: before either batch reads on,
// `before(rowid)` is called with the last rowid it holds, up to which the rows of both batches are then all known.
template <typename Before>
void matchPair(RowBatch& lead, RowBatch& other, bool leadFirst, const std::vector<std::int64_t>& skip,
               const Before& before, std::vector<PositionReader>& readers, const std::function<bool()>& cancelled,
               Fts5IndexReader::Part& out) {
    const RowBatch& one = leadFirst ? lead : other;
    const RowBatch& two = leadFirst ? other : lead;
    auto skipped = skip.begin();
    // (Each row both hold moves both batches on: no more of them than a batch holds rows.)
    std::uint32_t leadAt[RowBatch::kRows];
    std::uint32_t otherAt[RowBatch::kRows];
    std::int64_t hitRows[RowBatch::kRows];
    double hitCounts[RowBatch::kRows];
    for (;;) {
        const std::int64_t* const leadRows = lead.rowids();
        const std::int64_t* const otherRows = other.rowids();
        const std::size_t leadCount = lead.count();
        const std::size_t otherCount = other.count();
        std::size_t i = lead.at();
        std::size_t j = other.at();
        std::size_t both = 0;
        while (i < leadCount && j < otherCount) {
            const std::int64_t a = leadRows[i];
            const std::int64_t b = otherRows[j];
            leadAt[both] = std::uint32_t(i);
            otherAt[both] = std::uint32_t(j);
            both += a == b;
            i += a <= b;
            j += b <= a;
        }
        std::size_t found = 0;
        for (std::size_t k = 0; k < both; ++k) {
            const std::int64_t rowid = leadRows[leadAt[k]];
            if (skipped != skip.end()) {
                while (skipped != skip.end() && *skipped < rowid) ++skipped;
                if (skipped != skip.end() && *skipped == rowid) continue;
            }
            // (Most rows of two words in a block take the first way. A deletion mark has no positions, and no
            // instances.)
            const std::size_t first = leadFirst ? leadAt[k] : otherAt[k];
            const std::size_t second = leadFirst ? otherAt[k] : leadAt[k];
            std::size_t instances = 0;
            if (!adjacentInstances(one.positionsAt(first), one.sizeAt(first), two.positionsAt(second),
                                   two.sizeAt(second), &instances)) {
                readers[0] = PositionReader{{one.positionsAt(first), one.positionsAt(first) + one.sizeAt(first)}};
                readers[1] = PositionReader{{two.positionsAt(second), two.positionsAt(second) + two.sizeAt(second)}};
                instances = phraseInstances(readers);
            }
            // (Gathered here and appended to the part at once: a push a hit cost a call and a check each.)
            hitRows[found] = rowid;
            hitCounts[found] = double(instances);
            found += instances != 0;
        }
        out.rowids.insert(out.rowids.end(), hitRows, hitRows + found);
        out.freqs.insert(out.freqs.end(), hitCounts, hitCounts + found);
        lead.moveTo(i);
        other.moveTo(j);
        // (When both ran out, their last rows were the same.)
        if (other.empty() || lead.empty()) before(other.empty() ? otherRows[otherCount - 1] : leadRows[leadCount - 1]);
        if (other.empty() && !other.fill()) return;  // no later row of the lead holds the other word
        if (lead.empty()) {
            if (cancelled && cancelled()) throw interrupted();
            if (!lead.fill()) return;
        }
    }
}

// Steps 3 and 4 at once for a phrase whose words have one doclist each (one term in one segment, as an optimized
// index holds them): the rows that start on the task's pages of the `driver` word's list, each matched with the
// other words' rows of the same rowid as all the lists are read side by side, so only the rows every word holds have
// their positions decoded, and nothing but the hits is kept. The other words' lists are read from the page that
// holds the task's first rowid. Each list is read a page's rows at a time (RowBatch), and the rows are matched over
// those arrays.
void streamPhrase(Statements& s, const std::vector<DocList>& lists, std::size_t driver, const Task& task,
                  const std::function<bool()>& cancelled, Fts5IndexReader::Part& out) {
    const std::size_t words = lists.size();
    s.wordPages.resize(std::max(s.wordPages.size(), words), nullptr);
    std::vector<std::unique_ptr<DocListCursor>> cursors(words);
    for (std::size_t w = 0; w < words; ++w)
        cursors[w] = std::make_unique<DocListCursor>(s, s.prepared(s.wordPages[w], pagesSql(s)), lists[w]);
    DocListCursor& first = *cursors[driver];
    first.open(task.from, task.to);
    if (!first.nextRow()) return;
    for (std::size_t w = 0; w < words; ++w) {
        if (w == driver) continue;
        cursors[w]->open(pageOfRowid(s, lists[w], first.rowid()), lists[w].last + 1);
        if (!cursors[w]->nextRow()) return;
    }
    std::vector<std::unique_ptr<RowBatch>> batches(words);
    for (std::size_t w = 0; w < words; ++w) {
        batches[w] = std::make_unique<RowBatch>(*cursors[w]);
        if (!batches[w]->fill()) return;
    }
    RowBatch& lead = *batches[driver];
    std::vector<PositionReader> positions(words, PositionReader{{nullptr, nullptr}});
    const auto instancesOfRow = [&] {
        for (std::size_t w = 0; w < words; ++w)
            positions[w] = PositionReader{{batches[w]->positions(), batches[w]->positions() + batches[w]->size()}};
        return phraseInstances(positions);
    };
    if (words == 2) {
        matchPair(
            lead, *batches[1 - driver], driver == 0, {}, [](std::int64_t) {}, positions, cancelled, out);
        return;
    }
    do {
        for (; !lead.empty(); lead.next()) {
            const std::int64_t rowid = lead.rowid();
            bool all = true;
            for (std::size_t w = 0; w < words && all; ++w) {
                if (w == driver) continue;
                RowBatch& word = *batches[w];
                if (!word.seek(rowid)) return;  // no later row of the lead holds this word
                all = word.rowid() == rowid;
            }
            if (!all) continue;
            if (const std::size_t instances = instancesOfRow()) {
                out.rowids.push_back(rowid);
                out.freqs.push_back(double(instances));
            }
        }
        if (cancelled && cancelled()) throw interrupted();
    } while (lead.fill());
}

// The last rowid of `list` (read on `s`): the rows of the last page a row starts on, to the list's end. Nothing when
// it has none.
std::optional<std::int64_t> lastRowid(Statements& s, const DocList& list) {
    std::int64_t page = list.last;
    while (page > list.first && !firstRowFrom(s, list, page, page)) --page;
    DocListCursor rows(s, s.prepared(s.pages, pagesSql(s)), list);
    rows.open(page, list.last + 1);
    std::optional<std::int64_t> last;
    while (rows.nextRow()) last = rows.rowid();
    return last;
}

// Cuts the doclists into tasks of pages: one when the pages are few for the connections, otherwise about as many
// pieces of each list as its share of the pages asks for, so that the parts come out even (`piecesPerConnection`
// tasks for each connection used).
std::vector<Task> tasksOf(const std::vector<DocList>& lists, std::size_t connections, std::size_t piecesPerConnection,
                          std::size_t* connectionsUsed) {
    std::vector<Task> tasks;
    std::int64_t pages = 0;
    for (const DocList& list : lists) pages += list.last - list.first + 1;
    std::int64_t parts = std::clamp<std::int64_t>(pages / kPagesPerPart, 1, std::int64_t(connections));
    *connectionsUsed = std::size_t(parts);
    if (parts > 1)
        parts = std::clamp<std::int64_t>(pages / kPagesPerPart, 1, parts * std::int64_t(piecesPerConnection));
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const std::int64_t span = lists[l].last - lists[l].first + 1;
        const std::int64_t pieces =
            parts == 1 ? 1 : std::clamp<std::int64_t>((parts * span + pages - 1) / pages, 1, span);
        for (std::int64_t j = 0; j < pieces; ++j) {
            Task task;
            task.list = l;
            task.from = lists[l].first + span * j / pieces;
            task.to = lists[l].first + span * (j + 1) / pieces;
            tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

// The rows of each doclist in order, its tasks one after the other; false when the parts of a list do not ascend
// (each part checked its own rowids).
bool joinTasks(const std::vector<Task>& tasks, std::vector<Piece>& pieces) {
    pieces.clear();
    for (const Task& task : tasks)
        if (!task.out->rowids.empty()) {
            if (!pieces.empty() && pieces.back().list == task.list &&
                task.out->rowids.front() <= pieces.back().rows->rowids.back())
                return false;
            pieces.push_back({task.list, task.out});
        }
    return true;
}

// The rowid range [from, to) of the r-th of `ranges` equal ranges over [low, high] (the last takes the rest).
struct RowidRanges {
    std::int64_t low = INT64_MAX;
    std::int64_t high = INT64_MIN;
    std::size_t count = 1;
    std::int64_t from(std::size_t r) const { return std::int64_t(low + width() * __int128(r) / __int128(count)); }
    std::int64_t to(std::size_t r) const { return std::int64_t(low + width() * __int128(r + 1) / __int128(count)); }
    __int128 width() const { return __int128(high) - low + 1; }
};

// A cursor over the entries of one piece within a rowid range.
struct Cursor {
    std::size_t at;
    std::size_t end;
    std::size_t list;
    const Decoded* rows;
};

// Calls fn(rowid, cursors) for each rowid of the pieces in [from, to) (all of them from `from` on when `last`), in
// order, with the cursors of the pieces that hold it in list order: term order, and newest segment first within a
// term. `only` picks the lists to merge.
template <typename Only, typename Fn>
void mergeLists(const std::vector<Piece>& pieces, std::int64_t from, std::int64_t to, bool last, const Only& only,
                const Fn& fn) {
    std::vector<Cursor> cursors;
    for (const Piece& piece : pieces) {
        if (!only(piece.list)) continue;
        const auto& rowids = piece.rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
        const auto end = last ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
        if (begin != end)
            cursors.push_back(
                {std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin()), piece.list, piece.rows});
    }
    // (rowid, cursor): equal rowids come out in cursor order.
    using Head = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    for (std::size_t c = 0; c < cursors.size(); ++c) heads.emplace(cursors[c].rows->rowids[cursors[c].at], c);
    std::vector<Cursor> taken;
    if (cursors.size() == 1) {
        // (One term in one segment, as an optimized index holds it: no heap.)
        Cursor& cursor = cursors.front();
        for (; cursor.at < cursor.end; ++cursor.at) {
            taken.assign(1, cursor);
            fn(cursor.rows->rowids[cursor.at], taken);
        }
        return;
    }
    while (!heads.empty()) {
        const std::int64_t rowid = heads.top().first;
        const std::size_t first = heads.top().second;
        heads.pop();
        if (heads.empty() || heads.top().first != rowid) {
            // One cursor holds the row: its rows before the next head's come out without the heap (a prefix's terms
            // are mostly one long list and many short ones).
            Cursor& cursor = cursors[first];
            const std::int64_t next = heads.empty() ? INT64_MAX : heads.top().first;
            do {
                taken.assign(1, cursor);
                fn(cursor.rows->rowids[cursor.at], taken);
            } while (++cursor.at != cursor.end && cursor.rows->rowids[cursor.at] < next);
            if (cursor.at != cursor.end) heads.emplace(cursor.rows->rowids[cursor.at], first);
            continue;
        }
        taken.assign(1, cursors[first]);
        if (++cursors[first].at != cursors[first].end)
            heads.emplace(cursors[first].rows->rowids[cursors[first].at], first);
        while (!heads.empty() && heads.top().first == rowid) {
            const std::size_t c = heads.top().second;
            heads.pop();
            taken.push_back(cursors[c]);
            if (++cursors[c].at != cursors[c].end) heads.emplace(cursors[c].rows->rowids[cursors[c].at], c);
        }
        fn(rowid, taken);
    }
}

// Rowid ranges over all the pieces' rows, about 16,384 entries each, one for each connection at most.
RowidRanges rangesOf(const std::vector<Piece>& pieces, std::size_t connections) {
    RowidRanges ranges;
    std::size_t entries = 0;
    for (const Piece& piece : pieces) {
        ranges.low = std::min(ranges.low, piece.rows->rowids.front());
        ranges.high = std::max(ranges.high, piece.rows->rowids.back());
        entries += piece.rows->rowids.size();
    }
    ranges.count = std::clamp<std::size_t>(entries / 16384, 1, connections);
    return ranges;
}

// The entries of the pieces `only` picks in [from, to) (from `from` on when `last`): no merge of them gives more rows.
template <typename Only>
std::size_t entriesIn(const std::vector<Piece>& pieces, std::int64_t from, std::int64_t to, bool last,
                      const Only& only) {
    std::size_t n = 0;
    for (const Piece& piece : pieces) {
        if (!only(piece.list)) continue;
        const auto& rowids = piece.rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
        n += std::size_t((last ? rowids.end() : std::lower_bound(begin, rowids.end(), to)) - begin);
    }
    return n;
}

// A part of `hits` with room for `most` rows.
Fts5IndexReader::Part partFor(Fts5IndexReader::Hits& hits, std::size_t most) {
    Fts5IndexReader::Part part = hits.newPart(most);
    part.rowids.reserve(most);
    part.freqs.reserve(most);
    return part;
}

// Leaves out the parts without rows, their room back to the pool.
void dropEmpty(Fts5IndexReader::Hits& hits) {
    for (Fts5IndexReader::Part& part : hits.parts)
        if (part.rowids.empty() && hits.pool) hits.pool->give(std::move(part));
    std::erase_if(hits.parts, [](const Fts5IndexReader::Part& part) { return part.rowids.empty(); });
}

}  // namespace

namespace {

// Rowids summed at a time by sumInBlocks: its counts and marks stay in a core's cache.
constexpr std::int64_t kSumBlock = 16384;

// Step 4 for one word in the rowid range [from, to) (from `from` on when `last`) of `entries` entries, when they are
// dense: as the merge of the lists sums them, but a block of rowids at a time, each list's entries in it added to the
// block's count of their row, without a heap. The lists go in list order (term, newest segment first), and a row's
// mark holds the last term that counted there, so a term's older entries (a deletion mark's too) add nothing once its
// newest one did, as in the merge. Counts are sums of whole numbers, exact in any order. False, with nothing done,
// when the entries are far fewer than the rowids the blocks would go over.
bool sumInBlocks(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::int64_t from, std::int64_t to,
                 bool last, std::size_t entries, Fts5IndexReader::Part& part) {
    std::vector<Cursor> cursors;
    std::int64_t low = INT64_MAX, high = INT64_MIN;
    for (const Piece& piece : flat) {
        const auto& rowids = piece.rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
        const auto end = last ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
        if (begin == end) continue;
        if (lists[piece.list].term >= UINT32_MAX) return false;
        cursors.push_back(
            {std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin()), piece.list, piece.rows});
        low = std::min(low, *begin);
        high = std::max(high, *(end - 1));
    }
    if (cursors.size() < 2) return false;
    // (At least one entry for each four rowids: the blocks' sweeps then cost less than the entries' merge.)
    if ((std::uint64_t(high) - std::uint64_t(low)) / 4 >= entries) return false;
    std::vector<double> counts(std::size_t(kSumBlock), 0);
    std::vector<std::uint32_t> marks(std::size_t(kSumBlock), 0);  // the last term (+ 1) that counted in the row
    std::vector<std::int64_t> blockRows(static_cast<std::size_t>(kSumBlock));
    std::vector<double> blockCounts(static_cast<std::size_t>(kSumBlock));
    // Each block goes over the cursors that have entries in it only, in list order: a prefix of a hundred thousand
    // rare terms has most of its lists in a few blocks each, and a sweep of every cursor for every block cost more
    // than their entries. `due[b]` holds the cursors whose next entry is in block b.
    const std::size_t blocks = std::size_t((std::uint64_t(high) - std::uint64_t(low)) / std::uint64_t(kSumBlock)) + 1;
    const auto blockOf = [&](const Cursor& cursor) {
        return std::size_t((std::uint64_t(cursor.rows->rowids[cursor.at]) - std::uint64_t(low)) /
                           std::uint64_t(kSumBlock));
    };
    std::vector<std::vector<std::uint32_t>> due(blocks);
    if (cursors.size() > UINT32_MAX) return false;
    for (std::size_t c = 0; c < cursors.size(); ++c) due[blockOf(cursors[c])].push_back(std::uint32_t(c));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t block = std::uint64_t(low) + std::uint64_t(b) * std::uint64_t(kSumBlock);
        const std::uint64_t width = std::min<std::uint64_t>(std::uint64_t(high) - block + 1, kSumBlock);
        std::vector<std::uint32_t>& here = due[b];
        if (here.empty()) continue;
        if (here.size() == 1) {
            // One list's entries alone (a frequent term's old segment, the rows past it a newer one's): its rows are
            // the hits as they stand, a deletion mark's none.
            Cursor& cursor = cursors[here.front()];
            const auto& rowids = cursor.rows->rowids;
            const auto& freqs = cursor.rows->freqs;
            for (; cursor.at < cursor.end && std::uint64_t(rowids[cursor.at]) - block < width; ++cursor.at)
                if (freqs[cursor.at] != 0) {
                    part.rowids.push_back(rowids[cursor.at]);
                    part.freqs.push_back(freqs[cursor.at]);
                }
            if (cursor.at < cursor.end) due[blockOf(cursor)].push_back(here.front());
            std::vector<std::uint32_t>().swap(here);
            continue;
        }
        // (Cursors come back to a later block in the order their blocks end: list order again by sorting.)
        std::sort(here.begin(), here.end());
        for (const std::uint32_t c : here) {
            Cursor& cursor = cursors[c];
            const auto& rowids = cursor.rows->rowids;
            const auto& freqs = cursor.rows->freqs;
            const std::uint32_t term = std::uint32_t(lists[cursor.list].term + 1);
            for (; cursor.at < cursor.end; ++cursor.at) {
                const std::uint64_t at = std::uint64_t(rowids[cursor.at]) - block;
                if (at >= width) break;
                if (marks[at] == term) continue;
                marks[at] = term;
                counts[at] += freqs[cursor.at];
            }
            if (cursor.at < cursor.end) due[blockOf(cursor)].push_back(c);
        }
        std::vector<std::uint32_t>().swap(here);
        // The block's rows in order, without a branch on each (about half the rowids of a frequent word's blocks hold
        // it, in no order a branch predictor learns), the counts and marks cleared on the way.
        std::size_t n = 0;
        for (std::uint64_t at = 0; at < width; ++at) {
            const double count = counts[at];
            blockRows[n] = std::int64_t(block + at);
            blockCounts[n] = count;
            n += count != 0;
            counts[at] = 0;
            marks[at] = 0;
        }
        part.rowids.insert(part.rowids.end(), blockRows.begin(), blockRows.begin() + std::ptrdiff_t(n));
        part.freqs.insert(part.freqs.end(), blockCounts.begin(), blockCounts.begin() + std::ptrdiff_t(n));
    }
    return true;
}

}  // namespace

namespace fts5 {

// Step 4 for one word: each row's count is the sum over the terms of each term's newest entry (a deletion mark hides
// the older ones). Merged by rowid range, each range on a thread of its own.
void mergeTermsIn(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::int64_t from, std::int64_t to,
                  bool last, std::size_t entries, Fts5IndexReader::Part& part) {
    // One list alone with entries in the range (a frequent term over the rows of files that hold none of the prefix's
    // other terms): its rows as they stand, a deletion mark's none, without a merge.
    const Decoded* alone = nullptr;
    std::size_t begin = 0, end = 0, holding = 0;
    for (const Piece& piece : flat) {
        const auto& rowids = piece.rows->rowids;
        const auto first = std::lower_bound(rowids.begin(), rowids.end(), from);
        const auto past = last ? rowids.end() : std::lower_bound(first, rowids.end(), to);
        if (first == past) continue;
        if (++holding > 1) break;
        alone = piece.rows;
        begin = std::size_t(first - rowids.begin());
        end = std::size_t(past - rowids.begin());
    }
    if (holding == 1) {
        const auto& rowids = alone->rowids;
        const auto& freqs = alone->freqs;
        const auto at = [](const auto& v, std::size_t i) { return v.begin() + std::ptrdiff_t(i); };
        if (std::find(at(freqs, begin), at(freqs, end), 0.0) == at(freqs, end)) {
            part.rowids.insert(part.rowids.end(), at(rowids, begin), at(rowids, end));
            part.freqs.insert(part.freqs.end(), at(freqs, begin), at(freqs, end));
            return;
        }
        for (std::size_t i = begin; i < end; ++i)
            if (freqs[i] != 0) {
                part.rowids.push_back(rowids[i]);
                part.freqs.push_back(freqs[i]);
            }
        return;
    }
    if (holding == 0) return;
    if (sumInBlocks(lists, flat, from, to, last, entries, part)) return;
    mergeLists(
        flat, from, to, last, [](std::size_t) { return true; },
        [&](std::int64_t rowid, const std::vector<Cursor>& held) {
            double count = 0;
            std::size_t term = SIZE_MAX;
            for (const Cursor& cursor : held)
                if (lists[cursor.list].term != term) {
                    term = lists[cursor.list].term;
                    count += cursor.rows->freqs[cursor.at];
                }
            if (count) {
                part.rowids.push_back(rowid);
                part.freqs.push_back(count);
            }
        });
}

void mergeTerms(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t connections,
                ParallelRunner& runner, Fts5IndexReader::Hits& hits) {
    const RowidRanges ranges = rangesOf(flat, connections);
    hits.parts.resize(ranges.count);
    runner.run(ranges.count, [&](std::size_t r) {
        Filled<Fts5IndexReader::Part> filled(hits.parts[r]);
        Fts5IndexReader::Part& part = *filled;
        const auto any = [](std::size_t) { return true; };
        const std::size_t entries = entriesIn(flat, ranges.from(r), ranges.to(r), r + 1 == ranges.count, any);
        part = partFor(hits, entries);
        mergeTermsIn(lists, flat, ranges.from(r), ranges.to(r), r + 1 == ranges.count, entries, part);
    });
    dropEmpty(hits);
}

}  // namespace fts5

namespace {

// The rows of one word within a rowid range, in order: straight from the pieces of its one doclist, or from the
// rows its doclists were merged into (a prefix of several terms, or several segments).
class WordCursor {
public:
    void overPieces(const std::vector<Piece>& pieces, std::size_t list, std::int64_t from, std::int64_t to, bool last) {
        m_merged = nullptr;
        m_spans.clear();
        m_span = 0;
        for (const Piece& piece : pieces) {
            if (piece.list != list) continue;
            const auto& rowids = piece.rows->rowids;
            const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
            const auto end = last ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
            if (begin != end)
                m_spans.push_back({piece.rows, std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin())});
        }
    }
    void overMerged(const WordRows& rows) {
        m_merged = &rows;
        m_at = 0;
    }
    bool done() const { return m_merged ? m_at >= m_merged->rowids.size() : m_span >= m_spans.size(); }
    std::int64_t rowid() const {
        if (m_merged) return m_merged->rowids[m_at];
        const Span& span = m_spans[m_span];
        return span.rows->rowids[span.at];
    }
    // Moves to the first row at or after `rowid`, in steps that double, then by halves.
    void seek(std::int64_t rowid) {
        if (m_merged) {
            m_at = gallop(m_merged->rowids, m_at, m_merged->rowids.size(), rowid);
            return;
        }
        while (m_span < m_spans.size()) {
            Span& span = m_spans[m_span];
            span.at = gallop(span.rows->rowids, span.at, span.end, rowid);
            if (span.at < span.end) return;
            ++m_span;
        }
    }
    void next() {
        if (m_merged) {
            ++m_at;
            return;
        }
        if (++m_spans[m_span].at == m_spans[m_span].end) ++m_span;
    }
    // Calls fn(rows, i) for each entry that holds the current row's positions.
    template <typename Fn>
    void forEachEntry(const Fn& fn) const {
        if (!m_merged) {
            fn(*m_spans[m_span].rows, m_spans[m_span].at);
            return;
        }
        for (std::uint32_t e = m_merged->begin[m_at]; e < m_merged->begin[m_at + 1]; ++e)
            fn(*m_merged->entries[e].first, m_merged->entries[e].second);
    }
    std::size_t entries() const { return m_merged ? m_merged->begin[m_at + 1] - m_merged->begin[m_at] : 1; }

private:
    struct Span {
        const Decoded* rows;
        std::size_t at;
        std::size_t end;
    };
    std::vector<Span> m_spans;
    std::size_t m_span = 0;
    const WordRows* m_merged = nullptr;
    std::size_t m_at = 0;
};

}  // namespace

namespace fts5 {
namespace {

// Moves each word's cursor to the first row from `rowid` on that every word holds, `rowid` then that row's; false when
// a word has no such row.
bool alignCursors(std::vector<WordCursor>& cursors, std::int64_t& rowid) {
    bool agreed = false;
    while (!agreed) {
        agreed = true;
        for (WordCursor& cursor : cursors) {
            cursor.seek(rowid);
            if (cursor.done()) return false;
            if (cursor.rowid() != rowid) {
                rowid = cursor.rowid();
                agreed = false;
            }
        }
    }
    return true;
}

}  // namespace

// Step 4 for a phrase: the rows every word holds, each with the places where the words follow each other, from the
// words' positions (a prefix word's terms together). Merged by rowid range, each range on a thread of its own.
void mergePhrase(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t words,
                 std::size_t connections, ParallelRunner& runner, std::vector<std::vector<WordRows>>& scratch,
                 Fts5IndexReader::Hits& hits) {
    const RowidRanges ranges = rangesOf(flat, connections);
    hits.parts.resize(ranges.count);
    scratch.resize(std::max(scratch.size(), ranges.count));
    // The one doclist of each word that has one, or none.
    std::vector<std::size_t> only(words, SIZE_MAX), count(words, 0);
    for (std::size_t l = 0; l < lists.size(); ++l) {
        only[lists[l].token] = l;
        ++count[lists[l].token];
    }
    for (std::size_t w = 0; w < words; ++w)
        if (count[w] == 0)
            return;  // a word no row holds
        else if (count[w] > 1)
            only[w] = SIZE_MAX;
    std::atomic<bool> unreadable{false};
    runner.run(ranges.count, [&](std::size_t r) {
        const std::int64_t from = ranges.from(r), to = ranges.to(r);
        const bool last = r + 1 == ranges.count;
        std::vector<WordRows>& rows = scratch[r];
        rows.resize(std::max(rows.size(), words));
        std::vector<WordCursor> cursors(words);
        for (std::size_t w = 0; w < words; ++w) {
            if (only[w] != SIZE_MAX) {
                cursors[w].overPieces(flat, only[w], from, to, last);
                continue;
            }
            WordRows& word = rows[w];
            word.clear();
            mergeLists(
                flat, from, to, last, [&](std::size_t l) { return lists[l].token == w; },
                [&](std::int64_t rowid, const std::vector<Cursor>& held) {
                    const std::size_t before = word.entries.size();
                    std::size_t term = SIZE_MAX;
                    for (const Cursor& cursor : held)
                        if (lists[cursor.list].term != term) {
                            term = lists[cursor.list].term;
                            if (cursor.rows->freqs[cursor.at] != 0)
                                word.entries.emplace_back(cursor.rows, std::uint32_t(cursor.at));
                        }
                    if (word.entries.size() == before) return;
                    word.rowids.push_back(rowid);
                    word.begin.push_back(std::uint32_t(word.entries.size()));
                });
            cursors[w].overMerged(word);
        }
        // (No more rows than the word of the fewest entries holds.)
        std::size_t most = SIZE_MAX;
        for (std::size_t w = 0; w < words; ++w)
            most = std::min(most, entriesIn(flat, from, to, last, [&](std::size_t l) { return lists[l].token == w; }));
        Filled<Fts5IndexReader::Part> filled(hits.parts[r]);
        Fts5IndexReader::Part& part = *filled;
        part = partFor(hits, most);
        std::vector<std::vector<std::int64_t>> positions(words);
        std::vector<std::size_t> at;
        while (!cursors[0].done()) {
            // The rows all words hold: each cursor in turn moves to the highest rowid met, until they agree.
            std::int64_t rowid = cursors[0].rowid();
            if (!alignCursors(cursors, rowid)) return;
            for (std::size_t w = 0; w < words; ++w) {
                positions[w].clear();
                cursors[w].forEachEntry([&](const Decoded& entryRows, std::size_t i) {
                    const auto [bytes, size] = entryRows.positionsOf(i);
                    if (!decodePositions(bytes, size, positions[w])) unreadable = true;
                });
                if (unreadable) return;
                // A prefix word's terms each gave their own ascending list.
                if (cursors[w].entries() > 1) std::sort(positions[w].begin(), positions[w].end());
            }
            // (A deletion mark has no positions, and no instances.)
            if (const std::size_t instances = phraseInstances(positions, at)) {
                part.rowids.push_back(rowid);
                part.freqs.push_back(double(instances));
            }
            cursors[0].next();
        }
    });
    if (unreadable) throw Unreadable{};
    dropEmpty(hits);
}

}  // namespace fts5

namespace {

// Keeps of a word's entries of one row those that make its positions: each term's newest (in list order: term,
// newest segment first), when it is not a deletion mark. False when none is left.
bool keepNewest(const std::vector<DocList>& lists, std::vector<Entry>& entries) {
    if (entries.size() == 1) return entries[0].size != 0;
    const auto byList = [](const Entry& a, const Entry& b) { return a.list < b.list; };
    // (Mostly in list order already: the streamed list's entry, then the decoded ones in list order.)
    if (!std::is_sorted(entries.begin(), entries.end(), byList)) std::sort(entries.begin(), entries.end(), byList);
    std::size_t kept = 0;
    std::size_t term = SIZE_MAX;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const std::size_t of = lists[entries[e].list].term;
        if (of == term) continue;  // an older entry of the term
        term = of;
        if (entries[e].size) entries[kept++] = entries[e];
    }
    entries.resize(kept);
    return kept != 0;
}

// One word's rows within a task's rowid range, from all its doclists: the long ones read a page of rows at a time
// (RowBatch) as the task goes on, the others decoded before and merged for the range. The word holds a row when an
// entry with positions is left once each term keeps its newest entry only (in list order: term, newest segment
// first), a deletion mark hiding the older ones.
class WordStream {
public:
    explicit WordStream(const std::vector<DocList>& lists) : m_lists(&lists) {}
    // A list read beside the others, its batch standing on its first row.
    void stream(std::size_t list, RowBatch& batch) { m_sources.push_back({list, &batch, false}); }
    void merged(const MergedRows& rows) { m_merged = &rows; }
    // Rows from `high` on belong to another task (none do when `toEnd`).
    void bound(std::int64_t high, bool toEnd) {
        m_high = high;
        m_toEnd = toEnd;
    }

    // Moves to the first row not below `rowid` that the word holds; false when the range has none.
    bool seek(std::int64_t rowid) {
        if (m_held && m_rowid >= rowid) return true;
        m_held = false;
        m_gathered = false;
        if (m_sources.size() == 1 && (!m_merged || m_merged->rowids.empty())) {
            // (Most words: one list, read beside the others.)
            RowBatch& batch = *m_sources[0].batch;
            for (;;) {
                if (!batch.seek(rowid) || (!m_toEnd && batch.rowid() >= m_high)) return false;
                if (batch.size()) break;
                if (batch.rowid() == INT64_MAX) return false;
                rowid = batch.rowid() + 1;  // a deletion mark: nothing older to hide
            }
            m_rowid = batch.rowid();
            m_held = true;
            return true;
        }
        for (;;) {
            std::size_t heads = 0;
            const Source* head = nullptr;
            std::int64_t next = INT64_MAX;
            for (Source& source : m_sources) {
                if (source.done) continue;
                RowBatch& batch = *source.batch;
                if (!batch.seek(rowid) || (!m_toEnd && batch.rowid() >= m_high)) {
                    source.done = true;
                    continue;
                }
                if (!heads || batch.rowid() < next) {
                    next = batch.rowid();
                    head = &source;
                    heads = 1;
                } else if (batch.rowid() == next) {
                    ++heads;
                }
            }
            bool mergedHead = false;
            if (m_merged) {
                m_at = gallop(m_merged->rowids, m_at, m_merged->rowids.size(), rowid);
                if (m_at < m_merged->rowids.size() && (!heads || m_merged->rowids[m_at] <= next)) {
                    mergedHead = true;
                    if (!heads || m_merged->rowids[m_at] < next) heads = 0;
                    next = m_merged->rowids[m_at];
                }
            }
            if (!heads && !mergedHead) return false;
            m_rowid = next;
            m_gathered = false;
            // One list's entry alone there (most rows): the word holds the row when it has positions.
            if (heads == 1 && !mergedHead ? head->batch->size() != 0 : gather()) {
                m_held = true;
                return true;
            }
            if (next == INT64_MAX) return false;
            rowid = next + 1;
        }
    }
    // The word's one list read beside the others, when it has one and no other: its batch and its list.
    std::pair<RowBatch*, std::size_t> onlyStreamed() const {
        if (m_sources.size() != 1) return {nullptr, 0};
        return {m_sources[0].batch, m_sources[0].list};
    }
    std::int64_t rowid() const { return m_rowid; }
    // The current row's entries with positions, one for each of its terms, in term order.
    const std::vector<Entry>& entries() {
        if (!m_gathered) gather();
        return m_entries;
    }

private:
    struct Source {
        std::size_t list;
        RowBatch* batch;
        bool done;
    };
    // The entries of the current row that make its positions; false when none is left.
    bool gather() {
        m_gathered = true;
        m_entries.clear();
        for (const Source& source : m_sources)
            if (!source.done && source.batch->rowid() == m_rowid)
                m_entries.push_back({source.list, source.batch->positions(), source.batch->size()});
        if (m_merged && m_at < m_merged->rowids.size() && m_merged->rowids[m_at] == m_rowid)
            m_entries.insert(m_entries.end(), m_merged->entries.begin() + m_merged->begin[m_at],
                             m_merged->entries.begin() + m_merged->begin[m_at + 1]);
        return keepNewest(*m_lists, m_entries);
    }

    const std::vector<DocList>* m_lists;
    std::vector<Source> m_sources;
    const MergedRows* m_merged = nullptr;
    std::size_t m_at = 0;
    std::int64_t m_high = INT64_MAX;
    bool m_toEnd = true;
    bool m_held = false;
    bool m_gathered = false;  // m_entries are the current row's
    std::int64_t m_rowid = 0;
    std::vector<Entry> m_entries;
};

// The rows of a phrase task whose first word's places the second word's terms read beside it did not all match: their
// rowids, the instances found so far, and a copy of the first word's position list in each, to be matched with the
// second word's short lists once those are decoded (only when some row needs them). When they come to more than a
// small share of the task's rows, the task stops and is read again with those lists (`overflowed`): decoding them is
// then the cheaper way, and copying the rows would cost more.
struct DeferredRows {
    bool overflowed = false;
    std::vector<std::int64_t> rowids;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> ends;
    std::vector<unsigned char> positions;
    void add(std::int64_t rowid, std::size_t count, const unsigned char* p, std::size_t n) {
        rowids.push_back(rowid);
        counts.push_back(std::uint32_t(count));
        positions.insert(positions.end(), p, p + n);
        if (positions.size() > UINT32_MAX) throw Unreadable{};
        ends.push_back(std::uint32_t(positions.size()));
    }
    std::pair<const unsigned char*, std::size_t> positionsOf(std::size_t i) const {
        const std::uint32_t from = i ? ends[i - 1] : 0;
        return {positions.data() + from, ends[i] - from};
    }
};

// The places where the first word's positions (`a`) are followed by the second's (`b`) in one row.
std::size_t pairCount(const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn,
                      std::vector<PositionReader>& readers) {
    std::size_t count = 0;
    if (adjacentInstances(a, an, b, bn, &count)) return count;
    readers[0] = PositionReader{{a, a + an}};
    readers[1] = PositionReader{{b, b + bn}};
    return phraseInstances(readers);
}

// `more`'s hits into `out`'s: both in rowid order, and no row in both. Merged in the task's own part, from the back: a
// part of their own would be fresh memory on every read (a fault a page), where the task's part is kept.
void mergeInto(Fts5IndexReader::Part& out, const Fts5IndexReader::Part& more) {
    std::size_t a = out.rowids.size(), b = more.rowids.size(), to = a + b;
    out.rowids.resize(to);
    out.freqs.resize(to);
    while (b > 0) {
        --to;
        if (a > 0 && out.rowids[a - 1] >= more.rowids[b - 1]) {
            --a;
            out.rowids[to] = out.rowids[a];
            out.freqs[to] = out.freqs[a];
        } else {
            --b;
            out.rowids[to] = more.rowids[b];
            out.freqs[to] = more.freqs[b];
        }
    }
}

// A task of streamWords: a part of the driver list's pages, or a range of rowids past its last row.
struct WordsTask {
    const Task* pages = nullptr;
    bool first = false;  // the first part of the pages (from the lowest rowid)
    bool last = false;   // the last part (its rows up to `end`)
    std::int64_t begin = 0;
    std::int64_t end = 0;  // where the tasks past the driver's rows begin, or this one's range
    bool toEnd = true;     // no end: to the highest rowid
    // The second word's short lists hold enough entries for each task and list (kShortEntriesPerPiece) to be worth
    // keeping in the rows the first word holds only, where those are what the rows are matched over.
    bool manyShortEntries = false;
    // Where the rows go that the second word's lists read beside the others leave unmatched places of the first word
    // in (its short lists of terms with no such list are left for those rows); null: all its lists are here.
    DeferredRows* deferred = nullptr;
    // The second word's long lists (but the driver) are opened only once a row of the first word asks them, from
    // that row's page: with their most frequent terms first, most rows never ask the rarer ones.
    bool secondsOnDemand = false;
};

// The state of one streamWords task, step by step: its rowid range, each word's short lists merged over it, the long
// lists read beside each other, and the rows every word holds matched.
class WordsMatch {
public:
    WordsMatch(Statements& s, const std::vector<DocList>& lists, std::size_t words, std::size_t driver,
               const std::function<bool()>& cancelled)
        : m_s(s),
          m_lists(lists),
          m_words(words),
          m_driver(driver),
          m_cancelled(cancelled),
          m_stream(words, WordStream(lists)),
          m_readers(words, PositionReader{{nullptr, nullptr}}),
          m_positions(words) {}

    // The rows of the task: from the first row starting on its first page (the lowest rowid for the first task) to
    // the first starting on the page after its last; false when it has none.
    bool range(const WordsTask& task) {
        const DocList& lead = m_lists[m_driver];
        m_high = task.end;
        m_toEnd = task.toEnd;
        if (!task.pages) {
            m_low = task.begin;
        } else if (!task.first) {
            const auto first = firstRowFrom(m_s, lead, task.pages->from, lead.last);
            if (!first) return false;  // the list ended on an earlier page: the task before reads on to its end
            m_low = first->first;
        }
        if (task.pages && !task.last) {
            if (const auto after = firstRowFrom(m_s, lead, task.pages->to, lead.last)) {
                m_high = after->first;
                m_toEnd = false;
            }
        }
        if (!m_toEnd && m_high < m_low) throw Unreadable{};  // a doclist's rowids ascend
        return m_toEnd || m_high != m_low;                   // (equal: no row starts on the task's pages)
    }

    // Each word's decoded lists merged over the range: a row's entries, each term's newest. With `firstRowsOnly` (the
    // rows are matched by matchEachSecondTerm, which looks the second word's entries up only in the rows the first
    // word holds) the second word's are kept in those rows only, once the streams are open.
    void mergeShort(const std::vector<Piece>& decoded, bool firstRowsOnly, const WordsTask& task) {
        std::vector<MergedRows>& merged = m_s.merged;
        if (merged.size() < m_words) merged.resize(m_words);
        for (std::size_t w = 0; w < m_words; ++w) {
            MergedRows& rows = merged[w];
            rows.clear();
            if (!(firstRowsOnly && w == 1 && mergeInFirstRows(decoded, task, rows)))
                mergeLists(
                    decoded, m_low, m_high, m_toEnd, [&](std::size_t l) { return m_lists[l].token == w; },
                    [&](std::int64_t rowid, const std::vector<Cursor>& held) {
                        std::size_t term = SIZE_MAX;
                        for (const Cursor& cursor : held)
                            if (m_lists[cursor.list].term != term) {
                                term = m_lists[cursor.list].term;
                                const auto [bytes, size] = cursor.rows->positionsOf(cursor.at);
                                rows.entries.push_back({cursor.list, bytes, size});
                            }
                        rows.rowids.push_back(rowid);
                        rows.begin.push_back(std::uint32_t(rows.entries.size()));
                    });
            if (rows.entries.size() > UINT32_MAX) throw Unreadable{};
            m_stream[w].merged(rows);
            m_stream[w].bound(m_high, m_toEnd);
        }
    }

    // The `streamed` lists read a page of rows at a time from the page of the range's first rowid (the driver's from
    // the task's first page).
    void openStreams(const std::vector<std::size_t>& streamed, const WordsTask& task) {
        const bool fromStart = task.pages && task.first;
        m_s.wordPages.resize(std::max(m_s.wordPages.size(), streamed.size()), nullptr);
        for (std::size_t k = 0; k < streamed.size(); ++k) {
            const std::size_t l = streamed[k];
            const DocList& list = m_lists[l];
            if (task.secondsOnDemand && list.token == 1 && l != m_driver) {
                m_pending.emplace_back(l, k);
                continue;
            }
            DocListCursor& cursor = *m_cursors.emplace_back(
                std::make_unique<DocListCursor>(m_s, m_s.prepared(m_s.wordPages[k], pagesSql(m_s)), list));
            if (l == m_driver) {
                if (!task.pages) continue;  // past its rows
                cursor.open(task.pages->from, task.pages->to);
            } else {
                const std::int64_t from = fromStart ? list.first : pageOfRowid(m_s, list, m_low);
                if (list.token == 0) m_firstFrom.emplace_back(l, from);
                cursor.open(from, list.last + 1);
            }
            if (!cursor.nextRow()) continue;
            RowBatch& batch = *m_batches.emplace_back(std::make_unique<RowBatch>(cursor));
            m_batchLists.push_back(l);
            if (batch.fill()) m_stream[list.token].stream(l, batch);
        }
    }

    // The rows whose places of the first word are left unmatched by the lists read here go to `rows` (see WordsTask).
    void defer(DeferredRows* rows) { m_deferred = rows; }

    // The hits of the range into `out`; `onePerPlace`: the table's tokenizer puts one token at a place.
    void match(bool onePerPlace, Fts5IndexReader::Part& out) {
        if (m_deferred || !m_pending.empty()) {
            matchEachSecondTerm(out);
            return;
        }
        const auto [firstBatch, firstList] = m_stream[0].onlyStreamed();
        const auto [secondBatch, secondList] =
            m_words == 2 ? m_stream[1].onlyStreamed() : std::pair<RowBatch*, std::size_t>{};
        if (firstBatch && secondBatch && (firstList == m_driver || secondList == m_driver))
            matchTwoLongLists({firstBatch, secondBatch}, {firstList, secondList}, out);
        else if (onePerPlace && firstWordOneTerm())
            matchEachSecondTerm(out);
        else
            matchAllWords(out);
    }
    // True when match gives the rows to matchEachSecondTerm (once the streams are open).
    bool eachSecondTerm(bool onePerPlace) const {
        if (m_deferred || !m_pending.empty()) return true;
        const RowBatch* firstBatch = m_stream[0].onlyStreamed().first;
        const auto [secondBatch, secondList] =
            m_words == 2 ? m_stream[1].onlyStreamed() : std::pair<RowBatch*, std::size_t>{};
        const bool twoLong =
            firstBatch && secondBatch && (m_stream[0].onlyStreamed().second == m_driver || secondList == m_driver);
        return !twoLong && onePerPlace && firstWordOneTerm();
    }

private:
    // The rows of the range the first word may hold: those of its lists read beside the others (a pass over their
    // rowids alone, from the pages their streams start at) and of its short lists merged for the range. A bit for each
    // rowid from the lowest of them; false, with nothing set, when they are more than `most` or too sparse for that (a
    // bit map of far more bits than rows).
    bool firstWordRows(const WordsTask& task, std::size_t most) {
        std::vector<std::int64_t>& rowids = m_s.firstRows;
        rowids.clear();
        const std::int64_t below = m_toEnd ? INT64_MAX : m_high;
        // (From the pages the streams were opened at.)
        std::vector<std::pair<std::size_t, std::int64_t>> from = m_firstFrom;
        if (task.pages && m_lists[m_driver].token == 0) from.emplace_back(m_driver, task.pages->from);
        for (const auto& [l, page] : from) {
            const DocList& list = m_lists[l];
            DocListCursor cursor(m_s, m_s.prepared(m_s.rowPages, pagesSql(m_s)), list);
            cursor.open(page, l == m_driver ? task.pages->to : list.last + 1);
            for (std::size_t steps = 1; cursor.nextRow() && cursor.rowid() < below; ++steps) {
                if (cursor.rowid() < m_low) continue;
                if (rowids.size() == most) return false;
                rowids.push_back(cursor.rowid());
                if ((steps & 16383) == 0 && m_cancelled && m_cancelled()) throw interrupted();
            }
        }
        const MergedRows& shorts = m_s.merged[0];
        if (shorts.rowids.size() > most - rowids.size()) return false;
        rowids.insert(rowids.end(), shorts.rowids.begin(), shorts.rowids.end());
        m_firstLow = 0;
        m_firstHigh = -1;
        if (rowids.empty()) return true;
        const auto [lowest, highest] = std::minmax_element(rowids.begin(), rowids.end());
        const std::uint64_t span = std::uint64_t(*highest) - std::uint64_t(*lowest);
        if (span / 64 > rowids.size() + 1024) return false;
        m_firstLow = *lowest;
        m_firstHigh = *highest;
        std::vector<std::uint64_t>& bits = m_s.firstBits;
        bits.assign(std::size_t(span / 64 + 1), 0);
        for (const std::int64_t rowid : rowids) {
            const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(m_firstLow);
            bits[at / 64] |= std::uint64_t(1) << (at % 64);
        }
        return true;
    }

    // The second word's decoded lists merged over the rows of the range the first word may hold (firstWordRows),
    // as mergeLists merges them: a row's entries in list order, each term's newest. Rows the first word does not hold
    // are never looked up (matchEachSecondTerm goes over the first word's rows), so leaving them out changes no
    // count, and the cost follows the rows of both words instead of every row of the prefix's many short lists.
    // False, with nothing merged, when the first word's rows are too sparse for their bit map.
    bool mergeInFirstRows(const std::vector<Piece>& decoded, const WordsTask& task, MergedRows& rows) {
        const auto second = [&](std::size_t l) { return m_lists[l].token == 1; };
        const std::size_t entries = entriesIn(decoded, m_low, m_high, m_toEnd, second);
        if (entries == 0) return true;  // nothing to merge
        // Reading a row of the first word costs a small fraction of merging an entry: with more of its rows than the
        // entries, the short lists are merged whole, the rows read for nothing a small part of that merge.
        if (decoded.size() > UINT32_MAX || !firstWordRows(task, entries)) return false;
        if (m_firstHigh < m_firstLow) return true;  // the first word holds no row of the range
        const std::vector<std::uint64_t>& bits = m_s.firstBits;
        std::vector<FirstRowEntry>& kept = m_s.firstRowEntries;
        kept.clear();
        const std::int64_t from = std::max(m_low, m_firstLow);
        for (std::size_t p = 0; p < decoded.size(); ++p) {
            if (m_lists[decoded[p].list].token != 1) continue;
            const auto& rowids = decoded[p].rows->rowids;
            const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
            const auto end = std::upper_bound(begin, rowids.end(), m_firstHigh);
            for (auto it = begin; it != end; ++it) {
                const std::int64_t rowid = *it;
                if (!m_toEnd && rowid >= m_high) break;
                const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(m_firstLow);
                if (bits[at / 64] >> (at % 64) & 1)
                    kept.push_back({rowid, std::uint32_t(p), std::uint32_t(it - rowids.begin())});
            }
        }
        // (Equal rowids in piece order, as mergeLists gives them: pieces go by list.)
        std::sort(kept.begin(), kept.end(), [](const FirstRowEntry& a, const FirstRowEntry& b) {
            return a.rowid < b.rowid || (a.rowid == b.rowid && a.piece < b.piece);
        });
        for (std::size_t i = 0; i < kept.size();) {
            const std::int64_t rowid = kept[i].rowid;
            std::size_t term = SIZE_MAX;
            for (; i < kept.size() && kept[i].rowid == rowid; ++i) {
                const Piece& piece = decoded[kept[i].piece];
                if (m_lists[piece.list].term == term) continue;
                term = m_lists[piece.list].term;
                const auto [bytes, size] = piece.rows->positionsOf(kept[i].at);
                rows.entries.push_back({piece.list, bytes, size});
            }
            rows.rowids.push_back(rowid);
            rows.begin.push_back(std::uint32_t(rows.entries.size()));
        }
        return true;
    }

    // A phrase of two words whose first is one term (in one segment or several).
    bool firstWordOneTerm() const {
        if (m_words != 2) return false;
        std::size_t term = SIZE_MAX;
        for (const DocList& list : m_lists) {
            if (list.token != 0) continue;
            if (term != SIZE_MAX && list.term != term) return false;
            term = list.term;
        }
        return term != SIZE_MAX;
    }

    // The rows the first word holds, each matched with every term of the second word that holds it: with one token
    // at a place, the places the first word is followed by any of the terms are the sum of those it is followed by
    // each (what FTS5 counts for the prefix, whose terms' positions it merges), so each term's newest entry in the row
    // is counted against the first word's positions as the lists are read, without gathering the row's terms. A
    // term's entry is hidden by a newer one of the same term (a deletion mark among them), from a list read beside
    // the others or from the short lists merged for the range.
    void matchEachSecondTerm(Fts5IndexReader::Part& out) {
        const auto [firstBatch, firstList] = m_stream[0].onlyStreamed();
        const bool firstAlone = firstBatch && m_s.merged[0].rowids.empty();
        // The terms of the most pages first, each term's lists together in list order (newest segment first): one
        // token at a place, a place of the first word is followed by one term at most, so once the terms read have
        // matched every place of the row no other term can add an instance, and the lists of the rarer terms are not
        // read on for that row (nor at all, when no row asks them).
        std::vector<std::pair<RowBatch*, std::size_t>> seconds;  // (its batch, null until it is opened; its list)
        for (std::size_t k = 0; k < m_batchLists.size(); ++k)
            if (m_lists[m_batchLists[k]].token == 1) seconds.emplace_back(m_batches[k].get(), m_batchLists[k]);
        for (const auto& [list, k] : m_pending) seconds.emplace_back(nullptr, list);
        // A pending list's batch from the page of `from` on; null when it has no row there.
        const auto open = [&](std::size_t list, std::int64_t from) -> RowBatch* {
            const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                         [&](const auto& pending) { return pending.first == list; });
            const DocList& doclist = m_lists[list];
            DocListCursor& cursor = *m_cursors.emplace_back(
                std::make_unique<DocListCursor>(m_s, m_s.prepared(m_s.wordPages[it->second], pagesSql(m_s)), doclist));
            cursor.open(pageOfRowid(m_s, doclist, from), doclist.last + 1);
            if (!cursor.nextRow()) return nullptr;
            RowBatch& batch = *m_batches.emplace_back(std::make_unique<RowBatch>(cursor));
            batch.fill();
            return &batch;
        };
        std::vector<std::pair<std::size_t, std::int64_t>> termPages;  // (term, pages of its lists read here)
        for (const auto& [batch, list] : seconds) {
            const std::size_t term = m_lists[list].term;
            const auto it = std::find_if(termPages.begin(), termPages.end(),
                                         [&](const auto& entry) { return entry.first == term; });
            const std::int64_t pages = m_lists[list].last - m_lists[list].first + 1;
            if (it == termPages.end())
                termPages.emplace_back(term, pages);
            else
                it->second += pages;
        }
        const auto pagesOf = [&](std::size_t list) {
            const std::size_t term = m_lists[list].term;
            return std::find_if(termPages.begin(), termPages.end(),
                                [&](const auto& entry) { return entry.first == term; })
                ->second;
        };
        std::sort(seconds.begin(), seconds.end(), [&](const auto& a, const auto& b) {
            const std::int64_t pa = pagesOf(a.second), pb = pagesOf(b.second);
            const std::size_t ta = m_lists[a.second].term, tb = m_lists[b.second].term;
            return pa > pb || (pa == pb && (ta < tb || (ta == tb && a.second < b.second)));
        });
        std::vector<std::pair<std::size_t, std::size_t>> seen;  // (term, list) of the row's entries among them
        const MergedRows& shorts = m_s.merged[1];
        std::size_t shortAt = 0;
        // The first word's next row from `from` on (its one list's rows straight from its batch, as the stream would
        // give them: a deletion mark has nothing older to hide).
        const auto seekFirst = [&](std::int64_t from) {
            if (!firstAlone) return m_stream[0].seek(from);
            for (;;) {
                if (!firstBatch->seek(from) || (!m_toEnd && firstBatch->rowid() >= m_high)) return false;
                if (firstBatch->size()) return true;
                if (firstBatch->rowid() == INT64_MAX) return false;
                from = firstBatch->rowid() + 1;
            }
        };
        // (Gathered and appended to the part a batch at a time: a push a hit cost a call and a check each.)
        constexpr std::size_t kHitBatch = 256;
        std::int64_t hitRows[kHitBatch];
        double hitCounts[kHitBatch];
        std::size_t hits = 0;
        const auto flush = [&] {
            out.rowids.insert(out.rowids.end(), hitRows, hitRows + hits);
            out.freqs.insert(out.freqs.end(), hitCounts, hitCounts + hits);
            hits = 0;
        };
        std::int64_t rowid = m_low;
        for (std::size_t steps = 1; seekFirst(rowid); ++steps) {
            rowid = firstAlone ? firstBatch->rowid() : m_stream[0].rowid();
            const unsigned char* positions = nullptr;
            std::size_t size = 0;
            if (firstAlone) {
                positions = firstBatch->positions();
                size = firstBatch->size();
            } else {
                const Entry& newest = m_stream[0].entries().front();
                positions = newest.positions;
                size = newest.size;
            }
            PositionCounter places;
            places.feed(positions, size);
            if (!shorts.rowids.empty()) shortAt = gallop(shorts.rowids, shortAt, shorts.rowids.size(), rowid);
            const bool inShorts = shortAt < shorts.rowids.size() && shorts.rowids[shortAt] == rowid;
            const Entry* shortBegin = inShorts ? shorts.entries.data() + shorts.begin[shortAt] : nullptr;
            const Entry* shortEnd = inShorts ? shorts.entries.data() + shorts.begin[shortAt + 1] : nullptr;
            const auto newerIn = [&](const Entry* from, const Entry* to, std::size_t term, std::size_t list) {
                for (const Entry* e = from; e != to; ++e)
                    if (m_lists[e->list].term == term && e->list < list) return true;
                return false;
            };
            std::size_t instances = 0;
            std::size_t lastTerm = SIZE_MAX;
            seen.clear();
            for (std::size_t k = 0; k < seconds.size() && instances < places.count; ++k) {
                if (!seconds[k].first) seconds[k].first = open(seconds[k].second, rowid);
                if (!seconds[k].first || !seconds[k].first->seek(rowid)) {
                    seconds.erase(seconds.begin() + std::ptrdiff_t(k--));  // no later row holds it
                    continue;
                }
                RowBatch& second = *seconds[k].first;
                if (second.rowid() != rowid) continue;
                const std::size_t list = seconds[k].second;
                const std::size_t term = m_lists[list].term;
                if (term == lastTerm) continue;  // an older entry of a term a newer list gave
                lastTerm = term;
                if (inShorts) seen.emplace_back(term, list);
                if (inShorts && newerIn(shortBegin, shortEnd, term, list)) continue;
                if (second.size())
                    instances += pairCount(positions, size, second.positions(), second.size(), m_readers);
            }
            for (const Entry* e = shortBegin; e != shortEnd && instances < places.count; ++e) {
                const std::size_t term = m_lists[e->list].term;
                const bool hidden = std::any_of(seen.begin(), seen.end(), [&](const auto& entry) {
                    return entry.first == term && entry.second < e->list;
                });
                if (!hidden && e->size) instances += pairCount(positions, size, e->positions, e->size, m_readers);
            }
            if (m_deferred && instances < places.count) {
                m_deferred->add(rowid, instances, positions, size);
                if (m_deferred->rowids.size() >= kDeferredFew && m_deferred->rowids.size() * kDeferredShare > steps) {
                    *m_deferred = DeferredRows{};
                    m_deferred->overflowed = true;
                    return;
                }
            } else if (instances) {
                hitRows[hits] = rowid;
                hitCounts[hits] = double(instances);
                if (++hits == kHitBatch) flush();
            }
            if (rowid == INT64_MAX) break;
            ++rowid;
            if ((steps & 1023) == 0 && m_cancelled && m_cancelled()) throw interrupted();
        }
        flush();
    }

    // The instances in a row of each word's entries there.
    template <typename EntriesOf>
    std::size_t instancesOf(const EntriesOf& entriesOf) {
        bool single = true;
        for (std::size_t w = 0; w < m_words; ++w) single = single && entriesOf(w).size() == 1;
        std::size_t instances = 0;
        if (single) {
            // (Most rows: each word one term there, in one list.)
            const auto entry = [&](std::size_t w) { return entriesOf(w).front(); };
            if (m_words != 2 ||
                !adjacentInstances(entry(0).positions, entry(0).size, entry(1).positions, entry(1).size, &instances)) {
                for (std::size_t w = 0; w < m_words; ++w)
                    m_readers[w] = PositionReader{{entry(w).positions, entry(w).positions + entry(w).size}};
                instances = phraseInstances(m_readers);
            }
            return instances;
        }
        // A prefix word's terms in one row: their positions together, in order (for two words, the first one's
        // places followed by a place of any of the second's terms).
        if (m_words == 2 && entriesOf(0).size() == 1)
            return pairInstancesOfAny(entriesOf(0).front().positions, entriesOf(0).front().size, entriesOf(1),
                                      m_s.starts, m_s.matched);
        for (std::size_t w = 0; w < m_words; ++w) {
            m_positions[w].clear();
            for (const Entry& entry : entriesOf(w))
                if (!decodePositions(entry.positions, entry.size, m_positions[w])) throw Unreadable{};
            if (entriesOf(w).size() > 1) std::sort(m_positions[w].begin(), m_positions[w].end());
        }
        return phraseInstances(m_positions, m_at);
    }

    // Two words of one long list each (beside short ones: a prefix's rare terms, the newest segments): the long
    // lists are matched as a phrase of one list a word is, all but the rows the short lists hold, which are
    // matched from the entries of all the lists once both batches have passed them.
    void matchTwoLongLists(std::array<RowBatch*, 2> batchOf, std::array<std::size_t, 2> listOf,
                           Fts5IndexReader::Part& out) {
        const std::vector<MergedRows>& merged = m_s.merged;
        m_special.clear();
        std::set_union(merged[0].rowids.begin(), merged[0].rowids.end(), merged[1].rowids.begin(),
                       merged[1].rowids.end(), std::back_inserter(m_special));
        m_batchOf = batchOf;
        m_listOf = listOf;
        Fts5IndexReader::Part& specialHits = m_s.specialHits;
        specialHits.rowids.clear();
        specialHits.freqs.clear();
        const bool leadFirst = listOf[0] == m_driver;
        RowBatch& lead = leadFirst ? *batchOf[0] : *batchOf[1];
        RowBatch& other = leadFirst ? *batchOf[1] : *batchOf[0];
        matchPair(
            lead, other, leadFirst, m_special, [&](std::int64_t last) { matchSpecial(last, false); }, m_readers,
            m_cancelled, out);
        matchSpecial(INT64_MAX, true);
        if (!specialHits.rowids.empty()) mergeInto(out, specialHits);
    }

    // The special rows up to `last`; reading on (once the batches are matched) when `readOn`.
    void matchSpecial(std::int64_t last, bool readOn) {
        const std::vector<MergedRows>& merged = m_s.merged;
        Fts5IndexReader::Part& specialHits = m_s.specialHits;
        for (; m_next < m_special.size() && m_special[m_next] <= last; ++m_next) {
            const std::int64_t rowid = m_special[m_next];
            bool all = true;
            for (std::size_t w = 0; w < 2; ++w) {
                m_entries[w].clear();
                RowBatch& batch = *m_batchOf[w];
                if (!m_ended[w] && (!batch.count() || batch.rowids()[batch.count() - 1] < rowid)) {
                    if (!readOn) throw Unreadable{};  // (the batches hold every row up to `last`)
                    m_ended[w] = !batch.seek(rowid);
                }
                if (!m_ended[w]) {
                    const std::int64_t* rows = batch.rowids();
                    const std::size_t i = std::size_t(std::lower_bound(rows, rows + batch.count(), rowid) - rows);
                    if (i < batch.count() && rows[i] == rowid && (m_toEnd || rowid < m_high))
                        m_entries[w].push_back({m_listOf[w], batch.positionsAt(i), batch.sizeAt(i)});
                }
                const MergedRows& rows = merged[w];
                m_mergedAt[w] = gallop(rows.rowids, m_mergedAt[w], rows.rowids.size(), rowid);
                if (m_mergedAt[w] < rows.rowids.size() && rows.rowids[m_mergedAt[w]] == rowid)
                    m_entries[w].insert(m_entries[w].end(), rows.entries.begin() + rows.begin[m_mergedAt[w]],
                                        rows.entries.begin() + rows.begin[m_mergedAt[w] + 1]);
                all = all && keepNewest(m_lists, m_entries[w]);
            }
            if (!all) continue;
            if (const std::size_t instances =
                    instancesOf([&](std::size_t w) -> const std::vector<Entry>& { return m_entries[w]; })) {
                specialHits.rowids.push_back(rowid);
                specialHits.freqs.push_back(double(instances));
            }
        }
    }

    // The rows all words hold, each word in turn moving to the highest rowid met until they agree, the word of the
    // fewest pages first.
    void matchAllWords(Fts5IndexReader::Part& out) {
        std::vector<std::int64_t> pages(m_words, 0);
        for (const DocList& list : m_lists) pages[list.token] += list.last - list.first + 1;
        std::vector<std::size_t> order(m_words);
        for (std::size_t w = 0; w < m_words; ++w) order[w] = w;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pages[a] < pages[b]; });
        std::int64_t rowid = m_low;
        for (std::size_t steps = 1;; ++steps) {
            for (bool agreed = false; !agreed;) {
                agreed = true;
                for (const std::size_t w : order) {
                    if (!m_stream[w].seek(rowid)) return;
                    if (m_stream[w].rowid() != rowid) {
                        rowid = m_stream[w].rowid();
                        agreed = false;
                    }
                }
            }
            if (const std::size_t instances =
                    instancesOf([&](std::size_t w) -> const std::vector<Entry>& { return m_stream[w].entries(); })) {
                out.rowids.push_back(rowid);
                out.freqs.push_back(double(instances));
            }
            if (rowid == INT64_MAX) return;
            ++rowid;
            if ((steps & 1023) == 0 && m_cancelled && m_cancelled()) throw interrupted();
        }
    }

    Statements& m_s;
    const std::vector<DocList>& m_lists;
    const std::size_t m_words;
    const std::size_t m_driver;
    const std::function<bool()>& m_cancelled;
    std::int64_t m_low = INT64_MIN;
    std::int64_t m_high = 0;
    bool m_toEnd = true;
    std::vector<std::pair<std::size_t, std::int64_t>> m_firstFrom;  // the first word's streams: list, first page
    DeferredRows* m_deferred = nullptr;
    std::int64_t m_firstLow = 0;  // the first word's lowest and highest row of the range (firstWordRows)
    std::int64_t m_firstHigh = -1;
    std::vector<WordStream> m_stream;
    // (The batches read through the cursors: they go first.)
    std::vector<std::unique_ptr<DocListCursor>> m_cursors;
    std::vector<std::unique_ptr<RowBatch>> m_batches;
    std::vector<std::size_t> m_batchLists;  // the list of each batch
    // The second word's lists read beside the others once a row asks them (WordsTask::secondsOnDemand): each list and
    // its statement's place.
    std::vector<std::pair<std::size_t, std::size_t>> m_pending;
    std::vector<PositionReader> m_readers;
    std::vector<std::vector<std::int64_t>> m_positions;
    std::vector<std::size_t> m_at;
    // The rows of the short lists when two long lists are matched, and how far they are.
    std::vector<std::int64_t> m_special;
    std::array<RowBatch*, 2> m_batchOf{};
    std::array<std::size_t, 2> m_listOf{};
    std::size_t m_next = 0;
    std::size_t m_mergedAt[2] = {0, 0};
    bool m_ended[2] = {false, false};
    std::vector<Entry> m_entries[2];
};

// Steps 3 and 4 at once for a phrase whose words have several doclists (a prefix of several terms, a term in several
// segments). A task reads its pages of the `driver` list (the longest one) and every other list's rows within the
// rowids those pages start: from the first row starting on its first page (the lowest rowid for the first task) to
// the first starting on the page after its last (for the last one, to the rows past the driver's, which tasks of
// their own read), so that the tasks share every rowid out once. The `streamed` lists are read a page of rows at a
// time from the page of the range's first rowid, beside each other; the others were decoded before (`decoded`, in list
// order) and are merged for the range. Only the rows every word holds have their positions matched.
void streamWords(Statements& s, const std::vector<DocList>& lists, std::size_t words, std::size_t driver,
                 const std::vector<std::size_t>& streamed, const std::vector<Piece>& decoded, const WordsTask& task,
                 bool onePerPlace, const std::function<bool()>& cancelled, Fts5IndexReader::Part& out) {
    WordsMatch match(s, lists, words, driver, cancelled);
    if (!match.range(task)) return;
    match.openStreams(streamed, task);
    match.defer(task.deferred);
    match.mergeShort(decoded, task.manyShortEntries && match.eachSecondTerm(onePerPlace), task);
    match.match(onePerPlace, out);
}

// The deferred rows of a phrase task matched with the second word's short lists they were left for (`lazy`, decoded
// after the tasks, its pieces in list order: term, newest segment first): each term's newest entry in a row adds its
// instances, and the rows of any instance join the task's hits `out`. Those lists hold no term of the lists read
// beside the first word, so each row's instances are the sum of both. Only the entries in the deferred rows are
// looked at: a bit for each rowid of their span where that stays small, otherwise a search among them.
void matchDeferred(const std::vector<DocList>& lists, const std::vector<Piece>& lazy, const DeferredRows& rows,
                   Fts5IndexReader::Part& out) {
    if (rows.rowids.empty()) return;
    const std::int64_t low = rows.rowids.front(), high = rows.rowids.back();
    const std::uint64_t span = std::uint64_t(high) - std::uint64_t(low);
    std::vector<std::uint64_t> bits;
    if (span / 64 <= rows.rowids.size() + 1024) {
        bits.assign(std::size_t(span / 64 + 1), 0);
        for (const std::int64_t rowid : rows.rowids) {
            const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(low);
            bits[at / 64] |= std::uint64_t(1) << (at % 64);
        }
    }
    const auto deferred = [&](std::int64_t rowid) {
        if (bits.empty()) return std::binary_search(rows.rowids.begin(), rows.rowids.end(), rowid);
        const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(low);
        return (bits[at / 64] >> (at % 64) & 1) != 0;
    };
    if (lazy.size() > UINT32_MAX) throw Unreadable{};
    std::vector<FirstRowEntry> kept;
    for (std::size_t p = 0; p < lazy.size(); ++p) {
        const auto& rowids = lazy[p].rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), low);
        const auto end = std::upper_bound(begin, rowids.end(), high);
        for (auto it = begin; it != end; ++it)
            if (deferred(*it)) kept.push_back({*it, std::uint32_t(p), std::uint32_t(it - rowids.begin())});
    }
    // (Equal rowids in piece order, which is list order.)
    std::sort(kept.begin(), kept.end(), [](const FirstRowEntry& a, const FirstRowEntry& b) {
        return a.rowid < b.rowid || (a.rowid == b.rowid && a.piece < b.piece);
    });
    std::vector<std::size_t> counts(rows.counts.begin(), rows.counts.end());
    std::vector<PositionReader> readers(2, PositionReader{{nullptr, nullptr}});
    std::size_t row = 0;
    for (std::size_t i = 0; i < kept.size();) {
        const std::int64_t rowid = kept[i].rowid;
        while (rows.rowids[row] < rowid) ++row;
        const auto [first, firstSize] = rows.positionsOf(row);
        std::size_t term = SIZE_MAX;
        for (; i < kept.size() && kept[i].rowid == rowid; ++i) {
            const Piece& piece = lazy[kept[i].piece];
            if (lists[piece.list].term == term) continue;  // an older entry of the term
            term = lists[piece.list].term;
            const auto [bytes, size] = piece.rows->positionsOf(kept[i].at);
            if (size) counts[row] += pairCount(first, firstSize, bytes, size, readers);
        }
    }
    Fts5IndexReader::Part more;
    for (std::size_t r = 0; r < counts.size(); ++r)
        if (counts[r]) {
            more.rowids.push_back(rows.rowids[r]);
            more.freqs.push_back(double(counts[r]));
        }
    if (!more.rowids.empty()) mergeInto(out, more);
}

// Runs fn(c, unreadable) on the first `parts` connections at once. False when one of them met an index not in a form
// read here, or memory that could not be had (FTS5 answers instead, in less memory); `unreadable` tells the others to
// stop then. Any other error is thrown once all have ended.
template <typename Fn>
bool eachConnection(ParallelRunner& runner, std::size_t parts, const Fn& fn) {
    std::atomic<bool> unreadable{false};
    std::vector<std::exception_ptr> errors(parts);
    runner.run(parts, [&](std::size_t c) {
        try {
            fn(c, unreadable);
        } catch (const Unreadable&) {
            unreadable = true;
        } catch (const std::bad_alloc&) {
            unreadable = true;
        } catch (const std::length_error&) {
            unreadable = true;
        } catch (...) {
            errors[c] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return !unreadable;
}

// True when each of the phrase's words has one doclist: one term, in one segment.
bool onePerWord(const std::vector<DocList>& lists, std::size_t words) {
    if (lists.size() != words) return false;
    for (std::size_t l = 0; l < lists.size(); ++l)
        if (lists[l].token != l) return false;
    return true;
}

// What `read` gives, or nothing when the index is not in a form read here or memory cannot be had for it (not an
// error of the search: FTS5 answers instead, in less memory).
template <typename Read>
auto orNothing(const Read& read) -> decltype(read()) {
    try {
        return read();
    } catch (const Unreadable&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
}

}  // namespace

// The pool keeps this many parts at most: the parts of a few rankings.
constexpr std::size_t kMostPooled = 48;
// It lets a part go whose room is more than kPooledSlack times the largest of the last kRecentParts parts given back
// held (and more than kPooledFloor entries).
constexpr std::size_t kPooledSlack = 8;
constexpr std::size_t kRecentParts = 16;
constexpr std::size_t kPooledFloor = std::size_t(1) << 16;

namespace {

// A part's room, in rows.
std::size_t roomOf(const Fts5IndexReader::Part& part) {
    return std::max(part.rowids.capacity(), part.freqs.capacity());
}
// And in bytes.
std::size_t bytesOf(const Fts5IndexReader::Part& part) {
    return (part.rowids.capacity() + part.freqs.capacity()) * sizeof(std::int64_t);
}

}  // namespace

Fts5IndexReader::Part Fts5IndexReader::PartPool::take(std::size_t wanted) {
    Part part;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty()) return part;
        std::size_t best = 0;
        for (std::size_t i = 1; i < m_free.size(); ++i) {
            const std::size_t room = m_free[i].rowids.capacity(), bestRoom = m_free[best].rowids.capacity();
            const bool fits = room >= wanted, bestFits = bestRoom >= wanted;
            if (fits != bestFits ? fits : (fits ? room < bestRoom : room > bestRoom)) best = i;
        }
        part = std::move(m_free[best]);
        m_free[best] = std::move(m_free.back());
        m_free.pop_back();
    }
    return part;
}

void Fts5IndexReader::PartPool::give(Part part) {
    if (part.rowids.capacity() == 0 && part.freqs.capacity() == 0) return;
    part.rowids.clear();
    const std::size_t held = part.freqs.size();
    part.freqs.clear();
    std::vector<Part> dropped;  // freed once the lock is let go
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recent.size() < kRecentParts)
        m_recent.push_back(held);
    else
        m_recent[m_next++ % kRecentParts] = held;
    const std::size_t most = kPooledSlack * std::max(kPooledFloor, *std::max_element(m_recent.begin(), m_recent.end()));
    // (The parts kept from a read of many more rows than the reads since go too.)
    for (std::size_t i = 0; i < m_free.size();)
        if (roomOf(m_free[i]) > most) {
            dropped.push_back(std::move(m_free[i]));
            m_free[i] = std::move(m_free.back());
            m_free.pop_back();
        } else {
            ++i;
        }
    if (m_free.size() < kMostPooled && roomOf(part) <= most) m_free.push_back(std::move(part));
}

std::size_t Fts5IndexReader::PartPool::kept() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

std::size_t Fts5IndexReader::PartPool::room() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t bytes = 0;
    for (const Part& part : m_free) bytes += bytesOf(part);
    return bytes;
}

std::size_t Fts5IndexReader::PartPool::trim(std::size_t bytes) {
    std::vector<Part> dropped;  // freed once the lock is let go
    std::size_t freed = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::sort(m_free.begin(), m_free.end(), [](const Part& a, const Part& b) { return bytesOf(a) < bytesOf(b); });
        std::size_t kept = 0;
        std::size_t i = 0;
        for (; i < m_free.size() && kept + bytesOf(m_free[i]) <= bytes; ++i) kept += bytesOf(m_free[i]);
        for (std::size_t j = i; j < m_free.size(); ++j) {
            freed += bytesOf(m_free[j]);
            dropped.push_back(std::move(m_free[j]));
        }
        m_free.resize(i);
        // (The sizes of the parts let go no longer keep parts of their size.)
        if (freed) {
            m_recent.clear();
            m_next = 0;
        }
    }
    return freed;
}

std::size_t Fts5IndexReader::trim() {
    std::size_t freed = m_pool->trim(m_readyPoolRoom);
    // (The buffers are as the last trim left them until a read uses them again: a list's later pages read nothing.)
    if (m_scratchTrimmed) return freed;
    m_scratchTrimmed = true;
    // A buffer of rows keeps the pages readyMemory faulted in; those past them go back. What the buffers hold is a
    // read's that is over: its hits have parts of their own.
    const auto giveBack = [&](auto& vector, std::size_t ready) {
        using V = std::remove_reference_t<decltype(vector)>;
        using T = typename V::value_type;
        vector.clear();
        const std::size_t bytes = vector.capacity() * sizeof(T);
        if (!huge_pages::mapped(bytes)) return;
        // Room made ready on the heap is had anew there (whole huge pages of a block are given back, and one that
        // grew past it would keep a huge page for it).
        if (!huge_pages::mapped(ready * sizeof(T))) {
            freed += huge_pages::roomFor(bytes);
            V().swap(vector);
            vector.reserve(ready);
            return;
        }
        freed += huge_pages::giveBack(vector.data(), bytes, ready * sizeof(T));
    };
    // A buffer of the heap past kKeptScratchBytes goes whole.
    const auto drop = [&](auto& vector) {
        using V = std::remove_reference_t<decltype(vector)>;
        const std::size_t bytes = vector.capacity() * sizeof(typename V::value_type);
        if (bytes <= kKeptScratchBytes) return;
        freed += bytes;
        V().swap(vector);
    };
    // The buffers past those made ready (a prefix of many terms decodes each term's list into one of its own) go.
    std::vector<Part>& found = m_scratch->found;
    std::vector<Decoded>& decoded = m_scratch->decoded;
    const auto shorten = [&](auto& buffers, std::size_t ready) {
        if (buffers.size() <= ready) return;
        freed += (buffers.size() - ready) * sizeof(buffers[0]);
        buffers.resize(ready);
        buffers.shrink_to_fit();
    };
    shorten(found, m_readyFound.size());
    shorten(decoded, m_readyDecoded.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t ready = i < m_readyFound.size() ? m_readyFound[i] : 0;
        giveBack(found[i].rowids, ready);
        giveBack(found[i].freqs, ready);
    }
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // (decodeTasks sorts the buffers by their room: the most room first, as readyMemory made them.)
        const std::size_t ready = i < m_readyDecoded.size() ? m_readyDecoded[i] : 0;
        decoded[i].clear();
        giveBack(decoded[i].rowids, ready);
        giveBack(decoded[i].freqs, ready);
        drop(decoded[i].positions);
        drop(decoded[i].ends);
    }
    // The merged rows of a phrase's words were never made ready: they go whole.
    std::vector<std::vector<WordRows>>().swap(m_scratch->words);
    for (const auto& s : m_statements) {
        std::vector<MergedRows>().swap(s->merged);
        // (One for each long list of a word: a prefix of thousands of terms leaves hundreds, most on the heap.)
        for (const Decoded& rows : s->termRows)
            freed += (rows.rowids.capacity() + rows.freqs.capacity()) * sizeof(std::int64_t);
        std::vector<Decoded>().swap(s->termRows);
        giveBack(s->specialHits.rowids, 0);
        giveBack(s->specialHits.freqs, 0);
        drop(s->starts);
        drop(s->matched);
        drop(s->firstRows);
        drop(s->firstBits);
        drop(s->firstRowEntries);
    }
    return freed;
}

std::size_t Fts5IndexReader::releaseReadyMemory() {
    if (!m_memoryReady) return 0;
    m_memoryReady = false;
    m_readyPoolRoom = 0;
    // (With no buffer made ready, trim() lets every buffer of a task's hits and of a word's rows go, the heap's too.)
    m_readyFound.clear();
    m_readyDecoded.clear();
    m_scratchTrimmed = false;
    return trim();
}

std::size_t Fts5IndexReader::roomKept() {
    std::size_t bytes = m_pool->room();
    const auto of = [](const auto& vector) { return vector.capacity() * sizeof(vector[0]); };
    for (const Decoded& d : m_scratch->decoded) bytes += of(d.rowids) + of(d.freqs) + of(d.positions) + of(d.ends);
    for (const Part& part : m_scratch->found) bytes += bytesOf(part);
    for (const std::vector<WordRows>& range : m_scratch->words)
        for (const WordRows& w : range) bytes += of(w.rowids) + of(w.begin) + of(w.entries);
    for (const auto& s : m_statements) {
        for (const MergedRows& m : s->merged) bytes += of(m.rowids) + of(m.begin) + of(m.entries);
        for (const Decoded& d : s->termRows) bytes += of(d.rowids) + of(d.freqs);
        bytes += bytesOf(s->specialHits) + of(s->starts) + of(s->matched) + of(s->firstRows) + of(s->firstBits) +
                 of(s->firstRowEntries);
    }
    return bytes;
}

Fts5IndexReader::Hits& Fts5IndexReader::Hits::operator=(Hits&& other) noexcept {
    if (this == &other) return *this;
    if (pool)
        for (Part& part : parts) pool->give(std::move(part));
    parts = std::move(other.parts);
    other.parts.clear();
    rowCount = other.rowCount;
    tokenCount = other.tokenCount;
    pool = std::move(other.pool);
    return *this;
}

Fts5IndexReader::Hits::~Hits() {
    if (pool)
        for (Part& part : parts) pool->give(std::move(part));
}

void Fts5IndexReader::readyMemory(std::size_t rows) {
    if (m_memoryReady || m_connections.empty()) return;
    m_memoryReady = true;
    const std::size_t connections = m_connections.size();
    rows = std::min(rows, kReadyRowsMost);
    const auto touched = [](auto& rowids, auto& freqs, std::size_t room, std::size_t reserved) {
        rowids.reserve(reserved);
        freqs.reserve(reserved);
        rowids.resize(room);
        freqs.resize(room);
        rowids.clear();
        freqs.clear();
    };
    const std::size_t tasks = kPhraseTasksPerConnection * connections;
    // A phrase's task reads a share of its driver's pages: at least kPagesPerPart of them (fewer than two parts'
    // pages hold a long list's share), or its share of the tasks of a list in every row; with room over for rowid
    // ranges that do not come out quite even.
    const std::size_t taskRoom =
        std::min(rows + 1, std::max(rows / tasks + rows / tasks / 8, 2 * kPagesPerPart * kUsualLeaf / 3) + 64);
    // A part gathers the hits of up to a quarter of the tasks (a word's: its share of the rows).
    const std::size_t partRoom = std::min(rows + 1, rows / 4 + rows / 32 + 64);
    // A word's decoded rows: its share of the rows, within room for every row its pages may hold, so that decoding
    // them never moves the rows.
    const std::size_t decodedRoom = rows / connections + rows / connections / 8 + 64;
    std::vector<Part>& found = m_scratch->found;
    if (found.size() < tasks) found.resize(tasks);
    std::vector<Decoded>& decoded = m_scratch->decoded;
    if (decoded.size() < connections) decoded.resize(connections);
    std::vector<Part> parts(connections);
    m_runner.run(tasks + 2 * connections, [&](std::size_t i) {
        if (i < tasks) {
            touched(found[i].rowids, found[i].freqs, taskRoom, taskRoom);
        } else if (i < tasks + connections) {
            Decoded& out = decoded[i - tasks];
            touched(out.rowids, out.freqs, std::min(decodedRoom, rows + 1), rows + 1);
        } else {
            Part& part = parts[i - tasks - connections];
            touched(part.rowids, part.freqs, partRoom, partRoom);
        }
    });
    for (Part& part : parts) m_pool->give(std::move(part));
    m_readyPoolRoom = m_pool->room();
    m_readyFound.assign(found.size(), 0);
    for (std::size_t i = 0; i < tasks; ++i) m_readyFound[i] = taskRoom;
    m_readyDecoded.assign(decoded.size(), 0);
    for (std::size_t i = 0; i < connections; ++i) m_readyDecoded[i] = std::min(decodedRoom, rows + 1);
}

std::size_t Fts5IndexReader::Hits::total() const {
    std::size_t n = 0;
    for (const Part& part : parts) n += part.rowids.size();
    return n;
}

Fts5IndexReader::Fts5IndexReader(std::vector<sqlite3*> connections, std::string table, ParallelRunner& runner)
    : m_connections(std::move(connections)),
      m_table(std::move(table)),
      m_runner(runner),
      m_scratch(std::make_unique<Fts5ReadScratch>()) {
    for (sqlite3* db : m_connections) {
        m_statements.push_back(std::make_unique<Statements>());
        m_statements.back()->db = db;
        m_statements.back()->table = m_table;
    }
}

Fts5IndexReader::~Fts5IndexReader() = default;

namespace {

// The leaves from one that a term starts on to the next such one (or to its segment's last): they hold (mostly) the
// doclist of the last term starting on the first, so the longest runs are the longest lists.
struct LeafRun {
    std::int64_t pages = 0;
    std::int64_t from = 0;  // ids of _data
    std::int64_t to = 0;
};

// The runs of the snapshot's segments, read on `main` (whose read transaction sees it).
std::vector<LeafRun> leafRuns(Statements& main, const Snapshot& snapshot) {
    std::vector<LeafRun> runs;
    sqlite3_stmt* stmt =
        main.prepared(main.leafStarts, "SELECT pgno FROM " + main.table + "_idx WHERE segid = ?1 ORDER BY term");
    for (const Segment& segment : snapshot.segments) {
        Reset reset{stmt};
        sqlite3_bind_int64(stmt, 1, segment.segid);
        std::int64_t last = -1;
        const auto runTo = [&](std::int64_t to) {
            if (last >= 0 && to > last)
                runs.push_back({to - last + 1, pageId(segment.segid, last), pageId(segment.segid, to)});
        };
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const std::int64_t page = std::min<std::int64_t>(sqlite3_column_int64(stmt, 0) >> 1, segment.last);
            runTo(page);
            last = page;
        }
        if (rc != SQLITE_DONE) main.fail("reading the search index");
        runTo(segment.last);
    }
    return runs;
}

// A task of one word's lists read by rowid range: its pages [from, to) of the longest list, and the first rowid they
// start (the lowest there is for the first task).
struct TermTask {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t low = 0;
};
// The tasks of each connection for a word's lists read by rowid range, one after the other.
constexpr std::size_t kTermTasksPerConnection = 8;

// The rowid of the first row of `list` that starts on pages [from, to), read as the decoding reads them; nothing when
// none does.
std::optional<std::int64_t> firstRowOf(Statements& s, const DocList& list, std::int64_t from, std::int64_t to) {
    DocListCursor rows(s, s.prepared(s.pages, pagesSql(s)), list);
    rows.open(from, to);
    if (!rows.nextRow()) return {};
    return rows.rowid();
}

// The last page of `list` from which the first row starting there or after it is not above `rowid` (its first page
// when none is): the rows at and after `rowid` all start on it or later, and those starting after it are above
// `rowid`. Found by halves: the first row from a page on ascends with the page.
std::int64_t pageFrom(Statements& s, const DocList& list, std::int64_t rowid) {
    std::int64_t low = list.first, high = list.last;
    while (low < high) {
        const std::int64_t mid = low + (high - low + 1) / 2;
        const std::optional<std::int64_t> first = firstRowOf(s, list, mid, list.last + 1);
        if (first && *first <= rowid)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// One read of Fts5IndexReader::read, step by step: the lists of the phrase's terms in the snapshot the first
// connection reads, then the lists read side by side (a phrase of long lists), or decoded in tasks and merged.
class PhraseRead {
public:
    using Hits = Fts5IndexReader::Hits;
    using Part = Fts5IndexReader::Part;

    PhraseRead(std::vector<std::unique_ptr<Statements>>& statements, ParallelRunner& runner, Fts5ReadScratch& scratch,
               const std::shared_ptr<Fts5IndexReader::PartPool>& pool,
               const std::vector<Fts5IndexReader::Token>& phrase, const std::function<bool()>& cancelled)
        : m_statements(statements),
          m_runner(runner),
          m_scratch(scratch),
          m_pool(pool),
          m_phrase(phrase),
          m_cancelled(cancelled),
          m_positions(phrase.size() > 1) {}

    // The structure record the read sees (once findLists has read it).
    const std::vector<unsigned char>& structure() const { return m_snapshot.structure; }

    // Step 1 and 2, in the read transactions: the structure, and each word's lists in term order; false when the
    // index is not in a form read here or a prefix starts more than `maxTerms` terms.
    bool findLists(std::optional<Fts5IndexReader::TableForm>& form, std::size_t maxTerms) {
        Statements& main = *m_statements[0];
        m_snapshot = readStructure(main, form);
        m_onePerPlace = form->onePerPlace;
        std::vector<std::string> listTerms;
        for (std::size_t w = 0; w < m_phrase.size(); ++w)
            if (!findTerms(main, m_snapshot, m_phrase[w], w, m_phrase[w].prefix ? maxTerms : 1, m_lists, listTerms))
                return false;
        // Each list knows its term's place in term order; the lists go by word, then term, newest segment first.
        std::vector<std::string> ordered = listTerms;
        std::sort(ordered.begin(), ordered.end());
        ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
        for (std::size_t l = 0; l < m_lists.size(); ++l)
            m_lists[l].term =
                std::size_t(std::lower_bound(ordered.begin(), ordered.end(), listTerms[l]) - ordered.begin());
        std::stable_sort(m_lists.begin(), m_lists.end(), [](const DocList& a, const DocList& b) {
            return a.token < b.token || (a.token == b.token && a.term < b.term);
        });
        if (m_cancelled && m_cancelled()) throw interrupted();
        return true;
    }

    // Steps 3 and 4 of a phrase, in the read transactions, when its lists are read side by side: the hits, or
    // nothing (`streamed` false) when they are decoded and merged instead; an empty optional hits when a part met
    // what is not read here.
    std::optional<Hits> streamPhraseLists(bool* streamed) {
        *streamed = true;
        // The lists are read side by side, in parts of the longest one's pages.
        const std::size_t driver = std::size_t(
            std::max_element(m_lists.begin(), m_lists.end(),
                             [](const DocList& a, const DocList& b) { return a.last - a.first < b.last - b.first; }) -
            m_lists.begin());
        if (onePerWord(m_lists, m_phrase.size())) {
            std::size_t parts = 1;
            m_tasks = tasksOf({m_lists[driver]}, connections(), kPhraseTasksPerConnection, &parts);
            return sideBySide(
                m_tasks.size(), parts, [&](std::size_t i) { return rowsOn(m_tasks[i]); },
                [&](Statements& s, std::size_t i, Part& found) {
                    streamPhrase(s, m_lists, driver, m_tasks[i], m_cancelled, found);
                });
        }
        std::vector<std::size_t> listsOfWord(m_phrase.size(), 0);
        for (const DocList& list : m_lists) ++listsOfWord[list.token];
        if (std::find(listsOfWord.begin(), listsOfWord.end(), 0) != listsOfWord.end()) {
            return newHits();  // a word no row holds
        }
        // Each word's longest list and the other long ones are read beside the driver; the short ones are decoded
        // first, all at once.
        std::vector<std::size_t> longest(m_phrase.size(), SIZE_MAX);
        for (std::size_t l = 0; l < m_lists.size(); ++l) {
            std::size_t& word = longest[m_lists[l].token];
            if (word == SIZE_MAX || m_lists[l].last - m_lists[l].first > m_lists[word].last - m_lists[word].first)
                word = l;
        }
        longest[m_lists[driver].token] = driver;
        std::vector<std::size_t> streamedLists, decodedOf;
        std::vector<DocList> shortLists;
        for (std::size_t l = 0; l < m_lists.size(); ++l)
            if (l == longest[m_lists[l].token] || m_lists[l].last - m_lists[l].first + 1 >= kStreamedPages) {
                streamedLists.push_back(l);
            } else {
                decodedOf.push_back(l);
                shortLists.push_back(m_lists[l]);
            }
        // A phrase of a word of one term and a prefix, with one token at a place: it is matched a row at a time, the
        // prefix's most frequent terms first (see WordsMatch::matchEachSecondTerm).
        const bool wordThenPrefix = m_phrase.size() == 2 && m_onePerPlace && firstWordOneTerm();
        const std::size_t secondStreamed = std::size_t(std::count_if(
            streamedLists.begin(), streamedLists.end(), [&](std::size_t l) { return m_lists[l].token == 1; }));
        if (streamedLists.size() > (wordThenPrefix ? kMostStreamedOnDemand : kMostStreamed)) {
            *streamed = false;
            return {};
        }
        // The prefix's short lists of terms that have no list read beside the others are then decoded only for the
        // rows those lists leave places of the first word unmatched in (none, mostly, when a frequent term follows
        // the word), and its long lists other than the driver opened only once a row asks them. (Not when each word
        // has one long list: those two are matched side by side the fastest way, the short lists' rows apart.)
        const bool twoLong = streamedLists.size() == 2 && secondStreamed == 1;
        std::vector<DocList> lazyLists;
        std::vector<std::size_t> lazyOf;
        if (wordThenPrefix && !twoLong) {
            std::vector<std::size_t> streamedTerms;
            for (const std::size_t l : streamedLists)
                if (m_lists[l].token == 1) streamedTerms.push_back(m_lists[l].term);
            std::vector<DocList> eager;
            std::vector<std::size_t> eagerOf;
            for (std::size_t k = 0; k < shortLists.size(); ++k) {
                const bool lazy = shortLists[k].token == 1 && std::find(streamedTerms.begin(), streamedTerms.end(),
                                                                        shortLists[k].term) == streamedTerms.end();
                (lazy ? lazyLists : eager).push_back(shortLists[k]);
                (lazy ? lazyOf : eagerOf).push_back(decodedOf[k]);
            }
            shortLists = std::move(eager);
            decodedOf = std::move(eagerOf);
        }
        return streamWordLists(driver, streamedLists, shortLists, decodedOf, lazyLists, lazyOf,
                               wordThenPrefix && secondStreamed >= 2);
    }

    // Steps 3 and 4 of one word of several lists with a long one among them (a prefix of a frequent word's term), in
    // the read transactions: the hits, or nothing (`streamed` false) when its lists are all decoded, then merged,
    // instead; an empty optional hits when a part met what is not read here. The short lists are decoded first; then
    // each connection takes a run of the longest list's pages, a few tasks one after the other, and each task decodes
    // the long lists' rows in the rowids its pages start only and merges them with the short lists' there into the
    // connection's part. Beside the hits, the read then holds a task's share of the long lists' rows for each
    // connection, where decoding them all first held more than the hits again (a prefix of one character, most of a
    // gigabyte's rows, took 300 MB for its 110 MB of hits so).
    std::optional<Hits> streamTermLists(bool* streamed) {
        *streamed = false;
        if (m_phrase.size() != 1 || m_lists.size() < 2) return {};
        const auto pages = [&](std::size_t l) { return m_lists[l].last - m_lists[l].first + 1; };
        std::size_t driver = 0;
        std::int64_t all = 0;
        for (std::size_t l = 0; l < m_lists.size(); ++l) {
            all += pages(l);
            if (pages(l) > pages(driver)) driver = l;
        }
        // (A list of fewer pages is found again in every task for less than decoding it once.)
        if (pages(driver) < kStreamedPages || all / kPagesPerPart < std::int64_t(2 * connections())) return {};
        *streamed = true;
        std::vector<std::size_t> longLists, shortOf;
        std::vector<DocList> shortLists;
        for (std::size_t l = 0; l < m_lists.size(); ++l)
            if (l == driver || pages(l) >= kStreamedPages) {
                longLists.push_back(l);
            } else {
                shortOf.push_back(l);
                shortLists.push_back(m_lists[l]);
            }
        std::size_t parts = 1;
        std::vector<Task> shortTasks = tasksOf(shortLists, connections(), 1, &parts);
        if (!decodeTasks(shortLists, shortTasks, parts)) return {};
        std::vector<Piece> decoded;
        if (!joinTasks(shortTasks, decoded)) return {};
        for (Piece& piece : decoded) piece.list = shortOf[piece.list];
        // The tasks' rowid ranges: each from the first row its pages of the driver start (the first from the lowest
        // rowid), to the next one's. A task whose pages start no row is the one's before it.
        Statements& main = *m_statements[0];
        const std::vector<Task> cut = tasksOf({m_lists[driver]}, connections(), kTermTasksPerConnection, &parts);
        std::vector<TermTask> tasks{{cut.front().from, cut.back().to, INT64_MIN}};
        for (std::size_t i = 1; i < cut.size(); ++i) {
            const std::optional<std::int64_t> first = firstRowOf(main, m_lists[driver], cut[i].from, cut[i].to);
            if (!first) continue;
            if (*first <= tasks.back().low) throw Unreadable{};
            tasks.back().to = cut[i].from;
            tasks.push_back({cut[i].from, cut.back().to, *first});
        }
        Hits hits = newHits();
        const std::size_t groups = std::min(connections(), tasks.size());
        hits.parts.resize(groups);
        const auto any = [](std::size_t) { return true; };
        if (!eachConnection(m_runner, groups, [&](std::size_t c, const std::atomic<bool>& unreadable) {
                Statements& s = *m_statements[c];
                Filled<Part> filled(hits.parts[c]);
                Part& part = *filled;
                s.termRows.resize(longLists.size());
                const std::size_t begin = tasks.size() * c / groups, end = tasks.size() * (c + 1) / groups;
                for (std::size_t i = begin; i < end && !unreadable; ++i) {
                    const bool last = i + 1 == tasks.size();
                    const std::int64_t low = tasks[i].low;
                    const std::int64_t high = last ? INT64_MAX : tasks[i + 1].low;
                    std::vector<Piece> flat = decoded;
                    for (std::size_t k = 0; k < longLists.size(); ++k) {
                        const DocList& list = m_lists[longLists[k]];
                        Task task;
                        task.list = longLists[k];
                        task.out = &s.termRows[k];
                        if (task.list == driver) {
                            task.from = tasks[i].from;
                            task.to = tasks[i].to;
                        } else {
                            task.from = i == 0 ? list.first : pageFrom(s, list, low);
                            task.to = last ? list.last + 1 : pageFrom(s, list, high) + 1;
                        }
                        task.out->clear();
                        decodeDocList(s, list, task, false, m_snapshot.rowCount, m_cancelled);
                        if (!task.out->rowids.empty()) flat.push_back({task.list, task.out});
                    }
                    // (In list order: a term's newest entry counts.)
                    std::stable_sort(flat.begin(), flat.end(),
                                     [](const Piece& a, const Piece& b) { return a.list < b.list; });
                    const std::size_t entries = entriesIn(flat, low, high, last, any);
                    if (i == begin)
                        part = partFor(hits, entries * (end - begin) + 64);
                    else if (part.rowids.capacity() < part.rowids.size() + entries) {
                        part.rowids.reserve(part.rowids.size() + entries);
                        part.freqs.reserve(part.rowids.size() + entries);
                    }
                    mergeTermsIn(m_lists, flat, low, high, last, entries, part);
                }
            }))
            return {};
        dropEmpty(hits);
        return hits;
    }

    // Step 3 when the lists are decoded: in tasks (a phrase's smaller than a connection's share: the connections
    // that finish first take the rest); false when a part met what is not read here.
    bool decodeAll() {
        std::size_t parts = 1;
        m_tasks = tasksOf(m_lists, connections(), m_positions ? kPhraseTasksPerConnection : 1, &parts);
        return decodeTasks(m_lists, m_tasks, parts);
    }

    // Step 4 after the read transactions, for decoded lists: their rows merged into the hits; nothing when the
    // tasks' rows do not join.
    std::optional<Hits> mergeDecoded() {
        Hits hits = newHits();
        std::vector<Piece> pieces;
        if (!joinTasks(m_tasks, pieces)) return {};
        if (pieces.empty()) return hits;
        if (!m_positions && std::all_of(pieces.begin(), pieces.end(),
                                        [&](const Piece& piece) { return piece.list == pieces.front().list; })) {
            takeTasksAsParts(hits);
            return hits;
        }
        if (m_positions)
            mergePhrase(m_lists, pieces, m_phrase.size(), connections(), m_runner, m_scratch.words, hits);
        else
            mergeTerms(m_lists, pieces, connections(), m_runner, hits);
        return hits;
    }

private:
    std::size_t connections() const { return m_statements.size(); }

    Hits newHits() const {
        Hits hits;
        hits.rowCount = m_snapshot.rowCount;
        hits.tokenCount = m_snapshot.tokenCount;
        hits.pool = m_pool;
        return hits;
    }

    // The rows that can start on a task's pages of the list that drives it (three bytes a row at least).
    std::size_t rowsOn(const Task& task) const {
        return std::min<std::size_t>(std::size_t(std::max<std::int64_t>(task.to - task.from, 0)) * kUsualLeaf / 3,
                                     std::size_t(std::max<std::int64_t>(m_snapshot.rowCount, 0)) + 1);
    }

    // Decodes `tasks` of `of`'s lists (on `parts` connections) into the reader's buffers, kept from read to read;
    // false when a part met what is not read here.
    bool decodeTasks(const std::vector<DocList>& of, std::vector<Task>& tasks, std::size_t parts) {
        std::vector<Decoded>& buffers = m_scratch.decoded;
        if (buffers.size() < tasks.size()) buffers.resize(tasks.size());
        // The tasks of the most pages get the buffers of the most room (those readyMemory faulted in among them): a
        // newer segment's few pages come first in list order, and would otherwise take the room a long list's
        // rows then have to be moved out of.
        // (Those without room, most of a prefix's thousands, are only put after them.)
        const auto roomy =
            std::partition(buffers.begin(), buffers.end(), [](const Decoded& d) { return d.rowids.capacity() != 0; });
        std::sort(buffers.begin(), roomy,
                  [](const Decoded& a, const Decoded& b) { return a.rowids.capacity() > b.rowids.capacity(); });
        std::vector<std::size_t> order(tasks.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        const auto pages = [&](std::size_t i) { return tasks[i].to - tasks[i].from; };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pages(a) > pages(b); });
        for (std::size_t k = 0; k < order.size(); ++k) {
            Decoded& buffer = buffers[k];
            buffer.clear();
            // (A read of one term hands its buffers on as its parts; they come back through the pool, for a task of
            // many pages: a few pages' rows need no part that a merge after them would then have to make anew.)
            if (buffer.rowids.capacity() == 0 && pages(order[k]) >= kPagesPerPart) {
                Part part = m_pool->take();
                buffer.rowids = std::move(part.rowids);
                buffer.freqs = std::move(part.freqs);
            }
            tasks[order[k]].out = &buffer;
        }
        if (parts == 1) {
            for (Task& task : tasks)
                decodeDocList(*m_statements[0], of[task.list], task, m_positions, m_snapshot.rowCount, m_cancelled);
            return true;
        }
        // The other connections decode beside this one, in read transactions of the same version.
        std::atomic<std::size_t> next{0};
        return eachConnection(m_runner, parts, [&](std::size_t c, const std::atomic<bool>& unreadable) {
            Statements& s = *m_statements[c];
            for (std::size_t i; (i = next++) < tasks.size() && !unreadable;)
                decodeDocList(s, of[tasks[i].list], tasks[i], m_positions, m_snapshot.rowCount, m_cancelled);
        });
    }

    // The phrase of a word with several lists: the short lists decoded first, then the driver's pages in tasks (and
    // the rows past its last in tasks of their own), every long list read beside it.
    std::optional<Hits> streamWordLists(std::size_t driver, const std::vector<std::size_t>& streamedLists,
                                        const std::vector<DocList>& shortLists,
                                        const std::vector<std::size_t>& decodedOf,
                                        const std::vector<DocList>& lazyLists, const std::vector<std::size_t>& lazyOf,
                                        bool secondsOnDemand) {
        std::size_t parts = 1;
        std::vector<Task> shortTasks = tasksOf(shortLists, connections(), kPhraseTasksPerConnection, &parts);
        if (!decodeTasks(shortLists, shortTasks, parts)) return {};
        std::vector<Piece> decoded;
        if (!joinTasks(shortTasks, decoded)) return {};
        for (Piece& piece : decoded) piece.list = decodedOf[piece.list];
        m_tasks = tasksOf({m_lists[driver]}, connections(), kPhraseTasksPerConnection, &parts);
        std::vector<WordsTask> ranges(m_tasks.size());
        for (std::size_t i = 0; i < m_tasks.size(); ++i) {
            ranges[i].pages = &m_tasks[i];
            ranges[i].first = i == 0;
            ranges[i].last = i + 1 == m_tasks.size();
        }
        const std::size_t extra = addRangesPastDriver(driver, decoded, ranges);
        std::size_t shortEntries = 0, shortPieces = 0;
        for (const Piece& piece : decoded)
            if (m_lists[piece.list].token == 1) {
                shortEntries += piece.rows->rowids.size();
                ++shortPieces;
            }
        std::vector<DeferredRows> deferred(lazyLists.empty() ? 0 : ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            ranges[i].manyShortEntries = shortEntries >= kShortEntriesPerPiece * shortPieces * ranges.size();
            ranges[i].secondsOnDemand = secondsOnDemand;
            if (!deferred.empty()) ranges[i].deferred = &deferred[i];
        }
        const std::size_t streamParts = extra ? connections() : parts;
        return sideBySide(
            ranges.size(), streamParts,
            [&](std::size_t i) { return ranges[i].pages ? rowsOn(*ranges[i].pages) : std::size_t(0); },
            [&](Statements& s, std::size_t i, Part& found) {
                streamWords(s, m_lists, m_phrase.size(), driver, streamedLists, decoded, ranges[i], m_onePerPlace,
                            m_cancelled, found);
            },
            [&] {
                return matchLazyLists(decodedOf, lazyOf, deferred, ranges,
                                      [&](Statements& s, std::size_t i, const std::vector<Piece>& all, Part& found) {
                                          streamWords(s, m_lists, m_phrase.size(), driver, streamedLists, all,
                                                      ranges[i], m_onePerPlace, m_cancelled, found);
                                      });
            });
    }

    // The rows the tasks deferred matched with the short lists left for them, decoded now, once, and the tasks that
    // deferred too many read again with them (nothing is read when no task deferred a row); false when a part met
    // what is not read here. The short lists read before are decoded again with them, into the same buffers.
    template <typename Rerun>
    bool matchLazyLists(const std::vector<std::size_t>& decodedOf, const std::vector<std::size_t>& lazyOf,
                        std::vector<DeferredRows>& deferred, std::vector<WordsTask>& ranges, const Rerun& rerun) {
        std::vector<std::size_t> again;
        bool any = false;
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            if (deferred[i].overflowed) again.push_back(i);
            any = any || deferred[i].overflowed || !deferred[i].rowids.empty();
        }
        if (!any) return true;
        std::vector<std::size_t> shortOf;
        std::merge(decodedOf.begin(), decodedOf.end(), lazyOf.begin(), lazyOf.end(), std::back_inserter(shortOf));
        std::vector<DocList> shortLists;
        for (const std::size_t l : shortOf) shortLists.push_back(m_lists[l]);
        std::size_t parts = 1;
        std::vector<Task> shortTasks = tasksOf(shortLists, connections(), kPhraseTasksPerConnection, &parts);
        if (!decodeTasks(shortLists, shortTasks, parts)) return false;
        std::vector<Piece> all, lazy;
        if (!joinTasks(shortTasks, all)) return false;
        std::vector<bool> isLazy(m_lists.size(), false);
        for (const std::size_t l : lazyOf) isLazy[l] = true;
        std::size_t shortEntries = 0, shortPieces = 0;
        for (Piece& piece : all) {
            piece.list = shortOf[piece.list];
            if (isLazy[piece.list]) lazy.push_back(piece);
            if (m_lists[piece.list].token == 1) {
                shortEntries += piece.rows->rowids.size();
                ++shortPieces;
            }
        }
        m_runner.run(deferred.size(), [&](std::size_t i) {
            if (!deferred[i].overflowed) matchDeferred(m_lists, lazy, deferred[i], m_scratch.found[i]);
        });
        if (again.empty()) return true;
        for (const std::size_t i : again) {
            ranges[i].deferred = nullptr;
            ranges[i].manyShortEntries = shortEntries >= kShortEntriesPerPiece * shortPieces * ranges.size();
        }
        std::atomic<std::size_t> next{0};
        return eachConnection(m_runner, std::min(connections(), again.size()),
                              [&](std::size_t c, const std::atomic<bool>& unreadable) {
                                  for (std::size_t k; (k = next++) < again.size() && !unreadable;) {
                                      Part& found = m_scratch.found[again[k]];
                                      found.rowids.clear();
                                      found.freqs.clear();
                                      Filled<Part> filled(found);
                                      rerun(*m_statements[c], again[k], all, *filled);
                                  }
                              });
    }

    // A phrase of two words whose first is one term (in one segment or several).
    bool firstWordOneTerm() const {
        std::size_t term = SIZE_MAX;
        for (const DocList& list : m_lists) {
            if (list.token != 0) continue;
            if (term != SIZE_MAX && list.term != term) return false;
            term = list.term;
        }
        return term != SIZE_MAX;
    }

    // The rows after the driver's last (those of newer segments mostly: the rows a write adds come last) are the last
    // part's, unless the decoded lists hold enough of them for tasks of their own, which are added to `ranges`.
    // Gives how many were.
    std::size_t addRangesPastDriver(std::size_t driver, const std::vector<Piece>& decoded,
                                    std::vector<WordsTask>& ranges) {
        const std::optional<std::int64_t> last = lastRowid(*m_statements[0], m_lists[driver]);
        std::vector<std::int64_t> after;
        if (last && *last < INT64_MAX)
            for (const Piece& piece : decoded)
                after.insert(after.end(), std::upper_bound(piece.rows->rowids.begin(), piece.rows->rowids.end(), *last),
                             piece.rows->rowids.end());
        const std::size_t extra = std::min(after.size() / kRowsPastDriver, 4 * connections());
        if (!extra) return 0;
        std::sort(after.begin(), after.end());
        for (WordsTask& range : ranges) {
            range.end = *last + 1;
            range.toEnd = false;
        }
        for (std::size_t k = 0; k < extra; ++k) {
            WordsTask& past = ranges.emplace_back();
            past.begin = k ? after[after.size() * k / extra] : *last + 1;
            if (k + 1 < extra) {
                past.end = after[after.size() * (k + 1) / extra];
                past.toEnd = false;
            }
        }
        return extra;
    }

    // Runs stream(statements, i, hits) for each of `count` tasks of a phrase read side by side, on `parts`
    // connections, then `after()` (false: it met what is not read here), and gathers their hits; nothing when a task
    // met what is not read here. `rowsOf(i)` bounds task i's hits (0 when not known).
    template <typename RowsOf, typename Stream, typename After = bool (*)()>
    std::optional<Hits> sideBySide(
        std::size_t count, std::size_t parts, const RowsOf& rowsOf, const Stream& stream,
        const After& after = [] { return true; }) {
        // The tasks' hits go to buffers kept from read to read, which grow once instead of on every read
        // (readyMemory faults them in ahead). One that has no room yet starts with room for its task's bound (up to
        // kRoomAhead): it then takes its hits in place, where growing from nothing would copy them again and again
        // into memory not touched before (a fault a page).
        std::vector<Part>& found = m_scratch.found;
        if (found.size() < count) found.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            found[i].rowids.clear();
            found[i].freqs.clear();
            if (found[i].rowids.capacity() != 0) continue;
            const std::size_t room = std::min(rowsOf(i), kRoomAhead);
            found[i].rowids.reserve(room);
            found[i].freqs.reserve(room);
        }
        std::atomic<std::size_t> next{0};
        if (!eachConnection(m_runner, parts, [&](std::size_t c, const std::atomic<bool>& unreadable) {
                for (std::size_t i; (i = next++) < count && !unreadable;) {
                    Filled<Part> filled(found[i]);
                    stream(*m_statements[c], i, *filled);
                }
            }))
            return {};
        if (!after()) return {};
        return gatherFound(count);
    }

    // One part for each connection at most (the caller reads each part's sizes on a connection of its own): the
    // tasks' hits follow each other in rowid order. A part of one task's hits takes its buffers, and leaves the
    // pool's in their place; the others are joined side by side.
    Hits gatherFound(std::size_t count) {
        std::vector<Part>& found = m_scratch.found;
        Hits hits = newHits();
        const std::size_t per = (count + connections() - 1) / connections();
        std::vector<std::pair<std::size_t, std::size_t>> joined;  // the tasks [first, end) of each part
        for (std::size_t first = 0; first < count; first += per) {
            const std::size_t end = std::min(count, first + per);
            std::size_t size = 0, holding = 0, holder = first;
            for (std::size_t i = first; i < end; ++i)
                if (!found[i].rowids.empty()) {
                    size += found[i].rowids.size();
                    ++holding;
                    holder = i;
                }
            if (!size) continue;
            Part& part = hits.parts.emplace_back(hits.newPart(size));
            if (holding == 1) {
                std::swap(part, found[holder]);
                continue;
            }
            part.rowids.reserve(size);
            part.freqs.reserve(size);
            joined.emplace_back(first, end);
        }
        std::vector<Part*> joinedParts;
        for (Part& part : hits.parts)
            if (part.rowids.empty()) joinedParts.push_back(&part);
        if (!joined.empty())
            m_runner.run(joined.size(), [&](std::size_t j) {
                Part& part = *joinedParts[j];
                for (std::size_t i = joined[j].first; i < joined[j].second; ++i) {
                    part.rowids.insert(part.rowids.end(), found[i].rowids.begin(), found[i].rowids.end());
                    part.freqs.insert(part.freqs.end(), found[i].freqs.begin(), found[i].freqs.end());
                }
            });
        return hits;
    }

    // One term in one segment (an optimized index): its tasks are the parts, in rowid order. A deletion mark there
    // has nothing older to hide.
    void takeTasksAsParts(Hits& hits) {
        for (const Task& task : m_tasks) {
            Decoded& out = *task.out;
            if (out.marks) {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < out.rowids.size(); ++i)
                    if (out.freqs[i] != 0) {
                        out.rowids[kept] = out.rowids[i];
                        out.freqs[kept++] = out.freqs[i];
                    }
                out.rowids.resize(kept);
                out.freqs.resize(kept);
            }
            if (!out.rowids.empty()) hits.parts.push_back({std::move(out.rowids), std::move(out.freqs)});
        }
    }

    std::vector<std::unique_ptr<Statements>>& m_statements;
    ParallelRunner& m_runner;
    Fts5ReadScratch& m_scratch;
    const std::shared_ptr<Fts5IndexReader::PartPool>& m_pool;
    const std::vector<Fts5IndexReader::Token>& m_phrase;
    const std::function<bool()>& m_cancelled;
    const bool m_positions;
    bool m_onePerPlace = false;  // the table's tokenizer puts one token at a place
    Snapshot m_snapshot;
    std::vector<DocList> m_lists;
    std::vector<Task> m_tasks;
};

}  // namespace

std::optional<Fts5IndexReader::Hits> Fts5IndexReader::read(const std::vector<Token>& phrase, std::size_t maxTerms,
                                                           const std::function<bool()>& cancelled) {
    m_lastStructure.clear();
    if (phrase.empty() || m_connections.empty()) return {};
    m_scratchTrimmed = false;
    std::vector<unsigned char> structure;
    std::optional<Hits> result = orNothing([&]() -> std::optional<Hits> {
        PhraseRead run(m_statements, m_runner, *m_scratch, m_pool, phrase, cancelled);
        {
            // Every part reads the version of the index that the first connection reads the structure of.
            std::vector<std::optional<ReadTransaction>> transactions(m_statements.size());
            if (!beginTogether(m_statements, transactions, cancelled)) return {};
            if (!run.findLists(m_form, maxTerms)) return {};
            structure = run.structure();
            if (phrase.size() > 1) {
                bool streamed = false;
                std::optional<Hits> hits = run.streamPhraseLists(&streamed);
                if (streamed) return hits;
            } else {
                bool streamed = false;
                std::optional<Hits> hits = run.streamTermLists(&streamed);
                if (streamed) return hits;
            }
            if (!run.decodeAll()) return {};
        }
        return run.mergeDecoded();
    });
    if (result) m_lastStructure = std::move(structure);
    return result;
}

void Fts5IndexReader::warmLongestLists(std::int64_t bytes, const std::function<bool()>& cancelled,
                                       const std::function<bool()>& worthReading) {
    if (m_connections.empty() || bytes <= 0) return;
    std::vector<LeafRun> runs;
    std::array<std::int64_t, 3> largest{};
    Statements& main = *m_statements[0];
    try {
        const bool listed = orNothing([&]() -> std::optional<bool> {
                                ReadTransaction transaction(main);
                                const Snapshot snapshot = readStructure(main, m_form);
                                // (The longest lists lie in the largest segment, which a commit of a few rows leaves
                                // as it is.)
                                for (const Segment& segment : snapshot.segments)
                                    if (segment.last - segment.first > largest[2] - largest[1])
                                        largest = {segment.segid, segment.first, segment.last};
                                if (largest == m_warmedLargest) return {};
                                if (worthReading && !worthReading()) {
                                    m_warmedLargest = largest;
                                    return {};
                                }
                                runs = leafRuns(main, snapshot);
                                return true;
                            }).value_or(false);
        if (!listed) return;
    } catch (const std::exception&) {
        return;  // (the next call reads again)
    }
    if (cancelled && cancelled()) return;
    // The longest runs, in parts of some pages for the connections to share; a run that does not fit whole is read
    // in part, its first pages (a search of its word then faults in less).
    std::sort(runs.begin(), runs.end(), [](const LeafRun& a, const LeafRun& b) { return a.pages > b.pages; });
    constexpr std::int64_t kPartPages = 256;
    const std::int64_t most = bytes / std::int64_t(kUsualLeaf);
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;
    std::int64_t taken = 0;
    for (const LeafRun& run : runs) {
        if (run.pages < 2 || taken >= most) break;
        const std::int64_t to = run.from + std::min(run.pages, most - taken) - 1;
        taken += to - run.from + 1;
        for (std::int64_t from = run.from; from <= to; from += kPartPages)
            parts.emplace_back(from, std::min(to, from + kPartPages - 1));
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    m_runner.run(m_connections.size(), [&](std::size_t c) {
        Statements& s = *m_statements[c];
        try {
            sqlite3_stmt* stmt = s.prepared(
                s.readPages, "SELECT sum(length(block)) FROM " + m_table + "_data WHERE id BETWEEN ?1 AND ?2");
            for (std::size_t i; (i = next++) < parts.size() && !failed;) {
                if (cancelled && cancelled()) {
                    failed = true;
                    return;
                }
                Reset reset{stmt};
                sqlite3_bind_int64(stmt, 1, parts[i].first);
                sqlite3_bind_int64(stmt, 2, parts[i].second);
                if (sqlite3_step(stmt) != SQLITE_ROW) failed = true;
            }
        } catch (const std::exception&) {
            failed = true;
        } catch (const Unreadable&) {
            failed = true;
        }
    });
    if (!failed) m_warmedLargest = largest;
}

std::optional<std::vector<unsigned char>> Fts5IndexReader::structureOn(sqlite3* db, const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT block FROM " + table + "_data WHERE id = " + std::to_string(kStructureId);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {};
    }
    std::optional<std::vector<unsigned char>> record;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
        record.emplace(bytes, bytes + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return record;
}

std::optional<std::vector<unsigned char>> Fts5IndexReader::structure() {
    if (m_connections.empty()) return {};
    Statements& main = *m_statements[0];
    return orNothing([&]() -> std::optional<std::vector<unsigned char>> {
        ReadTransaction transaction(main);
        return readStructure(main, m_form).structure;
    });
}

std::optional<Fts5IndexReader::Changes> Fts5IndexReader::changedSince(const std::vector<unsigned char>& since,
                                                                      std::int64_t maxPages) {
    if (m_connections.empty()) return {};
    Statements& main = *m_statements[0];
    return orNothing([&]() -> std::optional<Changes> {
        ReadTransaction transaction(main);
        Snapshot now = readStructure(main, m_form);
        std::uint64_t writesThen = 0;
        const std::vector<Segment> then = parseStructure(since.data(), int(since.size()), &writesThen);
        const std::uint64_t writesNow = now.writes;
        // No leaf written since, under the same configuration: segments were only merged (or the table rebuilt from
        // its own rows), and every row keeps its entries and its size.
        if (writesNow == writesThen && std::equal(since.begin(), since.begin() + 4, now.structure.begin()) &&
            onlyWritesCountLeaves(main))
            return Changes{{}, std::move(now.structure)};
        // Every segment of then is still there, unchanged (none was merged, or cut by a merge under way); the others
        // are level 0's new ones, each written whole by one write, and the writes' leaves are exactly theirs (a
        // segment written and merged away since, or one that took the id and pages of an old one, would leave them
        // short).
        for (const Segment& old : then)
            if (std::find(now.segments.begin(), now.segments.end(), old) == now.segments.end()) return {};
        Snapshot added = now;
        added.segments.clear();
        std::uint64_t leaves = 0;
        for (const Segment& segment : now.segments) {
            if (std::find(then.begin(), then.end(), segment) != then.end()) continue;
            if (segment.level != 0 || segment.first != 1) return {};
            leaves += std::uint64_t(segment.last);
            added.segments.push_back(segment);
        }
        if (writesNow < writesThen || leaves != writesNow - writesThen || std::int64_t(leaves) > maxPages) return {};
        Changes changes;
        changes.structure = std::move(now.structure);
        // Every entry of every term in the new segments, deletion marks included.
        std::vector<DocList> lists;
        std::vector<std::string> terms;
        if (!findTerms(main, added, Token{std::string(), true}, 0, SIZE_MAX, lists, terms)) return {};
        std::size_t parts = 1;
        std::vector<Task> tasks = tasksOf(lists, 1, 1, &parts);
        std::vector<Decoded> decoded(tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].out = &decoded[i];
            decodeDocList(main, lists[tasks[i].list], tasks[i], false, now.rowCount, {});
            changes.rowids.insert(changes.rowids.end(), decoded[i].rowids.begin(), decoded[i].rowids.end());
        }
        std::sort(changes.rowids.begin(), changes.rowids.end());
        changes.rowids.erase(std::unique(changes.rowids.begin(), changes.rowids.end()), changes.rowids.end());
        return changes;
    });
}

}  // namespace mivra
