#pragma once

#include <QFuture>
#include <QPromise>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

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

    // Runs `task` off the UI thread, then `done` on the thread of the application object (the UI thread) if the token
    // is still live by then. A task that throws is caught: `done` is not called, and the exception is logged.
    static void startThen(Token token, std::function<void()> task, std::function<void()> done);

    // Drops what has not started and waits for what runs. Idempotent.
    static void shutdown();
    static bool shuttingDown();
};

// What `work` gives, computed on the pool, as a future that ends on the UI thread; a failure of `work` fails it. Once
// `token` is no longer live the answer is dropped: the future ends cancelled and no continuation of it runs.
template <typename T>
QFuture<T> onPool(WorkPool::Token token, std::function<T()> work) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Answer {
        Value value{};
        std::exception_ptr error;
    };
    auto answer = std::make_shared<Answer>();
    // Held by the delivery alone: a dropped delivery takes the promise with it, which cancels the future.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    WorkPool::startThen(
        std::move(token),
        [answer, work = std::move(work)] {
            try {
                if constexpr (std::is_void_v<T>)
                    work();
                else
                    answer->value = work();
            } catch (...) {
                answer->error = std::current_exception();
            }
        },
        [answer, promise] {
            if (answer->error)
                promise->setException(answer->error);
            else if constexpr (!std::is_void_v<T>)
                promise->addResult(std::move(answer->value));
            promise->finish();
        });
    return future;
}

}  // namespace mivra
