// Queues the sync again after it failed on the database's storage: after a doubling pause, or at the next change of
// the catalog, whichever comes first.
#include "sync/sync_service/sync_retry_scheduler.h"

#include <sqlite3.h>
#include <QPointer>

#include <algorithm>

#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/sqlite_db.h"
#include "sync/sync_service/sync_service.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("sync_retry_scheduler");
}

bool isSyncJob(const std::string& id) {
    return id == SyncService::kAllFilesJobId || id == SyncService::kTokenizerCatalogJobId ||
           id.rfind(std::string(SyncService::kOneFileJobId) + ":", 0) == 0;
}

}  // namespace

SyncRetryScheduler::SyncRetryScheduler(IsolateFunctionQueue& queue, std::function<void()> resync, Delays delays,
                                       QObject* parent)
    : QObject(parent), m_resync(std::move(resync)), m_delays(delays), m_delay(delays.first) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { retryNow(); });
    // The queue keeps its listeners for good; this may go first (tests).
    QPointer<SyncRetryScheduler> self(this);
    queue.addListeners(
        [self](const IsolateError& error) {
            if (self) self->onError(error);
        },
        [self](const IsolateTask& task) {
            if (self) self->onStart(task);
        },
        [self](const IsolateTask& task) {
            if (self) self->onDone(task);
        });
}

bool SyncRetryScheduler::isStorageFailure(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError& e) {
        return e.code() == SQLITE_FULL || e.code() == SQLITE_IOERR || e.code() == SQLITE_CANTOPEN;
    } catch (...) {
        return false;
    }
}

void SyncRetryScheduler::catalogChanged() {
    if (!m_timer.isActive()) return;
    m_timer.stop();
    log().info("The catalog changed: the failed sync is tried again now");
    retryNow();
}

void SyncRetryScheduler::onStart(const IsolateTask& task) {
    m_running = task.id;
    m_runningFailed = false;
}

// Error listeners run between the job's start and its end, on the UI thread.
void SyncRetryScheduler::onError(const IsolateError& error) {
    if (isSyncJob(m_running) && isStorageFailure(error.exception)) m_runningFailed = true;
}

void SyncRetryScheduler::onDone(const IsolateTask& task) {
    if (task.id != m_running) return;
    if (m_runningFailed) {
        m_runningFailed = false;
        if (m_timer.isActive()) return;  // one retry covers every failed job
        log().warning([&] {
            const auto ms = m_delay.count();
            return "Sync failed on the database's storage; it is tried again in " +
                   (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                   " or at the next catalog change";
        });
        m_timer.start(m_delay);
        m_delay = std::min(m_delay * 2, m_delays.longest);
    } else if (task.id == SyncService::kAllFilesJobId && !m_timer.isActive()) {
        // Every file is in: the next failure starts again with the shortest pause.
        m_delay = m_delays.first;
    }
}

void SyncRetryScheduler::retryNow() {
    if (m_resync) m_resync();
}

}  // namespace mivra
