#pragma once

// FTS5's index as SQLite writes it for an ordinary table with full detail, and the pieces that read it: the records
// of `_data`, the structure record, the leaves with their terms, the doclists and the position lists. Anything else
// (another detail, the newer structure record, bytes that do not parse) is refused as Unreadable, and FTS5 answers
// instead.
//
// Varint. Every integer below is one unless said otherwise (sqlite_varint.h): 1 to 9 bytes, big-endian groups of 7
// bits, each byte but the last with its high bit set; a ninth byte gives all its 8 bits.
//
// Records. The index lives in the rows of `<table>_data (id INTEGER PRIMARY KEY, block BLOB)`:
//   id 1              the averages: nRow, then for each column the number of its tokens over all rows
//   id 10             the structure record
//   (segid << 37) + pgno
//                     a leaf of a segment, its pages numbered from 1 (bit 36 set: a doclist index record, not read)
// `<table>_idx (segid, term, pgno)` names the first term of each leaf that starts one, `pgno` being the leaf's page
// shifted left by one (its low bit: a doclist index follows). `<table>_config (k, v)` holds 'version' (4 or 5 are
// read) and 'automerge'.
//
// Structure record:
//   cookie            4 bytes, big-endian: the configuration's
//   nLevel            the levels
//   nSegment          the segments of all levels
//   nWrite            the leaves written to level 0 so far (counted where FTS5 merges as it writes)
//   nLevel times:
//     nMerge          its segments in an ongoing merge
//     nSeg            its segments
//     nSeg times:     segid, first leaf, last leaf
// Newer segments come later within a level, and lower levels are newer. A record whose bytes after the cookie are
// FF 00 00 01 is the newer form (segments with origins), not read here.
//
// Leaf:
//   firstRowid        2 bytes, big-endian: the offset of the first rowid that starts on the page; 0 when none does
//   leafEnd           2 bytes, big-endian: the offset where the data ends and the page index starts
//   data              from offset 4: the rest of a doclist (or of a position list) begun on an earlier leaf, then
//                     the terms that start here, each followed by its doclist
//   page index        to the end of the block: the offset of each term that starts on the page, the first one
//                     whole and each next one as its step from the one before
// A term is its index's byte ('0' for the main index, others for prefix indexes) followed by the token:
//   first term        length, bytes
//   each next term    the length it keeps of the term before it, then the length and the bytes of the rest
// Terms ascend bytewise. A term's doclist runs on over the later leaves that start no term, and ends at the next
// term: on its own leaf, or on the first later one that starts a term, before that term.
//
// Doclist:
//   rowid             the first row's
//   header            size * 2 + a deletion flag
//   positions         a position list of `size` bytes
//   then for each next row: its rowid's step from the one before (unsigned: the rowids ascend), header, positions;
//   but the first rowid that starts on a leaf is stored whole, so that a leaf can be read without those before it.
// A row with the deletion flag and no positions is a deletion mark: the row is gone from the older segments. A term's
// entry in a newer segment hides its entries in older ones for the same rowid.
//
// Position list:
//   each place of the term in column 0: its offset's step from the one before, plus 2
//   for each next column that holds it: the value 1, the column's number, then its places as above, their offsets
//   counted from 0 again
// A position list may run over its leaf's end into the next leaf.
#include <sqlite3.h>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/sqlite_varint.h"
#include "core/db/sqlite_db.h"

namespace mivra {

struct Fts5ReadStatements;

namespace fts5 {

// A connection's prepared statements and buffers (fts5_read_state.h).
using Statements = Fts5ReadStatements;

// A leaf's page number takes 31 bits of its record's id.
inline constexpr std::int64_t kPageLimit = 1LL << 31;

// The index is not in a form read here.
struct Unreadable {};

// Reads varints in order and throws Unreadable at the first that does not fit.
struct VarintReader {
    const unsigned char* at;
    const unsigned char* end;
    std::uint64_t next() {
        if (at < end && !(*at & 0x80)) return *at++;  // a byte: inline, the rest out of line
        return longer();
    }
    [[gnu::noinline]] std::uint64_t longer() {
        std::uint64_t value = 0;
        const int used = getSqliteVarint(at, end, &value);
        if (!used) throw Unreadable{};
        at += used;
        return value;
    }
};

// A segment of the index: its id, its first and last leaf, and its level.
struct Segment {
    std::int64_t segid = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::size_t level = 0;
    bool operator==(const Segment& other) const {
        return segid == other.segid && first == other.first && last == other.last;
    }
};

// The segments of the structure record, newest first, and its count of the leaves written to level 0.
std::vector<Segment> parseStructure(const unsigned char* p, int n, std::uint64_t* writes = nullptr);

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

// A row's positions as FTS5 orders them: the column in the high 32 bits, the offset in it below. A position list
// holds, for each position, its step from the one before plus 2; the value 1 starts a column (its number follows,
// and offsets count from 0 again). Gives false for a list FTS5 does not write.
inline bool decodePositions(const unsigned char* p, std::size_t n, std::vector<std::int64_t>& out) {
    VarintReader in{p, p + n};
    std::int64_t column = 0;
    std::int64_t offset = 0;
    try {
        while (in.at < in.end) {
            std::uint64_t value = in.next();
            if (value == 1) {
                const std::uint64_t number = in.next();
                if (number > 0x7FFFFFFF) return false;
                column = std::int64_t(number) << 32;
                offset = 0;
                value = in.next();
            }
            if (value < 2 || value - 2 > std::uint64_t(0x7FFFFFFF - offset)) return false;
            offset += std::int64_t(value - 2);
            out.push_back(column | offset);
        }
    } catch (const Unreadable&) {
        return false;
    }
    return true;
}

// A row's position list read one position at a time, each as decodePositions gives it. Throws Unreadable at a list
// FTS5 does not write.
struct PositionReader {
    VarintReader in;
    std::int64_t column = 0;
    std::int64_t offset = 0;
    std::int64_t at = 0;  // the position read last
    // False at the end of the list.
    bool next() {
        if (in.at >= in.end) return false;
        // A step of one byte in the same column (most of them) inline.
        const unsigned char byte = *in.at;
        if (byte >= 2 && byte < 0x80 && offset <= 0x7FFFFFFF - 0x7F) {
            ++in.at;
            offset += byte - 2;
            at = column | offset;
            return true;
        }
        return longer();
    }
    [[gnu::noinline]] bool longer() {
        std::uint64_t value = in.next();
        if (value == 1) {
            const std::uint64_t number = in.next();
            if (number > 0x7FFFFFFF) throw Unreadable{};
            column = std::int64_t(number) << 32;
            offset = 0;
            value = in.next();
        }
        if (value < 2 || value - 2 > std::uint64_t(0x7FFFFFFF - offset)) throw Unreadable{};
        offset += std::int64_t(value - 2);
        at = column | offset;
        return true;
    }
};

// The ids in _data of the averages and of the structure record.
inline constexpr std::int64_t kAveragesId = 1;
inline constexpr std::int64_t kStructureId = 10;
// The main index's terms are stored after this byte (prefix indexes use others).
inline constexpr char kMainIndex = '0';
// FTS5 fills a leaf up to its page size (64 KiB at most) and lets one term of at most 32 KiB run over it.
inline constexpr std::size_t kLargestLeaf = 96 * 1024 + 64;
// FTS5's page size unless the table sets another (4050 bytes), rounded up.
inline constexpr std::size_t kUsualLeaf = 4096;

// The id in _data of a segment's leaf.
inline std::int64_t pageId(std::int64_t segid, std::int64_t page) {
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

// What one read sees of the index: its structure record (to compare the other connections' with), the segments it
// names, and the table's statistics.
struct Snapshot {
    std::vector<unsigned char> structure;
    std::vector<Segment> segments;
    std::uint64_t writes = 0;  // the structure record's count of the leaves written to level 0
    std::int64_t rowCount = 0;
    std::int64_t tokenCount = 0;
};

inline SqliteError interrupted() {
    return SqliteError(SQLITE_INTERRUPT, "reading the search index: interrupted");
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

// The pages of one term's doclist in one segment.
struct DocList {
    std::size_t token = 0;  // the phrase's word it serves
    std::size_t term = 0;   // its term's place in term order
    Segment segment;
    std::int64_t first = 0;  // the page the term is on
    std::int64_t last = 0;   // no page after this one holds any of it
    int start = 0;           // where the doclist starts on the first page
    int end = 0;             // and where its part there ends
    bool followed = false;   // another term follows it on the first page: the doclist ends there
};

// A doclist's rows with their counts (a count of 0 is a deletion mark, which hides the row in older segments) and,
// for a phrase, their position lists: row i's is positions[ends[i - 1], ends[i]).
struct Decoded {
    HugePageVector<std::int64_t> rowids;  // (memory of the reader's parts, handed on as a read's parts)
    HugePageVector<double> freqs;
    std::vector<unsigned char> positions;
    std::vector<std::uint32_t> ends;
    std::size_t marks = 0;

    std::pair<const unsigned char*, std::size_t> positionsOf(std::size_t i) const {
        const std::uint32_t from = i ? ends[i - 1] : 0;
        return {positions.data() + from, ends[i] - from};
    }
    void clear() {
        rowids.clear();
        freqs.clear();
        positions.clear();
        ends.clear();
        marks = 0;
    }
};

// The whole of a record of _data, copied out of the statement.
std::vector<unsigned char> readRecord(Statements& s, std::int64_t id);

// The statement that made the table, in lower case; empty when there is none.
QByteArray tableSql(Statements& main);

// Step 1, in the read transaction of the first connection: the index's format, its structure and statistics. Only
// full detail keeps every position, which the counts are made of.
Snapshot readStructure(Statements& main, std::optional<Fts5IndexReader::TableForm>& form);

// Step 2: the doclists of a token's terms in each segment, appended to `lists` with the terms in `terms`. From the
// leaf whose first-term entry is the last before the token, on through the leaves that hold terms (the entries after
// it) until a term is past it. The doclist of a leaf's last term runs on through the leaves without a term, up to the
// next entry's leaf (it may end there, before that leaf's first term). False when more than `maxTerms` terms match.
bool findTerms(Statements& main, const Snapshot& snapshot, const Fts5IndexReader::Token& token, std::size_t index,
               std::size_t maxTerms, std::vector<DocList>& lists, std::vector<std::string>& terms);

// The statement DocListCursor reads a range of _data through.
std::string pagesSql(const Statements& s);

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
    void nextPage();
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

// The first row of `list` that starts on page `from` or after it, up to page `to`: its rowid and its page; nothing
// when none does (the doclist ends before). Every page after the list's first stores its first rowid whole.
std::optional<std::pair<std::int64_t, std::int64_t>> firstRowFrom(Statements& s, const DocList& list, std::int64_t from,
                                                                  std::int64_t to);

// The first page of `list` from which its rows at and after `rowid` are all read: the last one whose first row is not
// above it, found by halves.
std::int64_t pageOfRowid(Statements& s, const DocList& list, std::int64_t rowid);

// The last rowid of `list` (read on `s`): the rows of the last page a row starts on, to the list's end. Nothing when
// it has none.
std::optional<std::int64_t> lastRowid(Statements& s, const DocList& list);

// The rowid of the first row of `list` that starts on pages [from, to), read as the decoding reads them; nothing when
// none does.
std::optional<std::int64_t> firstRowOf(Statements& s, const DocList& list, std::int64_t from, std::int64_t to);

// The last page of `list` from which the first row starting there or after it is not above `rowid` (its first page
// when none is): the rows at and after `rowid` all start on it or later, and those starting after it are above
// `rowid`. Found by halves: the first row from a page on ascends with the page.
std::int64_t pageFrom(Statements& s, const DocList& list, std::int64_t rowid);

}  // namespace fts5

}  // namespace mivra
