// The application's pool: Qt's global thread pool, with owner tokens and one orderly shutdown.
#include "core/background/work_pool.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <atomic>
#include <exception>

#include "base/log/logging.h"
#include "base/utils/error.h"

namespace mivra {
namespace {

// Only shutdown() writes this, and only to true, so once set it turns away later tasks and makes
// each token dead for good.
std::atomic<bool> g_shuttingDown{false};

Logger& log() {
    return Logger::get("work_pool");
}

}  // namespace

WorkPool::Source::Source() : m_alive(std::make_shared<bool>(true)) {}

WorkPool::Source::~Source() = default;

void WorkPool::Source::cancel() {
    // Swapping in a new flag drops this source's hold on the old one, so tokens taken earlier
    // expire while those taken afterwards are live. The bool's value is not read; only its
    // lifetime counts.
    m_alive = std::make_shared<bool>(true);
}

bool WorkPool::Token::live() const {
    return !g_shuttingDown.load(std::memory_order_acquire) && !m_alive.expired();
}

WorkPool::Token WorkPool::tokenOf(const Source& source) {
    Token token;
    token.m_alive = source.m_alive;
    return token;
}

void WorkPool::start(std::function<void()> task) {
    if (shuttingDown()) return;
    QThreadPool::globalInstance()->start([task = std::move(task)] {
        try {
            // An exception must not leave a pool thread's task, so it ends here as a log line.
            task();
        } catch (...) {
            log().severe("a background task failed: " + describeError(std::current_exception()).first);
        }
    });
}

// If `task` throws, `done` is not called: the exception goes to the handler in start().
void WorkPool::startThen(Token token, std::function<void()> task, std::function<void()> done) {
    start([token, task = std::move(task), done = std::move(done)]() mutable {
        if (!token.live()) return;
        task();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || !token.live()) return;
        QMetaObject::invokeMethod(
            app,
            [token, done = std::move(done)] {
                // Checked again on the application's thread, since the source may be cancelled
                // while this call waits in the event queue.
                if (token.live()) done();
            },
            Qt::QueuedConnection);
    });
}

void WorkPool::shutdown() {
    // Set before the pool is cleared, so that running tasks, which are waited for below, cannot
    // queue more through start().
    g_shuttingDown.store(true, std::memory_order_release);
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->clear();
    pool->waitForDone();
}

bool WorkPool::shuttingDown() {
    return g_shuttingDown.load(std::memory_order_acquire);
}

}  // namespace mivra
