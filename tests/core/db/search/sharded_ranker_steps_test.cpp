// The ranker's steps without its connections: the size record and the bm25 score, each checked against a real FTS5
// table, and the merge of the shards' ranked runs.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

TEST(ShardedRankerSteps, ScoringOnlyWhatCanBeAmongTheBestKeepsTheFullRankingBitForBit) {
    // Hits in rowid order whose counts and sizes tie often (equal scores, told apart by rowid), some without a size,
    // some of sizes or counts out of the form a hit left unscored keeps; the best of every count, and every hit's
    // score once asked for, must be those of scoring and sorting them all.
    struct Case {
        const char* what;
        std::int64_t rows;  // in the table (the statistics)
        std::size_t hits;
        int mostFreq;  // counts 1 .. mostFreq, most of them low
        int mostSize;
        double avgdl;
        bool mostUnscored;  // most hits cannot enter a page of 50, and are left unscored
    };
    const std::vector<Case> cases = {
        {"a frequent word (idf held just above 0)", 1000, 1000, 4, 40, 12.0, true},
        {"a rare word", 1'000'000, 3000, 3, 30, 12.0, true},
        {"long rows and big counts", 10'000, 4000, 3'000'000, 200'000, 9000.0, false},
        {"few hits", 100, 7, 2, 5, 3.0, false},
    };
    std::uint64_t seed = 12345;
    const auto next = [&](std::uint64_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % below;
    };
    for (const Case& c : cases) {
        Bm25 bm25 = bm25Of(c.rows, std::int64_t(c.avgdl * double(c.rows)), c.hits);
        std::vector<std::int64_t> rowids;
        std::vector<double> freqs, sizes;
        for (std::size_t i = 0; i < c.hits; ++i) {
            rowids.push_back(std::int64_t(3 * i + next(3)) - 50);
            const std::uint64_t spread = next(8);
            double freq = 1 + double(next(spread < 6 ? 2 : std::uint64_t(c.mostFreq)));
            if (next(97) == 0) freq = 0.5 + double(next(3));  // not a whole count
            freqs.push_back(freq);
            sizes.push_back(next(50) == 0 ? -1.0 : double(next(std::uint64_t(c.mostSize)) + (spread < 6 ? 0 : 1)));
        }
        std::vector<RankedHit> all;
        for (std::size_t i = 0; i < c.hits; ++i)
            if (sizes[i] >= 0) all.push_back({bm25Score(bm25, freqs[i], sizes[i]), rowids[i]});
        std::sort(all.begin(), all.end(), before);
        for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(50), c.hits + 1}) {
            std::vector<double> kept = freqs;
            std::vector<RankedHit> head = {{-9, 99}};
            const std::size_t sized = scoreBest(
                bm25, rowids.data(), kept.data(), c.hits, [&](std::size_t at) { return sizes[at]; }, count, head);
            EXPECT_EQ(sized, all.size()) << c.what;
            ASSERT_EQ(head.size(), std::min(count, all.size())) << c.what << ", best " << count;
            for (std::size_t i = 0; i < head.size(); ++i) {
                EXPECT_EQ(head[i].rowid, all[i].rowid) << c.what << ", best " << count << ", place " << i;
                EXPECT_EQ(std::memcmp(&head[i].score, &all[i].score, sizeof(double)), 0) << c.what << ", " << i;
            }
            std::size_t unscoredHits = 0;
            for (std::size_t i = 0; i < c.hits; ++i) {
                if (sizes[i] < 0) {
                    EXPECT_TRUE(std::isnan(kept[i])) << c.what;
                    continue;
                }
                unscoredHits += kept[i] > 0;
                const double score = scoreOf(bm25, kept[i]);
                const double full = bm25Score(bm25, freqs[i], sizes[i]);
                EXPECT_EQ(std::memcmp(&score, &full, sizeof(double)), 0) << c.what << ", hit " << i;
            }
            if (count == 50 && c.mostUnscored) {
                EXPECT_GT(unscoredHits, c.hits / 2) << c.what;
            }
            // The same when the pass does not know some sizes (every 7th hit, the last and those of no size) and they
            // are added after it, out of rowid order.
            kept = freqs;
            BestHits best(bm25, count);
            std::vector<std::size_t> unknown;
            const auto unknownAt = [&](std::size_t at) { return at % 7 == 3 || at + 1 == c.hits; };
            best.pass(
                rowids.data(), kept.data(), c.hits, [&](std::size_t at) { return unknownAt(at) ? -1.0 : sizes[at]; },
                &unknown);
            std::reverse(unknown.begin(), unknown.end());
            for (const std::size_t at : unknown) {
                ASSERT_TRUE(unknownAt(at) || sizes[at] < 0);  // (a row without a size is not known either)
                EXPECT_EQ(kept[at], freqs[at]) << c.what << ": the count stays for the hit added later";
                best.add(rowids.data(), kept.data(), at, sizes[at]);
            }
            best.take(head);
            EXPECT_EQ(best.sized(), all.size()) << c.what;
            ASSERT_EQ(head.size(), std::min(count, all.size())) << c.what << ", added, best " << count;
            for (std::size_t i = 0; i < head.size(); ++i) {
                EXPECT_EQ(head[i].rowid, all[i].rowid) << c.what << ", added, best " << count << ", place " << i;
                EXPECT_EQ(std::memcmp(&head[i].score, &all[i].score, sizeof(double)), 0) << c.what << ", " << i;
            }
            for (std::size_t i = 0; i < c.hits; ++i) {
                if (sizes[i] < 0) {
                    EXPECT_TRUE(std::isnan(kept[i])) << c.what;
                    continue;
                }
                const double score = scoreOf(bm25, kept[i]);
                const double full = bm25Score(bm25, freqs[i], sizes[i]);
                EXPECT_EQ(std::memcmp(&score, &full, sizeof(double)), 0) << c.what << ", added, hit " << i;
            }
        }
    }
}

}  // namespace
}  // namespace mivra::ranking
