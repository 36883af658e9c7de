/*
 * Brings the stored token ranges and search blocks of one catalogued file in line with its
 * tokenizers and its modification time. Workers are collected for what is out of date, records no
 * longer wanted are removed, and a single engine pass over the file feeds the workers. Their
 * batching listeners write to the database while that pass runs, so old rows must be cleared
 * before it and records marked as synced after it. The state and file date on each sync record
 * decide whether a later call repeats the work. A failing tokenizer is remembered and rethrown
 * once the others are stored.
 */
#include "core/sync_service/sync_files_helper.h"

#include <QFileInfo>
#include <QSet>
#include <unordered_map>

#include "core/db/db_templates.h"
#include "core/error_handler.h"
#include "core/io/read_only_file.h"
#include "core/utils/logging.h"
#include "extensions/tokenizer/tokenization/file_processing_engine.h"
#include "extensions/tokenizer/tokenization/search_index_tokenizer_worker.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("sync_service");
}

std::string str(const QString& text) {
    return text.toStdString();
}

// Truncates rather than rounds: 1999 microseconds give 1 ms and 999 give 0.
std::int64_t wholeMs(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Cuts a worker's output into batches and stores each one as it fills, timing the writes.
void attachBatchingListener(FileWorker& worker, const std::shared_ptr<Stopwatch>& dbWrite,
                            std::function<void(const std::vector<FileRange>&)> store, bool boundText) {
    struct Batch {
        std::vector<FileRange> ranges;
        qsizetype textUnits = 0;
    };
    // Shared by both callbacks given to the worker, which run after this function has returned.
    auto batch = std::make_shared<Batch>();
    auto write = [batch, dbWrite, store] {
        // The worker also gets this function as its second callback, where nothing may be pending;
        // the store is then not called.
        if (batch->ranges.empty()) return;
        {
            StopwatchScope timing(*dbWrite);
            store(batch->ranges);
        }
        batch->ranges.clear();
        batch->textUnits = 0;
    };
    worker.listen({[batch, write, boundText](const FileRange& range) {
                       batch->ranges.push_back(range);
                       // Limits a batch by its text as well as by its number of ranges. Without
                       // boundText the sum stays 0 and the range count decides alone. The test
                       // comes after the push, so the range that crosses the limit still belongs
                       // to the batch being written.
                       if (boundText && range.text) batch->textUnits += range.text->size();
                       if (batch->ranges.size() >= SyncFilesHelper::kBatchSize ||
                           batch->textUnits >= SyncFilesHelper::kMaxBatchTextUnits)
                           write();
                   },
                   write});
}

}  // namespace

// The rows and the record change in one transaction, so a record cannot claim to be synced while
// its rows are gone. The dirty state does two jobs if the following pass is cut short: isCurrent()
// is false, so the file is processed again, and isFresh() is false, so partly written rows are
// deleted first.
void SyncFilesHelper::clearRecordInTrx(Db& conn, std::int64_t syncRecordId, const std::function<void()>& deleteRows) {
    DbTemplates::executeInTrx(
        conn,
        [&] {
            deleteRows();
            conn.execute("UPDATE " + str(kSyncRecordsTable) +
                             " SET synced_when = NULL, tokenizer_based_on_file_date = NULL, state = " +
                             std::to_string(RangeRepositoryManager::kStateDirty) + " WHERE sync_record_id = ?",
                         {syncRecordId});
        },
        &log());
}

// Rebuilt from whole milliseconds, the unit in which isCurrent() compares dates.
QDateTime SyncFilesHelper::lastModifiedOf(const QString& path) {
    return QDateTime::fromMSecsSinceEpoch(QFileInfo(path).lastModified().toMSecsSinceEpoch());
}

// True for a record that no pass has touched yet. One that was cleared has a state, so it does not
// count as fresh even though both of its dates are NULL.
bool SyncFilesHelper::isFresh(const SyncInfoRecord& record) {
    return !record.state && !record.syncedWhen && !record.tokenizerBasedOnFileDate;
}

// The dates must be equal, not merely no older: with a stored date of 2000 ms, a file restored
// from a copy dated 1500 ms is processed again.
bool SyncFilesHelper::isCurrent(const SyncInfoRecord& record, const QDateTime& lastModified) {
    return record.state == RangeRepositoryManager::kStateSynced && record.tokenizerBasedOnFileDate &&
           record.tokenizerBasedOnFileDate->toMSecsSinceEpoch() == lastModified.toMSecsSinceEpoch();
}

// Both preprocessing methods store ranges; a tokenizer resolved to another method has its sync
// record removed by the caller.
bool SyncFilesHelper::isTokenRangesStroringNeeded(TokenizerProcessingMethod method, const TokenizerRecordDto& record,
                                                  const FileCatalogItemDto& entry) {
    const bool needed = method == TokenizerProcessingMethod::chunkedPreprocesing ||
                        method == TokenizerProcessingMethod::fullPreprocessing;
    log().finer([&] {
        return "isTokenRangesStroringNeeded() method=" + toString(method) + " tokenizer=" + str(record.tokenKey) +
               " file=" + str(entry.path) + " result=" + (needed ? "true" : "false");
    });
    return needed;
}

// Sorts the tokenizers into records to remove, records whose worker could not be made, and workers
// ready to run; those already current appear in none of them. Apart from creating absent sync
// records it changes nothing stored: removing and clearing are left to the caller.
SyncFilesHelper::CollectedWorkers SyncFilesHelper::collectWorkersForTokenProcessing(
    const std::vector<TokenizerRecordDto>& records, const FileCatalogItemDto& entry, std::int64_t fileId,
    const QDateTime& lastModified, SyncRepositories repos) {
    // Fake processors are left out of this set, so a sync record stored under such a key is
    // removed like that of a tokenizer no longer associated.
    QSet<QString> associated;
    for (const TokenizerRecordDto& record : records)
        if (!TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record.tokenizerProcKey))
            associated.insert(record.tokenKey);

    CollectedWorkers collected;
    for (const SyncInfoRecord& record : repos.ranges.getSyncInfoRecordsForFile(fileId)) {
        // The search index has a sync record of its own but is not in the tokenizer list, so
        // without this exception it would be removed as stale.
        if (record.tokenizerKey == RangeRepositoryManager::kSearchIndexKey || associated.contains(record.tokenizerKey))
            continue;
        collected.removals.push_back(std::make_unique<RemoveSyncRecordWorker>(record.syncRecordId));
    }

    QSet<QString> seen;
    for (const TokenizerRecordDto& record : records) {
        if (TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record.tokenizerProcKey)) continue;
        // A key listed twice would get two workers writing into one sync record.
        if (seen.contains(record.tokenKey)) continue;
        seen.insert(record.tokenKey);
        const RegistryEntry& registryEntry = repos.processors.getRegistryEntryRequire(record.tokenizerProcKey);
        const SyncInfoRecord syncRecord = repos.ranges.getOrCreateSyncRecord(fileId, record.tokenKey);
        // The size check below throws on a missing or non-regular file and stands outside the try
        // block, so it would end the sync of the whole file; the caller tests for existence first.
        // A file of exactly the limit keeps the full method.
        TokenizerProcessingMethod method = repos.processors.resolveTokenizerMethod(registryEntry, entry.path, record);
        // An explicit whole-content method on a large file would hold its whole text in memory: such a file is
        // tokenized in chunks, as the on-demand reader does.
        if (method == TokenizerProcessingMethod::fullPreprocessing &&
            ReadOnlyFile::sizeOf(entry.path) > TokenizerProcessorsRegistry::kFullPreprocessingMaxBytes) {
            log().info([&] {
                return "collectWorkersForTokenProcessing() " + str(entry.path) + " is larger than " +
                       std::to_string(TokenizerProcessorsRegistry::kFullPreprocessingMaxBytes) +
                       " bytes: tokenizing it in chunks for " + str(record.tokenKey);
            });
            method = TokenizerProcessingMethod::chunkedPreprocesing;
        }
        if (!isTokenRangesStroringNeeded(method, record, entry)) {
            // Computed on demand: the tokenizer keeps no sync record and no ranges for this file.
            collected.removals.push_back(std::make_unique<RemoveSyncRecordWorker>(syncRecord.syncRecordId));
            continue;
        }
        // Tested after the storage check, so that a tokenizer switched to on-demand loses its
        // record even when its ranges match the file's date.
        if (isCurrent(syncRecord, lastModified)) {
            log().fine([&] {
                return "collectWorkersForTokenProcessing() no need to sync " + str(record.tokenKey) + " for " +
                       str(entry.path);
            });
            continue;
        }
        std::unique_ptr<FileWorker> worker;
        try {
            worker = _getTokenPreprocessingWorker(registryEntry, method, record, syncRecord);
        } catch (const std::exception&) {
            // Left out of this file's pass like a tokenizer that fails while running: the others still sync.
            const auto [error, stack] = ErrorHandler::describe(std::current_exception());
            log().severe("Tokenizer " + str(record.tokenKey) + " cannot be made for " + str(entry.path), error, stack);
            collected.failedRecordIds.push_back(syncRecord.syncRecordId);
            // Later failures are logged but do not replace the first, which is the one the caller
            // rethrows.
            if (!collected.firstFailure) collected.firstFailure = std::current_exception();
            continue;
        }
        RangeWorker rangeWorker{std::move(worker), std::make_shared<Stopwatch>()};
        const std::int64_t syncRecordId = syncRecord.syncRecordId;
        // The listener refers to the manager itself. Capturing the by-value parameter repos by
        // reference would leave it dangling once this function returns, before the pass runs. The
        // manager has to outlive the workers.
        RangeRepositoryManager& ranges = repos.ranges;
        attachBatchingListener(
            *rangeWorker.worker, rangeWorker.dbWrite,
            [&ranges, syncRecordId](const std::vector<FileRange>& batch) {
                ranges.insertRangesInTrx(syncRecordId, batch);
            },
            false);
        collected.rangeWorkers.push_back(std::move(rangeWorker));
    }
    log().finer([&] {
        return "collectWorkersForTokenProcessing() removals=" + std::to_string(collected.removals.size()) +
               " rangeWorkers=" + std::to_string(collected.rangeWorkers.size());
    });
    return collected;
}

std::unique_ptr<FileWorker> SyncFilesHelper::_getTokenPreprocessingWorker(const RegistryEntry& entry,
                                                                          TokenizerProcessingMethod method,
                                                                          const TokenizerRecordDto& record,
                                                                          const SyncInfoRecord& syncRecord) {
    log().fine(
        [&] { return "_getTokenPreprocessingWorker() " + str(entry.toString()) + " method=" + toString(method); });
    if (method == TokenizerProcessingMethod::fullPreprocessing)
        return entry.fullTokenizerWorker(syncRecord.syncRecordId, record);
    if (method == TokenizerProcessingMethod::chunkedPreprocesing)
        return entry.chunkedTokenizerWorkerCreator(syncRecord.syncRecordId, record);
    // Not reached from collectWorkersForTokenProcessing(), which has already set aside the methods
    // that store no ranges.
    throw Error("Worker for method " + toString(method) + " is not supported");
}

// Returns null when the stored blocks already match the file's date.
std::unique_ptr<SyncFilesHelper::RangeWorker> SyncFilesHelper::_prepareSearchIndexWorkerIfRequired(
    const FileInfo& file, const QDateTime& lastModified, SyncRepositories repos) {
    const SyncInfoRecord record =
        repos.ranges.getOrCreateSyncRecord(file.fileId, RangeRepositoryManager::kSearchIndexKey);
    if (isCurrent(record, lastModified)) return nullptr;
    // Freshness is taken from the record now, because clearing it before the pass sets a state and
    // a later reading would no longer show that nothing was stored.
    auto searchWorker = std::make_unique<RangeWorker>(
        RangeWorker{std::make_unique<SearchIndexTokenizerWorkerChunked>(record.syncRecordId, TokenizerConfig::object()),
                    std::make_shared<Stopwatch>(), isFresh(record)});
    SearchRepository& search = repos.search;
    const std::int64_t fileId = file.fileId;
    // Search blocks are stored under the file's id, unlike token ranges, which go under the sync
    // record's id. They carry text, so their batches are bounded by its length too.
    attachBatchingListener(
        *searchWorker->worker, searchWorker->dbWrite,
        [&search, fileId](const std::vector<FileRange>& batch) { search.insertRecords(fileId, batch); }, true);
    return searchWorker;
}

void SyncFilesHelper::removeFileRecords(FileRepositoryManager& files, const std::vector<FileInfo>& toRemove) {
    for (const FileInfo& file : toRemove) {
        log().fine([&] { return "removeFileRecords() removing " + str(file.filePath); });
        files.deleteFile(file.fileId);
    }
}

void SyncFilesHelper::syncFileCatalogItem(const std::vector<TokenizerRecordDto>& records,
                                          const FileCatalogItemDto& entry, SyncRepositories repos) {
    const QString& path = entry.path;
    std::optional<FileInfo> found = repos.files.readFileByPath(path);
    const FileInfo file = found ? *found : repos.files.createFileRecord(path);

    // The file's row has been found or created by now, and for a file that is gone whatever is
    // stored stays untouched.
    if (!QFileInfo::exists(path)) {
        log().info("syncFileCatalogItem() file " + str(path) + " does not exist. exit");
        return;
    }
    // Read before the pass and stored after it. If the file is modified meanwhile, the record
    // keeps the earlier date, differs from the file at the next sync and is rebuilt.
    const QDateTime lastModified = lastModifiedOf(path);

    CollectedWorkers collected = collectWorkersForTokenProcessing(records, entry, file.fileId, lastModified, repos);
    if (!collected.removals.empty()) {
        // Plain pointers into collected.removals, which keeps ownership until the function ends.
        std::vector<const RangeRepositoryWorker*> requests;
        for (const auto& removal : collected.removals) requests.push_back(removal.get());
        RangeRepositoryManager& ranges = repos.ranges;
        SyncRecordProcessing([&ranges](int64_t id) { ranges.deleteSyncRecord(id); }).process(requests);
    }

    std::unique_ptr<RangeWorker> searchWorker = _prepareSearchIndexWorkerIfRequired(file, lastModified, repos);

    std::vector<FileWorker*> workers;
    // The engine returns its results by worker, and this map leads from there back to the
    // stopwatch that timed that worker's writes. Workers and stopwatches stay owned by collected
    // and searchWorker, which must live until the results have been read.
    std::unordered_map<const FileWorker*, Stopwatch*> dbWrites;
    for (RangeWorker& w : collected.rangeWorkers) {
        workers.push_back(w.worker.get());
        dbWrites[w.worker.get()] = w.dbWrite.get();
    }
    if (searchWorker) {
        workers.push_back(searchWorker->worker.get());
        dbWrites[searchWorker->worker.get()] = searchWorker->dbWrite.get();
    }
    const auto clearRanges = [&](std::int64_t id) {
        clearRecordInTrx(repos.conn, id, [&] {
            RangeRepositoryManager::deleteRangesOfRecords(repos.conn, kRangesTable, kSyncRecordsTable,
                                                          "sync_record_id = ?", {id});
        });
    };
    // The ranges of a tokenizer that cannot be made no longer match its definition: its record asks for a rebuild.
    for (const std::int64_t id : collected.failedRecordIds) clearRanges(id);
    if (workers.empty()) {
        log().fine("syncFileCatalogItem() no file processing workers for " + str(path));
        // With no worker left to run, a tokenizer that could not be made is still reported;
        // without such a failure everything was already current.
        if (collected.firstFailure) std::rethrow_exception(collected.firstFailure);
        return;
    }

    // Made before the workers' old ranges are cleared, so if construction throws, those ranges are
    // still in place.
    FileProcessingEngine engine(path, workers);

    // Must precede processFile(), whose listeners insert as they go: clearing later would delete
    // the new ranges, and not clearing would mix them with the old ones.
    for (RangeWorker& w : collected.rangeWorkers) clearRanges(w.worker->syncRecordId());
    if (searchWorker) {
        // The full-text table cannot look rows up by file, so a delete reads all of it: skipped for a file whose
        // blocks were never stored.
        const bool fresh = searchWorker->fresh;
        // The record is marked dirty even when the delete is skipped. If this first pass breaks
        // off halfway, the next one no longer sees a fresh record and removes the blocks already
        // written.
        clearRecordInTrx(repos.conn, searchWorker->worker->syncRecordId(), [&] {
            if (!fresh) repos.search.deleteRecordsInTransaction(file.fileId);
        });
    }

    // A tokenizer that fails on this file (a pattern too complex for its text, say) leaves its record asking for a
    // rebuild; the other tokenizers and the search index are still stored.
    FileProcessingEngine::Results results = engine.processFile(FileProcessingEngine::WorkerFailure::endsTheWorker);

    log().info([&] {
        std::string text = "sync for file complete with results: ";
        for (const auto& [worker, result] : results) text += str(result.toString()) + " ";
        return text;
    });

    // Starts with a failure from making the workers, so that one takes precedence over failures
    // during the pass.
    std::exception_ptr firstFailure = collected.firstFailure;
    for (auto& [worker, result] : results) {
        if (result.failure) {
            if (!firstFailure) firstFailure = result.failure;
            // The record keeps the dirty state and empty date set before the pass, which makes the
            // next sync rebuild it.
            continue;
        }
        const Stopwatch* dbWrite = dbWrites.at(worker);
        // Makes the record current for lastModified, so a later sync skips this worker until the
        // file's date changes.
        repos.ranges.updateSyncInfo(result.syncRecordId, wholeMs(dbWrite->elapsed()),
                                    wholeMs(result.durationTokenization.elapsed()), result.completedWhen, lastModified,
                                    result.tokenCount);
    }
    // Thrown last, so the caller learns of the failure although the results of the other workers
    // are already stored.
    if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace mivra
