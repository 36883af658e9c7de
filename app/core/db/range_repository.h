#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/db/database_manager.h"
#include "core/db/schema.h"
#include "core/io/file_range.h"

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

    // Stores a batch of ranges in one transaction with one prepared statement; a range stored already is logged and
    // skipped, any other error rolls the whole batch back.
    void insertRangesInTrx(std::int64_t syncRecordId, const std::vector<FileRange>& ranges);
    // Ranges with end >= lowestEnd and start <= highestStart (both inclusive, so touching ranges count), by start.
    std::vector<FileRange> getRangesInRange(std::int64_t syncRecordId, std::int64_t lowestEnd,
                                            std::int64_t highestStart);
    void markSyncRecordDirtyForTokenizerKey(const QString& tokenizerKey);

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

    DatabaseManager& m_manager;
    QString m_rangesTable;
    QString m_syncRecordsTable;
};

}  // namespace mivra
