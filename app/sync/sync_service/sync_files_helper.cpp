// Rebuilds one file's stored ranges and full-text blocks in a single read of the file, in bounded batches under the
// pass's mark; a record reaches the synced state only in the transaction that stores its last batch.

#include "sync/sync_service/sync_files_helper.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "core/db/db_templates.h"
#include "core/error_handler.h"
#include "sync/sync_service/range_spill.h"
#include "sync/tokenization/file_processing_engine.h"
#include "sync/tokenization/search_index_tokenizer_worker.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("sync_service");
}

std::string str(const QString& text) {
    return text.toStdString();
}

std::int64_t wholeMs(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// A record being rebuilt carries, while its state is dirty, the mark of the pass that rebuilds it in tokens_count
// (negative, which no count is). Every write of the pass checks the mark inside the write's own transaction, so
// another sync of the same file on another connection (a second process on one database) that clears the record and
// marks it as its own makes this pass stop writing to it, instead of mixing its ranges with the other's. Together
// with the last batch and the new state sharing one transaction, a record in state 1 holds all the ranges of one
// pass, whatever the interleaving, lock time-out or failed batch.
std::int64_t newPassMark() {
    return -std::int64_t(QRandomGenerator::global()->generate64() >> 2) - 1;
}

void checkPassMark(Db& conn, std::int64_t syncRecordId, std::int64_t mark) {
    Stmt stmt = conn.prepare("SELECT 1 FROM " + str(SyncFilesHelper::kSyncRecordsTable) +
                             " WHERE sync_record_id = ? AND state = 2 AND tokens_count = ?");
    stmt.bindAll({syncRecordId, mark});
    if (!stmt.step())
        throw Error("Sync record " + std::to_string(syncRecordId) +
                    " was cleared by another sync meanwhile; its ranges are left to that sync");
}

// Where the ranges kept aside during a pass go: next to the database, on the disk that holds it, rather than in the
// temporary folder, which may be held in memory.
QString spillFolder(Db& conn) {
    const char* file = sqlite3_db_filename(conn.handle(), "main");
    if (file && *file) return QFileInfo(QString::fromUtf8(file)).absolutePath();
    return QDir::tempPath();
}

// Whether nothing is at `path` any more: no file, or a link that leads nowhere or round in a loop.
bool isMissing(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
}

// Removes what was stored of a file that is gone (missing, or a folder in its place; one that is there but cannot be
// read, a FIFO or a device keeps it, and is synced again once it changes): its sync records with their ranges, and its
// search blocks, in one transaction, so that no search offers it and no record calls it synced. Its row stays, as its
// catalog entry does. Nothing is written when nothing was stored, as at every later start.
void removeStoredData(Db& conn, SearchRepository& search, std::int64_t fileId) {
    const std::string records = str(SyncFilesHelper::kSyncRecordsTable);
    {
        Stmt any = conn.prepare("SELECT 1 FROM " + records + " WHERE file_id = ? LIMIT 1");
        any.bind(1, fileId);
        if (!any.step()) return;
    }
    DbTemplates::inTransaction(conn, "BEGIN IMMEDIATE TRANSACTION;", [&] {
        RangeRepositoryManager::deleteRangesOfRecords(conn, SyncFilesHelper::kRangesTable,
                                                      SyncFilesHelper::kSyncRecordsTable, "file_id = ?", {fileId});
        conn.execute("DELETE FROM " + records + " WHERE file_id = ?", {fileId});
        search.deleteRecordsInTransaction(fileId);
    });
    log().info("syncFileCatalogItem() file id " + std::to_string(fileId) +
               " is gone: its stored ranges and search blocks are removed");
}

// Reading and tokenizing the file runs on a thread of its own while this thread stores the batches it fills: the
// two overlap instead of taking turns. The queue between them holds a few batches, so memory stays flat in the file
// size. A worker's batches are stored in the order they were made, each in its own transaction under the pass's
// mark. A write that fails ends its worker: the worker's next range (or the end of the pass) reports the failure.
class BatchPipeline {
public:
    using RangeWorker = SyncFilesHelper::RangeWorker;

    BatchPipeline(Db& conn, SyncOrder order) : m_conn(conn), m_serial(order == SyncOrder::serial) {}

    // Cuts the worker's output into batches and hands each one over as it fills, or, with a spill, keeps the full
    // batches there for replay(); the last one is left pending for the transaction that records the outcome.
    void attach(RangeWorker& w, bool boundText, RangeSpill* spill = nullptr) {
        w.pending->ranges.reserve(SyncFilesHelper::kBatchSize);
        w.worker->listen({[this, &w, boundText, spill](const FileRange& range) {
                              SyncFilesHelper::PendingBatch& pending = *w.pending;
                              pending.ranges.push_back(range);
                              if (boundText && range.text) pending.textUnits += range.text->size();
                              if (pending.ranges.size() < SyncFilesHelper::kBatchSize &&
                                  pending.textUnits < SyncFilesHelper::kMaxBatchTextUnits)
                                  return;
                              std::vector<FileRange> full;
                              full.swap(pending.ranges);
                              pending.ranges.reserve(SyncFilesHelper::kBatchSize);
                              pending.textUnits = 0;
                              if (spill)
                                  spill->append(full);
                              else
                                  hand(w, std::move(full));
                          },
                          {}});
    }

    // Runs `produce` on a thread of its own and stores what it hands over here until it has ended; then rethrows
    // what `produce` threw. Not a pool task: this loop waits for it, so it must start at once, while a pool task may
    // wait behind others (or be dropped at shutdown, leaving the job waiting for ever).
    void run(const std::function<void()>& produce) {
        if (m_serial) {
            produce();
            return;
        }
        std::exception_ptr produceFailure;
        // The reading thread logs as the job's thread does (a worker's prefix and level).
        std::thread producer(logging::inheritThreadLogging([&] {
            try {
                produce();
            } catch (...) {
                produceFailure = std::current_exception();
            }
            std::lock_guard lock(m_mutex);
            m_produced = true;
            m_changed.notify_all();
        }));
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_produced || !m_queue.empty(); });
                if (m_queue.empty()) break;
                job = std::move(m_queue.front());
                m_queue.pop_front();
                m_changed.notify_all();
            }
            store(job);
        }
        producer.join();
        if (produceFailure) std::rethrow_exception(produceFailure);
    }

    // Stores the batches a spill kept for the worker, in their order, once run() has ended.
    void replay(RangeWorker& w, RangeSpill& spill) {
        Job job{&w, {}};
        try {
            while (!failureOf(w) && spill.readBatch(job.ranges, SyncFilesHelper::kBatchSize)) store(job);
        } catch (const std::exception&) {
            std::lock_guard lock(m_mutex);
            m_failures[&w] = std::current_exception();
        }
    }

    // Why storing a batch of the worker failed, when one did.
    std::exception_ptr failureOf(const RangeWorker& w) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_failures.find(&w);
        return it == m_failures.end() ? nullptr : it->second;
    }

private:
    static constexpr size_t kMaxQueued = 4;

    struct Job {
        RangeWorker* worker = nullptr;
        std::vector<FileRange> ranges;
    };

    void hand(RangeWorker& w, std::vector<FileRange>&& ranges) {
        if (m_serial) {
            if (std::exception_ptr failure = failureOf(w)) std::rethrow_exception(failure);
            Job job{&w, std::move(ranges)};
            store(job);
            return;
        }
        std::unique_lock lock(m_mutex);
        if (const auto it = m_failures.find(&w); it != m_failures.end()) std::rethrow_exception(it->second);
        m_changed.wait(lock, [&] { return m_queue.size() < kMaxQueued; });
        m_queue.push_back({&w, std::move(ranges)});
        m_changed.notify_all();
    }

    void store(Job& job) {
        RangeWorker& w = *job.worker;
        if (failureOf(w)) return;  // a failed worker's later batches are never stored
        try {
            StopwatchScope timing(*w.dbWrite);
            RangeRepositoryManager::inBatchTransaction(m_conn, [&] {
                checkPassMark(m_conn, w.worker->syncRecordId(), *w.passMark);
                w.storeInTransaction(job.ranges);
            });
        } catch (const std::exception&) {
            std::lock_guard lock(m_mutex);
            m_failures[&w] = std::current_exception();
        }
    }

    Db& m_conn;
    const bool m_serial;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_queue;
    bool m_produced = false;
    std::unordered_map<const RangeWorker*, std::exception_ptr> m_failures;
};

}  // namespace

void SyncFilesHelper::clearRecordInTrx(Db& conn, std::int64_t syncRecordId, const std::function<void()>& deleteRows,
                                       std::int64_t passMark) {
    // Foreign keys off: the ranges of one record then go in one pass, with no cascade to gather.
    RangeRepositoryManager::inBatchTransaction(conn, [&] {
        deleteRows();
        conn.execute("UPDATE " + str(kSyncRecordsTable) +
                         " SET synced_when = NULL, tokenizer_based_on_file_date = NULL, state = " +
                         std::to_string(RangeRepositoryManager::kStateDirty) +
                         ", tokens_count = ? WHERE sync_record_id = ?",
                     {passMark, syncRecordId});
    });
}

QDateTime SyncFilesHelper::lastModifiedOf(const QString& path) {
    return QDateTime::fromMSecsSinceEpoch(QFileInfo(path).lastModified().toMSecsSinceEpoch());
}

bool SyncFilesHelper::isFresh(const SyncInfoRecord& record) {
    return !record.state && !record.syncedWhen && !record.tokenizerBasedOnFileDate;
}

bool SyncFilesHelper::isCurrent(const SyncInfoRecord& record, const QDateTime& lastModified) {
    return record.state == RangeRepositoryManager::kStateSynced && record.tokenizerBasedOnFileDate &&
           record.tokenizerBasedOnFileDate->toMSecsSinceEpoch() == lastModified.toMSecsSinceEpoch();
}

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

SyncFilesHelper::CollectedWorkers SyncFilesHelper::collectWorkersForTokenProcessing(
    const std::vector<TokenizerRecordDto>& records, const FileCatalogItemDto& entry, std::int64_t fileId,
    const QDateTime& lastModified, SyncRepositories repos) {
    QSet<QString> associated;
    for (const TokenizerRecordDto& record : records)
        if (!TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record.tokenizerProcKey))
            associated.insert(record.tokenKey);

    CollectedWorkers collected;
    for (const SyncInfoRecord& record : repos.ranges.getSyncInfoRecordsForFile(fileId)) {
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
        TokenizerProcessingMethod method = repos.processors.resolveTokenizerMethod(registryEntry, entry.path, record);
        // An explicit whole-content method on a large file would hold its whole text in memory: such a file is
        // tokenized in chunks, as the on-demand reader does.
        if (method == TokenizerProcessingMethod::fullPreprocessing &&
            ReadOnlyFile::sizeOf(entry.path) > TokenizerProcessorsRegistry::kFullPreprocessingMaxBytes) {
            log().info([&] {
                return "collectWorkersForTokenProcessing() " + logPath(entry.path) + " is larger than " +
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
            log().severe("Tokenizer " + str(record.tokenKey) + " cannot be made for " + logPath(entry.path), error,
                         stack);
            collected.failedRecordIds.push_back(syncRecord.syncRecordId);
            if (!collected.firstFailure) collected.firstFailure = std::current_exception();
            continue;
        }
        RangeWorker rangeWorker;
        rangeWorker.worker = std::move(worker);
        rangeWorker.dbWrite = std::make_shared<Stopwatch>();
        const std::int64_t syncRecordId = syncRecord.syncRecordId;
        RangeRepositoryManager& ranges = repos.ranges;
        // A record built before keeps its old ranges: those the new pass gives again stay, so a file touched or
        // appended to is not deleted and stored again range by range.
        rangeWorker.reconciles = !isFresh(syncRecord);
        rangeWorker.appendPass = std::make_shared<RangeAppendPass>(repos.conn, ranges, syncRecordId, lastModified);
        if (rangeWorker.reconciles) {
            // Past the ranges that a pass carrying on over appended text keeps.
            std::shared_ptr<std::int64_t> storedUpTo = rangeWorker.storedUpTo;
            // Once a batch finds less than half of its ranges stored, the file changed from there on (an edit
            // shifts every later range): comparing costs more than it saves, so the old tail goes in one delete and
            // the rest of the pass inserts plainly.
            auto replacing = std::make_shared<bool>(false);
            rangeWorker.storeInTransaction = [&ranges, syncRecordId, storedUpTo,
                                              replacing](const std::vector<FileRange>& batch) {
                if (*replacing) {
                    ranges.insertRangesInTransaction(syncRecordId, batch);
                    return;
                }
                const std::size_t kept = ranges.reconcileRangesInTransaction(syncRecordId, batch, *storedUpTo);
                if (kept * 2 < batch.size()) {
                    ranges.deleteRangesAfterInTransaction(syncRecordId, *storedUpTo);
                    *replacing = true;
                }
            };
            rangeWorker.endInTransaction = [&ranges, syncRecordId, storedUpTo, replacing] {
                if (!*replacing) ranges.deleteRangesAfterInTransaction(syncRecordId, *storedUpTo);
            };
        } else {
            rangeWorker.storeInTransaction = [&ranges, syncRecordId](const std::vector<FileRange>& batch) {
                ranges.insertRangesInTransaction(syncRecordId, batch);
            };
        }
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
    throw Error("Worker for method " + toString(method) + " is not supported");
}

std::unique_ptr<SyncFilesHelper::RangeWorker> SyncFilesHelper::_prepareSearchIndexWorkerIfRequired(
    const FileInfo& file, const QDateTime& lastModified, SyncRepositories repos) {
    const SyncInfoRecord record =
        repos.ranges.getOrCreateSyncRecord(file.fileId, RangeRepositoryManager::kSearchIndexKey);
    if (isCurrent(record, lastModified)) return nullptr;
    auto searchWorker = std::make_unique<RangeWorker>();
    searchWorker->worker =
        std::make_unique<SearchIndexTokenizerWorkerChunked>(record.syncRecordId, TokenizerConfig::object());
    searchWorker->dbWrite = std::make_shared<Stopwatch>();
    searchWorker->fresh = isFresh(record);
    searchWorker->reconciles = !searchWorker->fresh;
    auto pass = std::make_shared<SearchIndexPass>(repos.conn, repos.search, file.fileId, record.syncRecordId,
                                                  searchWorker->fresh, lastModified);
    searchWorker->searchPass = pass;
    searchWorker->storeInTransaction = [pass](const std::vector<FileRange>& batch) { pass->storeInTransaction(batch); };
    searchWorker->endInTransaction = [pass] { pass->endInTransaction(); };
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

    if (!QFileInfo::exists(path)) {
        log().info("syncFileCatalogItem() file " + logPath(path) + " does not exist. exit");
        if (isMissing(path)) removeStoredData(repos.conn, repos.search, file.fileId);
        return;
    }
    // Like a missing file, an entry that cannot be read (its mode, a FIFO, a socket) is the entry's own state, no
    // failure of the sync: nothing of it changes, and the watcher brings it back once it changes (a mode change
    // included). A folder is no file at all: what was stored of the file it replaced goes, as for a missing one.
    if (const std::optional<std::string> reason = ReadOnlyFile::whyUnreadable(path)) {
        log().warning("syncFileCatalogItem() file " + logPath(path) + " cannot be read (" + *reason +
                      "); it is synced once it can be");
        if (QFileInfo(path).isDir()) removeStoredData(repos.conn, repos.search, file.fileId);
        return;
    }
    const QDateTime lastModified = lastModifiedOf(path);

    CollectedWorkers collected = collectWorkersForTokenProcessing(records, entry, file.fileId, lastModified, repos);
    if (!collected.removals.empty()) {
        std::vector<const RangeRepositoryWorker*> requests;
        for (const auto& removal : collected.removals) requests.push_back(removal.get());
        RangeRepositoryManager& ranges = repos.ranges;
        SyncRecordProcessing([&ranges](int64_t id) { ranges.deleteSyncRecord(id); }).process(requests);
    }

    std::unique_ptr<RangeWorker> searchWorker = _prepareSearchIndexWorkerIfRequired(file, lastModified, repos);

    std::vector<FileWorker*> workers;
    std::unordered_map<const FileWorker*, RangeWorker*> rangeWorkers;
    for (RangeWorker& w : collected.rangeWorkers) {
        workers.push_back(w.worker.get());
        rangeWorkers[w.worker.get()] = &w;
    }
    if (searchWorker) {
        workers.push_back(searchWorker->worker.get());
        rangeWorkers[searchWorker->worker.get()] = searchWorker.get();
    }
    // The ranges of a tokenizer that cannot be made no longer match its definition: its record asks for a rebuild.
    // No pass builds it, so it carries no pass's mark: its count is that of its rows, none (and a pass of another
    // sync that still writes to it stops, as 0 is no mark).
    for (const std::int64_t id : collected.failedRecordIds) {
        clearRecordInTrx(
            repos.conn, id,
            [&] { RangeRepositoryManager::deleteRangesOfRecordInBatchTransaction(repos.conn, kRangesTable, id); }, 0);
    }
    if (workers.empty()) {
        log().fine("syncFileCatalogItem() no file processing workers for " + str(path));
        if (collected.firstFailure) std::rethrow_exception(collected.firstFailure);
        return;
    }

    // Where each worker starts: the file's start, or for a file that only grew, where its kept rows end.
    std::vector<std::pair<FileWorker*, std::int64_t>> starts;
    indexed_prefix::PrefixDigests prefixDigests(path);  // the old prefix read once for every record
    for (RangeWorker& w : collected.rangeWorkers) {
        const std::int64_t id = w.worker->syncRecordId();
        *w.passMark = newPassMark();
        clearRecordInTrx(
            repos.conn, id,
            [&] {
                w.appendPass->beginInTransaction();
                if (!w.reconciles)
                    RangeRepositoryManager::deleteRangesOfRecordInBatchTransaction(repos.conn, kRangesTable, id);
            },
            *w.passMark);
        const std::int64_t from = w.appendPass->startFor(prefixDigests, *w.worker, w.reconciles);
        // The ranges that start before the point the worker carries on from stay as they are.
        if (const std::int64_t kept = w.appendPass->keptBefore(); kept > 0) *w.storedUpTo = kept - 1;
        starts.emplace_back(w.worker.get(), from);
    }
    if (searchWorker) {
        // A record built before keeps its blocks: the pass brings them in line as it goes.
        SearchIndexPass& pass = *searchWorker->searchPass;
        *searchWorker->passMark = newPassMark();
        clearRecordInTrx(
            repos.conn, searchWorker->worker->syncRecordId(), [&] { pass.beginInTransaction(); },
            *searchWorker->passMark);
        starts.emplace_back(searchWorker->worker.get(), pass.readFrom(prefixDigests));
    }
    std::int64_t readFrom = INT64_MAX;
    for (const auto& [worker, from] : starts) readFrom = std::min(readFrom, from);
    FileProcessingEngine engine(path, workers,
                                readFrom > 0 ? std::optional<FileRange>(FileRange(readFrom, INT64_MAX)) : std::nullopt);
    for (const auto& [worker, from] : starts)
        if (from > readFrom) engine.startWorkerAt(worker, from);
    engine.observeBytes(
        [&collected, &path, onRead = repos.onRead, search = searchWorker ? searchWorker->searchPass : nullptr](
            std::int64_t offset, const char* data, std::int64_t size) {
            if (onRead) onRead(path, offset, size);
            if (search) search->onBytes(offset, data, size);
            for (RangeWorker& w : collected.rangeWorkers) w.appendPass->onBytes(offset, data, size);
        });

    // The ranges' indexes are ordered by record first. Two records filled side by side put the lower one's ranges
    // into the middle of both indexes, a search from the root for every row; one record after the other appends at
    // their end, which is several times cheaper. So the fresh record with the lowest id stores its batches as they
    // come, and the other fresh records keep theirs in temporary files until the pass has ended, then store them
    // one record after the other. A record built before is brought in line where its ranges are, either way.
    std::vector<RangeWorker*> appending;
    for (RangeWorker& w : collected.rangeWorkers)
        if (!w.reconciles) appending.push_back(&w);
    std::sort(appending.begin(), appending.end(), [](const RangeWorker* a, const RangeWorker* b) {
        return a->worker->syncRecordId() < b->worker->syncRecordId();
    });
    std::unordered_map<const RangeWorker*, std::unique_ptr<RangeSpill>> spills;
    for (std::size_t i = 1; i < appending.size(); ++i)
        spills[appending[i]] = std::make_unique<RangeSpill>(spillFolder(repos.conn));

    // A tokenizer that fails on this file (a pattern too complex for its text, say) leaves its record asking for a
    // rebuild; the other tokenizers and the search index are still stored.
    BatchPipeline pipeline(repos.conn, repos.order);
    for (RangeWorker& w : collected.rangeWorkers) {
        const auto spill = spills.find(&w);
        pipeline.attach(w, false, spill == spills.end() ? nullptr : spill->second.get());
    }
    if (searchWorker) pipeline.attach(*searchWorker, true);
    FileProcessingEngine::Results results;
    pipeline.run([&] { results = engine.processFile(FileProcessingEngine::WorkerFailure::endsTheWorker); });
    for (std::size_t i = 1; i < appending.size(); ++i) {
        RangeWorker& w = *appending[i];
        const auto result =
            std::find_if(results.begin(), results.end(), [&](const auto& ran) { return ran.first == w.worker.get(); });
        // A worker that failed while running leaves its record asking for a rebuild: its kept batches are not worth
        // storing.
        if (result != results.end() && !result->second.failure) pipeline.replay(w, *spills.at(&w));
        spills.erase(&w);
    }
    // A write that failed after its worker's last range never reached the engine.
    for (auto& [worker, result] : results) {
        if (result.failure) continue;
        if (std::exception_ptr failure = pipeline.failureOf(*rangeWorkers.at(worker))) {
            const auto [error, stack] = ErrorHandler::describe(failure);
            log().severe("Storing the ranges of " + str(worker->toString()) + " for " + logPath(path) + " failed",
                         error, stack);
            result.failure = failure;
        }
    }

    // Each worker's last batch and its record's outcome commit together: a record reaches state 1 only in the
    // transaction that stores the last of its ranges, and only while it still carries this pass's mark.
    std::exception_ptr firstFailure = collected.firstFailure;
    for (auto& [worker, result] : results) {
        RangeWorker& w = *rangeWorkers.at(worker);
        if (!result.failure) {
            try {
                StopwatchScope timing(*w.dbWrite);
                RangeRepositoryManager::inBatchTransaction(repos.conn, [&] {
                    checkPassMark(repos.conn, result.syncRecordId, *w.passMark);
                    w.storeInTransaction(w.pending->ranges);
                    if (w.endInTransaction) w.endInTransaction();
                    // A pass that read from the last block on counts the blocks before it too, and one that
                    // carried on from a kept range the ranges before it.
                    if (w.searchPass) result.tokenCount = w.searchPass->blockCount();
                    if (w.appendPass) {
                        result.tokenCount += w.appendPass->rangesBefore();
                        w.appendPass->endInTransaction(*w.worker);
                    }
                    w.dbWrite->stop();
                    repos.ranges.updateSyncInfoInTransaction(result.syncRecordId, wholeMs(w.dbWrite->elapsed()),
                                                             wholeMs(result.durationTokenization.elapsed()),
                                                             result.completedWhen, lastModified, result.tokenCount);
                });
            } catch (const std::exception& e) {
                const auto* error = dynamic_cast<const Error*>(&e);
                log().severe("Storing the outcome of " + str(worker->toString()) + " for " + logPath(path) + " failed",
                             e.what(), error ? error->stackTrace() : currentStackTrace());
                result.failure = std::current_exception();
            }
        }
        w.pending->ranges = {};
        result.durationDbWrite = *w.dbWrite;
        if (result.failure) {
            // The record stays dirty for the next sync to rebuild; the mark of a pass that has ended is no count.
            // Only while it is still this pass's: a pass that took the record over keeps its own.
            try {
                repos.conn.execute(
                    "UPDATE " + str(kSyncRecordsTable) +
                        " SET tokens_count = 0 WHERE sync_record_id = ? AND state = 2 AND tokens_count = ?",
                    {result.syncRecordId, *w.passMark});
            } catch (const std::exception&) {
                // The failure that ends this sync is already on its way; a count left marked asks for a rebuild too.
            }
            if (!firstFailure) firstFailure = result.failure;
        }
    }

    log().info([&] {
        std::string text = "sync for file complete with results: ";
        for (const auto& [worker, result] : results) text += str(result.toString()) + " ";
        return text;
    });
    if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace mivra
