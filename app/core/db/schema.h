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
// What each file's search blocks were last built from, so that text appended to it costs only its end; made by the
// first sync job that stores one. A file without a row is compared whole.
inline const QString kSearchPrefixTable = QStringLiteral("indexed_search_prefix");
// The tokenizer of the search table: FTS5's default, which the table's definition leaves unnamed. Queries are cut
// into words with it, as the index's text was.
inline const QString kSearchTokenizer = QStringLiteral("unicode61");

// The `state` column of a sync record (one row per file and tokenizer, "_searchIndex" for the full-text blocks).
//
//   (none)  made by RangeRepositoryManager::getOrCreateSyncRecord: never filled, no dates, no rows.
//     |  SyncFilesHelper::clearRecordInTrx, when a pass starts to build the rows
//     v
//   dirty   the rows (if any) are stale or incomplete. While a pass rebuilds them, the dates are cleared and
//     ^     tokens_count holds the pass's mark (negative, never a count); every batch of the pass checks the mark in
//     |     its own transaction, so a pass that fails leaves a record that asks for a rebuild, and a second pass
//     |     that takes the record over (clearRecordInTrx with its own mark) stops the first.
//     |  down: SyncFilesHelper::syncFileCatalogItem, in the transaction that stores the pass's last batch
//     |  (RangeRepositoryManager::updateSyncInfoInTransaction), only while the record still carries the pass's mark
//     |  up: RangeRepositoryManager::markSyncRecordDirtyForTokenizerKey, when the tokenizer's definition changes
//     |  (from TokenizerCatalogPersistence); SyncFilesHelper::clearRecordInTrx, when a pass starts to rebuild the rows
//     v
//   synced  the rows are all those of one pass over the file as it was at tokenizer_based_on_file_date
//           (SyncFilesHelper::isCurrent holds while the file's date is unchanged); tokens_count is their count.
//
// A record of any state goes with RangeRepositoryManager::deleteSyncRecord, or with its file or tokenizer (the
// foreign keys cascade), its ranges with it.
enum class SyncRecordState : std::int64_t { synced = 1, dirty = 2 };

inline constexpr std::int64_t value(SyncRecordState state) {
    return static_cast<std::int64_t>(state);
}

}  // namespace mivra::schema
