#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/io/file_range.h"
#include "core/db/database_manager.h"
#include "core/db/schema.h"

namespace mivra {

// One row of the sync records table: which tokenizer ran over which file, when, and whether its ranges are valid.
struct SyncInfoRecord {
    std::int64_t syncRecordId = 0;
    QString tokenizerKey;
    std::optional<QDateTime> syncedWhen;
    std::optional<QDateTime> tokenizerBasedOnFileDate;
    // A schema::SyncRecordState; absent: never filled.
    std::optional<std::int64_t> state;

    // Reads a row by column name. Throws mivra::Error when file_id is not an integer, or a duration or the token
    // count is neither an integer nor null.
    static SyncInfoRecord fromMap(const Row& row);
};

class RangeRepositoryManager {
public:
    static constexpr std::int64_t kStateSynced = schema::value(schema::SyncRecordState::synced);
    static constexpr std::int64_t kStateDirty = schema::value(schema::SyncRecordState::dirty);
    // The pseudo-tokenizer under which each file's full-text rows are tracked.
    static inline const QString kSearchIndexKey = QStringLiteral("_searchIndex");

    RangeRepositoryManager(DatabaseManager& manager, QString rangesTable, QString syncRecordsTable);

    // Creates the tokenizers, sync records and ranges tables (one transaction, with "_searchIndex") when `ranges` is
    // missing, and completes a schema that an interrupted creation left half made.
    void init();

    void insertTokenizerInTrx(const QString& key);
    std::vector<QString> getAllTokenizers();
    void deleteTokenizer(const QString& key);

    std::optional<SyncInfoRecord> getSyncInfoRecord(std::int64_t fileId, const QString& tokenizerKey);
    SyncInfoRecord getOrCreateSyncRecord(std::int64_t fileId, const QString& tokenizerKey);
    std::vector<SyncInfoRecord> getSyncInfoRecordsForFile(std::int64_t fileId);
    void updateSyncInfo(std::int64_t syncRecordId, std::int64_t dbWriteMs, std::int64_t tokenizationMs,
                        const std::optional<QDateTime>& syncTime, const QDateTime& fileDate,
                        std::optional<std::int64_t> tokensCount);
    std::int64_t deleteSyncRecord(std::int64_t syncRecordId);

    // Stores a batch of ranges in one transaction; a range stored already is logged and skipped, any other error
    // rolls the whole batch back.
    void insertRangesInTrx(std::int64_t syncRecordId, const std::vector<FileRange>& ranges);
    // The batch's inserts inside the caller's batch transaction (inBatchTransaction). The statements are prepared
    // once per connection and kept: a multi-row insert stores kRowsPerStatement ranges in one execution.
    void insertRangesInTransaction(std::int64_t syncRecordId, const std::vector<FileRange>& ranges);
    // Runs `body` in one write transaction with foreign keys off (checking the parent record of every range costs
    // about 10 % of a batch): the write lock is taken at BEGIN, so a check that the body reads first still holds
    // when it writes. On any error the transaction is rolled back whole, logged at shout and passed on; foreign
    // keys are back on in every case.
    static void inBatchTransaction(Db& conn, const std::function<void()>& body);
    // updateSyncInfo inside the caller's transaction.
    void updateSyncInfoInTransaction(std::int64_t syncRecordId, std::int64_t dbWriteMs, std::int64_t tokenizationMs,
                                     const std::optional<QDateTime>& syncTime, const QDateTime& fileDate,
                                     std::optional<std::int64_t> tokensCount);
    static constexpr int kRowsPerStatement = 250;
    // Old ranges read per step of a reconcile: its memory stays bounded however many old ranges a window holds.
    static constexpr int kReconcileReadSlice = 10000;

    // Rebuilding a record without deleting its old ranges first: one batch of the new pass makes the stored ranges
    // that start after `storedUpTo` and up to the batch's highest start equal to the batch's; ranges stored already
    // stay where they are, stale ones are deleted, missing ones inserted. `storedUpTo` (INT64_MIN before the first
    // batch) moves on to that highest start. Ranges of the batch that start at or before `storedUpTo` (out of order)
    // are inserted unless stored. Inside the caller's batch transaction. A file that changed little since its last
    // sync (touched, appended to) costs reads instead of a delete and an insert of every range. Returns how many of
    // the batch's ranges were found stored already.
    std::size_t reconcileRangesInTransaction(std::int64_t syncRecordId, const std::vector<FileRange>& batch,
                                             std::int64_t& storedUpTo);
    // The end of such a pass: deletes the record's ranges that start after `storedUpTo`.
    void deleteRangesAfterInTransaction(std::int64_t syncRecordId, std::int64_t storedUpTo);
    // Ranges with end >= lowestEnd and start <= highestStart (both inclusive, so touching ranges count), by start.
    // Reads every range of the record once for its longest length (longestRangeLength); a caller that reads many
    // windows keeps that and passes it below.
    std::vector<FileRange> getRangesInRange(std::int64_t syncRecordId, std::int64_t lowestEnd,
                                            std::int64_t highestStart);
    // The same, given a length that no range of the record exceeds: the read seeks by start from that far before
    // the window, so it costs the window's ranges, not those before it.
    std::vector<FileRange> getRangesInRange(std::int64_t syncRecordId, std::int64_t lowestEnd,
                                            std::int64_t highestStart, std::int64_t longestLength);
    // The length of the record's longest range; 0 without ranges.
    std::int64_t longestRangeLength(std::int64_t syncRecordId);
    // The highest start among the record's ranges that start in [lowest, highest]; none when none does. One step
    // down the index.
    std::optional<std::int64_t> highestStartBetween(std::int64_t syncRecordId, std::int64_t lowest,
                                                    std::int64_t highest);
    // How many of the record's ranges start at or after `start`: costs those ranges only.
    std::int64_t countRangesFrom(std::int64_t syncRecordId, std::int64_t start);
    // What a pass over the record's file changes when it ends; none without the record. Whoever keeps what it
    // learnt of the ranges (their longest length) may keep it while this stays the same.
    struct SyncRecordStamp {
        std::optional<std::int64_t> syncedWhen;
        std::optional<std::int64_t> basedOnFileDate;
        std::optional<std::int64_t> state;
        std::optional<std::int64_t> tokensCount;
        friend bool operator==(const SyncRecordStamp&, const SyncRecordStamp&) = default;
    };
    std::optional<SyncRecordStamp> getSyncRecordStamp(std::int64_t syncRecordId);

    // Where the ranges live, for a connection of another thread.
    const QString& databasePath() const { return m_manager.path(); }
    const QString& rangesTable() const { return m_rangesTable; }
    const QString& syncRecordsTable() const { return m_syncRecordsTable; }
    void markSyncRecordDirtyForTokenizerKey(const QString& tokenizerKey);

    // Deletes the ranges of one sync record inside the caller's transaction, which must run with foreign keys off
    // (inBatchTransaction): without a cascade to follow, SQLite deletes them in one pass over the index, in bounded
    // memory and about half the time of the batched delete below.
    static void deleteRangesOfRecordInBatchTransaction(Db& conn, const QString& rangesTable, std::int64_t syncRecordId);

    // Deletes the ranges of the sync records that `recordsWhere` (a condition on the sync records table, bound to
    // `params`) selects, inside the caller's transaction, a bounded batch at a time. SQLite gathers the rows that
    // one DELETE removes, those of an ON DELETE CASCADE too, in memory before it removes them (about 24 bytes each),
    // so a single statement over the ranges of a large file would need memory in proportion to the file.
    static void deleteRangesOfRecords(Db& conn, const QString& rangesTable, const QString& syncRecordsTable,
                                      std::string_view recordsWhere, const DbParams& params);
    static constexpr int kRangeDeleteBatch = 10000;

private:
    Db& conn() { return m_manager.db(); }
    void createTables(Db& conn);

    // The kept insert statements, with the connection they were prepared on.
    struct InsertStatements {
        sqlite3* handle = nullptr;
        Stmt many;
        Stmt one;
        Stmt manyOrIgnore;
        Stmt oneOrIgnore;
        Stmt readWindow;
        Stmt deleteOne;
    };
    void insertMany(Db& c, InsertStatements& statements, Stmt& many, std::int64_t syncRecordId,
                    const std::vector<FileRange>& ranges, bool orIgnore);
    InsertStatements& insertStatements(Db& c);
    void insertOneByOne(Db& c, Stmt& one, std::int64_t syncRecordId, const FileRange* first, const FileRange* last,
                        std::optional<std::string>& duplicateStack);

    DatabaseManager& m_manager;
    QString m_rangesTable;
    QString m_syncRecordsTable;
    std::unique_ptr<InsertStatements> m_insert;
};

}  // namespace mivra
