#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/sync_service/sync_job_args.h"

namespace mivra {

class DatabaseManager;
class IsolateFunctionQueue;

// Keeps the database in line with the tokenizer catalog and the file catalog by queuing background jobs. Runs on
// the UI thread, only queues and returns at once; the jobs (SycnIsolateMethods) each get the database file path.
class SyncService {
public:
    static constexpr const char* kTokenizerCatalogJobId = "syncTokenizerCatalogInBackground";
    static constexpr const char* kAllFilesJobId = "syncAllSourceCatalogInBackground";
    static constexpr const char* kOneFileJobId = "syncCatalogItemInBackground";
    static constexpr const char* kSearchCheckJobId = "checkAndOptimizeSearchFtsTableInBackground";

    using FileCallback = std::function<void(const std::shared_ptr<FileCatalogItemDto>&)>;
    // Looks a tokenizer up by key; null when the key names none.
    using TokenizerLookup = std::function<std::shared_ptr<const TokenizerRecordDto>(const QString& key)>;

    explicit SyncService(const DatabaseManager& manager);

    const QString& dbPath() const { return m_dbPath; }

    // The tokenizer-catalog job, then the all-files job and the search-index check.
    void syncAll(std::shared_ptr<const CatalogFilesMap> files, std::shared_ptr<const TokenizerCatalogDto> catalog,
                 IsolateFunctionQueue& queue);

    // `catalog` is the live record: the job copies it when it starts.
    void syncTokenizerCatalogInBackground(std::shared_ptr<const TokenizerCatalogDto> catalog,
                                          IsolateFunctionQueue& queue);

    // `files` is the catalog holder's live map of catalogued files, copied when the job starts. `afterWaitingJobs`:
    // a waiting all-files job moves behind the jobs queued before this call.
    void syncAllSourceCatalogInBackground(std::shared_ptr<const CatalogFilesMap> files,
                                          std::shared_ptr<const TokenizerCatalogDto> catalog,
                                          IsolateFunctionQueue& queue, std::function<void()> callbackAction = {},
                                          bool afterWaitingJobs = false);

    // Syncs one file with the definitions of `keys` (resolved now; unknown keys are dropped), or with none when no
    // lookup is given. While the all-files job waits, nothing is queued: that job covers the file, and the callback
    // runs when it is done. A request for a file whose job still waits is merged into it: the callback is added and
    // the waiting job uses this latest request's definitions.
    void syncCatalogItemInBackground(const std::shared_ptr<FileCatalogItemDto>& entry, IsolateFunctionQueue& queue,
                                     const std::optional<std::vector<QString>>& keys, const TokenizerLookup& registry,
                                     FileCallback callbackAction = {});

    // The database is a cache: when a job of `queue` finds it unreadable (corrupt, not a database), it is moved
    // aside and created anew on `manager` before the next job starts, and `resync` queues the jobs that refill it.
    // Once per run: a disk that keeps damaging the file gets the jobs' errors, not an endless rebuild.
    void rebuildDatabaseWhenUnreadable(IsolateFunctionQueue& queue, DatabaseManager& manager,
                                       std::function<void()> resync);
    // A reader outside the queue (a search) found the database unreadable: the same rebuild, once per run with the
    // jobs' one, at once while no job runs, else when the running job ends. Nothing for another error, or before
    // rebuildDatabaseWhenUnreadable. Whether a rebuild was started or is waiting.
    bool rebuildUnreadableDatabase(const std::exception_ptr& error, const std::string& reason);

private:
    struct Rebuild;

    void queueSearchCheck(IsolateFunctionQueue& queue);

    QString m_dbPath;
    // The definitions of the one-file jobs still waiting, by job id; the waiting job reads them when it starts.
    std::unordered_map<std::string, std::weak_ptr<TokenizerRecordList>> m_waitingRecords;
    // Shared with the queue's listeners.
    std::shared_ptr<Rebuild> m_rebuild;
};

}  // namespace mivra
