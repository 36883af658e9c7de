// Timers on the UI thread's event loop, behind an interface so tests run delays on a fake clock.
#include "services/scheduler.h"

#include "core/error_handler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>

namespace mivra {
namespace {

class QtScheduler final : public Scheduler {
public:
    QtScheduler() { m_clock.start(); }

    int schedule(int64_t delayMs, std::function<void()> task, bool repeat) override {
        const int id = m_nextId++;
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(!repeat);
        timer->setTimerType(Qt::PreciseTimer);
        // QTimer takes int milliseconds; the longest delay here is one day.
        timer->setInterval(int(std::clamp<int64_t>(delayMs, 0, INT32_MAX)));
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id, repeat, task = std::move(task)] {
            if (!repeat) {
                // Keep the task alive while it runs: dropping the timer destroys this lambda.
                auto self = std::move(m_timers[id]);
                m_timers.erase(id);
                self.release()->deleteLater();
            }
            ErrorHandler::runGuarded(task);
        });
        timer->start();
        m_timers[id] = std::move(timer);
        return id;
    }

    void cancel(int id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second.release()->deleteLater();
        m_timers.erase(it);
    }

    int64_t monotonicMs() const override { return m_clock.elapsed(); }

private:
    QElapsedTimer m_clock;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
    int m_nextId = 1;
};

}  // namespace

std::unique_ptr<Scheduler> Scheduler::createSystem() {
    return std::make_unique<QtScheduler>();
}

}  // namespace mivra
