// The ranker's steps without its connections: the size record and the bm25 score, each checked against a real FTS5
// table, and the merge of the shards' ranked runs.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/search/sharded_ranker_steps.h"

namespace mivra::ranking {
namespace {

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(ShardedRankerSteps, EachHitScoresAsFts5sOwnBm25) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"x common", "y"}, {"x x common common", "z w"}, {"common", "common w"},
        {"y common", ""},  {"common w w", "w"},          {"v", "u t s r q"},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(a, b)", nullptr, nullptr, nullptr), SQLITE_OK);
    std::int64_t tokens = 0;
    std::vector<std::vector<std::string>> words;
    for (const auto& [a, b] : rows) {
        const std::string sql = "INSERT INTO t VALUES ('" + a + "', '" + b + "')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        words.push_back(wordsOf(a + " " + b));
        tokens += std::int64_t(words.back().size());
    }
    sqlite3_stmt* stmt = nullptr;
    // Each row's size as its size record holds it, one count per column.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, sz FROM t_docsize ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        double size = -1;
        ASSERT_TRUE(sizeOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1)),
                                 sqlite3_column_bytes(stmt, 1), &size));
        EXPECT_EQ(size, double(words[std::size_t(sqlite3_column_int64(stmt, 0) - 1)].size()));
    }
    sqlite3_finalize(stmt);
    // A rare word (idf above 0), a word in half the rows and one in most (idf held just above 0); some rows hold a
    // word more than once.
    for (const char* word : {"x", "w", "common"}) {
        std::map<std::int64_t, double> freqs;
        for (std::size_t r = 0; r < words.size(); ++r)
            if (const auto n = std::count(words[r].begin(), words[r].end(), word))
                freqs[std::int64_t(r + 1)] = double(n);
        const Bm25 bm25 = bm25Of(std::int64_t(rows.size()), tokens, freqs.size());
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ?1", -1, &stmt, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(stmt, 1, word, -1, SQLITE_STATIC);
        std::size_t hits = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const std::int64_t rowid = sqlite3_column_int64(stmt, 0);
            const double size = double(words[std::size_t(rowid - 1)].size());
            EXPECT_DOUBLE_EQ(bm25Score(bm25, freqs.at(rowid), size), sqlite3_column_double(stmt, 1))
                << word << " in row " << rowid;
            ++hits;
        }
        sqlite3_finalize(stmt);
        EXPECT_EQ(hits, freqs.size()) << word;
    }
    sqlite3_close(db);
    double size = 0;
    const unsigned char cut[] = {0x02, 0x81};
    EXPECT_FALSE(sizeOfRecord(cut, 2, &size));
}

TEST(ShardedRankerSteps, RunsMergeInScoreOrderTiesByRowidAndGoOnWhereTheyStopped) {
    // Sorted runs with equal scores across them and one run empty.
    const std::vector<std::vector<RankedHit>> runs = {
        {{-3, 7}, {-2, 4}, {-1, 9}}, {}, {{-3, 2}, {-2, 8}, {-2, 10}, {0, 1}}, {{-2.5, 5}}};
    std::vector<RankedHit> all;
    for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
    std::sort(all.begin(), all.end(), before);
    const auto rowidsOf = [](const std::vector<RankedHit>& hits) {
        std::vector<std::int64_t> rowids;
        for (const RankedHit& hit : hits) rowids.push_back(hit.rowid);
        return rowids;
    };
    ASSERT_EQ(rowidsOf(all), (std::vector<std::int64_t>{2, 7, 5, 4, 8, 10, 9, 1}));
    for (const std::size_t first : {std::size_t(0), std::size_t(3), std::size_t(8), std::size_t(20)}) {
        std::vector<ranking::Run> heads;
        for (const auto& run : runs) heads.emplace_back(run.data(), run.data() + run.size());
        std::vector<RankedHit> merged;
        mergeRuns(heads, first, merged);
        EXPECT_EQ(merged.size(), std::min(first, all.size()));
        mergeRuns(heads, SIZE_MAX, merged);
        EXPECT_EQ(rowidsOf(merged), rowidsOf(all)) << "first " << first;
    }
    // A shard's best hits in order, from its scores in rowid order; a score that is not a number is no hit.
    std::vector<RankedHit> byRowid = all;
    byRowid.push_back({std::numeric_limits<double>::quiet_NaN(), 3});
    byRowid.push_back({std::numeric_limits<double>::quiet_NaN(), 6});
    std::sort(byRowid.begin(), byRowid.end(), [](const RankedHit& a, const RankedHit& b) { return a.rowid < b.rowid; });
    std::vector<double> scores;
    std::vector<std::int64_t> rowids;
    for (const RankedHit& hit : byRowid) {
        scores.push_back(hit.score);
        rowids.push_back(hit.rowid);
    }
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(8), std::size_t(30)}) {
        std::vector<RankedHit> head = {{-9, 99}};
        bestHits(scores.data(), rowids.data(), scores.size(), count, head);
        const std::size_t best = std::min(count, all.size());
        EXPECT_EQ(rowidsOf(head), rowidsOf({all.begin(), all.begin() + long(best)})) << count;
    }
}

}  // namespace
}  // namespace mivra::ranking
