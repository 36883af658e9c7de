// Reads FTS5's index records: the structure record and the statistics, the terms of a leaf, the doclists of a
// token's terms and the rows on their pages. The format is written out at the head of fts5_format.h.
#include "core/db/search/fts5_format.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "core/db/search/fts5_read_state.h"

namespace mivra {

namespace fts5 {

// Each level's segments are gathered in stored order, then laid out with level 0 first and each
// level read from its last segment back. If level 0 holds A then B and level 1 holds C, the result
// is B, A, C, so a segment's entries override those of the segments after it.
std::vector<Segment> parseStructure(const unsigned char* p, int n, std::uint64_t* writes) {
    // The cookie's 4 bytes and 4 more must be there before p[4] to p[7] can be looked at.
    if (n < 8) throw Unreadable{};
    if (p[4] == 0xFF && p[5] == 0x00 && p[6] == 0x00 && p[7] == 0x01) throw Unreadable{};  // the newer record
    VarintReader in{p + 4, p + n};
    const std::uint64_t levels = in.next();
    const std::uint64_t segments = in.next();
    const std::uint64_t written = in.next();
    if (writes) *writes = written;
    // Checked before the count sizes a vector, so that a damaged record cannot ask for a huge
    // allocation.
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
            // The level's number is its distance from the start of byLevel, which is not resized
            // while the loop holds references into it.
            segment.level = std::size_t(&level - byLevel.data());
            // These ranges keep pageId sound: a page below 2^31 never reaches into the segment
            // id's bits, and a 16-bit id shifted by 37 stays well inside 63 bits.
            if (segment.segid <= 0 || segment.segid > 0xFFFF || segment.first <= 0 || segment.first >= kPageLimit ||
                segment.last >= kPageLimit)
                throw Unreadable{};
            level.push_back(segment);
        }
        seen += count;
    }
    // The levels together must hold just as many segments as the head of the record announced.
    if (seen != segments) throw Unreadable{};
    std::vector<Segment> newestFirst;
    // A segment whose last leaf lies before its first has no pages to read. It counted towards
    // `seen` above but is left out of the result, as is one whose last leaf turned negative in the
    // cast.
    for (const auto& level : byLevel)
        for (auto it = level.rbegin(); it != level.rend(); ++it)
            if (it->first <= it->last) newestFirst.push_back(*it);
    return newestFirst;
}

// A row that is not there means an index not readable here (Unreadable), while any other failure
// of the step is reported through `fail`. The bytes are copied because SQLite's blob pointer lasts
// only until the statement is stepped or reset.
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

namespace {

// Calls fn(term, start, end, followed) for each of a leaf's terms in order (the first stored whole, each other after
// what it shares with the one before): where its doclist starts and ends on the leaf, and whether another term follows
// it there. Stops when fn gives false.
template <typename Fn>
void forEachTerm(const Page& page, const Fn& fn) {
    // The footer runs from leafEnd to the end of the block, and its varints are steps: values 4
    // and 10 put terms at offsets 4 and 14.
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
            // After "0apple", the term "0apply" is stored as keep 5, length 1, "y". Starting at
            // offset 14, these take bytes 14 to 16, so its doclist starts at 17. `term` must
            // therefore still hold the term before it, and fn has to copy it to keep it.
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
            // A copy of the reader looks ahead, so the loop's next turn still reads the same step.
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

// Lower case lets readStructure look for option names however the definition spells them. The text
// is copied before the statement that owns it is finalized.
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

// The version is checked before any record is parsed. `form` belongs to the caller and is filled
// only while empty, so later calls with the same one skip reading the table's definition.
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
        // This is a plain search for the words: a definition that mentions "detail" anywhere, even
        // in a column's name, is refused below. A definition that was not found gives false for
        // both, and is refused too.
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
        // For segment 2 with last leaf 7, the largest id in the range must be (2 << 37) + 7. The
        // range stops at page 2^31 - 1, which keeps out the doclist index records with bit 36 set.
        for (const Segment& segment : snapshot.segments) {
            Reset reset{stmt};
            sqlite3_bind_int64(stmt, 1, pageId(segment.segid, 1));
            sqlite3_bind_int64(stmt, 2, pageId(segment.segid, kPageLimit - 1));
            if (sqlite3_step(stmt) != SQLITE_ROW) main.fail("reading the search index");
            // max() over no rows still gives a row, holding NULL, so the type is tested as well as
            // the value.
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
    // What follows the row count is one total per column: a record of 3, 10, 5 gives 3 rows and 15
    // tokens.
    while (in.at < in.end) {
        const std::uint64_t tokens = in.next();
        if (tokens > std::uint64_t(INT64_MAX) ||
            __builtin_add_overflow(snapshot.tokenCount, std::int64_t(tokens), &snapshot.tokenCount))
            throw Unreadable{};
    }
    return snapshot;
}

// `lists` and `terms` grow in step, one entry for each matching term in each segment, newest
// segment first. A term found in three segments thus appears three times. When the result is
// false, what was appended so far stays in both.
bool findTerms(Statements& main, const Snapshot& snapshot, const Fts5IndexReader::Token& token, std::size_t index,
               std::size_t maxTerms, std::vector<DocList>& lists, std::vector<std::string>& terms) {
    // The leading byte keeps a prefix token within the main index, since the terms of prefix
    // indexes start with another byte.
    const std::string key = kMainIndex + token.text;
    const std::string idx = main.table + "_idx";
    sqlite3_stmt* termPage = main.prepared(
        main.termPage, "SELECT pgno FROM " + idx + " WHERE segid = ?1 AND term <= ?2 ORDER BY term DESC LIMIT 1");
    sqlite3_stmt* nextPage =
        main.prepared(main.nextPage, "SELECT pgno FROM " + idx + " WHERE segid = ?1 AND term > ?2 ORDER BY term");
    const auto matches = [&](const std::string& term) {
        return token.prefix ? term.compare(0, key.size(), key) == 0 : term == key;
    };
    // Counted over all segments, so that a term held by several of them counts once towards
    // maxTerms.
    std::set<std::string> distinct;
    for (const Segment& segment : snapshot.segments) {
        // Used when no entry is at or before the key: the search then starts at the segment's
        // first leaf. Otherwise the entry's pgno is halved to drop its low bit, so 14 and 15 both
        // mean leaf 7.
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
        // This statement stays open in mid-result while the segment's leaves are read, each call
        // of `following` taking one more entry. Leaves are read through a different statement,
        // which leaves its position alone.
        Reset reset{nextPage};
        sqlite3_bind_int64(nextPage, 1, segment.segid);
        sqlite3_bind_blob(nextPage, 2, key.data(), int(key.size()), SQLITE_STATIC);
        const auto following = [&]() -> std::int64_t {
            const int rc = sqlite3_step(nextPage);
            if (rc == SQLITE_ROW) return std::min<std::int64_t>(segment.last, sqlite3_column_int64(nextPage, 0) >> 1);
            if (rc != SQLITE_DONE) main.fail("reading the search index");
            // Pages are numbered from 1, so 0 is free to mean that no later leaf starts a term.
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
                    // Terms ascend, so one below the key is passed over and the first one above it
                    // that does not match ends the segment. For the prefix "0ab", "0aa" is
                    // skipped, "0abc" is taken and "0ac" stops the walk.
                    past = term > key;
                    return !past;
                }
                DocList list;
                list.token = index;
                list.segment = segment;
                list.first = list.last = leaf;
                // With the next entry on leaf 6, the last term of leaf 3 gets pages 3 to 6,
                // because its rows may run on into leaf 6 ahead of the first term there.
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

// Steps the statement that `open` has bound. m_page then points into SQLite's own blob, so
// pointers into the page before it are no longer valid after this call.
void DocListCursor::nextPage() {
    ++m_at;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) throw Unreadable{};  // a page the structure names is missing
    if (rc != SQLITE_ROW) m_s.fail("reading the search index");
    // Pages must come without a gap: a skipped one would silently lose its rows or join two
    // unrelated pieces of a position list.
    if (sqlite3_column_int64(m_stmt, 0) != pageId(m_list.segment.segid, m_at)) throw Unreadable{};
    m_page.parse(static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, 1)), sqlite3_column_bytes(m_stmt, 1));
}

// The order matters, as DocListCursor::nextPage expects each id to be one above the last.
std::string pagesSql(const Statements& s) {
    return "SELECT id, block FROM " + s.table + "_data WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
}

// `from` must lie after the list's first page: on that page, a rowid ahead of the first term
// belongs to an earlier term's doclist. Both callers here keep to this.
std::optional<std::pair<std::int64_t, std::int64_t>> firstRowFrom(Statements& s, const DocList& list, std::int64_t from,
                                                                  std::int64_t to) {
    // (A long position list may cover pages: those start no row.)
    for (std::int64_t at = from; at <= to; ++at) {
        const std::vector<unsigned char> bytes = readRecord(s, pageId(list.segment.segid, at));
        Page page;
        page.parse(bytes.data(), int(bytes.size()));
        // Tested before firstTerm, since a page can hold the last rows of this doclist and then a
        // new term.
        if (page.firstRowid) {
            VarintReader in{page.p + page.firstRowid, page.p + page.leafEnd};
            return std::pair{std::int64_t(in.next()), at};
        }
        if (page.firstTerm) break;  // past the list's end
    }
    return {};
}

// Taking the upper middle makes each turn shrink the range. With pages 3 to 8, mid is 6; if page 6
// starts no row and page 7 starts with rowid 40, a search for 50 moves low straight to 7. When no
// later page starts at or below `rowid`, the list's first page is the answer.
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

std::optional<std::int64_t> lastRowid(Statements& s, const DocList& list) {
    // Steps back over pages that hold only the middle of a long position list or the start of the
    // next term. The first page needs no test, as the doclist itself starts there.
    std::int64_t page = list.last;
    while (page > list.first && !firstRowFrom(s, list, page, page)) --page;
    // The cursor works on the statement kept in s.pages, which firstRowOf uses too, so only one
    // such cursor may be in use at a time.
    DocListCursor rows(s, s.prepared(s.pages, pagesSql(s)), list);
    rows.open(page, list.last + 1);
    std::optional<std::int64_t> last;
    while (rows.nextRow()) last = rows.rowid();
    return last;
}

// Unlike firstRowFrom, this may start on the list's first page, where the cursor begins at the
// doclist's own offset.
std::optional<std::int64_t> firstRowOf(Statements& s, const DocList& list, std::int64_t from, std::int64_t to) {
    DocListCursor rows(s, s.prepared(s.pages, pagesSql(s)), list);
    rows.open(from, to);
    if (!rows.nextRow()) return {};
    return rows.rowid();
}

std::int64_t pageFrom(Statements& s, const DocList& list, std::int64_t rowid) {
    std::int64_t low = list.first, high = list.last;
    while (low < high) {
        const std::int64_t mid = low + (high - low + 1) / 2;
        const std::optional<std::int64_t> first = firstRowOf(s, list, mid, list.last + 1);
        // firstRowOf does not tell which page the row is on, so low moves only to mid and further
        // halving finds the page. With pages 3 to 8 and rowid 40 first on page 7, a search for 50
        // goes to 6, then 7.
        if (first && *first <= rowid)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

}  // namespace fts5

}  // namespace mivra
