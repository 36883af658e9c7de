#pragma once

#include <QString>
#include <cstdint>

namespace mivra::schema {

// The tables of data.db, named once. The repositories take the names of their tables from their callers; every
// caller passes these.
inline const QString kFilesTable = QStringLiteral("files");
inline const QString kTokenizersTable = QStringLiteral("tokenizers");
inline const QString kRangesTable = QStringLiteral("ranges");
inline const QString kSyncRecordsTable = QStringLiteral("synced_tokenizer_records");
inline const QString kSearchTable = QStringLiteral("indexed_search");
inline const QString kSearchStatisticTable = QStringLiteral("indexed_search_statistic");

// The `state` column of a sync record (one row per file and tokenizer, "_searchIndex" for the full-text blocks).
//
//   (none)  made by RangeRepositoryManager::getOrCreateSyncRecord: never filled, no dates, no rows.
//     |  RangeRepositoryManager::updateSyncInfo, after a pass stored the record's rows
//     v
//   synced  the rows are those of the file as it was at tokenizer_based_on_file_date (SyncFilesHelper::isCurrent
//     |     holds while the file's date is unchanged).
//     |  RangeRepositoryManager::markSyncRecordDirtyForTokenizerKey, when the tokenizer's definition changes (from
//     |  TokenizerCatalogPersistence); SyncFilesHelper::clearRecordInTrx, when a pass starts to rebuild the rows
//     |  (the dates are cleared and tokens_count holds the pass's mark, negative, so a pass that fails after it
//     v  leaves a record that asks for a rebuild, and a second pass that takes the record over stops the first)
//   dirty   the rows (if any) are stale; the next pass over the file rebuilds them, and the transaction that stores
//           its last batch makes the record synced again (updateSyncInfoInTransaction).
//
// A record of any state goes with RangeRepositoryManager::deleteSyncRecord, or with its file or tokenizer (the
// foreign keys cascade), its ranges with it.
enum class SyncRecordState : std::int64_t { synced = 1, dirty = 2 };

inline constexpr std::int64_t value(SyncRecordState state) {
    return static_cast<std::int64_t>(state);
}

}  // namespace mivra::schema
