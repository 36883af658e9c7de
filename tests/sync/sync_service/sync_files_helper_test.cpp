#include "sync/sync_service/sync_files_helper.h"

#include <gtest/gtest.h>

#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/schema.h"

namespace mivra {
namespace {

using test::queryInt;

// A synced record with two stored ranges, cleared by SyncFilesHelper::clearRecordInTrx.
class ClearRecordTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_ranges =
            std::make_unique<RangeRepositoryManager>(*m_manager, schema::kRangesTable, schema::kSyncRecordsTable);
        m_ranges->insertTokenizerInTrx("words");
        m_fileId = FileRepositoryManager(db()).createFileRecord("/a.txt").fileId;
        m_id = m_ranges->getOrCreateSyncRecord(m_fileId, "words").syncRecordId;
        m_ranges->insertRangesInTrx(m_id, {FileRange(0, 4), FileRange(5, 9)});
        m_ranges->updateSyncInfo(m_id, 1, 1, QDateTime::currentDateTime(), QDateTime::currentDateTime(), 2);
    }
    void clear() {
        SyncFilesHelper::clearRecordInTrx(db(), m_id, [&] {
            RangeRepositoryManager::deleteRangesOfRecords(db(), schema::kRangesTable, schema::kSyncRecordsTable,
                                                          "sync_record_id = ?", {m_id});
        });
    }
    std::int64_t rangeCount() { return queryInt(db(), "SELECT count(*) FROM ranges"); }
    SyncInfoRecord record() { return *m_ranges->getSyncInfoRecord(m_fileId, "words"); }

    std::unique_ptr<RangeRepositoryManager> m_ranges;
    std::int64_t m_fileId = 0;
    std::int64_t m_id = 0;
};

TEST_F(ClearRecordTest, DeletesTheRowsAndLeavesADirtyRecordWithoutDates) {
    clear();
    EXPECT_EQ(rangeCount(), 0);
    EXPECT_EQ(record().state, RangeRepositoryManager::kStateDirty);
    EXPECT_FALSE(record().syncedWhen);
    EXPECT_FALSE(record().tokenizerBasedOnFileDate);
    EXPECT_FALSE(db().inTransaction());
}

// Its BEGIN fails inside the caller's transaction: the caller's transaction and its work stay.
TEST_F(ClearRecordTest, NeverRollsBackTheCallersTransaction) {
    db().exec("BEGIN; DELETE FROM ranges WHERE start = 0;");
    EXPECT_THROW(clear(), SqliteError);
    ASSERT_TRUE(db().inTransaction());
    db().exec("COMMIT;");
    EXPECT_EQ(rangeCount(), 1);
    EXPECT_EQ(record().state, RangeRepositoryManager::kStateSynced);
}

// Interrupted at each step in turn (BEGIN and COMMIT included): all or nothing, and no transaction left open.
// Before the shared helper, an interrupted BEGIN that had opened the transaction left it open.
TEST_F(ClearRecordTest, AnInterruptedClearChangesNothingAndLeavesNoTransactionOpen) {
    const int failures = test::runInterruptedAtEachStep(
        db(), [&] { clear(); },
        [&](int step) {
            ASSERT_FALSE(db().inTransaction()) << "interrupted at step " << step;
            if (!step) return;
            // An interrupted COMMIT can report its error after its work is done: then all of it is done.
            const bool unchanged = rangeCount() == 2 && record().state == RangeRepositoryManager::kStateSynced;
            const bool cleared = rangeCount() == 0 && record().state == RangeRepositoryManager::kStateDirty;
            ASSERT_TRUE(unchanged || cleared) << "interrupted at step " << step;
        });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(failures, 2);
    EXPECT_EQ(rangeCount(), 0);
}

}  // namespace
}  // namespace mivra
