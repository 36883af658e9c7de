#pragma once

#include <functional>
#include <memory>

namespace mivra {

// The one pool for work off the UI thread that is not database work (database work goes to the serial job queue,
// IsolateFunctionQueue). Nothing in the application starts a thread of its own for a task; it hands the task here.
//
// A task that reports back captures a `WorkPool::Token` of its owner and checks it before it reports: once the owner
// is gone (or the pool is shutting down) the answer is dropped. `shutdown()` is called once, before the objects the
// tasks report to are torn down: it drops the tasks that have not started and waits for the running ones.
class WorkPool {
public:
    // Owned by whoever starts tasks; tasks hold a `Token` of it. Destroying the source cancels its tasks.
    class Source {
    public:
        Source();
        ~Source();
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;

        // Cancels every task started with a token of this source so far; later tokens are live again.
        void cancel();

    private:
        friend class WorkPool;
        std::shared_ptr<bool> m_alive;
    };

    // What a task checks: true while its source lives, was not cancelled since, and the pool is not shutting down.
    class Token {
    public:
        Token() = default;
        bool live() const;
        explicit operator bool() const { return live(); }

    private:
        friend class WorkPool;
        std::weak_ptr<bool> m_alive;
    };

    static Token tokenOf(const Source& source);

    // Runs `task` on the pool. Returns at once; after shutdown() it does nothing.
    static void start(std::function<void()> task);

    // Runs `task` off the UI thread, then `done` on the thread of the application object (the UI thread) if the token is
    // still live by then. A task that throws is caught: `done` is not called, and the exception is logged.
    static void startThen(Token token, std::function<void()> task, std::function<void()> done);

    // Drops what has not started and waits for what runs. Idempotent.
    static void shutdown();
    static bool shuttingDown();
};

}  // namespace mivra
