// The parallel ranking gives FTS5's own ORDER BY rank: the same scores position by position over a real corpus,
// for frequent and rare words, prefixes and phrases, whatever the number of shards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "core/db/database_manager.h"
#include "core/db/db_templates.h"
#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/sharded_ranker.h"

namespace mivra {
namespace {

class ShardedRankerTest : public test::DbFixture {
protected:
    // The rankers read the file through the VFS the application gives them.
    KeptMappingVfs m_mapping;
    void SetUp() override {
        DbFixture::SetUp();
        SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
        const std::int64_t fileId = FileRepositoryManager(db()).createFileRecord("/docs/a.txt").fileId;
        // Blocks of 1 to 60 words from a skewed vocabulary, so hit counts, row sizes and scores all vary and
        // some scores tie.
        static const char* words[] = {"alpha", "beta",  "gamma",  "delta", "epsilon",  "zeta", "eta",     "theta",
                                      "iota",  "kappa", "lambda", "mu",    "alphabet", "alps", "betamax", "rare"};
        std::mt19937 random(7);
        std::vector<FileRange> ranges;
        for (int i = 0; i < 20000; ++i) {
            QString text;
            const int length = 1 + int(random() % 60);
            for (int w = 0; w < length; ++w) {
                const unsigned roll = random() % 1000;
                // Squares mod 15 favour six words; the uniform part gives every word, so prefixes have several terms.
                const unsigned index = roll < 999 ? (roll < 600 ? (roll * roll) % 15 : roll % 15) : 15;
                text += QString::fromLatin1(words[index]) + (w % 7 == 6 ? ".\n" : " ");
            }
            ranges.emplace_back(std::int64_t(i) * 1000, std::int64_t(i) * 1000 + 999, text);
        }
        search.insertRecords(fileId, ranges);
        // Delete some rows, so the rowids have gaps and the statistics count removed rows as FTS5 does.
        db().exec("DELETE FROM indexed_search WHERE rowid % 97 = 0");
    }
    std::vector<RankedHit> byFts5(const QString& match) {
        std::vector<RankedHit> hits;
        Stmt stmt = db().prepare("SELECT rowid, rank FROM indexed_search WHERE indexed_search MATCH ? ORDER BY rank");
        stmt.bind(1, match);
        while (stmt.step()) hits.push_back({std::get<double>(stmt.column(1)), stmt.columnInt(0)});
        return hits;
    }
    static QString phrase(const QString& term) {
        return QLatin1Char('"') + SearchRepository::escapeSearchTerm(term) + QLatin1String("\"*");
    }
    // The query the repository makes of `term`.
    SearchQuery query(const QString& term) {
        return SearchRepository(db(), "indexed_search", "indexed_search_statistic").queryOf(term);
    }
    // FTS5 merges segments a little after every 64 leaves written (its structure record counts them): the writes of
    // a case that merges nothing start from such a count, in an index of one segment.
    void alignLeavesWritten() {
        const auto leavesWritten = [&] {
            Stmt stmt = db().prepare("SELECT block FROM indexed_search_data WHERE id = 10");
            EXPECT_TRUE(stmt.step());
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt.handle(), 0));
            std::size_t at = 4;
            std::uint64_t value = 0;
            for (int field = 0; field < 3; ++field) {
                value = 0;
                for (unsigned char byte = 0x80; byte & 0x80; ++at) value = (value << 7) | ((byte = p[at]) & 0x7f);
            }
            return value;  // after the level and segment counts
        };
        while (leavesWritten() % 64 != 0)
            db().exec("INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('beta', 1, 0)");
        db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
        ASSERT_EQ(leavesWritten() % 64, 0u);
    }
    // The ranker ranks each of the terms as FTS5 does, score and rowid position by position, reading no size at the
    // query when `noSizesRead`.
    void expectFts5Ranking(ShardedRanker& ranker, const std::string& when, bool noSizesRead = false) {
        for (const char* term : {"alpha", "gamma", "bet", "rare"}) {
            SCOPED_TRACE(when + " " + term);
            const std::vector<RankedHit> expected = byFts5(phrase(term));
            const std::vector<RankedHit> ranked = ranker.rank(query(term));
            if (noSizesRead) {
                EXPECT_EQ(ranker.lastPhases().cache, 0.0) << "sizes read at the query";
            }
            ASSERT_EQ(ranked.size(), expected.size());
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
                ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
            }
        }
    }
};

TEST_F(ShardedRankerTest, SameOrderAndScoresAsFts5Rank) {
    // "bet" has more hits than the one pass takes before the default goes over to rowid ranges. A one-word prefix is
    // ranked as its terms joined by OR ("alp": alpha, alphabet, alps), folded as the table's tokenizer folds it.
    for (const auto collection :
         {ShardedRanker::Collection::OnePass, ShardedRanker::Collection::PerShard, ShardedRanker::Collection::Auto})
        for (const int shards : {1, 3, 8}) {
            ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", shards, m_mapping.name());
            ranker.setCollection(collection);
            for (const QString term :
                 {"alpha", "rare", "alp", "bet", "ALP", "\u00c1lph", "gamma delta", "kappa lambda mu", "nothing"}) {
                SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) + " collection " +
                             std::to_string(int(collection)));
                const std::vector<RankedHit> expected = byFts5(phrase(term));
                const std::vector<RankedHit> ranked = ranker.rank(query(term));
                ASSERT_EQ(ranked.size(), expected.size());
                std::set<std::int64_t> expectedRows, rankedRows;
                for (std::size_t i = 0; i < ranked.size(); ++i) {
                    ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
                    expectedRows.insert(expected[i].rowid);
                    rankedRows.insert(ranked[i].rowid);
                    if (i > 0 && ranked[i].score == ranked[i - 1].score) {
                        EXPECT_LT(ranked[i - 1].rowid, ranked[i].rowid);  // ties by rowid
                    }
                }
                EXPECT_EQ(rankedRows, expectedRows);
            }
        }
}

// The default reads a one-word prefix's rows straight from the index records. Whatever shape the index has, the
// ranking is FTS5's: segments of many small writes with deletion marks, pages so small that doclists and position
// lists run over many of them, and one optimized segment.
TEST_F(ShardedRankerTest, TheIndexRecordsGiveFts5sRankingInEveryShape) {
    std::mt19937 random(11);
    const auto smallWrites = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const auto row = std::to_string(1 + random() % 20000);
            switch (random() % 3) {
                case 0:
                    db().exec("DELETE FROM indexed_search WHERE rowid = " + row);
                    break;
                case 1:
                    db().exec("UPDATE indexed_search SET content = 'alps beta ' || content WHERE rowid = " + row);
                    break;
                default:
                    db().exec(
                        "INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('alpha betamax', 1, 0)");
            }
        }
    };
    const auto compare = [&](const char* shape) {
        for (const int shards : {1, 8}) {
            ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", shards, m_mapping.name());
            // "kappz" is one row's, and the long doclist of "lambda" follows it on its leaf. The phrases are
            // matched from their words' position lists, the last word as a prefix ("alpha al": alpha, alphabet, alps).
            for (const QString term : {"alpha", "rare", "alp", "bet", "beta", "kappz", "nothing", "gamma delta",
                                       "alpha al", "beta beta", "kappa lambda mu", "alps beta", "rare nothing"}) {
                SCOPED_TRACE(std::string(shape) + " " + term.toStdString() + " shards=" + std::to_string(shards));
                const std::vector<RankedHit> expected = byFts5(phrase(term));
                const std::vector<RankedHit> ranked = ranker.rank(query(term));
                if (!expected.empty()) {
                    EXPECT_TRUE(ranker.lastPhases().fromIndex);
                }
                ASSERT_EQ(ranked.size(), expected.size());
                for (std::size_t i = 0; i < ranked.size(); ++i) {
                    ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
                    ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
                }
            }
        }
    };
    compare("as inserted");
    smallWrites(300);
    compare("after small writes");
    db().exec("INSERT INTO indexed_search (indexed_search, rank) VALUES ('pgsz', 64)");
    db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('rebuild')");
    QString many;
    for (int i = 0; i < 3000; ++i) many += i % 3 ? QStringLiteral("beta ") : QStringLiteral("alpha ");
    Stmt insert = db().prepare("INSERT INTO indexed_search (content, file_id, start_offset) VALUES (?, 1, 0)");
    insert.bind(1, many);
    insert.step();
    insert.reset();
    insert.bind(1, QStringLiteral("kappz"));
    insert.step();
    compare("with small pages");
    smallWrites(200);
    compare("with small pages after small writes");
    db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
    compare("optimized");
}

// The shards' connections load pages in parallel: SQLite must not count each allocation under its global lock.
TEST_F(ShardedRankerTest, SqliteCountsNoAllocations) {
    EXPECT_TRUE(allocationsUncounted());
}

TEST_F(ShardedRankerTest, CancelStopsTheRanking) {
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    try {
        ranker.rank(query("alpha"), [] { return true; });
        FAIL() << "not interrupted";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
    }
    // The ranker goes on serving the next query.
    EXPECT_EQ(ranker.rank(query("rare")).size(), byFts5(phrase("rare")).size());
}

TEST_F(ShardedRankerTest, RepositoryPagesFollowTheParallelOrder) {
    SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    // The first page at once and the rest when asked for, as the search thread ranks.
    int mores = 0;
    const std::vector<RankedHit> expected = byFts5(phrase("gamma"));
    std::map<std::int64_t, double> scoreOfRow;
    for (const RankedHit& hit : expected) scoreOfRow[hit.rowid] = hit.score;
    SearchRecordIterator it = search.searchByContains("gamma").iterator();
    const auto idsOf = [](const std::vector<RankedHit>& hits) {
        std::vector<std::int64_t> ids;
        for (const RankedHit& hit : hits) ids.push_back(hit.rowid);
        return ids;
    };
    ShardedRanker::Ranking ranking = ranker.rankFirst(it.query(), SearchRecordIterator::kPageSize);
    RankedIds ids{idsOf(ranking.first), {}};
    if (ranking.more)
        ids.more = [&mores, idsOf, more = ranking.more](std::size_t limit) {
            ++mores;
            return idsOf(more(limit));
        };
    it.useRanking(std::move(ids));
    std::vector<double> scores;
    // Block i was inserted as row i + 1 at offset i * 1000.
    while (it.moveNext()) scores.push_back(scoreOfRow.at(it.current().startOffset / 1000 + 1));
    ASSERT_EQ(scores.size(), expected.size());
    for (std::size_t i = 0; i < scores.size(); ++i) ASSERT_EQ(scores[i], expected[i].score) << "position " << i;
    EXPECT_GE(mores, 1);
}

// The first hits given at once and those given after them, a few at a time, are FTS5's order, for any count.
TEST_F(ShardedRankerTest, FirstHitsAreTheHeadOfTheWholeOrder) {
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 8, m_mapping.name());
    for (const QString term : {"alpha", "bet", "rare"}) {
        const std::vector<RankedHit> expected = byFts5(phrase(term));
        for (const std::size_t count : {std::size_t(1), std::size_t(50), std::size_t(777), expected.size()}) {
            SCOPED_TRACE(term.toStdString() + " count=" + std::to_string(count));
            const ShardedRanker::Ranking ranking = ranker.rankFirst(query(term), count);
            ASSERT_EQ(ranking.first.size(), std::min(count, expected.size()));
            for (std::size_t i = 0; i < ranking.first.size(); ++i) {
                ASSERT_EQ(ranking.first[i].score, expected[i].score) << "position " << i;
                ASSERT_EQ(ranking.first[i].rowid, expected[i].rowid) << "position " << i;
            }
            EXPECT_EQ(bool(ranking.more), count < expected.size());
            if (!ranking.more) continue;
            std::vector<RankedHit> all = ranking.first;
            for (std::size_t limit = 1;; limit = limit * 3 + 1) {
                const std::vector<RankedHit> next = ranking.more(limit);
                ASSERT_LE(next.size(), limit);
                if (next.empty()) break;
                all.insert(all.end(), next.begin(), next.end());
            }
            ASSERT_EQ(all.size(), expected.size());
            for (std::size_t i = 0; i < all.size(); ++i) {
                ASSERT_EQ(all[i].score, expected[i].score) << "position " << i;
                ASSERT_EQ(all[i].rowid, expected[i].rowid) << "position " << i;
            }
        }
    }
}

// The rows a ranking's later hits lie in stay its own while later queries read theirs into reused memory: rankings
// kept over other queries (some rankings let go between them, so their memory is free to reuse) give FTS5's whole
// order afterwards.
TEST_F(ShardedRankerTest, KeptRankingsGiveTheirOrderAfterLaterQueries) {
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 8, m_mapping.name());
    const std::vector<QString> terms = {"alpha", "bet", "gamma delta", "alpha al", "beta"};
    std::vector<ShardedRanker::Ranking> kept;
    for (const QString& term : terms) {
        (void)ranker.rankFirst(query(terms[kept.size() % terms.size()]), 50);  // let go at once
        kept.push_back(ranker.rankFirst(query(term), 50));
        ASSERT_TRUE(kept.back().more) << term.toStdString();
    }
    for (const QString& term : terms) (void)ranker.rank(query(term));
    for (std::size_t k = 0; k < terms.size(); ++k) {
        SCOPED_TRACE(terms[k].toStdString());
        const std::vector<RankedHit> expected = byFts5(phrase(terms[k]));
        std::vector<RankedHit> all = kept[k].first;
        for (std::vector<RankedHit> next; !(next = kept[k].more(1000)).empty();)
            all.insert(all.end(), next.begin(), next.end());
        ASSERT_EQ(all.size(), expected.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(all[i].score, expected[i].score) << "position " << i;
            ASSERT_EQ(all[i].rowid, expected[i].rowid) << "position " << i;
        }
    }
}

// A write after a query with many hits (the size cache is built then) or with few (it keeps the sizes it looked up)
// is seen by the next query: a row removed, a row whose size changed, a row added at the end.
TEST_F(ShardedRankerTest, TheNextQueryAfterAWriteSeesIt) {
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    const auto compare = [&](const char* when, std::initializer_list<const char*> terms) {
        for (const char* term : terms) {
            SCOPED_TRACE(std::string(when) + " " + term);
            const std::vector<RankedHit> expected = byFts5(phrase(term));
            const std::vector<RankedHit> ranked = ranker.rank(query(term));
            ASSERT_EQ(ranked.size(), expected.size());
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
                ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
            }
        }
    };
    compare("before", {"rare"});
    // Rare rows grow: their sizes change, their counts do not.
    db().exec(
        "UPDATE indexed_search SET content = content || ' alpha alpha alpha' WHERE rowid IN (SELECT rowid FROM "
        "indexed_search WHERE indexed_search MATCH 'rare' LIMIT 5)");
    compare("after rare rows grew", {"rare", "bet"});
    db().exec("DELETE FROM indexed_search WHERE rowid = 5");
    db().exec("UPDATE indexed_search SET content = 'beta ' || content || ' beta beta' WHERE rowid = 6");
    db().exec("INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('beta', 1, 0)");
    compare("after", {"bet", "rare"});
}

// A prepared ranker has read every size before the query comes, so the query reads none, and it prepares again
// after another connection wrote; its rankings stay FTS5's.
TEST_F(ShardedRankerTest, APreparedRankerReadsNoSizesAtTheQueryAndSeesLaterWrites) {
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    const auto compare = [&](const char* when) {
        for (const char* term : {"alpha", "rare", "bet"}) {
            SCOPED_TRACE(std::string(when) + " " + term);
            const std::vector<RankedHit> expected = byFts5(phrase(term));
            const std::vector<RankedHit> ranked = ranker.rank(query(term));
            EXPECT_EQ(ranker.lastPhases().cache, 0.0) << "sizes read at the query";
            ASSERT_EQ(ranked.size(), expected.size());
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
                ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
            }
        }
    };
    {
        // Unprepared, the frequent word reads every size first.
        ShardedRanker cold(m_path, "indexed_search", "indexed_search_statistic", 4);
        (void)cold.rank(query("alpha"));
        ASSERT_GT(cold.lastPhases().cache, 0.0);
    }
    EXPECT_TRUE(ranker.prepare({}));
    EXPECT_FALSE(ranker.prepare({})) << "nothing changed";
    compare("prepared");
    db().exec(
        "UPDATE indexed_search SET content = content || ' alpha alpha' WHERE rowid IN (SELECT rowid FROM "
        "indexed_search WHERE indexed_search MATCH 'rare' LIMIT 5)");
    db().exec("DELETE FROM indexed_search WHERE rowid BETWEEN 100 AND 120");
    db().exec("INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('alpha beta rare', 1, 0)");
    EXPECT_TRUE(ranker.prepare({}));
    compare("prepared after a write");
    // A preparation stopped at once leaves the query to read the sizes itself.
    db().exec("DELETE FROM indexed_search WHERE rowid BETWEEN 200 AND 220");
    EXPECT_FALSE(ranker.prepare([] { return true; }));
    const std::vector<RankedHit> expected = byFts5(phrase("alpha"));
    const std::vector<RankedHit> ranked = ranker.rank(query("alpha"));
    ASSERT_EQ(ranked.size(), expected.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << i;
}

// A ranking from the index records names the structure record it is exactly of, which a snapshot of the same rows
// sees too however much else was committed since: its hits were read there and their sizes taken from the size cache
// of the same version. Sizes looked up after a write may be of rows it removed (the hits left out are counted) or
// changed, and such a ranking names none.
TEST_F(ShardedRankerTest, ARankingNamesTheIndexVersionItIsExactlyOf) {
    db().exec("CREATE TABLE unrelated (x)");
    struct Case {
        const char* what;
        bool prepared;        // the size cache holds every size before the query
        bool removes;         // the write committed once the hits are read (before their sizes) removes three of them;
                              // else it writes another table
        bool named;           // the ranking names the structure record as it was before the write
        std::size_t unsized;  // hits left out
    };
    const Case cases[] = {
        {"another table written, the sizes cached", true, false, true, 0},
        {"hit rows removed, the sizes cached", true, true, true, 0},
        {"another table written, the sizes looked up", false, false, false, 0},
        {"hit rows removed, the sizes looked up", false, true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
        if (c.prepared) {
            ranker.prepare({});
            EXPECT_TRUE(ranker.readyMemory());
        }
        const std::vector<RankedHit> expected = byFts5(phrase("rare"));
        ASSERT_GT(expected.size(), 3u);
        const std::string write =
            c.removes ? "DELETE FROM indexed_search WHERE rowid IN (" + std::to_string(expected[0].rowid) + ", " +
                            std::to_string(expected[1].rowid) + ", " + std::to_string(expected[2].rowid) + ")"
                      : "INSERT INTO unrelated VALUES (1)";
        const std::optional<std::vector<unsigned char>> before =
            Fts5IndexReader::structureOn(db().handle(), "indexed_search");
        ASSERT_TRUE(before.has_value());
        bool written = false;
        const std::vector<RankedHit> ranked = ranker
                                                  .rankFirst(query("rare"), SIZE_MAX,
                                                             [&] {
                                                                 if (!written && ranker.lastPhases().fromIndex) {
                                                                     written = true;
                                                                     db().exec(write);
                                                                 }
                                                                 return false;
                                                             })
                                                  .first;
        ASSERT_TRUE(written);
        EXPECT_EQ(ranker.lastStructure() == *before, c.named);
        EXPECT_EQ(Fts5IndexReader::structureOn(db().handle(), "indexed_search") == *before, !c.removes);
        EXPECT_EQ(ranker.lastPhases().unsized, c.unsized);
        if (c.named) {
            // The ranking of the version it names, the removed rows among its hits.
            ASSERT_EQ(ranked.size(), expected.size());
            for (std::size_t i = 0; i < ranked.size(); ++i) EXPECT_EQ(ranked[i].rowid, expected[i].rowid) << i;
        }
    }
    // A word no row holds names the version too; hits collected by FTS5 name none.
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    EXPECT_TRUE(ranker.rank(query("nowhere")).empty());
    EXPECT_EQ(ranker.lastStructure(), Fts5IndexReader::structureOn(db().handle(), "indexed_search"));
    ranker.setCollection(ShardedRanker::Collection::OnePass);
    EXPECT_FALSE(ranker.rank(query("rare")).empty());
    EXPECT_TRUE(ranker.lastStructure().empty());
}

// A preparation stopped part way (the search it prepares for has come) keeps the sizes it read; the query goes on
// from where each part stopped, reads no size twice, and ranks as FTS5 does.
TEST_F(ShardedRankerTest, AStoppedPreparationIsContinuedByTheQuery) {
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    // Polled four times by the opening read of the index (before each of the other three connections begins, then
    // once after the structure) and once before the sizes, then every 4096 rows of each part.
    constexpr int kBeforeTheSizes = 5;
    int polls = 0;
    EXPECT_FALSE(ranker.prepare([&] { return ++polls > kBeforeTheSizes; }));
    const std::size_t rows = std::size_t(test::queryInt(db(), "SELECT count(*) FROM indexed_search_docsize"));
    EXPECT_GT(ranker.sizesRead(), 0u);
    EXPECT_LT(ranker.sizesRead(), rows);
    const std::vector<RankedHit> expected = byFts5(phrase("alpha"));
    const std::vector<RankedHit> ranked = ranker.rank(query("alpha"));
    EXPECT_EQ(ranker.sizesRead(), rows) << "a size read twice, or one left out";
    ASSERT_EQ(ranked.size(), expected.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
        ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
    }
    EXPECT_FALSE(ranker.prepare({})) << "nothing left to read";
    // A write while a reading is stopped makes the next reading start again, on the new version.
    ShardedRanker stopped(m_path, "indexed_search", "indexed_search_statistic", 4);
    polls = 0;
    EXPECT_FALSE(stopped.prepare([&] { return ++polls > kBeforeTheSizes; }));
    const std::size_t before = stopped.sizesRead();
    db().exec("DELETE FROM indexed_search WHERE rowid BETWEEN 300 AND 320");
    EXPECT_TRUE(stopped.prepare({}));
    EXPECT_EQ(stopped.sizesRead(),
              before + std::size_t(test::queryInt(db(), "SELECT count(*) FROM indexed_search_docsize")));
}

// After another connection's write the size cache reads again only the sizes of the rows the write touched (told by
// the segments the write added to the index), and the ranking stays FTS5's: a row added, removed or changed, the top
// rows removed and their rowids taken again, a row of no words, segments merged or optimized with nothing written;
// writes that merge segments, and a rebuild, read every size again.
TEST_F(ShardedRankerTest, AfterAWriteOnlyTheSizesOfTheRowsItTouchedAreReadAgain) {
    const auto insert = [&](const std::string& text) {
        db().exec("INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('" + text + "', 1, 0)");
    };
    // FTS5 merges segments a little after every 64 leaves written (its structure record counts them): the writes of
    // the cases that merge nothing start from such a count, in an index of one segment.
    alignLeavesWritten();
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    ASSERT_TRUE(ranker.prepare({}));
    const auto top = [&] { return std::to_string(test::queryInt(db(), "SELECT max(rowid) FROM indexed_search")); };
    struct Case {
        const char* name;
        std::function<void()> write;
        bool few;  // the write touches a few rows and merges nothing
    };
    const std::vector<Case> cases = {
        {"a row added", [&] { insert("alpha alpha beta"); }, true},
        {"a row removed", [&] { db().exec("DELETE FROM indexed_search WHERE rowid = 1000"); }, true},
        {"a row changed",
         [&] { db().exec("UPDATE indexed_search SET content = content || ' alpha gamma gamma' WHERE rowid = 2000"); },
         true},
        {"the top rows removed, then their rowids taken again",
         [&] {
             db().exec("DELETE FROM indexed_search WHERE rowid > " + top() + " - 3");
             insert("alpha");
             insert("gamma alpha gamma alpha gamma alpha gamma alpha");
         },
         true},
        {"a row of no words added, then given words",
         [&] {
             insert("... ---");
             db().exec("UPDATE indexed_search SET content = 'alpha rare rare' WHERE rowid = " + top());
         },
         true},
        {"many writes, merging segments",
         [&] {
             for (int i = 0; i < 150; ++i) insert(i % 2 ? "alpha beta" : "gamma");
         },
         false},
        // Merges alone keep every row's size.
        {"segments merged",
         [&] { db().exec("INSERT INTO indexed_search (indexed_search, rank) VALUES ('merge', -16)"); }, true},
        {"optimized", [&] { db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')"); }, true},
        {"rebuilt", [&] { db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('rebuild')"); }, false},
        {"a row added to the optimized index", [&] { insert("rare alpha"); }, true},
    };
    for (const Case& c : cases) {
        c.write();
        const std::size_t before = ranker.sizesRead();
        for (const char* term : {"alpha", "gamma", "bet", "rare"}) {
            SCOPED_TRACE(std::string(c.name) + " " + term);
            const std::vector<RankedHit> expected = byFts5(phrase(term));
            const std::vector<RankedHit> ranked = ranker.rank(query(term));
            if (c.few) {
                EXPECT_EQ(ranker.lastPhases().cache, 0.0) << "every size read again";
            }
            ASSERT_EQ(ranked.size(), expected.size());
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
                ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
            }
        }
        if (c.few) {
            EXPECT_LT(ranker.sizesRead() - before, 100u) << c.name;
        }
    }
}

// The connections SQLite opens while an instance lives (every thread's), and a hook run when one of them begins a
// statement whose text holds a given part: a test's way to land a write at an exact step of a ranking.
class StatementHook {
public:
    StatementHook() {
        s_opened = &m_opened;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&record));
    }
    // (The connections it traces must be closed before it goes.)
    ~StatementHook() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&record));
        std::lock_guard lock(s_mutex);
        s_opened = nullptr;
    }
    StatementHook(const StatementHook&) = delete;
    StatementHook& operator=(const StatementHook&) = delete;
    // Runs `hook` once, when one of the connections opened so far next begins a statement holding `part`.
    void once(std::string part, std::function<void()> hook) {
        m_part = std::move(part);
        m_hook = std::move(hook);
        std::lock_guard lock(s_mutex);
        for (sqlite3* db : m_opened) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, this);
    }
    bool ran() const { return !m_hook; }

private:
    static int record(sqlite3* db, const char**, const void*) {
        std::lock_guard lock(s_mutex);
        if (s_opened) s_opened->push_back(db);
        return SQLITE_OK;
    }
    static int traced(unsigned, void* context, void* statement, void*) {
        auto* self = static_cast<StatementHook*>(context);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (self->m_hook && sql && std::string(sql).find(self->m_part) != std::string::npos) {
            const std::function<void()> hook = std::move(self->m_hook);
            self->m_hook = nullptr;
            hook();
        }
        return 0;
    }
    static inline std::mutex s_mutex;
    static inline std::vector<sqlite3*>* s_opened = nullptr;
    std::vector<sqlite3*> m_opened;
    std::string m_part;
    std::function<void()> m_hook;
};

// The size cache reads the index's structure record and the sizes of the rows a write touched in one snapshot: a
// write from elsewhere that gives a hit's rowid again to a row of another size, landing between the two reads, leaves
// no ranking that names the older record with the newer size.
TEST_F(ShardedRankerTest, TheSizesOfTheRowsAWriteTouchedAreOfTheRecordTheCacheNames) {
    alignLeavesWritten();
    StatementHook hook;
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    ASSERT_TRUE(ranker.prepare({}));
    const std::int64_t rowid = byFts5(phrase("rare")).back().rowid;
    const auto replace = [&](const std::string& text) {
        db().exec("INSERT OR REPLACE INTO indexed_search (rowid, content, file_id, start_offset) VALUES (" +
                  std::to_string(rowid) + ", '" + text + "', 1, 0)");
    };
    replace("rare alpha");
    const std::vector<RankedHit> expected = byFts5(phrase("rare"));
    const std::optional<std::vector<unsigned char>> record =
        Fts5IndexReader::structureOn(db().handle(), "indexed_search");
    // Once the hits are read, right before the first size of the rows the write touched.
    hook.once("_docsize WHERE id = ?1", [&] {
        std::string longer = "rare";
        for (int i = 0; i < 50; ++i) longer += " alpha";
        replace(longer);
    });
    const std::vector<RankedHit> ranked = ranker.rank(query("rare"));
    ASSERT_TRUE(hook.ran());
    ASSERT_EQ(ranker.lastStructure(), record) << "the ranking names the record its hits were read at";
    ASSERT_EQ(ranked.size(), expected.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        ASSERT_EQ(ranked[i].score, expected[i].score) << "position " << i;
        ASSERT_EQ(ranked[i].rowid, expected[i].rowid) << "position " << i;
    }
    expectFts5Ranking(ranker, "after the second write");
}

// Across the repository's own writes the size cache keeps the sizes it has and reads only those of the rows added
// since, however the writes merge the index's segments (no rowid is given twice). A write from elsewhere (a rowid
// given again to a row of another size, a row changed in place) or a table made anew is told apart, and the sizes
// are read again as they must be. The ranking is FTS5's throughout.
TEST_F(ShardedRankerTest, AcrossTheRepositorysWritesOnlyTheRowsAddedHaveTheirSizesRead) {
    SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
    search.setup();  // the fixture's removals came from elsewhere: the set-up makes the mark anew
    const std::int64_t extra = FileRepositoryManager(db()).createFileRecord("/docs/b.txt").fileId;
    const auto blocks = [&](int n, const QString& text) {
        std::vector<FileRange> ranges;
        for (int i = 0; i < n; ++i) ranges.emplace_back(std::int64_t(i) * 10, std::int64_t(i) * 10 + 9, text);
        return ranges;
    };
    const auto top = [&] { return test::queryInt(db(), "SELECT max(rowid) FROM indexed_search"); };
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
    ASSERT_TRUE(ranker.prepare({}));
    struct Case {
        const char* name;
        std::function<void()> write;
        std::optional<std::size_t> sizesRead;  // by the rankings after the write; none: not counted
    };
    std::int64_t topBefore = 0;
    const std::vector<Case> cases = {
        {"rows added", [&] { search.insertRecords(extra, blocks(30, "alpha beta")); }, 30},
        {"the top rows removed",
         [&] {
             topBefore = top();
             search.deleteRecords(extra);
         },
         0},
        // SQLite would give the removed rows' rowids again.
        {"rows added after the top rows were removed",
         [&] {
             search.insertRecords(extra, blocks(20, "alpha gamma alpha gamma delta delta rare"));
             EXPECT_EQ(
                 test::queryInt(db(), "SELECT min(rowid) FROM indexed_search WHERE file_id = " + std::to_string(extra)),
                 topBefore + 1);
         },
         20},
        {"rows removed by rowid",
         [&] { DbTemplates::inTransaction(db(), "BEGIN", [&] {
                   search.deleteRowsInTransaction({3, 4, top()});
               }); }, 0},
        {"many writes, merging segments",
         [&] {
             for (int i = 0; i < 150; ++i) search.insertRecords(extra, blocks(1, i % 2 ? "alpha beta" : "gamma"));
         },
         150},
        {"optimized", [&] { search.optimaze(); }, 0},
        {"a rowid given again from elsewhere, to a row of another size",
         [&] {
             const std::string at = std::to_string(top());
             db().exec("DELETE FROM indexed_search WHERE rowid = " + at);
             db().exec("INSERT INTO indexed_search (rowid, content, file_id, start_offset) VALUES (" + at +
                       ", 'alpha', 1, 0)");
         },
         std::nullopt},
        {"a row changed from elsewhere",
         [&] { db().exec("UPDATE indexed_search SET content = content || ' alpha gamma gamma' WHERE rowid = 2000"); },
         std::nullopt},
        {"the mark made anew, then rows added",
         [&] {
             search.setup();
             search.insertRecords(extra, blocks(5, "gamma rare"));
         },
         std::nullopt},
        {"the table made anew",
         [&] {
             db().exec("DROP TABLE indexed_search");
             search.setup();
             search.insertRecords(extra, blocks(40, "alpha alpha alpha beta gamma"));
         },
         std::nullopt},
        {"rows added to the new table", [&] { search.insertRecords(extra, blocks(10, "alpha rare")); }, 10},
    };
    for (const Case& c : cases) {
        c.write();
        const std::size_t before = ranker.sizesRead();
        expectFts5Ranking(ranker, c.name);
        if (c.sizesRead) {
            EXPECT_EQ(ranker.sizesRead() - before, *c.sizesRead) << c.name;
        }
    }
}

// A ranker made after the repository's writes takes every size from the sizes the repository keeps beside the index,
// reads none row by row, and ranks as FTS5 does: after the check job made them, after rows added over several runs
// of kept sizes, a file's rows removed and rows added again. After a write from elsewhere it reads every size row by
// row, until the check job keeps them anew.
TEST_F(ShardedRankerTest, AFreshRankerTakesTheSizesTheRepositoryKeeps) {
    SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
    const std::int64_t extra = FileRepositoryManager(db()).createFileRecord("/docs/b.txt").fileId;
    const auto blocks = [&](int n, int words) {
        std::vector<FileRange> ranges;
        for (int i = 0; i < n; ++i) {
            QString text;
            for (int w = 0; w < 1 + (i * 7 + words) % 23; ++w) text += w % 3 ? "beta " : "alpha gamma ";
            ranges.emplace_back(std::int64_t(i) * 10, std::int64_t(i) * 10 + 9, text);
        }
        return ranges;
    };
    const std::size_t rows = std::size_t(test::queryInt(db(), "SELECT count(*) FROM indexed_search_docsize"));
    struct Case {
        const char* name;
        std::function<void()> write;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"the fixture's removals from elsewhere", [] {}, false},
        {"the check job", [&] { search.checkAndOptimize(); }, true},
        {"rows added over several runs", [&] { search.insertRecords(extra, blocks(2 * 4096 + 100, 1)); }, true},
        {"a file's rows removed, then added again",
         [&] {
             search.deleteRecords(extra);
             search.insertRecords(extra, blocks(300, 5));
         },
         true},
        {"a row changed from elsewhere",
         [&] { db().exec("UPDATE indexed_search SET content = content || ' alpha alpha' WHERE rowid = 10"); }, false},
        {"the check job again", [&] { search.checkAndOptimize(); }, true},
    };
    for (const Case& c : cases) {
        c.write();
        ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4, m_mapping.name());
        ASSERT_TRUE(ranker.prepare({})) << c.name;
        if (c.kept) {
            EXPECT_EQ(ranker.sizesRead(), 0u) << c.name;
        } else {
            EXPECT_GE(ranker.sizesRead(), rows) << c.name;
        }
        expectFts5Ranking(ranker, c.name, true);
    }
}

// While a job commits all the time, every ranking is still one order of finite scores: each connection's size
// look-ups may see another version, and the index records are read on connections that begin together, or left to
// FTS5.
TEST_F(ShardedRankerTest, RankingWhileAJobWritesStaysInOrder) {
    db().exec("UPDATE indexed_search SET content = content || ' omega'");  // a word in every row
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        DatabaseManager manager(m_path);
        Db& conn = manager.open();
        for (int i = 0; !stop; ++i) {
            conn.exec("INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('omega omega alpha', 1, 0)");
            conn.exec("DELETE FROM indexed_search WHERE rowid = " + std::to_string(1 + (i * 7919) % 20000));
        }
        manager.close();
    });
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 8, m_mapping.name());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < end; ++round) {
        // The index records, and FTS5's own query by rowid range on every connection.
        ranker.setCollection(round % 2 ? ShardedRanker::Collection::PerShard : ShardedRanker::Collection::Auto);
        const std::vector<RankedHit> hits = ranker.rank(query("omega"));
        ASSERT_GT(hits.size(), 19000u);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            ASSERT_TRUE(std::isfinite(hits[i].score)) << "round " << round << " position " << i;
            if (i > 0) {
                ASSERT_TRUE(hits[i - 1].score < hits[i].score ||
                            (hits[i - 1].score == hits[i].score && hits[i - 1].rowid < hits[i].rowid))
                    << "round " << round << " position " << i;
            }
        }
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace mivra
