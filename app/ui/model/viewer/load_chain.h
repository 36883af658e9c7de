#pragma once

#include <QObject>
#include <deque>
#include <functional>

namespace mivra {

// Runs queued loads one at a time on the event loop, in queue order, each in a turn of its own: a load starts when
// the one before it ended, whatever its outcome (a throwing load goes to the global error handler).
class LoadChain {
public:
    // `context`: the object whose event loop runs the loads; nothing runs after it is gone.
    explicit LoadChain(QObject* context) : m_context(context) {}

    void enqueue(std::function<void()> task);
    // Loads wait that have not started.
    bool hasWaiting() const { return !m_pending.empty(); }
    // No load runs or waits.
    bool isIdle() const { return m_pending.empty() && !m_running && !m_scheduled; }
    // Drops the loads that wait.
    void clear() { m_pending.clear(); }

private:
    void schedule();
    void runNext();

    QObject* m_context;
    std::deque<std::function<void()>> m_pending;
    bool m_running = false;
    bool m_scheduled = false;
};

}  // namespace mivra
