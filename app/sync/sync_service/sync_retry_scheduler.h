#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace mivra {

class IsolateFunctionQueue;
struct IsolateError;
struct IsolateTask;

// A sync job that fails because the database's disk is full (or on any other I/O failure of the database) leaves
// the files it could not store out of search, and nothing else would sync them again before the next start. This
// queues the sync again: after a pause that starts at `first` and doubles up to `longest` while the retries keep
// failing, and at once on the next change of the catalog. A sync of all files that succeeds ends the pauses. Files
// that are themselves unreadable are no reason to retry: they fail the same way until they change.
class SyncRetryScheduler : public QObject {
public:
    struct Delays {
        std::chrono::milliseconds first{5000};
        std::chrono::milliseconds longest{300000};
    };

    // Listens to `queue` for the rest of its life; `resync` queues the sync of every catalogued file (files synced
    // already are skipped by the sync itself).
    SyncRetryScheduler(IsolateFunctionQueue& queue, std::function<void()> resync, Delays delays,
                       QObject* parent = nullptr);
    SyncRetryScheduler(IsolateFunctionQueue& queue, std::function<void()> resync)
        : SyncRetryScheduler(queue, std::move(resync), Delays{}) {}

    // The catalog changed: a retry that waits runs now.
    void catalogChanged();

    bool isWaiting() const { return m_timer.isActive(); }
    // The pause before the next retry that is scheduled.
    std::chrono::milliseconds nextDelay() const { return m_delay; }

    // A failure of the database's storage (full disk, I/O error, a file that cannot be opened), which may pass.
    static bool isStorageFailure(const std::exception_ptr& error);

private:
    void onStart(const IsolateTask& task);
    void onError(const IsolateError& error);
    void onDone(const IsolateTask& task);
    void retryNow();

    std::function<void()> m_resync;
    Delays m_delays;
    std::chrono::milliseconds m_delay;
    QTimer m_timer;
    std::string m_running;
    bool m_runningFailed = false;
};

}  // namespace mivra
