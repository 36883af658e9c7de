// FTS5's index records read from bytes in memory: the structure record and position lists, each checked against what
// a real FTS5 table writes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/db/search/fts5_format.h"
#include "core/db/search/fts5_test_support.h"

namespace mivra::fts5 {
namespace {

using test::at;
using test::Bytes;
using test::positionList;
using test::put;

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

TEST(Fts5Format, TheStructureRecordGivesItsSegmentsNewestFirstAndRejectsWhatItCannotRead) {
    const Bytes twoLevels = structure({{{1, 1, 3}, {2, 1, 1}}, {{3, 1, 5}}});
    std::uint64_t writes = 0;
    // Within a level the last segment is the newest; level 0 comes first.
    EXPECT_EQ(parsed(twoLevels, &writes), (std::vector<Seg>{{2, 1, 1, 0}, {1, 1, 3, 0}, {3, 1, 5, 1}}));
    EXPECT_EQ(writes, 7u);
    // A segment with no leaves (first after last) holds nothing to read; the largest page number is 2^31 - 1.
    EXPECT_EQ(parsed(structure({{{4, 2, 1}, {5, 1, kPageLimit - 1}}})), (std::vector<Seg>{{5, 1, kPageLimit - 1, 0}}));

    const Bytes truncated(twoLevels.begin(), twoLevels.end() - 1);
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

TEST(Fts5Format, TheStructureRecordOfARealTableNamesEveryLeafOfItsSegments) {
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

TEST(Fts5Format, PositionListsGiveColumnsAndOffsetsAndRejectWhatFts5DoesNotWrite) {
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

TEST(Fts5Format, APositionListIsDecodedAsARealTableWritesIt) {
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

}  // namespace
}  // namespace mivra::fts5
