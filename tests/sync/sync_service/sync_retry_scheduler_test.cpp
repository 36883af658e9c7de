// The sync after a failure of the database's disk: tried again after a doubling pause and at the next catalog
// change, until every file is in.
#include "sync/sync_service/sync_retry_scheduler.h"

#include <sqlite3.h>
#include <QTest>

#include "core/db/sqlite_db.h"
#include "support/full_file_system.h"
#include "support/log_capture.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

using namespace std::chrono_literals;

// data.db on a small file system of its own, which the test fills and empties again.
class SyncRetryTest : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (!m_disk.mounted()) GTEST_SKIP() << m_disk.skipReason();
        m_ranges.reset();
        m_manager->close();
        m_manager = std::make_unique<DatabaseManager>(m_disk.filePath("data.db"));
        setUpDatabase(*m_manager);
        m_ranges = std::make_unique<RangeRepositoryManager>(*m_manager, "ranges", "synced_tokenizer_records");
        m_service = std::make_unique<SyncService>(*m_manager);
    }
    void TearDown() override {
        if (!m_disk.mounted()) return;
        SyncFixture::TearDown();
    }

    int filesInSearch() {
        int in = 0;
        for (auto it = m_files->constBegin(); it != m_files->constEnd(); ++it) {
            const auto record = syncRecord(it.key(), RangeRepositoryManager::kSearchIndexKey);
            in += record && record->state == RangeRepositoryManager::kStateSynced;
        }
        return in;
    }

    // A scheduler whose retries queue the full sync, as the application's does, and are counted.
    std::unique_ptr<SyncRetryScheduler> makeRetry(SyncRetryScheduler::Delays delays) {
        return std::make_unique<SyncRetryScheduler>(
            m_queue,
            [this] {
                ++m_retries;
                m_service->syncAll(m_files, m_catalog, m_queue);
            },
            delays);
    }

    FullFileSystem m_disk{"64m"};
    int m_retries = 0;
};

// The disk fills during the first sync: most files stay out of search. Once there is room again the retry brings
// them all in, with nobody doing anything.
TEST_F(SyncRetryTest, FilesMissedOnAFullDiskReachSearchOnceThereIsRoomAgain) {
    for (int i = 0; i < 40; ++i) addFile(QString("file%1.txt").arg(i), sampleText(20000, unsigned(i)));
    const auto retry = makeRetry({50ms, 400ms});
    m_disk.fill();
    syncAllAndWait();
    ASSERT_LT(filesInSearch(), 40);
    EXPECT_TRUE(retry->isWaiting());

    m_disk.makeRoom();
    EXPECT_TRUE(waitUntil([&] { return filesInSearch() == 40 && !m_queue.isProcessing(); }, 30000))
        << filesInSearch() << " of 40 files in search";
    EXPECT_GE(m_retries, 1);
    EXPECT_FALSE(retry->isWaiting());
    EXPECT_EQ(retry->nextDelay(), 50ms);
}

// The pause doubles while the disk stays full, up to its longest; a change of the catalog does not wait for it.
TEST_F(SyncRetryTest, PauseDoublesWhileTheDiskStaysFullAndACatalogChangeRetriesAtOnce) {
    for (int i = 0; i < 5; ++i) addFile(QString("file%1.txt").arg(i), sampleText(20000, unsigned(i)));
    const auto retry = makeRetry({100ms, 400ms});
    LogCapture log("sync_retry_scheduler");
    m_disk.fill();
    syncAllAndWait();
    ASSERT_TRUE(waitUntil([&] { return m_retries >= 4 && retry->isWaiting() && !m_queue.isProcessing(); }, 20000));
    std::vector<std::string> pauses;
    for (const std::string& line : log.lines())
        if (line.rfind("WARNING: Sync failed on the database's storage; it is tried again in ", 0) == 0)
            pauses.push_back(line.substr(line.rfind(" in ") + 4, line.find(" or ") - line.rfind(" in ") - 4));
    ASSERT_GE(pauses.size(), 5u);
    pauses.resize(5);
    EXPECT_EQ(pauses, (std::vector<std::string>{"100 ms", "200 ms", "400 ms", "400 ms", "400 ms"}));

    const int before = m_retries;
    retry->catalogChanged();
    EXPECT_EQ(m_retries, before + 1);
    EXPECT_FALSE(retry->isWaiting());
    waitIdle();
}

// Only failures of the database's storage are worth a retry: a corrupt database has its own rebuild, and other
// errors (a source file that cannot be read) fail the same way until something changes.
TEST(SyncRetrySchedulerTest, OnlyStorageFailuresOfSyncJobsAreRetried) {
    struct Case {
        const char* name;
        std::string jobId;
        void (*body)();
        bool retried;
    };
    const std::vector<Case> cases = {
        {"full disk", SyncService::kAllFilesJobId, [] { throw SqliteError(SQLITE_FULL, "database or disk is full"); },
         true},
        {"I/O error of one file's sync", std::string(SyncService::kOneFileJobId) + ":/a.txt",
         [] { throw SqliteError(SQLITE_IOERR_WRITE, "disk I/O error"); }, true},
        {"database that cannot be opened", SyncService::kTokenizerCatalogJobId,
         [] { throw SqliteError(SQLITE_CANTOPEN, "unable to open database file"); }, true},
        {"corrupt database", SyncService::kAllFilesJobId,
         [] { throw SqliteError(SQLITE_CORRUPT, "database disk image is malformed"); }, false},
        {"unreadable source file", SyncService::kAllFilesJobId, [] { throw Error("Cannot read /a.txt"); }, false},
        {"full disk in another job", "someOtherJob", [] { throw SqliteError(SQLITE_FULL, "full"); }, false},
        {"success", SyncService::kAllFilesJobId, [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolateFunctionQueue queue;
        int resyncs = 0;
        SyncRetryScheduler retry(queue, [&] { ++resyncs; }, {10ms, 40ms});
        queue.enqueue(c.jobId, FunctionParams::job("job", c.body));
        ASSERT_TRUE(waitUntil([&] { return !queue.isProcessing(); }, 5000));
        EXPECT_EQ(retry.isWaiting(), c.retried);
        if (c.retried) {
            EXPECT_TRUE(waitUntil([&] { return resyncs == 1; }, 5000));
        } else {
            QTest::qWait(50);
            EXPECT_EQ(resyncs, 0);
        }
    }
}

}  // namespace
}  // namespace mivra::test
