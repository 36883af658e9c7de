// Queues the sync jobs from the UI thread and returns at once; jobs get only the database path. A database found
// unreadable is recreated once, between jobs while none has it open, and then synced again.

#include "sync/sync_service/sync_service.h"

#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "sync/sync_service/sync_isolate_methods.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("sync_service");
}

IsolateEnqueueOptions options(std::optional<std::string> status, std::vector<FunctionParams> callbacks = {},
                              bool moveToLast = false) {
    IsolateEnqueueOptions o;
    o.callbackFunctions = std::move(callbacks);
    o.moveToLastIfAlreadyEnqueued = moveToLast;
    o.statusMessageIntl = std::move(status);
    return o;
}

}  // namespace

SyncService::SyncService(const DatabaseManager& manager) : m_dbPath(manager.path()) {}

void SyncService::syncAll(std::shared_ptr<const CatalogFilesMap> files,
                          std::shared_ptr<const TokenizerCatalogDto> catalog, IsolateFunctionQueue& queue) {
    log().fine("syncAll()");
    syncTokenizerCatalogInBackground(catalog, queue);
    // After the tokenizer-catalog job even when an all-files job already waits (queued before a rebuild made the
    // file anew): its records need the tokenizers that job stores.
    syncAllSourceCatalogInBackground(std::move(files), std::move(catalog), queue, {}, true);
}

void SyncService::syncTokenizerCatalogInBackground(std::shared_ptr<const TokenizerCatalogDto> catalog,
                                                   IsolateFunctionQueue& queue) {
    log().fine("syncTokenizerCatalogInBackground()");
    queue.enqueue(kTokenizerCatalogJobId,
                  FunctionParams::job("syncTokenizerCatalogInIsolate",
                                      &SycnIsolateMethods::syncTokenizerCatalogInIsolate, std::move(catalog), m_dbPath),
                  options("Syncing Token catalog"));
}

void SyncService::syncAllSourceCatalogInBackground(std::shared_ptr<const CatalogFilesMap> files,
                                                   std::shared_ptr<const TokenizerCatalogDto> catalog,
                                                   IsolateFunctionQueue& queue, std::function<void()> callbackAction,
                                                   bool afterWaitingJobs) {
    log().fine("syncAllSourceCatalogInBackground()");
    std::vector<FunctionParams> callbacks;
    if (callbackAction) callbacks.push_back(FunctionParams::callback("callbackAction", callbackAction));
    queue.enqueue(kAllFilesJobId,
                  FunctionParams::job("syncAllCatalogItemInIsolate", &SycnIsolateMethods::syncAllCatalogItemInIsolate,
                                      std::move(files), std::move(catalog), m_dbPath),
                  options("Syncing All", std::move(callbacks), afterWaitingJobs));
    queueSearchCheck(queue);
}

void SyncService::syncCatalogItemInBackground(const std::shared_ptr<FileCatalogItemDto>& entry,
                                              IsolateFunctionQueue& queue,
                                              const std::optional<std::vector<QString>>& keys,
                                              const TokenizerLookup& registry, FileCallback callbackAction) {
    log().fine([&] { return "syncCatalogItemInBackground() " + entry->toString(); });
    std::vector<FunctionParams> callbacks;
    if (callbackAction) callbacks.push_back(FunctionParams::callback("callbackAction", callbackAction, entry));

    if (queue.isPending(kAllFilesJobId)) {
        log().fine(std::string("skipping enqueuing ") + "syncCatalogItemInBackground" + " as " +
                   "syncAllSourceCatalogInBackground" + " is in queue and it will cover this one");
        // The waiting all-files job keeps its arguments and takes the callback, so the caller still hears when the
        // file is synced.
        if (!callbacks.empty())
            queue.enqueue(kAllFilesJobId, FunctionParams(), options(std::nullopt, std::move(callbacks)));
        return;
    }

    TokenizerRecordList records;
    if (registry) {
        records.emplace();
        for (const QString& key : keys.value_or(std::vector<QString>{}))
            if (auto record = registry(key)) records->push_back(*record);
    }

    const std::string id = std::string(kOneFileJobId) + ":" + entry->path.toStdString();
    for (auto it = m_waitingRecords.begin(); it != m_waitingRecords.end();)
        it = (it->second.expired() || !queue.isPending(it->first)) ? m_waitingRecords.erase(it) : std::next(it);

    if (auto waiting = m_waitingRecords.count(id) ? m_waitingRecords[id].lock() : nullptr) {
        // The queue keeps the waiting job and adds the callback; the job reads the latest definitions at its start.
        *waiting = std::move(records);
        queue.enqueue(id, FunctionParams(), options(std::nullopt, std::move(callbacks)));
    } else {
        auto shared = std::make_shared<TokenizerRecordList>(std::move(records));
        m_waitingRecords[id] = shared;
        queue.enqueue(id,
                      FunctionParams::job("syncCatalogItemInIsolate", &SycnIsolateMethods::syncCatalogItemInIsolate,
                                          std::shared_ptr<const FileCatalogItemDto>(entry),
                                          std::shared_ptr<const TokenizerRecordList>(shared), m_dbPath),
                      options("Syncing catalog item", std::move(callbacks)));
    }
    queueSearchCheck(queue);
}

// The one rebuild of a run, whoever found the database unreadable.
struct SyncService::Rebuild {
    IsolateFunctionQueue& queue;
    DatabaseManager& manager;
    std::function<void()> resync;
    bool done = false;
    // The reason of a rebuild asked for while a job had the file open.
    std::optional<std::string> waiting;

    void run(std::string reason) {
        done = true;
        waiting.reset();
        recreateDatabase(manager, reason);
        if (resync) resync();
    }
};

void SyncService::rebuildDatabaseWhenUnreadable(IsolateFunctionQueue& queue, DatabaseManager& manager,
                                                std::function<void()> resync) {
    // Error listeners run on the UI thread before the queue starts its next job, so no job has the file open; so do
    // the listeners of a job's end. Shared: the queue calls copies of its listeners.
    auto rebuild = std::make_shared<Rebuild>(Rebuild{queue, manager, std::move(resync), false, std::nullopt});
    m_rebuild = rebuild;
    queue.addListeners(
        [rebuild](const IsolateError& error) {
            if (rebuild->done || !isUnreadableDatabase(error.exception)) return;
            rebuild->run(error.message);
        },
        {},
        [rebuild](const IsolateTask&) {
            if (rebuild->waiting && !rebuild->done) rebuild->run(*rebuild->waiting);
        });
}

bool SyncService::rebuildUnreadableDatabase(const std::exception_ptr& error, const std::string& reason) {
    const std::shared_ptr<Rebuild> rebuild = m_rebuild;
    if (!rebuild || rebuild->done || !isUnreadableDatabase(error)) return false;
    if (rebuild->queue.isProcessing())
        rebuild->waiting = reason;
    else
        rebuild->run(reason);
    return true;
}

void SyncService::queueSearchCheck(IsolateFunctionQueue& queue) {
    queue.enqueue(kSearchCheckJobId,
                  FunctionParams::job("checkAndOptimizeSearchFtsTableInIsolate",
                                      &SycnIsolateMethods::checkAndOptimizeSearchFtsTableInIsolate, m_dbPath),
                  options(std::nullopt, {}, true));
}

}  // namespace mivra
