#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mivra {

// Writes one file away from the UI thread, one write at a time, the latest text winning: a text handed in while
// another is being written waits, and a newer text replaces a waiting one unwritten. So no older text can reach the
// disk after a newer one, and the file ends with the newest. Failures are answered on the thread that made the
// writer, through its event loop, while the writer lives.
//
// It keeps a thread of its own, joined by the destructor, instead of handing writes to the work pool: configuration
// lies below the pool's layer, and the last write (the catalog at the end of the process) must still reach the disk
// after the pool's shutdown has dropped every task that had not started.
class LatestTextWriter : public QObject {
public:
    // Gets the error text and stack of a failed write.
    using FailureHandler = std::function<void(const std::string& error, const std::string& stack)>;

    LatestTextWriter(QString path, FailureHandler onFailure, QObject* parent = nullptr);
    // Writes what is still waiting, then ends the thread.
    ~LatestTextWriter() override;

    const QString& path() const { return m_path; }
    void write(std::string text);
    // Blocks until every text handed in so far is written or has failed (tests, benchmarks, the end of the process).
    void waitUntilWritten();
    // The same, for at most `timeout`; false when a write was still pending then.
    bool waitUntilWritten(std::chrono::milliseconds timeout);

private:
    void run();

    QString m_path;
    FailureHandler m_onFailure;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<std::string> m_waiting;
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace mivra
