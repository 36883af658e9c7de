#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace mivra {

// Timers on the UI thread's event loop, behind an interface so that tests run delays on a fake clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `task` after `delayMs` (every `delayMs` when `repeat`), never inside this call. Returns an id for cancel().
    virtual int schedule(int64_t delayMs, std::function<void()> task, bool repeat = false) = 0;
    virtual void cancel(int id) = 0;
    // Milliseconds of a monotonic clock.
    virtual int64_t monotonicMs() const = 0;

    // A QTimer-based scheduler on the calling thread's event loop (the providers container keeps the process's one).
    static std::unique_ptr<Scheduler> createSystem();
};

}  // namespace mivra
