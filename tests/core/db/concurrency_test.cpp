// Two connections in two threads on one real database file: the UI thread's and a background job's.
#include <chrono>
#include <future>
#include <thread>

#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "db_test_support.h"

namespace mivra {
namespace {

using namespace std::chrono_literals;
using test::queryInt;

class ConcurrencyTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        RangeRepositoryManager ranges(*m_manager, "ranges", "synced_tokenizer_records");
        ranges.insertTokenizerInTrx("words");
        m_fileId = FileRepositoryManager(db()).createFileRecord("/a.txt").fileId;
        m_recordId = ranges.getOrCreateSyncRecord(m_fileId, "words").syncRecordId;
    }

    // A job that stores ranges and holds its write transaction open until `release` is set.
    std::thread holdingJob(std::promise<void>& writing, std::shared_future<void> release) {
        return std::thread([this, &writing, release] {
            DatabaseManager manager(m_path);
            Db& conn = manager.db();
            conn.exec("BEGIN");
            conn.execute("INSERT INTO ranges (sync_record_id, start, end) VALUES (?, 0, 5)", {m_recordId});
            writing.set_value();
            release.wait();
            conn.exec("COMMIT");
            manager.close();
        });
    }

    std::int64_t m_fileId = 0;
    std::int64_t m_recordId = 0;
};

TEST_F(ConcurrencyTest, ReadsGoOnWhileTheJobWrites) {
    std::promise<void> writing, release;
    std::thread job = holdingJob(writing, release.get_future().share());
    writing.get_future().wait();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM ranges"), 0);  // the committed state, without waiting
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    release.set_value();
    job.join();
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM ranges"), 1);
}

// Without a busy time-out the UI's dirty mark would fail at once with SQLITE_BUSY and the stale ranges would stay
// marked as synced.
TEST_F(ConcurrencyTest, UiWriteWaitsOutTheJobTransaction) {
    std::promise<void> writing, release;
    std::thread job = holdingJob(writing, release.get_future().share());
    writing.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        release.set_value();
    });
    const auto before = std::chrono::steady_clock::now();
    RangeRepositoryManager ranges(*m_manager, "ranges", "synced_tokenizer_records");
    ASSERT_NO_THROW(ranges.markSyncRecordDirtyForTokenizerKey("words"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
    releaser.join();
    job.join();
    EXPECT_EQ(ranges.getSyncInfoRecord(m_fileId, "words")->state, 2);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM ranges"), 1);
}

// deleteFile reads before it writes; it takes the write lock first so that it too waits instead of failing.
TEST_F(ConcurrencyTest, JobFileDeletionWaitsOutTheUiWrite) {
    db().exec("BEGIN; UPDATE synced_tokenizer_records SET state = 2;");
    std::promise<void> done;
    std::string error;
    std::thread job([&] {
        DatabaseManager manager(m_path);
        try {
            FileRepositoryManager(manager.db()).deleteFile(m_fileId);
        } catch (const std::exception& e) {
            error = e.what();
        }
        manager.close();
        done.set_value();
    });
    std::this_thread::sleep_for(300ms);
    db().exec("COMMIT;");
    done.get_future().wait();
    job.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM files"), 0);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM synced_tokenizer_records"), 0);
}

TEST_F(ConcurrencyTest, SearchOnTheUiWhileAJobIndexes) {
    SearchRepository uiSearch(db(), "indexed_search", "indexed_search_statistic");
    std::thread job([&] {
        DatabaseManager manager(m_path);
        SearchRepository search(manager.db(), "indexed_search", "indexed_search_statistic");
        for (int i = 0; i < 50; ++i)
            search.insertRecords(m_fileId, {FileRange(i * 10, i * 10 + 9, QString("needle %1").arg(i))});
        manager.close();
    });
    auto found = [&] {
        SearchRecordIterator it = uiSearch.searchByContains("needle").iterator();
        std::size_t count = 0;
        while (it.moveNext()) ++count;
        return count;
    };
    std::size_t last = 0;
    for (int i = 0; i < 50; ++i) {
        const std::size_t count = found();
        EXPECT_GE(count, last);
        last = count;
    }
    job.join();
    // Every record the job committed is found once it is done: no search left the UI on an old snapshot.
    EXPECT_EQ(found(), 50u);
}

}  // namespace
}  // namespace mivra
