#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "base/config/source_catalog_dto.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "sync/sync_service/range_append_pass.h"
#include "sync/sync_service/search_index_pass.h"
#include "sync/tokenization/file_workers.h"
#include "sync/tokenization/tokenizer_processors_registry.h"

namespace mivra {

// How a file's pass and the storing of its batches share the job: the file read, decoded and cut on a thread of its
// own beside the writer (a few batches queued between them), or all of it on the job's thread, one batch at a time.
// Both store the same batches in the same order.
enum class SyncOrder { pipelined, serial };

// The repositories of one job, all on the job's own connection.
struct SyncRepositories {
    Db& conn;
    FileRepositoryManager& files;
    RangeRepositoryManager& ranges;
    SearchRepository& search;
    const TokenizerProcessorsRegistry& processors;
    SyncOrder order = SyncOrder::pipelined;
    // Sees every piece of a file the pass reads, before it is decoded; what it throws ends the pass as a failed read
    // does.
    std::function<void(const QString& path, std::int64_t offset, std::int64_t size)> onRead = {};
};

// Brings the stored data of one catalogued file up to date inside a job: its file row, the sync records of its
// tokenizers, their stored ranges and its full-text blocks, all rebuilt in one pass over the file. When the
// file only grew since its rows were built, the search blocks are read from their last block on and a tokenizer
// from the first of its ranges that the new text can change (a string splitter's bounded look-ahead tells where, a
// regular expression's last pass learnt it); the one read of the file starts at the earliest of them.
//
// Stored data counts as current only while the file's modification time equals the one it was built from, so a
// file that changed during a pass, or was replaced by an older one, is rebuilt at the next sync. Deleting a record's
// old rows and resetting the record commit together: a pass that fails leaves records that ask for a rebuild.
class SyncFilesHelper {
public:
    // Ranges per batch. Every batch is one write transaction: larger batches pay the commit (the pages it writes to
    // the journal, the parts of the last leaf pages written again) over more ranges.
    static constexpr size_t kBatchSize = 10000;
    // A batch of search blocks is also written once its text reaches this size, so a file of very long lines never
    // holds a batch of them in memory.
    static constexpr qsizetype kMaxBatchTextUnits = 4 * 1024 * 1024;
    static inline const QString& kRangesTable = schema::kRangesTable;
    static inline const QString& kSyncRecordsTable = schema::kSyncRecordsTable;

    // The output of a worker not stored yet: its last batch is stored together with the record's new state.
    struct PendingBatch {
        std::vector<FileRange> ranges;
        qsizetype textUnits = 0;
    };

    // One worker with its sync record and the time spent storing its output.
    struct RangeWorker {
        std::unique_ptr<FileWorker> worker;
        std::shared_ptr<Stopwatch> dbWrite;
        // The sync record was never built, so nothing of it is stored yet.
        bool fresh = false;
        // The record's old ranges are kept and brought in line batch by batch instead of deleted up front.
        bool reconciles = false;
        // Stores a batch inside the caller's transaction.
        std::function<void(const std::vector<FileRange>&)> storeInTransaction;
        // Ends the stored output inside the transaction of the last batch, when set.
        std::function<void()> endInTransaction;
        std::shared_ptr<PendingBatch> pending = std::make_shared<PendingBatch>();
        // The mark of this pass on the record while it rebuilds it (see clearing in the .cpp); 0 before.
        std::shared_ptr<std::int64_t> passMark = std::make_shared<std::int64_t>(0);
        // The search index's worker: what it stores and from where the pass reads for it.
        std::shared_ptr<SearchIndexPass> searchPass;
        // A tokenizer's worker: from where it tokenizes a file that only grew, and what its ranges were built from.
        std::shared_ptr<RangeAppendPass> appendPass;
        // A record brought in line: the highest start up to which its stored ranges are settled.
        std::shared_ptr<std::int64_t> storedUpTo = std::make_shared<std::int64_t>(INT64_MIN);
    };
    struct CollectedWorkers {
        std::vector<std::unique_ptr<RemoveSyncRecordWorker>> removals;
        std::vector<RangeWorker> rangeWorkers;
        // Tokenizers whose worker could not be made (a pattern that does not compile, say): their sync records,
        // and the first such error.
        std::vector<std::int64_t> failedRecordIds;
        std::exception_ptr firstFailure;
    };

    static void syncFileCatalogItem(const std::vector<TokenizerRecordDto>& records, const FileCatalogItemDto& entry,
                                    SyncRepositories repos);

    static CollectedWorkers collectWorkersForTokenProcessing(const std::vector<TokenizerRecordDto>& records,
                                                             const FileCatalogItemDto& entry, std::int64_t fileId,
                                                             const QDateTime& lastModified, SyncRepositories repos);

    static bool isTokenRangesStroringNeeded(TokenizerProcessingMethod method, const TokenizerRecordDto& record,
                                            const FileCatalogItemDto& entry);

    static std::unique_ptr<FileWorker> _getTokenPreprocessingWorker(const RegistryEntry& entry,
                                                                    TokenizerProcessingMethod method,
                                                                    const TokenizerRecordDto& record,
                                                                    const SyncInfoRecord& syncRecord);

    // Null when the file's blocks are current.
    static std::unique_ptr<RangeWorker> _prepareSearchIndexWorkerIfRequired(const FileInfo& file,
                                                                            const QDateTime& lastModified,
                                                                            SyncRepositories repos);

    // Deletes a record's stored rows (`deleteRows`, run with foreign keys off) and marks the record dirty, without
    // dates and with the mark of the pass that rebuilds it (0: none), in one transaction, so a pass that fails
    // afterwards leaves a record that asks for a rebuild rather than one that claims the deleted rows. A failure
    // rolls back only the transaction it began: a caller's open transaction is left alone.
    static void clearRecordInTrx(Db& conn, std::int64_t syncRecordId, const std::function<void()>& deleteRows,
                                 std::int64_t passMark = 0);
    // Deletes each file's row with its full-text rows; its sync records and ranges go by cascade.
    static void removeFileRecords(FileRepositoryManager& files, const std::vector<FileInfo>& toRemove);

    // Whether a record was made and never built: no state, no dates.
    static bool isFresh(const SyncInfoRecord& record);
    // Whether a sync record's stored data was built from the file as it is now.
    static bool isCurrent(const SyncInfoRecord& record, const QDateTime& lastModified);
    // The file's modification time in whole milliseconds, as the database keeps it.
    static QDateTime lastModifiedOf(const QString& path);
};

}  // namespace mivra
