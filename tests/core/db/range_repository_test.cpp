// Sync records, tokenizer keys and stored ranges on a real database file.
#include "core/db/range_repository.h"
#include "core/db/db_templates.h"
#include "core/db/file_repository.h"
#include "db_test_support.h"

#include <functional>
#include <set>

namespace mivra {
namespace {

using test::LogCapture;
using test::queryInt;

// Checks the range store against a real SQLite database, mostly by calling the repository and then
// counting or reading rows with plain SQL. Rows depend on each other in a chain: a file and a
// tokenizer key own a sync record, and the sync record's id owns the ranges, so each test starts
// with one of each. Later tests store, reconcile and delete ranges through that id. Most batch and
// failure tests also check what the connection is left with: no open transaction, and foreign keys
// on again.
class RangeRepositoryTest : public test::DbFixture {
protected:
    // The order follows the foreign keys: the tokenizer key and the file row come first because
    // the sync record refers to both. The key "_searchIndex" needs no insert here; the tests use
    // it as already present.
    void SetUp() override {
        DbFixture::SetUp();
        m_ranges = std::make_unique<RangeRepositoryManager>(*m_manager, "ranges", "synced_tokenizer_records");
        m_ranges->insertTokenizerInTrx("words");
        m_fileId = FileRepositoryManager(db()).createFileRecord("/data/a.txt").fileId;
        m_recordId = m_ranges->getOrCreateSyncRecord(m_fileId, "words").syncRecordId;
    }
    // Counts the ranges of all sync records together, so a test with several records must add up
    // what each one holds.
    std::int64_t rangeCount() { return queryInt(db(), "SELECT count(*) FROM ranges"); }

    std::unique_ptr<RangeRepositoryManager> m_ranges;
    std::int64_t m_fileId = 0;
    std::int64_t m_recordId = 0;
};

TEST_F(RangeRepositoryTest, SyncRecordIsCreatedOnceAndFilledByUpdate) {
    const SyncInfoRecord again = m_ranges->getOrCreateSyncRecord(m_fileId, "words");
    EXPECT_EQ(again.syncRecordId, m_recordId);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM synced_tokenizer_records"), 1);

    const SyncInfoRecord fresh = m_ranges->getOrCreateSyncRecord(m_fileId, "_searchIndex");
    EXPECT_NE(fresh.syncRecordId, m_recordId);
    // A record that was never synced has no sync time, no file date and no state, rather than
    // zeros.
    EXPECT_FALSE(fresh.syncedWhen || fresh.tokenizerBasedOnFileDate || fresh.state);

    // Both times carry odd milliseconds (.123 and .456), so the comparisons below fail if storing
    // a time cuts it to whole seconds.
    const QDateTime synced = QDateTime::fromMSecsSinceEpoch(1700000000123);
    const QDateTime fileDate = QDateTime::fromMSecsSinceEpoch(1690000000456).addMSecs(0);
    m_ranges->updateSyncInfo(m_recordId, 12, 34, synced, fileDate, 56);
    auto record = m_ranges->getSyncInfoRecord(m_fileId, "words");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->syncedWhen, synced);
    EXPECT_EQ(record->tokenizerBasedOnFileDate, fileDate);
    EXPECT_EQ(record->state, 1);
    // Packs three columns into one number so that swapped arguments show: 12 * 10000 + 34 * 100 +
    // 56 = 123456.
    EXPECT_EQ(queryInt(db(),
                       "SELECT duration_dbwrite * 10000 + duration_tokenization * 100 + tokens_count FROM "
                       "synced_tokenizer_records WHERE sync_record_id = " +
                           std::to_string(m_recordId)),
              123456);

    // Without a sync time and a count both stay as they were; the state still becomes synced.
    db().exec("UPDATE synced_tokenizer_records SET state = 2");
    // State was just set to 2, so the 1 read back can come only from this call. The file date
    // moves by 60 seconds to show that it is written even when the sync time is not.
    m_ranges->updateSyncInfo(m_recordId, 1, 2, std::nullopt, fileDate.addSecs(60), std::nullopt);
    record = m_ranges->getSyncInfoRecord(m_fileId, "words");
    EXPECT_EQ(record->syncedWhen, synced);
    EXPECT_EQ(record->tokenizerBasedOnFileDate, fileDate.addSecs(60));
    EXPECT_EQ(record->state, 1);
    EXPECT_EQ(queryInt(db(), "SELECT tokens_count FROM synced_tokenizer_records WHERE sync_record_id = " +
                                 std::to_string(m_recordId)),
              56);
    EXPECT_EQ(m_ranges->getSyncInfoRecordsForFile(m_fileId).size(), 2u);
}

TEST_F(RangeRepositoryTest, SyncRecordWithWrongColumnTypesIsRejected) {
    // SQLite keeps text that it can't convert as text, even in a numeric column, so the bad value
    // gets stored and it is the read that has to reject it.
    db().exec("UPDATE synced_tokenizer_records SET tokens_count = 'many'");
    EXPECT_THROW(m_ranges->getSyncInfoRecord(m_fileId, "words"), Error);
}

TEST_F(RangeRepositoryTest, MarkDirtyTouchesEveryRecordOfTheKey) {
    const std::int64_t otherFile = FileRepositoryManager(db()).createFileRecord("/data/b.txt").fileId;
    m_ranges->getOrCreateSyncRecord(otherFile, "words");
    m_ranges->getOrCreateSyncRecord(otherFile, "_searchIndex");
    // Three records exist by now: "words" for both files and "_searchIndex" for the second. Two
    // must turn to state 2, and the third must keep its NULL.
    m_ranges->markSyncRecordDirtyForTokenizerKey("words");
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM synced_tokenizer_records WHERE state = 2"), 2);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM synced_tokenizer_records WHERE state IS NULL"), 1);
}

TEST_F(RangeRepositoryTest, DeletesCascadeToRecordsAndRanges) {
    m_ranges->insertRangesInTrx(m_recordId, {FileRange(0, 4), FileRange(5, 9)});
    EXPECT_EQ(m_ranges->deleteSyncRecord(m_recordId), 1);  // cascaded ranges are not counted
    EXPECT_EQ(rangeCount(), 0);
    EXPECT_EQ(m_ranges->deleteSyncRecord(m_recordId), 0);

    // The first record is gone, so asking again for the same file and key creates a new one, whose
    // id has to be fetched afresh.
    const std::int64_t record = m_ranges->getOrCreateSyncRecord(m_fileId, "words").syncRecordId;
    m_ranges->insertRangesInTrx(record, {FileRange(0, 4)});
    // One call has to clear two levels below the key: its sync records and the ranges those
    // records own.
    m_ranges->deleteTokenizer("words");
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM synced_tokenizer_records"), 0);
    EXPECT_EQ(rangeCount(), 0);
    const auto keys = m_ranges->getAllTokenizers();
    EXPECT_EQ(keys, std::vector<QString>{"_searchIndex"});
}

// Deletions that reach more ranges than one batch: the selected records' ranges all go, nobody else's, and a
// failure after the batches rolls every one of them back.
TEST_F(RangeRepositoryTest, DeletionsOfManyRangesGoInBatchesAndWholeOrNotAtAll) {
    // Two full batches and one range over, so a deletion that stops after the first batch, or
    // drops the remainder, leaves rows behind.
    const int many = 2 * RangeRepositoryManager::kRangeDeleteBatch + 1;
    struct Case {
        const char* name;
        // Null means that the case has no failing run: it deletes ranges only, so there is no
        // final delete of an owning row to refuse.
        const char* failingTable;  // where a trigger makes the final delete fail
        std::function<void(RangeRepositoryManager&, std::int64_t fileId, std::int64_t recordId)> remove;
        // Three records hold `many` ranges each. Deleting one record leaves 2 * many. Deleting the
        // key takes "words" in both files, and deleting the file takes both of its records, so
        // each of these leaves `many`.
        std::int64_t keptRanges;  // of the 3 * many stored
    } cases[] = {
        {"sync record", "synced_tokenizer_records",
         [](RangeRepositoryManager& r, std::int64_t, std::int64_t record) { r.deleteSyncRecord(record); }, 2 * many},
        {"tokenizer", "tokenizers",
         [](RangeRepositoryManager& r, std::int64_t, std::int64_t) { r.deleteTokenizer("words"); }, many},
        {"file", "files",
         [this](RangeRepositoryManager&, std::int64_t file, std::int64_t) {
             FileRepositoryManager(db()).deleteFile(file);
         },
         many},
        {"ranges of a record", nullptr,
         [this](RangeRepositoryManager&, std::int64_t, std::int64_t record) {
             // Here the caller supplies the transaction, and the batches run inside it.
             DbTemplates::executeInTrx(db(), [&] {
                 RangeRepositoryManager::deleteRangesOfRecords(db(), "ranges", "synced_tokenizer_records",
                                                               "sync_record_id = ?", {record});
             });
         },
         2 * many},
    };
    for (const Case& c : cases) {
        for (const bool fails : {true, false}) {
            if (fails && !c.failingTable) continue;
            SCOPED_TRACE(std::string(c.name) + (fails ? ", failing" : ""));
            // Clears what the previous run left, since the counts below assume exactly three
            // records. Their sync records and ranges go with the files.
            db().exec("DELETE FROM files");
            // The tokenizer case removes "words", so it has to be put back; OR IGNORE passes over
            // the keys that are still there.
            db().exec("INSERT OR IGNORE INTO tokenizers (tokenizer_key) VALUES ('words'), ('other')");
            FileRepositoryManager files(db());
            const std::int64_t file = files.createFileRecord("/data/big.txt").fileId;
            const std::int64_t otherFile = files.createFileRecord("/data/small.txt").fileId;
            const std::int64_t words = m_ranges->getOrCreateSyncRecord(file, "words").syncRecordId;
            const std::int64_t other = m_ranges->getOrCreateSyncRecord(file, "other").syncRecordId;
            const std::int64_t wordsElsewhere = m_ranges->getOrCreateSyncRecord(otherFile, "words").syncRecordId;
            std::vector<FileRange> stored;
            for (int i = 0; i < many; ++i) stored.emplace_back(10 * i, 10 * i + 5);
            for (std::int64_t record : {words, other, wordsElsewhere}) m_ranges->insertRangesInTrx(record, stored);
            // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the
            // transaction open. The range batches deleted before it therefore come back only if
            // the repository rolls back.
            if (fails)
                db().exec(std::string("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.") + c.failingTable +
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END;");

            if (fails) {
                EXPECT_THROW(c.remove(*m_ranges, file, words), Error);
                // Must go before the next round, whose clean-up deletes from the same tables and
                // would be refused too.
                db().exec("DROP TRIGGER refuse");
                EXPECT_EQ(rangeCount(), 3 * many);
            } else {
                c.remove(*m_ranges, file, words);
                EXPECT_EQ(rangeCount(), c.keptRanges);
                // The total alone would also fit if another record's ranges had been deleted
                // instead.
                EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM ranges WHERE sync_record_id = " + std::to_string(words)),
                          0);
            }
            EXPECT_FALSE(db().inTransaction());
        }
    }
}

TEST_F(RangeRepositoryTest, DuplicateRangeIsSkippedByItsExtendedCode) {
    LogCapture logs;
    // Four ranges go in and three stay, as (0, 4) comes twice. (5, 9) and (9, 12) only touch,
    // which is no duplicate.
    m_ranges->insertRangesInTrx(m_recordId, {FileRange(0, 4), FileRange(5, 9), FileRange(0, 4), FileRange(9, 12)});
    EXPECT_EQ(rangeCount(), 3);
    const auto duplicates = logs.find("model.core.db.range_repository", "Tried to add duplicate range: ");
    ASSERT_EQ(duplicates.size(), 1u);
    EXPECT_EQ(duplicates[0].level, Level::INFO);
    // 1555 is SQLITE_CONSTRAINT_PRIMARYKEY: the base code 19 plus 6 * 256.
    EXPECT_NE(duplicates[0].message.find("(code 1555)"), std::string::npos);
    EXPECT_NE(duplicates[0].message.find("; syncRecordId=" + std::to_string(m_recordId) + " start=0 end=4"),
              std::string::npos);
    EXPECT_FALSE(db().inTransaction());

    // A batch stored a second time: one line per range, each with the error's text and the stack.
    m_ranges->insertRangesInTrx(m_recordId, {FileRange(0, 4), FileRange(5, 9), FileRange(9, 12)});
    EXPECT_EQ(rangeCount(), 3);
    const auto again = logs.find("model.core.db.range_repository", "Tried to add duplicate range: ");
    // The capture still holds the line from the first batch, so three new ones make four, and the
    // loop below starts at index 1.
    ASSERT_EQ(again.size(), 4u);
    const std::string error =
        "Tried to add duplicate range: UNIQUE constraint failed: ranges.sync_record_id, ranges.start, ranges.end "
        "(code 1555) \n#0 ";
    for (std::size_t i = 1; i < again.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(again[i].message.rfind(error, 0), 0u) << again[i].message;
        // Everything before the range's own details, error text and stack included, must be the
        // same for each duplicate of one batch.
        const auto stack = again[i].message.substr(0, again[i].message.find("; syncRecordId="));
        EXPECT_EQ(stack, again[1].message.substr(0, again[1].message.find("; syncRecordId=")));
    }
    EXPECT_NE(again[3].message.find(" start=9 end=12"), std::string::npos);
}

TEST_F(RangeRepositoryTest, FailedBatchRollsBackWholeAndKeepsForeignKeysOn) {
    // A trigger error is a constraint failure other than the primary key (extended code 1811): it ends the batch.
    db().exec("CREATE TRIGGER refuse BEFORE INSERT ON ranges WHEN NEW.start = 13 BEGIN SELECT RAISE(ABORT, 'no'); END");
    LogCapture logs;
    try {
        // The refused range stands in the middle, so (0, 4) has already been accepted and must be
        // taken back.
        m_ranges->insertRangesInTrx(m_recordId, {FileRange(0, 4), FileRange(13, 20), FileRange(30, 40)});
        FAIL() << "expected an error";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_TRIGGER);
    }
    EXPECT_EQ(rangeCount(), 0);
    EXPECT_FALSE(db().inTransaction());
    // The batch runs with foreign keys off, so the failure path has to switch them on again as
    // well.
    EXPECT_EQ(queryInt(db(), "PRAGMA foreign_keys"), 1);
    const auto shouts = logs.find("model.core.db.range_repository", "Error occurred:");
    ASSERT_EQ(shouts.size(), 1u);
    EXPECT_EQ(shouts[0].level, Level::SHOUT);

    // The connection goes on normally.
    m_ranges->insertRangesInTrx(m_recordId, {FileRange(1, 2)});
    EXPECT_EQ(rangeCount(), 1);
}

// Batches longer than one multi-row statement: a duplicate inside a statement costs only itself, any other error
// inside one rolls the whole batch back.
TEST_F(RangeRepositoryTest, MultiRowStatementsSkipOnlyDuplicatesAndRollBackWhole) {
    constexpr int kRows = RangeRepositoryManager::kRowsPerStatement;
    std::vector<FileRange> batch;
    // Two full statements and a remainder of seven rows, with starts 10 apart so that no two
    // ranges are equal.
    for (int i = 0; i < 2 * kRows + 7; ++i) batch.emplace_back(i * 10, i * 10 + 5);
    std::vector<FileRange> withDuplicate = batch;
    // Both copies lie beyond the first statement's rows. One of the 2 * kRows + 7 ranges is lost,
    // which leaves 2 * kRows + 6.
    withDuplicate[size_t(kRows + 3)] = withDuplicate[size_t(kRows + 2)];
    {
        LogCapture logs;
        m_ranges->insertRangesInTrx(m_recordId, withDuplicate);
        EXPECT_EQ(rangeCount(), 2 * kRows + 6);
        EXPECT_EQ(logs.find("model.core.db.range_repository", "Tried to add duplicate range: ").size(), 1u);
    }
    // Starts from an empty table, so that the count of 0 after the failure shows the rollback.
    db().exec("DELETE FROM ranges");
    // Matches the range at index kRows + 9, so a full statement has already gone in when the error
    // comes.
    db().exec("CREATE TRIGGER refuse BEFORE INSERT ON ranges WHEN NEW.start = " + std::to_string((kRows + 9) * 10) +
              " BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_THROW(m_ranges->insertRangesInTrx(m_recordId, batch), SqliteError);
    EXPECT_EQ(rangeCount(), 0);
    EXPECT_FALSE(db().inTransaction());
    EXPECT_EQ(queryInt(db(), "PRAGMA foreign_keys"), 1);
}

// Whatever is stored before and in whatever order the batches come, a reconciled pass leaves exactly its ranges.
TEST_F(RangeRepositoryTest, ReconciledPassLeavesExactlyItsRanges) {
    // Gives ranges from `from` up to but not including `to`: spread(0, 1000, 10, 4) is 100 ranges,
    // (0, 4) to (990, 994).
    const auto spread = [](int from, int to, int step, int width) {
        std::vector<FileRange> ranges;
        for (int start = from; start < to; start += step) ranges.emplace_back(start, start + width);
        return ranges;
    };
    struct Case {
        const char* name;
        std::vector<FileRange> old;
        std::vector<std::vector<FileRange>> batches;
    };
    const std::vector<FileRange> many = spread(0, 300000, 10, 4);  // more old ranges than one read takes
    // The cases differ in what must go. "All stale" shifts each start by 5, so no old range
    // matches. "Cut short" keeps 100 of 30000 and leaves 29900 beyond the last batch. In "a batch
    // out of order" the second batch goes back to 0 after the first began at 1000, and adds starts
    // such as 5 and 15 between the old ones.
    const std::vector<Case> cases = {
        {"same ranges", many, {spread(0, 150000, 10, 4), spread(150000, 300000, 10, 4)}},
        {"nothing stored", {}, {spread(0, 1000, 7, 3), spread(1000, 2000, 7, 3)}},
        {"all stale", many, {spread(5, 1000, 10, 4), spread(1005, 2000, 10, 4)}},
        {"same starts, other ends", spread(0, 1000, 10, 4), {spread(0, 1000, 10, 5)}},
        {"cut short", many, {spread(0, 1000, 10, 4)}},
        {"a batch out of order",
         spread(0, 3000, 10, 4),
         {spread(1000, 2000, 10, 4), spread(0, 1000, 5, 4), spread(2000, 3000, 10, 4)}},
        {"unsorted batch with a repeat",
         spread(0, 100, 10, 4),
         {{FileRange(50, 54), FileRange(0, 4), FileRange(50, 54), FileRange(20, 25)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec("DELETE FROM ranges");
        if (!c.old.empty()) m_ranges->insertRangesInTrx(m_recordId, c.old);
        // A set, because batches may repeat a range: the unsorted case gives (50, 54) twice but
        // must store it once.
        std::set<std::pair<std::int64_t, std::int64_t>> expected;
        // One bound serves the whole pass. It begins below any start, goes through each reconcile
        // call in turn, and then tells the final delete where to begin, so it must not be reset
        // between batches.
        std::int64_t storedUpTo = INT64_MIN;
        for (const auto& batch : c.batches) {
            RangeRepositoryManager::inBatchTransaction(
                db(), [&] { m_ranges->reconcileRangesInTransaction(m_recordId, batch, storedUpTo); });
            for (const FileRange& r : batch) expected.emplace(r.start, r.end);
        }
        // Reconciling deals with old ranges only as far as the batches reach; this removes those
        // after them.
        RangeRepositoryManager::inBatchTransaction(
            db(), [&] { m_ranges->deleteRangesAfterInTransaction(m_recordId, storedUpTo); });
        std::set<std::pair<std::int64_t, std::int64_t>> stored;
        for (const FileRange& r : m_ranges->getRangesInRange(m_recordId, INT64_MIN, INT64_MAX))
            stored.emplace(r.start, r.end);
        EXPECT_EQ(stored, expected);
        // Counts the table directly, so the result does not rest on the window read alone.
        EXPECT_EQ(rangeCount(), std::int64_t(expected.size()));
    }
}

TEST_F(RangeRepositoryTest, BatchRunsWithForeignKeysOffAndRestoresThem) {
    // No sync record has this id. The insert succeeds only because the batch switches foreign keys
    // off, and switching them on again does not check rows already stored.
    m_ranges->insertRangesInTrx(m_recordId + 1000, {FileRange(0, 4)});
    EXPECT_EQ(rangeCount(), 1);
    EXPECT_EQ(queryInt(db(), "PRAGMA foreign_keys"), 1);
    EXPECT_FALSE(db().inTransaction());
}

TEST_F(RangeRepositoryTest, BatchInsideTheCallersTransactionLeavesItAlone) {
    db().exec("BEGIN; UPDATE synced_tokenizer_records SET state = 2;");
    // SQLite allows no BEGIN inside an open transaction, so the call must fail, and it must do so
    // without rolling back work that belongs to the caller.
    EXPECT_THROW(m_ranges->insertRangesInTrx(m_recordId, {FileRange(0, 4)}), SqliteError);
    ASSERT_TRUE(db().inTransaction());
    db().exec("COMMIT;");
    // The caller's own update survived the failed call and was committed.
    EXPECT_EQ(queryInt(db(), "SELECT state FROM synced_tokenizer_records"), 2);
    EXPECT_EQ(queryInt(db(), "PRAGMA foreign_keys"), 1);
}

TEST_F(RangeRepositoryTest, WindowReadIncludesTouchingRanges) {
    // Stored out of order on purpose: the expected result is sorted by start.
    m_ranges->insertRangesInTrx(m_recordId,
                                {FileRange(200, 210), FileRange(50, 89), FileRange(90, 100), FileRange(150, 160),
                                 FileRange(201, 230), FileRange(80, 250), FileRange(211, 220)});
    const std::int64_t other = m_ranges->getOrCreateSyncRecord(m_fileId, "_searchIndex").syncRecordId;
    // The same range under another record; if the read ignored the record id, (150, 160) would
    // turn up twice.
    m_ranges->insertRangesInTrx(other, {FileRange(150, 160)});

    // A range counts if it ends at 100 or later and starts at 200 or earlier: (90, 100) and (200,
    // 210) just touch, while (50, 89) and (201, 230) miss by little.
    const auto found = m_ranges->getRangesInRange(m_recordId, 100, 200);
    const std::vector<FileRange> expected = {FileRange(80, 250), FileRange(90, 100), FileRange(150, 160),
                                             FileRange(200, 210)};
    EXPECT_EQ(found, expected);
    // Touching ranges are included, though they do not intersect the window [100, 200).
    EXPECT_TRUE(m_ranges->getRangesInRange(m_recordId, 89, 89).size() == 2);  // [50,89) ends at, [80,250) spans
    EXPECT_TRUE(m_ranges->getRangesInRange(m_recordId, 300, 400).empty());
}

TEST_F(RangeRepositoryTest, FailedTokenizerInsertLeavesNoTransactionOpen) {
    // SetUp has already stored "words". Unlike a duplicate range, a duplicate key is an error for
    // the caller.
    EXPECT_THROW(m_ranges->insertTokenizerInTrx("words"), SqliteError);
    EXPECT_FALSE(db().inTransaction());
    m_ranges->insertTokenizerInTrx("lines");
    // "_searchIndex", "words" and "lines": the failed insert added nothing and did not block the
    // next one.
    EXPECT_EQ(m_ranges->getAllTokenizers().size(), 3u);
}

}  // namespace
}  // namespace mivra
