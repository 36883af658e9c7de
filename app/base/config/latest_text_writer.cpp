// Writes one file off the UI thread, the latest text winning: no older text reaches the disk after a newer one,
// and failures come back on the writer's own thread.
#include "base/config/latest_text_writer.h"

#include <QMetaObject>
#include <QPointer>

#include "base/config/config_helper.h"
#include "base/utils/error.h"

namespace mivra {

// The body starts the thread only after every member is built, because run() uses the mutex and
// both condition variables at once.
LatestTextWriter::LatestTextWriter(QString path, FailureHandler onFailure, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_onFailure(std::move(onFailure)) {
    m_thread = std::thread([this] { run(); });
}

LatestTextWriter::~LatestTextWriter() {
    {
        std::lock_guard lock(m_mutex);
        // Stopping does not discard a waiting text: run() leaves its loop only when m_waiting is
        // empty, so join() returns after the last write was tried.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LatestTextWriter::write(std::string text) {
    {
        std::lock_guard lock(m_mutex);
        m_waiting = std::move(text);
    }
    m_wake.notify_one();
}

void LatestTextWriter::waitUntilWritten() {
    std::unique_lock lock(m_mutex);
    // Both tests are needed: while run() writes, m_waiting is already empty and only m_writing
    // shows the work.
    m_idle.wait(lock, [&] { return !m_waiting && !m_writing; });
}

bool LatestTextWriter::waitUntilWritten(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [&] { return !m_waiting && !m_writing; });
}

void LatestTextWriter::run() {
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_waiting; });
            if (!m_waiting) break;  // stopping with nothing left to write
            text = std::move(*m_waiting);
            m_waiting.reset();
            // Set under the same lock that empties m_waiting, so no waiter can find both clear
            // before the write has ended.
            m_writing = true;
        }
        try {
            ConfigHelper::writeConfigContent(m_path, text);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is turned into
            // text here. A failed write is not retried, and the loop still reports it as finished.
            auto [error, stack] = describeError(std::current_exception());
            QPointer<LatestTextWriter> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, error = std::move(error), stack = std::move(stack)] {
                    if (self && self->m_onFailure) self->m_onFailure(error, stack);
                },
                Qt::QueuedConnection);
        }
        {
            std::lock_guard lock(m_mutex);
            m_writing = false;
        }
        m_idle.notify_all();
    }
}

}  // namespace mivra
