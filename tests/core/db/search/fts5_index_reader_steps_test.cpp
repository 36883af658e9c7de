// The index reader's steps on bytes in memory: the structure record, position lists (each checked against what a real
// FTS5 table writes), the phrase match within a row, the galloping search, and the merges of decoded doclists.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/db/search/fts5_index_reader_steps.h"
#include "core/db/search/parallel_runner.h"

namespace mivra::fts5 {
namespace {

using Bytes = std::vector<unsigned char>;

// SQLite's varint for values below 2^56: big-endian groups of seven bits, each but the last with its high bit set.
void put(Bytes& out, std::uint64_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), (unsigned char)((value & 0x7f) | (groups.empty() ? 0 : 0x80)));
        value >>= 7;
    } while (value);
    out.insert(out.end(), groups.begin(), groups.end());
}

// A position list as FTS5 writes it: each offset as its step from the one before plus 2, and a 1 and the column's
// number before the first position of every column but column 0.
Bytes positionList(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& columnAndOffset) {
    Bytes out;
    std::uint64_t column = 0, offset = 0;
    for (const auto& [c, o] : columnAndOffset) {
        if (c != column) {
            put(out, 1);
            put(out, c);
            column = c;
            offset = 0;
        }
        put(out, o - offset + 2);
        offset = o;
    }
    return out;
}

std::int64_t at(std::int64_t column, std::int64_t offset) {
    return (column << 32) | offset;
}

// An in-memory database with one FTS5 table `t`.
class Fts5Table {
public:
    explicit Fts5Table(const char* columns) {
        EXPECT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        exec(std::string("CREATE VIRTUAL TABLE t USING fts5(") + columns + ")");
    }
    ~Fts5Table() { sqlite3_close(m_db); }
    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // Each row of the query, its columns as 64-bit integers, or the first column as bytes.
    std::vector<std::vector<std::int64_t>> ints(const std::string& sql) {
        std::vector<std::vector<std::int64_t>> rows;
        query(sql, [&](sqlite3_stmt* stmt) {
            rows.emplace_back();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) rows.back().push_back(sqlite3_column_int64(stmt, c));
        });
        return rows;
    }
    Bytes blob(const std::string& sql) {
        Bytes bytes;
        query(sql, [&](sqlite3_stmt* stmt) {
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
            bytes.assign(p, p + sqlite3_column_bytes(stmt, 0));
        });
        return bytes;
    }

private:
    template <typename Fn>
    void query(const std::string& sql, const Fn& fn) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) fn(stmt);
        sqlite3_finalize(stmt);
    }
    sqlite3* m_db = nullptr;
};

// The legacy structure record: a 4-byte cookie, the counts of levels, segments and leaves written, then per level
// the segments of an ongoing merge and each segment's id, first and last leaf.
Bytes structure(const std::vector<std::vector<Segment>>& levels, std::uint64_t writes = 7) {
    Bytes out = {0, 0, 0, 5};
    std::size_t segments = 0;
    for (const auto& level : levels) segments += level.size();
    put(out, levels.size());
    put(out, segments);
    put(out, writes);
    for (const auto& level : levels) {
        put(out, 0);
        put(out, level.size());
        for (const Segment& segment : level) {
            put(out, std::uint64_t(segment.segid));
            put(out, std::uint64_t(segment.first));
            put(out, std::uint64_t(segment.last));
        }
    }
    return out;
}

struct Seg {
    std::int64_t segid, first, last;
    std::size_t level;
};

std::vector<Seg> parsed(const Bytes& record, std::uint64_t* writes = nullptr) {
    std::vector<Seg> out;
    for (const Segment& s : parseStructure(record.data(), int(record.size()), writes))
        out.push_back({s.segid, s.first, s.last, s.level});
    return out;
}

bool operator==(const Seg& a, const Seg& b) {
    return a.segid == b.segid && a.first == b.first && a.last == b.last && a.level == b.level;
}

TEST(Fts5ReaderSteps, TheStructureRecordGivesItsSegmentsNewestFirstAndRejectsWhatItCannotRead) {
    const Bytes twoLevels = structure({{{1, 1, 3}, {2, 1, 1}}, {{3, 1, 5}}});
    std::uint64_t writes = 0;
    // Within a level the last segment is the newest; level 0 comes first.
    EXPECT_EQ(parsed(twoLevels, &writes), (std::vector<Seg>{{2, 1, 1, 0}, {1, 1, 3, 0}, {3, 1, 5, 1}}));
    EXPECT_EQ(writes, 7u);
    // A segment with no leaves (first after last) holds nothing to read; the largest page number is 2^31 - 1.
    EXPECT_EQ(parsed(structure({{{4, 2, 1}, {5, 1, kPageLimit - 1}}})), (std::vector<Seg>{{5, 1, kPageLimit - 1, 0}}));

    Bytes truncated = twoLevels;
    truncated.pop_back();
    Bytes newer = twoLevels;
    newer[4] = 0xFF, newer[5] = 0x00, newer[6] = 0x00, newer[7] = 0x01;
    Bytes miscounted = twoLevels;
    miscounted[5] = 4;  // four segments said, three given
    const std::vector<std::pair<const char*, Bytes>> unreadable = {
        {"truncated", truncated},
        {"shorter than its header", Bytes{0, 0, 0, 5, 0, 0, 0}},
        {"the newer record", newer},
        {"segments miscounted", miscounted},
        {"last page 2^31", structure({{{1, 1, kPageLimit}}})},
        {"first page 2^31", structure({{{1, kPageLimit, kPageLimit}}})},
        {"first page 0", structure({{{1, 0, 2}}})},
        {"segment id 0", structure({{{0, 1, 2}}})},
        {"segment id past 16 bits", structure({{{0x10000, 1, 2}}})},
        {"65 levels", structure(std::vector<std::vector<Segment>>(65))},
    };
    for (const auto& [what, record] : unreadable)
        EXPECT_THROW(parseStructure(record.data(), int(record.size())), Unreadable) << what;
}

TEST(Fts5ReaderSteps, TheStructureRecordOfARealTableNamesEveryLeafOfItsSegments) {
    Fts5Table table("a, b");
    // Each transaction writes one segment of level 0 (FTS5 merges only from four on).
    for (const char* rows : {"('one two', 'three')", "('two', 'four five'), ('six', '')", "('seven', 'one')"})
        table.exec(std::string("INSERT INTO t VALUES ") + rows);
    const Bytes record = table.blob("SELECT block FROM t_data WHERE id = 10");
    std::uint64_t writes = 0;
    const std::vector<Seg> segments = parsed(record, &writes);
    // The leaves stored: ids of segment << 37 | page, with no height or doclist-index bits.
    std::vector<Seg> stored;
    for (const auto& row : table.ints("SELECT id >> 37, min(id & 2147483647), max(id & 2147483647) FROM t_data "
                                      "WHERE id >= 137438953472 AND (id >> 31) & 63 = 0 GROUP BY 1 ORDER BY 1 DESC"))
        stored.push_back({row[0], row[1], row[2], 0});
    EXPECT_EQ(segments, stored);  // (FTS5 gives new segments rising ids: the newest first is the highest first)
    ASSERT_EQ(segments.size(), 3u);
    std::uint64_t leaves = 0;
    for (const Seg& segment : segments) leaves += std::uint64_t(segment.last - segment.first + 1);
    EXPECT_EQ(writes, leaves);
}

TEST(Fts5ReaderSteps, PositionListsGiveColumnsAndOffsetsAndRejectWhatFts5DoesNotWrite) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool readable;
        std::vector<std::int64_t> positions;
    };
    const std::vector<Case> cases = {
        {"steps of one column", {0x02, 0x04, 0x03}, true, {at(0, 0), at(0, 2), at(0, 3)}},
        {"a column switch starts the offsets again", {0x04, 0x01, 0x02, 0x03}, true, {at(0, 2), at(2, 1)}},
        {"a list starting in column 1", {0x01, 0x01, 0x02}, true, {at(1, 0)}},
        {"a step of two bytes", {0x02, 0x81, 0x4A}, true, {at(0, 0), at(0, 200)}},
        {"a step of two bytes, the last a 1", {0x81, 0x01}, true, {at(0, 127)}},
        {"a column number of two bytes", {0x01, 0x81, 0x02, 0x02}, true, {at(130, 0)}},
        {"a column marker and nothing after it", {0x02, 0x01}, false, {}},
        {"a column and no position in it", {0x02, 0x01, 0x03}, false, {}},
        {"a varint cut short", {0x02, 0x82}, false, {}},
        {"a step of 0", {0x02, 0x00}, false, {}},
    };
    for (const Case& c : cases) {
        // Read one at a time, a list gives the same positions, and a list FTS5 does not write is rejected.
        PositionReader reader{{c.bytes.data(), c.bytes.data() + c.bytes.size()}};
        std::vector<std::int64_t> read;
        try {
            while (reader.next()) read.push_back(reader.at);
            EXPECT_TRUE(c.readable) << c.what;
            EXPECT_EQ(read, c.positions) << c.what;
        } catch (const Unreadable&) {
            EXPECT_FALSE(c.readable) << c.what;
        }
        std::vector<std::int64_t> positions;
        EXPECT_EQ(decodePositions(c.bytes.data(), c.bytes.size(), positions), c.readable) << c.what;
        if (!c.readable) continue;
        EXPECT_EQ(positions, c.positions) << c.what;
        // Counted as the list arrives, a byte at a time (a list runs over pages anywhere), without decoding it.
        PositionCounter counter;
        for (const unsigned char& byte : c.bytes) counter.feed(&byte, 1);
        EXPECT_EQ(counter.count, c.positions.size()) << c.what;
    }
    EXPECT_EQ(positionList({{0, 2}, {2, 1}}), cases[1].bytes);
}

TEST(Fts5ReaderSteps, APositionListIsDecodedAsARealTableWritesIt) {
    Fts5Table table("a, b, c");
    std::string filler;
    for (int i = 0; i < 129; ++i) filler += "c ";
    // "a" at offsets 0, 2 and 132 of column 0 and at offset 1 of column 2.
    table.exec("INSERT INTO t VALUES ('a b a " + filler + "a', '', 'd a')");
    // The first leaf: a 4-byte header, the first term stored whole, then its doclist: the rowid, the size of the
    // position list (times 2) and the list.
    const Bytes leaf = table.blob("SELECT block FROM t_data WHERE id = (1 << 37) + 1");
    VarintReader in{leaf.data() + 4, leaf.data() + leaf.size()};
    const std::uint64_t termLength = in.next();
    ASSERT_EQ(std::string(in.at, in.at + termLength), "0a");
    in.at += termLength;
    EXPECT_EQ(in.next(), 1u);
    const std::uint64_t size = in.next() >> 1;
    ASSERT_LE(size, std::uint64_t(in.end - in.at));
    EXPECT_EQ(Bytes(in.at, in.at + size), positionList({{0, 0}, {0, 2}, {0, 132}, {2, 1}}));
    std::vector<std::int64_t> positions;
    ASSERT_TRUE(decodePositions(in.at, size, positions));
    EXPECT_EQ(positions, (std::vector<std::int64_t>{at(0, 0), at(0, 2), at(0, 132), at(2, 1)}));
}

TEST(Fts5ReaderSteps, APhraseCountsEachStartWhereItsWordsFollowInOneColumn) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::int64_t>> words;
        std::size_t instances;
    };
    const std::vector<Case> cases = {
        {"adjacent once", {{at(0, 0)}, {at(0, 1)}}, 1},
        {"a word between", {{at(0, 0)}, {at(0, 2)}}, 0},
        {"the wrong order", {{at(0, 1)}, {at(0, 0)}}, 0},
        {"across the end of a column", {{at(0, 5)}, {at(1, 6)}}, 0},
        {"in two columns", {{at(0, 5), at(3, 0)}, {at(0, 6), at(3, 1)}}, 2},
        {"a repeated word, overlapping", {{at(0, 0), at(0, 1), at(0, 2)}, {at(0, 0), at(0, 1), at(0, 2)}}, 2},
        {"three words, once whole", {{at(0, 0), at(0, 10)}, {at(0, 1), at(0, 11)}, {at(0, 12)}}, 1},
        {"the last word runs out first", {{at(0, 0), at(0, 4)}, {at(0, 1), at(0, 5)}, {at(0, 2)}}, 1},
        {"one word", {{at(0, 0), at(1, 3)}}, 2},
        {"steps of two bytes", {{at(0, 130)}, {at(0, 131)}}, 1},
        {"a step of two bytes between", {{at(0, 3)}, {at(0, 140)}}, 0},
        {"a repeated first word, each step a byte", {{at(0, 2), at(0, 7), at(0, 9)}, {at(0, 3), at(0, 10)}}, 2},
        {"a repeated second word", {{at(0, 4)}, {at(0, 1), at(0, 5), at(0, 6)}}, 1},
    };
    // (The places are kept from case to case, as from row to row.)
    std::vector<std::size_t> places;
    for (const Case& c : cases) {
        EXPECT_EQ(phraseInstances(c.words, places), c.instances) << c.what;
        // The same count from the lists' bytes, each read only as far as the match needs.
        std::vector<Bytes> lists;
        for (const auto& word : c.words) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
            for (const std::int64_t position : word) pairs.emplace_back(position >> 32, position & 0xFFFFFFFF);
            lists.push_back(positionList(pairs));
        }
        std::vector<PositionReader> readers;
        for (const Bytes& list : lists) readers.push_back(PositionReader{{list.data(), list.data() + list.size()}});
        EXPECT_EQ(phraseInstances(readers), c.instances) << c.what << ", read as it goes";
        // Two words of one-byte steps in the first column are counted straight from the bytes; any other lists are
        // left to the readers.
        if (c.words.size() != 2) continue;
        bool plain = true;
        for (const auto& word : c.words)
            for (std::size_t i = 0; i < word.size(); ++i)
                plain = plain && (word[i] >> 32) == 0 && word[i] - (i ? word[i - 1] : 0) < 126;
        std::size_t count = 99;
        EXPECT_EQ(adjacentInstances(lists[0].data(), lists[0].size(), lists[1].data(), lists[1].size(), &count), plain)
            << c.what;
        if (plain) {
            EXPECT_EQ(count, c.instances) << c.what << ", counted from the bytes";
        }
    }
}

TEST(Fts5ReaderSteps, APrefixWordCountsEachStartThatAPlaceOfAnyOfItsTermsFollows) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> first;
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> terms;
        std::size_t instances;
    };
    const std::vector<Case> cases = {
        {"one term follows", {{0, 3}}, {{{0, 4}}, {{0, 9}}}, 1},
        {"each term follows another start", {{0, 0}, {0, 5}}, {{{0, 6}}, {{0, 1}}}, 2},
        {"two terms follow one start", {{0, 2}}, {{{0, 3}}, {{0, 3}}}, 1},
        {"none follows", {{0, 2}}, {{{0, 2}}, {{0, 4}, {0, 8}}}, 0},
        {"across the end of a column", {{0, 7}}, {{{1, 8}}, {{1, 0}}}, 0},
        {"in another column, with long steps", {{2, 200}}, {{{0, 201}}, {{2, 150}, {2, 201}}}, 1},
        {"a later term's places past the last start", {{0, 1}}, {{{0, 2}}, {{0, 40}, {0, 41}}}, 1},
    };
    std::vector<std::int64_t> starts;
    std::vector<unsigned char> matched;
    for (const Case& c : cases) {
        struct List {
            Bytes bytes;
            const unsigned char* positions = nullptr;
            std::size_t size = 0;
        };
        std::vector<List> terms(c.terms.size());
        for (std::size_t t = 0; t < c.terms.size(); ++t) {
            terms[t].bytes = positionList(c.terms[t]);
            terms[t].positions = terms[t].bytes.data();
            terms[t].size = terms[t].bytes.size();
        }
        const Bytes first = positionList(c.first);
        EXPECT_EQ(pairInstancesOfAny(first.data(), first.size(), terms, starts, matched), c.instances) << c.what;
    }
    // A list FTS5 does not write (a step below 2) is not read.
    const Bytes first = positionList({{0, 1}});
    const Bytes broken = {0};
    const struct {
        const unsigned char* positions;
        std::size_t size;
    } term[] = {{broken.data(), broken.size()}};
    EXPECT_THROW(pairInstancesOfAny(first.data(), first.size(), term, starts, matched), Unreadable);
}

TEST(Fts5ReaderSteps, GallopFindsTheFirstRowidNotBelowFromAnyStart) {
    const std::vector<std::int64_t> none;
    EXPECT_EQ(gallop(none, 0, 0, 5), 0u);
    std::vector<std::int64_t> rowids;
    for (std::int64_t r = 0; r < 37; ++r) rowids.push_back(r * 3 + 2);  // 2, 5, ... 110
    for (std::size_t end : {rowids.size(), std::size_t(20)})
        for (std::size_t start = 0; start <= end; ++start)
            for (std::int64_t rowid = 0; rowid <= 113; ++rowid) {
                const auto expected = std::lower_bound(rowids.begin() + long(start), rowids.begin() + long(end), rowid);
                ASSERT_EQ(gallop(rowids, start, end, rowid), std::size_t(expected - rowids.begin()))
                    << "from " << start << " to " << end << " for " << rowid;
            }
}

// Decoded rows of a doclist, as the decode step leaves them: a count of 0 (and no positions) is a deletion mark.
struct Rows {
    Decoded decoded;
    Rows& row(std::int64_t rowid, double freq, const Bytes& positions = {}) {
        decoded.rowids.push_back(rowid);
        decoded.freqs.push_back(freq);
        decoded.positions.insert(decoded.positions.end(), positions.begin(), positions.end());
        decoded.ends.push_back(std::uint32_t(decoded.positions.size()));
        if (!freq) ++decoded.marks;
        return *this;
    }
    // A row of a phrase's word with its positions in column 0.
    Rows& at(std::int64_t rowid, const std::vector<std::uint64_t>& offsets) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
        for (const std::uint64_t offset : offsets) list.emplace_back(0, offset);
        return row(rowid, offsets.empty() ? 0 : 1, positionList(list));
    }
};

DocList listOf(std::size_t token, std::size_t term) {
    DocList list;
    list.token = token;
    list.term = term;
    return list;
}

std::vector<std::pair<std::int64_t, double>> hitsOf(const Fts5IndexReader::Hits& hits) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& part : hits.parts)
        for (std::size_t i = 0; i < part.rowids.size(); ++i) out.emplace_back(part.rowids[i], part.freqs[i]);
    return out;
}

TEST(Fts5ReaderSteps, AWordsCountIsEachTermsNewestEntryAndADeletionMarkHidesOlderOnes) {
    // A prefix of two terms; the first term in two segments, the newest first.
    Rows newest, older, second;
    newest.row(2, 0).row(5, 3).row(9, 0);
    older.row(1, 1).row(2, 4).row(5, 2).row(9, 2);
    second.row(2, 1).row(7, 1);
    const std::vector<DocList> lists = {listOf(0, 0), listOf(0, 0), listOf(0, 1)};
    const std::vector<Piece> pieces = {{0, &newest.decoded}, {1, &older.decoded}, {2, &second.decoded}};
    ParallelRunner runner(0);
    Fts5IndexReader::Hits hits;
    mergeTerms(lists, pieces, 1, runner, hits);
    EXPECT_EQ(hitsOf(hits), (std::vector<std::pair<std::int64_t, double>>{{1, 1}, {2, 1}, {5, 3}, {7, 1}}));
}

TEST(Fts5ReaderSteps, APhraseHoldsTheRowsWhereItsWordsAreAdjacent) {
    // "a b": row 1 once, row 3 twice; row 2 has b only after a word between (its older entry, where b followed a, is
    // replaced), row 4 has no b, row 6's b is deleted.
    Rows aFirst, aSecond, bNewest, bOlder, bAlone, bOneTerm, bOtherTerm;
    aFirst.at(1, {0}).at(2, {0});  // a's doclist decoded in two tasks
    aSecond.at(3, {0, 4}).at(4, {0}).at(6, {0});
    bNewest.at(2, {2}).at(3, {1, 5}).at(6, {});
    bOlder.at(1, {1}).at(2, {1}).at(6, {1});
    bAlone.at(1, {1}).at(2, {2}).at(3, {1, 5});
    bOneTerm.at(1, {1}).at(3, {5});  // b a prefix: row 3 has one term after the first a, the other after the second
    bOtherTerm.at(2, {2}).at(3, {1});
    const std::vector<std::pair<std::int64_t, double>> expected = {{1, 1}, {3, 2}};
    ParallelRunner runner(0);
    struct Case {
        const char* what;
        std::vector<DocList> lists;
        std::vector<Piece> pieces;
    };
    const std::vector<Case> cases = {
        {"b in two segments",
         {listOf(0, 0), listOf(1, 1), listOf(1, 1)},
         {{0, &aFirst.decoded}, {0, &aSecond.decoded}, {1, &bNewest.decoded}, {2, &bOlder.decoded}}},
        {"b in one segment",
         {listOf(0, 0), listOf(1, 1)},
         {{0, &aFirst.decoded}, {0, &aSecond.decoded}, {1, &bAlone.decoded}}},
        {"b a prefix of two terms",
         {listOf(0, 0), listOf(1, 1), listOf(1, 2)},
         {{0, &aFirst.decoded}, {0, &aSecond.decoded}, {1, &bOneTerm.decoded}, {2, &bOtherTerm.decoded}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<WordRows>> scratch;
        Fts5IndexReader::Hits hits;
        mergePhrase(c.lists, c.pieces, 2, 1, runner, scratch, hits);
        EXPECT_EQ(hitsOf(hits), expected) << c.what;
    }
    // A position list FTS5 does not write makes the index unreadable here.
    Rows broken;
    broken.row(3, 1, Bytes{0x02, 0x00});
    std::vector<std::vector<WordRows>> scratch;
    Fts5IndexReader::Hits hits;
    EXPECT_THROW(mergePhrase({listOf(0, 0), listOf(1, 1)}, {{0, &aSecond.decoded}, {1, &broken.decoded}}, 2, 1, runner,
                             scratch, hits),
                 Unreadable);
}

// The pool hands out the room closest above what is asked, and keeps no room far beyond what the parts given back
// lately held: a part that large is let go when it comes back, or once the parts after it were small.
TEST(Fts5ReaderSteps, ThePoolKeepsTheRoomRecentReadsNeeded) {
    using Part = Fts5IndexReader::Part;
    const auto part = [](std::size_t room, std::size_t held) {
        Part p;
        p.rowids.reserve(room);
        p.freqs.assign(held, 1.0);
        p.freqs.reserve(room);
        p.rowids.resize(held);
        return p;
    };
    Fts5IndexReader::PartPool pool;
    for (const std::size_t room : {100, 20000, 5000}) pool.give(part(room, room / 2));
    EXPECT_EQ(pool.take(4000).rowids.capacity(), 5000u);
    EXPECT_EQ(pool.take(50000).rowids.capacity(), 20000u);  // none fits: the largest
    const Part given = pool.take();
    EXPECT_TRUE(given.rowids.empty() && given.freqs.empty());
    EXPECT_EQ(pool.kept(), 0u);

    pool.give(part(std::size_t(4) << 20, 0));  // far beyond the parts given back before
    EXPECT_EQ(pool.kept(), 0u);
    pool.give(part(std::size_t(4) << 20, std::size_t(1) << 20));  // as large as it held
    EXPECT_EQ(pool.kept(), 1u);
    for (int i = 0; i < 16; ++i) pool.give(part(1000, 1000));
    EXPECT_EQ(pool.kept(), 16u);
    EXPECT_LT(pool.take(std::size_t(4) << 20).rowids.capacity(), std::size_t(4) << 20);
}

}  // namespace
}  // namespace mivra::fts5
