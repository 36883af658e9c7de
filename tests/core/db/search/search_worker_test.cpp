// The search thread started with the worker or later: a search that comes before the start (or before the warm-up),
// or after a word of it made its memory ready, serves the same pages as a warm worker, each request answered once; a
// file that does not open fails each search; a worker that is never started ends at once.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/search_worker.h"
#include "support/test_support.h"

namespace mivra {
namespace {

class SearchWorkerTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        SearchRepository repository(db(), "indexed_search", "indexed_search_statistic");
        const std::int64_t fileId = FileRepositoryManager(db()).createFileRecord("/docs/a.txt").fileId;
        std::vector<FileRange> ranges;
        // Ranked by FTS5: a block that repeats the word more often comes first.
        for (int i = 0; i < 120; ++i) {
            QString text = "alpha";
            for (int extra = 0; extra < i % 7; ++extra) text += " alpha";
            ranges.emplace_back(i * 100, i * 100 + 50, text + " block " + QString::number(i));
        }
        repository.insertRecords(fileId, ranges);
    }

    // The first batch of 50 and the rest: the start offsets in the order the worker gave them.
    static std::vector<std::int64_t> pages(SearchWorker& worker, std::uint64_t generation = 1) {
        std::vector<std::int64_t> offsets;
        bool exhausted = false;
        int replies = 0;
        const auto reply = [&](SearchBatch batch) {
            EXPECT_FALSE(batch.error) << batch.error.value_or("");
            for (const SearchRecord& record : batch.records) offsets.push_back(record.startOffset);
            exhausted = batch.exhausted;
            ++replies;
        };
        worker.search(generation, "alpha", 50, reply);
        EXPECT_TRUE(test::waitUntil([&] { return replies == 1; }, 20000));
        EXPECT_EQ(offsets.size(), 50u);
        worker.loadMore(generation, 100, reply);
        EXPECT_TRUE(test::waitUntil([&] { return replies == 2; }, 20000));
        EXPECT_TRUE(exhausted);
        // Each request is answered once, a search that came during the warm-up too.
        test::waitUntil([&] { return replies > 2; }, 100);
        EXPECT_EQ(replies, 2);
        return offsets;
    }
};

TEST_F(SearchWorkerTest, SearchBeforeTheStartServesTheSamePagesAsAWarmWorker) {
    SearchWorker warm(m_path);
    const std::vector<std::int64_t> expected = pages(warm);
    ASSERT_EQ(expected.size(), 120u);
    EXPECT_EQ(std::set<std::int64_t>(expected.begin(), expected.end()).size(), 120u);
    struct Case {
        const char* what;
        bool startFirst;
        bool expected;  // told of the coming search first (its memory made ready during the warm-up or before it)
    };
    for (const Case& c : {Case{"started, then searched", true, false}, Case{"searched before any start", false, false},
                          Case{"started, told of the search, then searched", true, true},
                          Case{"told of the search before any start, then searched", false, true}}) {
        SCOPED_TRACE(c.what);
        SearchWorker worker(m_path, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::later);
        if (c.startFirst) worker.start();
        if (c.expected) worker.expectSearch();
        EXPECT_EQ(pages(worker), expected);
        // Told again while the memory is held, and searched again: the same pages.
        if (c.expected) {
            worker.expectSearch();
            EXPECT_EQ(pages(worker, 2), expected);
        }
    }
}

// A file that does not open fails every search with the error of the worker's own connection, answered once.
TEST_F(SearchWorkerTest, AFileThatDoesNotOpenFailsEachSearchOnce) {
    SearchWorker worker(QFileInfo(m_path).absolutePath() + "/no such folder/data.db");
    std::vector<std::string> errors;
    const auto reply = [&](SearchBatch batch) {
        EXPECT_TRUE(batch.records.empty());
        errors.push_back(batch.error.value_or(""));
    };
    for (std::uint64_t generation = 1; generation <= 2; ++generation) {
        worker.search(generation, "alpha", 50, reply);
        ASSERT_TRUE(test::waitUntil([&] { return errors.size() == generation; }, 20000));
        EXPECT_NE(errors.back().find("Could not open database"), std::string::npos) << errors.back();
    }
    test::waitUntil([&] { return errors.size() > 2; }, 100);
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(SearchWorkerTest, LaterWorkerWarmsUpOnlyOnceStartedAndEndsAtOnceIfNeverStarted) {
    test::LogCapture log;
    const auto preparations = [&] { return log.find("model.core.db.search_worker", "prepared the search").size(); };
    {
        SearchWorker worker(m_path, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::later);
        test::waitUntil([] { return false; }, 300);
        EXPECT_EQ(preparations(), 0u);
        worker.start();
        worker.start();
        EXPECT_TRUE(test::waitUntil([&] { return preparations() == 1; }, 20000));
    }
    {
        // A word of a coming search starts it as a request does.
        SearchWorker worker(m_path, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::later);
        worker.expectSearch();
        EXPECT_TRUE(test::waitUntil([&] { return preparations() == 2; }, 20000));
    }
    // Never started: stop() has no thread to end, and a request after it is dropped without a reply.
    SearchWorker never(m_path, SearchWorker::defaultShards(), nullptr, SearchWorker::Start::later);
    never.stop();
    bool replied = false;
    never.search(1, "alpha", 50, [&](SearchBatch) { replied = true; });
    never.start();
    test::waitUntil([&] { return replied; }, 300);
    EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace mivra
