// Reads the rows of some terms, with their instance counts, from an FTS5 table's index records.
//
// The index is a set of segments (newest first: level 0, and within a level the last segment); a segment's leaves
// are pages of `_data` holding terms, each followed by its doclist (rowids, each with the size of its position list
// and the list). `_idx` names the first term of every leaf, so the pages of one term's doclist are known before any
// is read, and they are split between the connections by page: every page says where its first rowid starts.
#include "core/db/fts5_index_reader.h"

#include <QByteArray>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <queue>
#include <set>
#include <stdexcept>

#include "core/db/parallel_runner.h"
#include "core/db/sqlite_db.h"
#include "core/db/sqlite_varint.h"

namespace mivra {

namespace {

constexpr std::int64_t kAveragesId = 1;
constexpr std::int64_t kStructureId = 10;
// The main index's terms are stored after this byte (prefix indexes use others).
constexpr char kMainIndex = '0';
// Fewer pages than this for each connection and the first connection reads them all: waking the others costs more.
constexpr std::int64_t kPagesPerPart = 16;
// A leaf's page number takes 31 bits of its record's id.
constexpr std::int64_t kPageLimit = 1LL << 31;
// FTS5 fills a leaf up to its page size (64 KiB at most) and lets one term of at most 32 KiB run over it.
constexpr std::size_t kLargestLeaf = 96 * 1024 + 64;

// The index is not in a form read here.
struct Unreadable {};

std::int64_t pageId(std::int64_t segid, std::int64_t page) {
    return (segid << 37) + page;
}

// Reads varints in order and throws Unreadable at the first that does not fit.
struct VarintReader {
    const unsigned char* at;
    const unsigned char* end;
    std::uint64_t next() {
        std::uint64_t value = 0;
        const int used = getSqliteVarint(at, end, &value);
        if (!used) throw Unreadable{};
        at += used;
        return value;
    }
};

struct Segment {
    std::int64_t segid = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The segments of the structure record, newest first.
std::vector<Segment> parseStructure(const unsigned char* p, int n) {
    if (n < 8) throw Unreadable{};
    if (p[4] == 0xFF && p[5] == 0x00 && p[6] == 0x00 && p[7] == 0x01) throw Unreadable{};  // the newer record
    VarintReader in{p + 4, p + n};
    const std::uint64_t levels = in.next();
    const std::uint64_t segments = in.next();
    in.next();  // the write counter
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

// Counts the positions of position lists fed to it in pieces: each varint is a position, except a column marker
// (the one-byte value 1) and the column number after it.
struct PositionCounter {
    std::uint32_t count = 0;
    bool atStart = true;
    bool column = false;
    void feed(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char byte = p[i];
            if (byte & 0x80) {
                atStart = false;
                continue;
            }
            if (column)
                column = false;
            else if (atStart && byte == 0x01)
                column = true;
            else
                ++count;
            atStart = true;
        }
    }
};

// The pages of one term's doclist in one segment.
struct DocList {
    std::size_t term = 0;
    Segment segment;
    std::int64_t first = 0;  // the page the term is on
    std::int64_t last = 0;   // no page after this one holds any of it
    int start = 0;           // where the doclist starts on the first page
    int end = 0;             // and where its part there ends
    bool followed = false;   // another term follows it on the first page: the doclist ends there
};

// Part of a doclist: the rows whose rowid starts on pages [from, to).
struct Task {
    std::size_t list = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    // The rows with their counts; a count of 0 is a deletion mark, which hides the row in older segments.
    Fts5IndexReader::Part out;
    std::size_t marks = 0;
};

}  // namespace

struct Fts5IndexReader::Statements {
    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* record = nullptr;  // one record of _data
    sqlite3_stmt* pages = nullptr;   // a range of _data
    sqlite3_stmt* termPage = nullptr;
    sqlite3_stmt* nextPage = nullptr;
    sqlite3_stmt* version = nullptr;
    sqlite3_stmt* lastLeaf = nullptr;

    ~Statements() {
        for (sqlite3_stmt* stmt : {begin, commit, record, pages, termPage, nextPage, version, lastLeaf})
            sqlite3_finalize(stmt);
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

// Resets a statement when it goes out of scope, so no execution (and with it no read transaction) is left open.
struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() { sqlite3_reset(stmt); }
};

// One read transaction on a connection; it ends however the scope is left.
class ReadTransaction {
public:
    ReadTransaction(sqlite3* db, sqlite3_stmt* begin, sqlite3_stmt* commit) : m_commit(commit) {
        const int rc = sqlite3_step(begin);
        sqlite3_reset(begin);
        if (rc != SQLITE_DONE)
            throw SqliteError(sqlite3_extended_errcode(db), std::string("reading the search index: ") + sqlite3_errmsg(db));
    }
    ~ReadTransaction() {
        sqlite3_step(m_commit);
        sqlite3_reset(m_commit);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3_stmt* m_commit;
};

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

}  // namespace

std::size_t Fts5IndexReader::Hits::total() const {
    std::size_t n = 0;
    for (const Part& part : parts) n += part.rowids.size();
    return n;
}

Fts5IndexReader::Fts5IndexReader(std::vector<sqlite3*> connections, std::string table, ParallelRunner& runner)
    : m_connections(std::move(connections)), m_table(std::move(table)), m_runner(runner) {
    for (sqlite3* db : m_connections) {
        m_statements.push_back(std::make_unique<Statements>());
        m_statements.back()->db = db;
    }
}

Fts5IndexReader::~Fts5IndexReader() = default;

std::optional<Fts5IndexReader::Hits> Fts5IndexReader::read(const std::string& prefix, std::size_t maxTerms,
                                                            const std::function<bool()>& cancelled) {
    // A write that lands while the parts are read (a sync commits often) makes them read again, twice at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool stale = false;
        std::optional<Hits> hits = readOnce(prefix, maxTerms, cancelled, &stale);
        if (!stale) return hits;
    }
    return {};
}

std::optional<Fts5IndexReader::Hits> Fts5IndexReader::readOnce(const std::string& prefix, std::size_t maxTerms,
                                                                const std::function<bool()>& cancelled,
                                                                bool* changed) {
    if (m_connections.empty()) return {};
    const std::string data = m_table + "_data";
    const std::string recordSql = "SELECT block FROM " + data + " WHERE id = ?1";
    const std::string pagesSql = "SELECT id, block FROM " + data + " WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
    const auto interrupted = [] { return SqliteError(SQLITE_INTERRUPT, "reading the search index: interrupted"); };
    // The whole of a record, copied out of the statement.
    const auto readRecord = [&](Statements& s, std::int64_t id) {
        sqlite3_stmt* stmt = s.prepared(s.record, recordSql);
        Reset reset{stmt};
        sqlite3_bind_int64(stmt, 1, id);
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) throw Unreadable{};
        if (rc != SQLITE_ROW) s.fail("reading the search index");
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
        return std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(stmt, 0));
    };

    try {
        Statements& main = *m_statements[0];
        std::vector<unsigned char> structure;
        std::vector<Segment> segments;
        std::vector<DocList> lists;
        Hits hits;
        std::vector<Task> tasks;
        // Decodes a task's pages on `s`, whose read transaction sees the index of `structure`.
        const auto decode = [&](Statements& s, Task& task) {
            const DocList& list = lists[task.list];
            sqlite3_stmt* stmt = s.prepared(s.pages, pagesSql);
            Reset reset{stmt};
            sqlite3_bind_int64(stmt, 1, pageId(list.segment.segid, task.from));
            sqlite3_bind_int64(stmt, 2, pageId(list.segment.segid, list.segment.last));
            Page page;
            std::int64_t at = task.from - 1;
            const auto nextPage = [&] {
                ++at;
                const int rc = sqlite3_step(stmt);
                if (rc == SQLITE_DONE) throw Unreadable{};  // a page the structure names is missing
                if (rc != SQLITE_ROW) s.fail("reading the search index");
                if (sqlite3_column_int64(stmt, 0) != pageId(list.segment.segid, at)) throw Unreadable{};
                page.parse(static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1)), sqlite3_column_bytes(stmt, 1));
            };
            nextPage();
            // Every row takes three bytes at least of the pages, which the segment was checked to hold (so a record
            // claiming more pages cannot make this large), and no leaf is larger than FTS5 makes one; the table's
            // row count bounds it too. Reserved address space costs nothing until it is written.
            const std::size_t leaf = std::min<std::size_t>(std::size_t(page.size), kLargestLeaf);
            const std::size_t most = std::min<std::size_t>(std::size_t(task.to - task.from) * leaf / 3,
                                                           std::size_t(std::max<std::int64_t>(hits.rowCount, 0)) + 1);
            task.out.rowids.reserve(most);
            task.out.freqs.reserve(most);
            int pos = 0;
            int docEnd = 0;        // where the rowids of the doclist end on this page
            bool termEnds = false;  // docEnd is the start of the next term: the doclist ends there
            bool absolute = true;   // the next rowid is a page's first, stored whole
            if (task.from == list.first) {
                pos = list.start;
                docEnd = list.end;
                termEnds = list.followed;
                if (docEnd > page.leafEnd) throw Unreadable{};
            } else if (page.firstRowid == 0) {
                if (page.firstTerm) return;  // the doclist ended on an earlier page
                pos = docEnd = page.leafEnd;  // the middle of a long position list: nothing starts here
            } else {
                pos = page.firstRowid;
                docEnd = page.firstTerm ? page.firstTerm : page.leafEnd;
                termEnds = page.firstTerm != 0;
            }
            std::int64_t rowid = 0;
            bool any = false;  // a rowid was read
            std::size_t steps = 0;
            for (;;) {
                if (pos >= docEnd) {
                    if (pos > docEnd) throw Unreadable{};
                    if (termEnds || at + 1 >= task.to || at + 1 > list.last) return;
                    nextPage();
                    if (page.firstRowid == 0) {
                        if (page.firstTerm) return;
                        pos = docEnd = page.leafEnd;
                        continue;
                    }
                    pos = page.firstRowid;
                    docEnd = page.firstTerm ? page.firstTerm : page.leafEnd;
                    termEnds = page.firstTerm != 0;
                    absolute = true;
                }
                if (at >= task.to) return;  // rows starting here are the next task's
                VarintReader in{page.p + pos, page.p + docEnd};
                const std::uint64_t value = in.next();
                // FTS5 stores the step to the next rowid as an unsigned number: added so, it never overflows, even
                // from -9e18 to 9e18.
                const std::int64_t next = absolute ? std::int64_t(value) : std::int64_t(std::uint64_t(rowid) + value);
                if (any && next <= rowid) throw Unreadable{};  // a doclist's rowids ascend
                rowid = next;
                any = true;
                absolute = false;
                const std::uint64_t header = in.next();
                pos = int(in.at - page.p);
                std::uint64_t left = header >> 1;
                PositionCounter counter;
                // The position list, on this page and on as many after it as it goes on to.
                int limit = docEnd;
                bool spanned = false;
                for (;;) {
                    const std::uint64_t here = std::min<std::uint64_t>(left, std::uint64_t(limit - pos));
                    counter.feed(page.p + pos, here);
                    pos += int(here);
                    left -= here;
                    if (!left) break;
                    if (pos != page.leafEnd || at + 1 > list.segment.last) throw Unreadable{};
                    nextPage();
                    spanned = true;
                    pos = 4;
                    limit = page.firstRowid ? page.firstRowid : (page.firstTerm ? page.firstTerm : page.leafEnd);
                    docEnd = page.firstRowid ? (page.firstTerm ? page.firstTerm : page.leafEnd) : limit;
                    termEnds = page.firstTerm != 0;
                    absolute = page.firstRowid != 0;
                }
                if (spanned && pos != limit) throw Unreadable{};  // the list ends where the leaf's next part starts
                if (counter.count || (header & 1)) {
                    task.out.rowids.push_back(rowid);
                    task.out.freqs.push_back(counter.count);
                    if (!counter.count) ++task.marks;
                }
                if ((++steps & 4095) == 0 && cancelled && cancelled()) throw interrupted();
            }
        };

        {
            ReadTransaction transaction(main.db, main.prepared(main.begin, "BEGIN"), main.prepared(main.commit, "COMMIT"));
            {
                const std::string versionSql = "SELECT v FROM " + m_table + "_config WHERE k = 'version'";
                sqlite3_stmt* stmt = main.prepared(main.version, versionSql);
                Reset reset{stmt};
                if (sqlite3_step(stmt) != SQLITE_ROW) throw Unreadable{};
                const int version = sqlite3_column_int(stmt, 0);
                if (version != 4 && version != 5) throw Unreadable{};
            }
            if (!m_fullDetail) {
                // Only full detail keeps every position, which the counts are made of.
                sqlite3_stmt* stmt = nullptr;
                if (sqlite3_prepare_v2(main.db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1,
                                       &stmt, nullptr) != SQLITE_OK)
                    main.fail("reading the search index");
                sqlite3_bind_text(stmt, 1, m_table.c_str(), -1, SQLITE_STATIC);
                std::string sql;
                if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
                    sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                sqlite3_finalize(stmt);
                m_fullDetail = !sql.empty() && !QByteArray::fromStdString(sql).toLower().contains("detail");
            }
            if (!*m_fullDetail) throw Unreadable{};
            structure = readRecord(main, kStructureId);
            segments = parseStructure(structure.data(), int(structure.size()));
            {
                // Each segment ends on the leaf the structure names: a damaged record naming more pages than there
                // are (up to 2^31) would otherwise have the parts read, and make room for, pages that do not exist.
                sqlite3_stmt* stmt =
                    main.prepared(main.lastLeaf, "SELECT max(id) FROM " + data + " WHERE id BETWEEN ?1 AND ?2");
                for (const Segment& segment : segments) {
                    Reset reset{stmt};
                    sqlite3_bind_int64(stmt, 1, pageId(segment.segid, 1));
                    sqlite3_bind_int64(stmt, 2, pageId(segment.segid, kPageLimit - 1));
                    if (sqlite3_step(stmt) != SQLITE_ROW) main.fail("reading the search index");
                    if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER ||
                        sqlite3_column_int64(stmt, 0) != pageId(segment.segid, segment.last))
                        throw Unreadable{};
                }
            }
            {
                const std::vector<unsigned char> averages = readRecord(main, kAveragesId);
                VarintReader in{averages.data(), averages.data() + averages.size()};
                const std::uint64_t rows = in.next();
                if (rows > std::uint64_t(INT64_MAX)) throw Unreadable{};
                hits.rowCount = std::int64_t(rows);
                while (in.at < in.end) {
                    const std::uint64_t tokens = in.next();
                    if (tokens > std::uint64_t(INT64_MAX) ||
                        __builtin_add_overflow(hits.tokenCount, std::int64_t(tokens), &hits.tokenCount))
                        throw Unreadable{};
                }
            }
            // The terms with the prefix in each segment: from the leaf whose first-term entry is the last before the
            // prefix, on through the leaves that hold terms (the entries after it) until a term is past the prefix.
            // The doclist of a leaf's last term runs on through the leaves without a term, up to the next entry's
            // leaf (it may end there, before that leaf's first term).
            const std::string key = kMainIndex + prefix;
            const std::string idx = m_table + "_idx";
            sqlite3_stmt* termPage = main.prepared(
                main.termPage, "SELECT pgno FROM " + idx + " WHERE segid = ?1 AND term <= ?2 ORDER BY term DESC LIMIT 1");
            sqlite3_stmt* nextPage =
                main.prepared(main.nextPage, "SELECT pgno FROM " + idx + " WHERE segid = ?1 AND term > ?2 ORDER BY term");
            std::vector<std::string> listTerms;
            std::set<std::string> distinct;
            for (const Segment& segment : segments) {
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
                // The first leaf after this one that holds a term (the first leaf's own entry may be the first after
                // the prefix, when no entry is before it).
                std::int64_t after = following();
                while (after && after <= leaf) after = following();
                bool past = false;
                while (!past && leaf <= segment.last) {
                    const std::vector<unsigned char> bytes = readRecord(main, pageId(segment.segid, leaf));
                    Page page;
                    page.parse(bytes.data(), int(bytes.size()));
                    forEachTerm(page, [&](const std::string& term, int start, int end, bool followed) {
                        if (term.compare(0, key.size(), key) != 0) {
                            past = term > key;
                            return !past;
                        }
                        DocList list;
                        list.segment = segment;
                        list.first = list.last = leaf;
                        if (!followed) list.last = after ? after : segment.last;
                        list.start = start;
                        list.end = end;
                        list.followed = followed;
                        lists.push_back(list);
                        listTerms.push_back(term);
                        distinct.insert(term);
                        return true;
                    });
                    if (distinct.size() > maxTerms) return {};
                    if (!after || after <= leaf) break;
                    leaf = after;
                    after = following();
                }
            }
            // Each list knows its term's place in term order; the lists go by term, newest segment first.
            const std::vector<std::string> ordered(distinct.begin(), distinct.end());
            for (std::size_t l = 0; l < lists.size(); ++l)
                lists[l].term = std::size_t(std::lower_bound(ordered.begin(), ordered.end(), listTerms[l]) - ordered.begin());
            std::stable_sort(lists.begin(), lists.end(), [](const DocList& a, const DocList& b) { return a.term < b.term; });
            if (cancelled && cancelled()) throw interrupted();
            std::int64_t pages = 0;
            for (const DocList& list : lists) pages += list.last - list.first + 1;
            const std::int64_t parts = std::clamp<std::int64_t>(pages / kPagesPerPart, 1, std::int64_t(m_connections.size()));
            for (std::size_t l = 0; l < lists.size(); ++l) {
                const std::int64_t span = lists[l].last - lists[l].first + 1;
                const std::int64_t pieces = parts == 1 ? 1 : std::clamp<std::int64_t>((parts * span + pages - 1) / pages, 1, span);
                for (std::int64_t j = 0; j < pieces; ++j) {
                    Task task;
                    task.list = l;
                    task.from = lists[l].first + span * j / pieces;
                    task.to = lists[l].first + span * (j + 1) / pieces;
                    tasks.push_back(std::move(task));
                }
            }
            if (parts == 1) {
                for (Task& task : tasks) decode(main, task);
            }
            if (parts > 1) {
                // The other connections decode beside this one; each checks that it reads the same index.
                std::atomic<std::size_t> next{0};
                std::atomic<bool> stale{false}, unreadable{false};
                std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
                const auto work = [&](std::size_t c) {
                    try {
                        Statements& s = *m_statements[c];
                        std::optional<ReadTransaction> own;
                        if (c > 0) {
                            own.emplace(s.db, s.prepared(s.begin, "BEGIN"), s.prepared(s.commit, "COMMIT"));
                            if (readRecord(s, kStructureId) != structure) {
                                stale = true;
                                return;
                            }
                        }
                        for (std::size_t i; (i = next++) < tasks.size() && !stale && !unreadable;) decode(s, tasks[i]);
                    } catch (const Unreadable&) {
                        unreadable = true;
                    } catch (const std::bad_alloc&) {
                        unreadable = true;  // FTS5 answers instead, in less memory
                    } catch (const std::length_error&) {
                        unreadable = true;
                    } catch (...) {
                        errors[c] = std::current_exception();
                    }
                };
                m_runner.run(std::size_t(parts), work);
                for (const std::exception_ptr& error : errors)
                    if (error) std::rethrow_exception(error);
                *changed = stale;
                if (stale || unreadable) return {};
            }
        }

        // The rows of each doclist in order: its tasks follow each other.
        std::vector<std::vector<Task*>> byList(lists.size());
        for (Task& task : tasks)
            if (!task.out.rowids.empty()) byList[task.list].push_back(&task);
        // Each part checked that its rowids ascend; so must the parts of a list, one after the other.
        for (const std::vector<Task*>& parts : byList)
            for (std::size_t i = 1; i < parts.size(); ++i)
                if (parts[i]->out.rowids.front() <= parts[i - 1]->out.rowids.back()) return {};
        std::size_t filled = 0, only = 0;
        for (std::size_t l = 0; l < lists.size(); ++l)
            if (!byList[l].empty()) {
                ++filled;
                only = l;
            }
        if (filled == 0) return hits;
        if (filled == 1) {
            // One term in one segment (an optimized index): its tasks are the parts, in rowid order. A deletion
            // mark there has nothing older to hide.
            for (Task* task : byList[only]) {
                Part& part = task->out;
                if (task->marks) {
                    std::size_t kept = 0;
                    for (std::size_t i = 0; i < part.rowids.size(); ++i)
                        if (part.freqs[i] != 0) {
                            part.rowids[kept] = part.rowids[i];
                            part.freqs[kept++] = part.freqs[i];
                        }
                    part.rowids.resize(kept);
                    part.freqs.resize(kept);
                }
                if (!part.rowids.empty()) hits.parts.push_back(std::move(part));
            }
            return hits;
        }
        // Several doclists: for each row, each term's newest entry counts (a deletion mark hides the older ones),
        // summed over the terms. Merged by rowid range, each range on a thread of its own.
        std::vector<Part> flat(lists.size());
        std::int64_t low = INT64_MAX, high = INT64_MIN;
        std::size_t entries = 0;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            for (const Task* task : byList[l]) {
                flat[l].rowids.insert(flat[l].rowids.end(), task->out.rowids.begin(), task->out.rowids.end());
                flat[l].freqs.insert(flat[l].freqs.end(), task->out.freqs.begin(), task->out.freqs.end());
            }
            if (!flat[l].rowids.empty()) {
                low = std::min(low, flat[l].rowids.front());
                high = std::max(high, flat[l].rowids.back());
                entries += flat[l].rowids.size();
            }
        }
        const std::size_t ranges = std::clamp<std::size_t>(entries / 16384, 1, m_connections.size());
        hits.parts.resize(ranges);
        const __int128 width = static_cast<__int128>(high) - low + 1;
        const auto merge = [&](std::size_t r) {
            const auto from = static_cast<std::int64_t>(low + width * r / ranges);
            const auto to = static_cast<std::int64_t>(low + width * (r + 1) / ranges);  // exclusive
            struct Cursor {
                std::size_t at;
                std::size_t end;
                std::size_t list;
            };
            std::vector<Cursor> cursors;
            for (std::size_t l = 0; l < lists.size(); ++l) {
                const std::vector<std::int64_t>& rowids = flat[l].rowids;
                const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
                const auto end = r + 1 == ranges ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
                if (begin != end)
                    cursors.push_back({std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin()), l});
            }
            // (rowid, cursor): equal rowids come out in cursor order, which is term order and newest segment first.
            using Head = std::pair<std::int64_t, std::size_t>;
            std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
            for (std::size_t c = 0; c < cursors.size(); ++c) heads.emplace(flat[cursors[c].list].rowids[cursors[c].at], c);
            Part& part = hits.parts[r];
            while (!heads.empty()) {
                const std::int64_t rowid = heads.top().first;
                double count = 0;
                std::size_t term = SIZE_MAX;
                while (!heads.empty() && heads.top().first == rowid) {
                    const std::size_t c = heads.top().second;
                    Cursor& cursor = cursors[c];
                    heads.pop();
                    const Part& list = flat[cursor.list];
                    if (lists[cursor.list].term != term) {
                        term = lists[cursor.list].term;
                        count += list.freqs[cursor.at];
                    }
                    if (++cursor.at != cursor.end) heads.emplace(list.rowids[cursor.at], c);
                }
                if (count) {
                    part.rowids.push_back(rowid);
                    part.freqs.push_back(count);
                }
            }
        };
        m_runner.run(ranges, merge);
        std::erase_if(hits.parts, [](const Part& part) { return part.rowids.empty(); });
        return hits;
    } catch (const Unreadable&) {
        return {};
    } catch (const std::bad_alloc&) {
        // Not an error of the search: FTS5 answers instead, in less memory.
        return {};
    } catch (const std::length_error&) {
        return {};
    }
}

}  // namespace mivra
