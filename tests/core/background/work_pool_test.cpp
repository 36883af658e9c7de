/*
 * Checks that background work sends its answer to the UI thread only while its owner is alive and
 * not cancelled, and that shutdown ends the pool for good. Answers arrive through this thread's
 * event loop, so the first test processes events while it waits instead of blocking.
 */
#include "core/background/work_pool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <thread>

using namespace mivra;

namespace {

// Gives up silently after five seconds, so callers must check the outcome themselves.
void processUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The answer comes back on the UI thread while its owner lives, and is dropped once the owner is gone or cancelled.
TEST(WorkPoolTest, AnswersReachTheUiThreadOnlyWhileTheirOwnerLives) {
    struct Case {
        const char* name;
        int endOwner;  // 0: keep, 1: destroy, 2: cancel
        bool answered;
    };
    for (const Case& c : {Case{"kept", 0, true}, Case{"destroyed", 1, false}, Case{"cancelled", 2, false}}) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<WorkPool::Source>();
        std::atomic<bool> started{false};
        std::atomic<bool> release{false};
        std::atomic<bool> ran{false};
        // The answer runs on this thread, so a plain bool will do; the flags shared with the
        // worker are atomic.
        bool answered = false;
        QThread* answeredOn = nullptr;
        WorkPool::startThen(
            WorkPool::tokenOf(*owner),
            [&] {
                started = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ran = true;
            },
            [&] {
                answered = true;
                answeredOn = QThread::currentThread();
            });
        // The owner must end while the work is running. The release flag holds the work until
        // then, so only the answer can be dropped, not the task.
        processUntil([&] { return started.load(); });
        if (c.endOwner == 1) owner.reset();
        if (c.endOwner == 2) owner->cancel();
        release = true;
        // When no answer is expected, the second part is true at once and the wait ends with the
        // work.
        processUntil([&] { return ran.load() && (answered || !c.answered); });
        // Give a wrongly delivered answer the time to arrive.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(answered, c.answered);
        if (c.answered) {
            EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
        }
    }
}

// Runs last: shutting down is for good. It waits for the running task and drops the queued ones.
TEST(WorkPoolTest, ShutdownWaitsForRunningTasksAndDropsTheRest) {
    std::atomic<int> finished{0};
    // More tasks than threads leave some queued at shutdown: with 8 threads, 28 tasks are started
    // and 20 have to wait.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < threads + 20; ++i) {
        WorkPool::start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WorkPool::shutdown();
    const int atShutdown = finished.load();
    EXPECT_GE(atShutdown, 1);
    EXPECT_LT(atShutdown, threads + 20);
    // Longer than the 20 ms a task takes, so one that outlived shutdown would raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(finished.load(), atShutdown);
    bool ranAfter = false;
    WorkPool::start([&] { ranAfter = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ranAfter);
}

}  // namespace
