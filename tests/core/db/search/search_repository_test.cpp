// Full-text index, search escaping, ranking, paging and the optimisation rule on a real database file.
#include <QFileInfo>
#include <random>
#include <set>

#include "core/db/db_templates.h"
#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/sharded_ranker.h"

namespace mivra {
namespace {

using test::LogCapture;
using test::queryInt;

class SearchRepositoryTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_search = std::make_unique<SearchRepository>(db(), "indexed_search", "indexed_search_statistic");
        m_fileId = FileRepositoryManager(db()).createFileRecord("/docs/a.txt").fileId;
    }
    // Blocks at offsets 0, 100, 200, ...
    void addBlocks(std::int64_t fileId, const std::vector<QString>& texts) {
        std::vector<FileRange> ranges;
        for (std::size_t i = 0; i < texts.size(); ++i)
            ranges.emplace_back(static_cast<std::int64_t>(i) * 100, static_cast<std::int64_t>(i) * 100 + 50, texts[i]);
        m_search->insertRecords(fileId, ranges);
    }
    std::vector<SearchRecord> all(const QString& term) {
        SearchRecordIterator it = m_search->searchByContains(term).iterator();
        if (m_rankWith) m_rankWith(it);
        std::vector<SearchRecord> hits;
        while (it.moveNext()) hits.push_back(it.current());
        return hits;
    }
    std::set<std::int64_t> offsets(const QString& term) {
        std::set<std::int64_t> found;
        for (const SearchRecord& r : all(term)) found.insert(r.startOffset);
        return found;
    }
    void setStatistics(std::int64_t dirty, std::int64_t alive) {
        db().execute("UPDATE indexed_search_statistic SET dirty_records_count = ?, alive_records_count = ?",
                     {dirty, alive});
    }
    std::unique_ptr<SearchRepository> m_search;
    std::int64_t m_fileId = 0;
    // Hands each search a ranking of its own, as the search thread does.
    std::function<void(SearchRecordIterator&)> m_rankWith;
};

TEST(SearchEscaping, FiveReplacementsInOrder) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"a\\\\b", "a\\\\\\\\b"},  // a pair of backslashes becomes four
        {"a\\b", "a\\b"},          // a single one stays
        {"\\\\\\", "\\\\\\\\\\"},  // three: the pair doubles, the last stays
        {"it's", "it''s"},
        {"a*b?", "a\\*b\\?"},
        {"\\\\*", "\\\\\\\\\\*"},  // pairs first, so the backslash added for * is not doubled
        {"say \"hi\"", "say \"\"hi\"\""},
        {"'\"*?", "''\"\"\\*\\?"},
        {"plain", "plain"},
    };
    for (const auto& [term, escaped] : cases)
        EXPECT_EQ(SearchRepository::escapeSearchTerm(term), escaped) << term.toStdString();
}

// Whatever is typed is searched as the text of one prefix phrase: no operator, column filter or quote in it changes
// the query, and nothing fails as syntax.
TEST_F(SearchRepositoryTest, HostileQueriesAreSearchedAsText) {
    addBlocks(m_fileId, {
                            "alpha beta gamma",                // 0
                            "say \"hello\" world",             // 100
                            "NEAR(alpha beta) and col:value",  // 200
                            "minus -sign AND OR NOT",          // 300
                            "it's a c:\\path\\to\\file",       // 400
                            "привет мир",                      // 500
                            "日本語のテキスト",                // 600
                            "star* question? mark",            // 700
                        });
    const std::vector<std::pair<QString, std::set<std::int64_t>>> cases = {
        {"alpha", {0, 200}},
        {"\"hello\"", {100}},
        {"say \"hel", {100}},
        {"hello\" OR \"alpha", {}},
        {"NEAR(alpha beta)", {200}},
        {"NEAR(alpha gamma, 5)", {}},
        {"col:value", {200}},
        {"content:alpha", {}},
        {"-sign", {300}},
        {"NOT", {300}},
        {"alpha NOT beta", {}},
        {"AND OR NOT", {300}},
        {"it's", {400}},
        {"c:\\path\\to", {400}},
        {"a\\", {0, 200, 300, 400}},
        {"alpha + beta", {0, 200}},
        {"^alpha", {0, 200}},
        {"{alpha}", {0, 200}},
        {"ПРИВЕТ", {500}},
        {"мир", {500}},
        {"日本", {600}},
        {"star*", {700}},
        {"question?", {700}},
        {"*", {}},
        {"\"", {}},
        {"\"\"\"", {}},
        {"(", {}},
        {"'", {}},
        {"\\\\", {}},
        {"", {}},
        {QString(QChar(0)) + "alpha", {0, 200}},
        {QString(QChar(0xD800)) + "alpha", {0, 200}},
        {" \t\n", {}},
        {QString(5000, QChar('x')), {}},
        {"\"alph", {0, 200}},
        {"a*b", {}},
        {"star*q", {700}},
        {"NEAR(", {200}},
        {"-", {}},
        {"(alp", {0, 200}},
        {"AND", {200, 300}},
        {":", {}},
        {"col:", {200}},
        {"alpha)", {0, 200}},
    };
    // FTS5 ranking the query, and the search thread's parallel ranker (which reads some queries its own way).
    for (const bool parallel : {false, true}) {
        ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4);
        if (parallel)
            m_rankWith = [&](SearchRecordIterator& it) {
                try {
                    RankedIds ids;
                    for (const RankedHit& hit : ranker.rank(it.query())) ids.first.push_back(hit.rowid);
                    it.useRanking(std::move(ids));
                } catch (const ShardedRanker::Unsupported&) {
                }
            };
        for (const auto& [term, expected] : cases) {
            SCOPED_TRACE(term.left(40).toStdString() + (parallel ? " parallel" : ""));
            std::set<std::int64_t> found;
            ASSERT_NO_THROW(found = offsets(term));
            EXPECT_EQ(found, expected);
        }
        m_rankWith = nullptr;  // (the ranker goes)
    }
}

// What a term searches: its runs of letters and digits (what the index keeps of text), the last one a prefix.
TEST(SearchWords, TheWordsTheIndexKeepsOfATerm) {
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"\"foo", {"foo"}},
        {"a*b", {"a", "b"}},
        {"NEAR(", {"NEAR"}},
        {"-", {}},
        {"(x", {"x"}},
        {"AND", {"AND"}},
        {":", {}},
        {"  col:value  ", {"col", "value"}},
        {"it's", {"it", "s"}},
        {"x\u00b2y \u00bd", {"x\u00b2y", "\u00bd"}},  // digits of every kind
        {"e\u0301t\u00e9", {"e\u0301t\u00e9"}},       // a combining mark stays in its word
        {"\u65e5\u672c\u8a9e", {"\u65e5\u672c\u8a9e"}},
        {"a\u2014b \U0001F600 c", {"a", "b", "c"}},  // a dash, an emoji
        // Symbols newer than the tokenizer's Unicode data are word characters to it, as is a skin-tone modifier.
        {"\U0001F970 \U0001F9D0", {"\U0001F970", "\U0001F9D0"}},
        {"\u20bf\U0001F44D\U0001F3FD", {"\u20bf", "\U0001F3FD"}},
        {QString::fromUcs4(U"\U00010400x"), {QString::fromUcs4(U"\U00010400x")}},  // a letter beyond the BMP
        {"", {}},
    };
    for (const auto& [term, words] : cases) EXPECT_EQ(SearchRepository::searchWords(term), words) << term.toStdString();
}

TEST_F(SearchRepositoryTest, PrefixOfTheLastWordOnly) {
    addBlocks(m_fileId, {"abc", "xbc"});
    EXPECT_EQ(offsets("ab"), (std::set<std::int64_t>{0}));
    EXPECT_TRUE(offsets("bc").empty());
}

TEST_F(SearchRepositoryTest, BestMatchComesFirst) {
    addBlocks(m_fileId, {"zeta then a long tail of other words that dilute the single hit considerably here",
                         "zeta zeta zeta", "zeta and a few more words"});
    const auto hits = all("zeta");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].startOffset, 100);
    EXPECT_EQ(hits[1].startOffset, 200);
    EXPECT_EQ(hits[2].startOffset, 0);
    EXPECT_EQ(hits[0].filePath, "/docs/a.txt");
    EXPECT_EQ(hits[0].fileId, m_fileId);
    EXPECT_EQ(hits[0].content, "zeta zeta zeta");
}

TEST_F(SearchRepositoryTest, BlocksOfFilesWithoutRowAreHidden) {
    addBlocks(m_fileId, {"shared word"});
    addBlocks(m_fileId + 100, {"shared word too"});
    const auto hits = all("shared");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].fileId, m_fileId);
}

// Pages are read by short executions: between two pages the UI connection holds no read transaction, so a job's
// checkpoint can complete, and the pages together are exactly the ranked result.
TEST_F(SearchRepositoryTest, PagesLeaveNoStatementOpen) {
    std::vector<QString> texts;
    for (int i = 0; i < 120; ++i) texts.push_back("common " + QString("filler ").repeated(i % 7) + QString::number(i));
    addBlocks(m_fileId, texts);

    DatabaseManager job(m_path);
    SearchRecordIterator it = m_search->searchByContains("common").iterator();
    std::vector<std::int64_t> order;
    for (int page = 0; page < 3; ++page) {
        for (int i = 0; i < 50 && it.moveNext(); ++i) order.push_back(it.current().startOffset);
        for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s; s = sqlite3_next_stmt(db().handle(), s))
            EXPECT_FALSE(sqlite3_stmt_busy(s));
        job.db().exec("INSERT INTO files (file_path) VALUES ('/other')");
        Stmt checkpoint = job.db().prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_TRUE(checkpoint.step());
        EXPECT_EQ(checkpoint.columnInt(0), 0) << "checkpoint blocked after page " << page;
    }
    EXPECT_FALSE(it.moveNext());
    EXPECT_THROW(it.current(), Error);

    Stmt ranked =
        db().prepare("SELECT start_offset FROM indexed_search WHERE indexed_search MATCH '\"common\"*' ORDER BY rank");
    std::vector<std::int64_t> expected;
    while (ranked.step()) expected.push_back(ranked.columnInt(0));
    EXPECT_EQ(order, expected);
    job.close();
}

// A job may delete blocks or a file while the user pages: the later pages leave those hits out.
TEST_F(SearchRepositoryTest, HitsRemovedBetweenPagesAreLeftOut) {
    const std::int64_t other = FileRepositoryManager(db()).createFileRecord("/docs/b.txt").fileId;
    addBlocks(m_fileId, std::vector<QString>(60, QString("kappa")));
    addBlocks(other, std::vector<QString>(60, QString("kappa")));
    SearchRecordIterator it = m_search->searchByContains("kappa").iterator();
    int read = 0;
    for (; read < 50; ++read) ASSERT_TRUE(it.moveNext());
    DatabaseManager job(m_path);
    FileRepositoryManager(job.db()).deleteFile(other);
    job.close();
    while (it.moveNext()) {
        EXPECT_EQ(it.current().fileId, m_fileId);
        ++read;
    }
    EXPECT_GE(read, 60);
    EXPECT_LT(read, 120);
}

// A read that fails part-way (here interrupted at every point in turn) leaves the iterator as it was: the next
// moveNext goes on, and the hits still come once each, in rank order.
TEST_F(SearchRepositoryTest, FailedReadCanBeRetried) {
    std::vector<QString> texts;
    for (int i = 0; i < 120; ++i) texts.push_back("word " + QString("filler ").repeated(i % 5) + QString::number(i));
    addBlocks(m_fileId, texts);
    std::vector<std::int64_t> expected;
    for (const SearchRecord& r : all("word")) expected.push_back(r.startOffset);
    ASSERT_EQ(expected.size(), 120u);

    static int calls = 0;
    static int failAt = 0;
    int failures = 0;
    for (failAt = 1; failAt < 6000; failAt += 5) {
        calls = 0;
        sqlite3_progress_handler(
            db().handle(), 1, [](void*) -> int { return ++calls == failAt; }, nullptr);
        SearchRecordIterator it = m_search->searchByContains("word").iterator();
        std::vector<std::int64_t> order;
        for (;;) {
            bool more = false;
            try {
                more = it.moveNext();
            } catch (const SqliteError& e) {
                EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
                ++failures;
                continue;
            }
            if (!more) break;
            order.push_back(it.current().startOffset);
        }
        sqlite3_progress_handler(db().handle(), 0, nullptr, nullptr);
        ASSERT_EQ(order, expected) << "interrupted at step " << failAt;
    }
    EXPECT_GT(failures, 100);
}

TEST_F(SearchRepositoryTest, NewSearchInvalidatesTheOlderOne) {
    addBlocks(m_fileId, {"alpha", "beta"});
    SearchRecordIterable first = m_search->searchByContains("alpha");
    SearchRecordIterator firstIt = first.iterator();
    try {
        firstIt.current();
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No current value. Ensure moveNext() was called and returned true.");
    }
    ASSERT_TRUE(firstIt.moveNext());

    SearchRecordIterator second = m_search->searchByContains("beta").iterator();
    EXPECT_THROW(firstIt.moveNext(), Error);
    EXPECT_THROW(first.iterator().moveNext(), Error);
    ASSERT_TRUE(second.moveNext());
    EXPECT_EQ(second.current().content, "beta");
}

TEST_F(SearchRepositoryTest, StatisticsFollowInsertsAndDeletes) {
    addBlocks(m_fileId, {"a", "b", "c"});
    EXPECT_EQ(m_search->deleteRecords(m_fileId), 3);
    EXPECT_EQ(m_search->deleteRecords(m_fileId), 0);
    EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count * 100 + alive_records_count FROM indexed_search_statistic"),
              300);
}

// A file with more blocks than one delete step, its blocks interleaved with another file's: exactly its own go.
// No rowid is given twice, however the top rows are removed, and the mark counts the rows and tokens FTS5 counts, so
// readers trust it; a write from elsewhere makes it untrusted until the next set-up makes it anew, of a new
// generation and above every rowid.
TEST_F(SearchRepositoryTest, RowidsAreNeverGivenTwiceAndTheMarkCountsWhatFts5Counts) {
    const auto mark = [&] { return SearchRepository::trustedRowMark(db().handle(), "indexed_search"); };
    const auto top = [&] { return queryInt(db(), "SELECT max(rowid) FROM indexed_search"); };
    const std::int64_t other = FileRepositoryManager(db()).createFileRecord("/docs/b.txt").fileId;
    ASSERT_TRUE(mark()) << "an empty table";
    addBlocks(m_fileId, {"alpha beta", "gamma", "alpha alpha alpha"});
    addBlocks(other, {"delta epsilon zeta", "eta"});
    ASSERT_TRUE(mark());
    const SearchRepository::RowMark first = *mark();
    EXPECT_EQ(first.nextRowid, top() + 1);
    const std::int64_t highest = top();
    EXPECT_EQ(m_search->deleteRecords(other), 2);  // the top rows
    ASSERT_TRUE(mark());
    addBlocks(other, {"theta iota"});
    EXPECT_EQ(top(), highest + 1) << "a removed row's rowid given again";
    DbTemplates::inTransaction(db(), "BEGIN", [&] { m_search->deleteRowsInTransaction({2, 99}); });
    ASSERT_TRUE(mark());
    EXPECT_EQ(mark()->generation, first.generation);
    EXPECT_EQ(mark()->nextRowid, highest + 2);
    EXPECT_EQ(offsets("alpha"), (std::set<std::int64_t>{0, 200}));

    db().exec("INSERT INTO indexed_search (content, file_id, start_offset) VALUES ('kappa', 1, 0)");
    EXPECT_FALSE(mark());
    // The next write takes a rowid above the one given from elsewhere.
    addBlocks(m_fileId, {"xi"});
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM indexed_search WHERE content = 'xi'"), 1);
    m_search->setup();
    ASSERT_TRUE(mark());
    EXPECT_NE(mark()->generation, first.generation);
    EXPECT_EQ(mark()->nextRowid, top() + 1);
    // The check job makes it anew too.
    db().exec("UPDATE indexed_search SET content = 'lambda mu nu' WHERE rowid = 1");
    EXPECT_FALSE(mark());
    m_search->checkAndOptimize();
    EXPECT_TRUE(mark());
}

// A table of an older version, whose statistics have no mark and whose rowids were given again: its set-up adds the
// mark's columns, above every rowid, and the statistics read as before.
TEST_F(SearchRepositoryTest, AnOlderTableGetsItsMarkAtItsSetUp) {
    db().exec("CREATE VIRTUAL TABLE old_search USING fts5(content, file_id UNINDEXED, start_offset UNINDEXED)");
    db().exec("CREATE TABLE old_search_statistic (dirty_records_count INTEGER, alive_records_count INTEGER)");
    db().exec("INSERT INTO old_search_statistic (rowid, dirty_records_count, alive_records_count) VALUES (1, 1, 2)");
    db().exec("INSERT INTO old_search (content, file_id, start_offset) VALUES ('a', 1, 0), ('b', 1, 1), ('c', 1, 2)");
    db().exec("DELETE FROM old_search WHERE rowid = 3");
    const auto mark = [&] { return SearchRepository::trustedRowMark(db().handle(), "old_search"); };
    EXPECT_FALSE(mark());
    SearchRepository old(db(), "old_search", "old_search_statistic");
    old.setup();
    ASSERT_TRUE(mark());
    EXPECT_EQ(mark()->nextRowid, 3);
    EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count * 100 + alive_records_count FROM old_search_statistic"), 102);
    old.insertRecords(m_fileId, {FileRange(0, 5, QStringLiteral("d e"))});
    EXPECT_EQ(queryInt(db(), "SELECT max(rowid) FROM old_search"), 3);
    EXPECT_TRUE(mark());
}

// A data.db of the former shape kept the row mark in five more columns of the statistics table: its set-up moves the
// mark to the mark's own table, unchanged (so the kept sizes stay of use), and leaves the statistics table with its
// two counts and their values.
TEST_F(SearchRepositoryTest, AStatisticsTableOfTheFormerShapeIsMovedToTheTwoCountsAtSetUp) {
    addBlocks(m_fileId, {"alpha beta", "gamma", "alpha"});
    EXPECT_EQ(m_search->deleteRecords(FileRepositoryManager(db()).createFileRecord("/docs/none.txt").fileId), 0);
    setStatistics(4, 3);
    const std::optional<SearchRepository::RowMark> before =
        SearchRepository::trustedRowMark(db().handle(), "indexed_search");
    ASSERT_TRUE(before);
    // The former shape: the mark's columns in the statistics table, no table of its own.
    db().exec(
        "CREATE TABLE former (dirty_records_count INTEGER, alive_records_count INTEGER, generation INTEGER, "
        "next_rowid INTEGER, row_total INTEGER, token_total INTEGER, sizes_generation INTEGER);"
        "INSERT INTO former (rowid, dirty_records_count, alive_records_count, generation, next_rowid, row_total, "
        "token_total, sizes_generation) SELECT 1, s.dirty_records_count, s.alive_records_count, m.generation, "
        "m.next_rowid, m.row_total, m.token_total, m.sizes_generation FROM indexed_search_statistic s, "
        "indexed_search_row_mark m;"
        "DROP TABLE indexed_search_statistic; DROP TABLE indexed_search_row_mark;"
        "ALTER TABLE former RENAME TO indexed_search_statistic;");
    SearchRepository(db(), "indexed_search", "indexed_search_statistic").setup();
    std::vector<QString> columns;
    Stmt info = db().prepare("PRAGMA table_info(indexed_search_statistic)");
    while (info.step()) columns.push_back(info.columnText(1));
    EXPECT_EQ(columns, (std::vector<QString>{"dirty_records_count", "alive_records_count"}));
    EXPECT_EQ(queryInt(db(),
                       "SELECT dirty_records_count * 100 + alive_records_count FROM indexed_search_statistic "
                       "WHERE rowid = 1"),
              403);
    const std::optional<SearchRepository::RowMark> after =
        SearchRepository::trustedRowMark(db().handle(), "indexed_search");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->generation, before->generation);
    EXPECT_EQ(after->nextRowid, before->nextRowid);
    EXPECT_EQ(after->sizesKept, before->sizesKept);
    // And it goes on as before.
    addBlocks(m_fileId, {"delta"});
    EXPECT_EQ(queryInt(db(), "SELECT alive_records_count FROM indexed_search_statistic"), 4);
    EXPECT_EQ(offsets("alpha"), (std::set<std::int64_t>{0, 200}));
}

TEST_F(SearchRepositoryTest, DeletingManyBlocksRemovesTheFilesOwnOnly) {
    const std::int64_t other = FileRepositoryManager(db()).createFileRecord("/docs/b.txt").fileId;
    const int many = 2 * SearchRepository::kDeleteBatch + 1;
    for (int i = 0; i < many; i += 1000) {
        std::vector<QString> texts(std::min(1000, many - i), QStringLiteral("word"));
        addBlocks(m_fileId, texts);
        addBlocks(other, {"word"});
    }
    const std::int64_t otherBlocks = (many + 999) / 1000;
    EXPECT_EQ(m_search->deleteRecords(m_fileId), many);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM indexed_search"), otherBlocks);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM indexed_search WHERE file_id = " + std::to_string(other)),
              otherBlocks);
    EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count FROM indexed_search_statistic"), many);
    EXPECT_EQ(all("word").size(), size_t(otherBlocks));
}

TEST_F(SearchRepositoryTest, FailedInsertRollsBackBlocksAndStatistics) {
    db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON indexed_search_statistic BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_THROW(addBlocks(m_fileId, {"a", "b"}), SqliteError);
    EXPECT_FALSE(db().inTransaction());
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM indexed_search"), 0);
}

TEST_F(SearchRepositoryTest, OptimisesOnlyAboveTenPercentDirty) {
    struct Case {
        std::int64_t dirty, alive;
        bool optimises;
    };
    for (const Case& c : std::vector<Case>{{100, 1000, false}, {101, 1000, true}, {0, 0, false}, {1, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.dirty) + "/" + std::to_string(c.alive));
        setStatistics(c.dirty, c.alive);
        LogCapture logs;
        m_search->checkAndOptimize();
        const std::string figures = "dirty=" + std::to_string(c.dirty) + ", alive=" + std::to_string(c.alive);
        const std::string logger = "model.core.db.search_repository";
        EXPECT_EQ(logs.find(logger, "checkAndOptimize() dirtyThreshold=0.1").size(), 1u);
        if (c.optimises) {
            EXPECT_EQ(logs.find(logger, "Optimization needed: " + figures).size(), 1u);
            EXPECT_EQ(logs.find(logger, "optimaze() finished").size(), 1u);
            EXPECT_EQ(logs.find(logger, "Optimization completed.").size(), 1u);
            EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count FROM indexed_search_statistic"), 0);
        } else {
            EXPECT_EQ(logs.find(logger, "Optimization not needed: " + figures).size(), 1u);
            EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count FROM indexed_search_statistic"), c.dirty);
        }
        EXPECT_EQ(queryInt(db(), "SELECT alive_records_count FROM indexed_search_statistic"), c.alive);
    }
    db().exec("DELETE FROM indexed_search_statistic");
    LogCapture logs;
    m_search->checkAndOptimize();
    EXPECT_EQ(
        logs.find("model.core.db.search_repository", "checkAndOptimize() No Stats. no FTS optimization will be done")
            .size(),
        1u);
}

TEST_F(SearchRepositoryTest, TenInsertedAndDeletedRowsAreOptimisedAway) {
    std::vector<QString> texts(10, QString("gone"));
    addBlocks(m_fileId, texts);
    m_search->deleteRecords(m_fileId);
    LogCapture logs;
    m_search->checkAndOptimize();
    EXPECT_EQ(logs.find("model.core.db.search_repository", "Optimization needed: dirty=10, alive=0").size(), 1u);
}

// A full sync leaves the index in many segments of similar size, which every query reads: the check optimises it
// then, though no row was removed; the small segments of later appends beside the one large segment do not.
TEST_F(SearchRepositoryTest, AnIndexInManySegmentsIsOptimisedAndSmallAppendsLeaveItAlone) {
    // Without merging, every insert's transaction leaves a segment of its own.
    db().exec("INSERT INTO indexed_search(indexed_search, rank) VALUES('automerge', 0)");
    for (int batch = 0; batch < 8; ++batch) {
        std::vector<QString> texts;
        for (int i = 0; i < 500; ++i)
            texts.push_back(QString("word%1 common text of block %2 in batch %3").arg(i % 97).arg(i).arg(batch));
        addBlocks(m_fileId, texts);
    }
    const SearchRepository::IndexShape scattered = m_search->indexShape();
    EXPECT_EQ(scattered.segments, 8);
    EXPECT_LT(scattered.largestShare, SearchRepository::kWholeSegmentShare);
    const std::string logger = "model.core.db.search_repository";
    {
        LogCapture logs;
        m_search->checkAndOptimize();
        EXPECT_EQ(logs.find(logger, "Optimization needed: dirty=0, alive=4000").size(), 1u);
        EXPECT_EQ(logs.find(logger, "Optimization completed.").size(), 1u);
    }
    EXPECT_EQ(m_search->indexShape().segments, 1);
    EXPECT_EQ(m_search->indexShape().largestShare, 1.0);
    for (int append = 0; append < 3; ++append) addBlocks(m_fileId, {QString("appended line %1").arg(append)});
    const SearchRepository::IndexShape appended = m_search->indexShape();
    EXPECT_EQ(appended.segments, 4);
    EXPECT_GE(appended.largestShare, SearchRepository::kWholeSegmentShare);
    LogCapture logs;
    m_search->checkAndOptimize();
    EXPECT_EQ(logs.find(logger, "Optimization not needed: dirty=0, alive=4003").size(), 1u);
    EXPECT_EQ(m_search->indexShape().segments, 4);
}

// The largest the write-ahead log of `path` grows while `work` runs on `db`, sampled between the steps of the
// connection's statements (FTS5's own among them); with `stopAfterCommits`, the connection's next statement is
// interrupted once that many transactions committed.
qint64 largestLogDuring(Db& db, const QString& path, const std::function<void()>& work, int stopAfterCommits = -1) {
    struct Watch {
        QString log;
        qint64 largest = 0;
        int commits = 0;
        int stopAfter = -1;
    } watch{path + "-wal", 0, 0, stopAfterCommits};
    sqlite3_commit_hook(
        db.handle(),
        [](void* state) -> int {
            ++static_cast<Watch*>(state)->commits;
            return 0;
        },
        &watch);
    sqlite3_progress_handler(
        db.handle(), 100,
        [](void* state) -> int {
            auto& w = *static_cast<Watch*>(state);
            w.largest = std::max(w.largest, QFileInfo(w.log).size());
            return w.stopAfter >= 0 && w.commits >= w.stopAfter;
        },
        &watch);
    const auto unhook = [&] {
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        sqlite3_commit_hook(db.handle(), nullptr, nullptr);
    };
    try {
        work();
    } catch (...) {
        unhook();
        throw;
    }
    unhook();
    return std::max(watch.largest, QFileInfo(watch.log).size());
}

// Optimising rewrites the whole index. It does so in steps, each its own transaction copied into the file before
// the next, so that the write-ahead log holds about one step, where one 'optimize' statement writes the whole index
// into it; a run ended between two steps leaves a whole index that answers as before; and the end is what 'optimize'
// leaves: one segment, the same answers.
TEST_F(SearchRepositoryTest, OptimisingInStepsKeepsTheLogSmallAndEndsInOneSegment) {
    db().exec("INSERT INTO indexed_search(indexed_search, rank) VALUES('automerge', 0)");
    std::mt19937 rng(7);
    std::vector<QString> words;
    for (int i = 0; i < 20000; ++i) words.push_back(QString("w%1x%2").arg(i).arg(rng() % 1000));
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    const std::int64_t removedFile = FileRepositoryManager(db()).createFileRecord("/docs/removed.txt").fileId;
    for (int batch = 0; batch < 12; ++batch) {
        std::vector<QString> texts;
        for (int block = 0; block < 250; ++block) {
            QString text = QString("common batch%1").arg(batch);
            for (int word = 0; word < 60; ++word) text += " " + words[pick(rng)];
            texts.push_back(text);
        }
        addBlocks(batch % 4 == 3 ? removedFile : m_fileId, texts);
    }
    m_search->deleteRecords(removedFile);
    ASSERT_GE(m_search->indexShape().segments, 12);
    const auto answers = [&](SearchRepository& search) {
        std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> found;
        for (const QString& term :
             {QString("common"), QString("batch1"), QString("batch3"), words[5], QString("w12")}) {
            auto& hits = found.emplace_back();
            for (SearchRecordIterator it = search.searchByContains(term).iterator(); it.moveNext();)
                hits.emplace_back(it.current().fileId, it.current().startOffset);
        }
        return found;
    };
    const auto before = answers(*m_search);
    ASSERT_EQ(before[0].size(), 9u * 250);
    const qint64 indexBytes = queryInt(db(), "SELECT sum(length(block)) FROM indexed_search_data");

    // Connections that checkpoint as the jobs' do, their bound far above this index. Steps scaled down to it: a
    // step writes more than its leaf pages (the first page of each input anew, the page index, the b-trees' upper
    // pages: about 130 pages here), and the log in steps stays at about one step; one statement's log holds the
    // whole index.
    constexpr int kLogPages = 10000;
    constexpr int kStepPages = 16;
    const qint64 bound = qint64(256) * 4096;
    ASSERT_GT(indexBytes, 3 * bound / 2);

    const QString copyPath = m_dir.filePath("copy.db");
    db().exec("VACUUM INTO '" + copyPath.toStdString() + "'");
    {
        DatabaseManager copy(copyPath);
        copy.keepLogSmall(kLogPages);
        const qint64 largest = largestLogDuring(copy.db(), copyPath, [&] {
            copy.db().exec("INSERT INTO indexed_search(indexed_search) VALUES('optimize')");
        });
        EXPECT_GT(largest, bound) << "one 'optimize' statement's log";
        SearchRepository optimized(copy.db(), "indexed_search", "indexed_search_statistic");
        EXPECT_EQ(optimized.indexShape().segments, 1);
        EXPECT_EQ(answers(optimized), before);
    }

    m_manager->keepLogSmall(kLogPages);
    ASSERT_TRUE(m_manager->truncateLog());
    const auto valid = [&] {
        db().exec("INSERT INTO indexed_search(indexed_search) VALUES('integrity-check')");
        EXPECT_EQ(answers(*m_search), before);
    };
    try {
        largestLogDuring(
            db(), m_path, [&] { m_search->optimaze(kStepPages); }, 2);
        ADD_FAILURE() << "the run was not interrupted";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
    }
    EXPECT_FALSE(db().inTransaction());
    valid();
    const qint64 largest = largestLogDuring(db(), m_path, [&] { m_search->optimaze(kStepPages); });
    EXPECT_LT(largest, bound) << "the log in steps, beside an index of " << indexBytes << " bytes";
    EXPECT_EQ(m_search->indexShape().segments, 1);
    EXPECT_EQ(m_search->indexShape().largestShare, 1.0);
    valid();
}

TEST(SearchRecordText, ShowsIdOffsetAndEscapedContent) {
    const SearchRecord record{"line one\nline two\r", 12, 3, "/p"};
    EXPECT_EQ(record.toString(), "SearchRecord(fileId=3, startOffset=12, content=line one\\nline two\\r)");
}

}  // namespace
}  // namespace mivra
