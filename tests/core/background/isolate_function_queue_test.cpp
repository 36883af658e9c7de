/*
 * Exercises a queue that runs named jobs one at a time on worker threads and reports back on the
 * thread that queued them. The tests enqueue jobs that write to a shared journal, wait until the
 * queue stops processing, and compare the journal with an exact order of events. A shared gate can
 * hold the first job in place while a test arranges what waits behind it. The jobs are plain
 * functions without captures, so journal and gate are globals, which the fixture resets before
 * each test.
 */
#include "core/background/isolate_function_queue.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

// What the jobs (plain functions on worker threads) saw, in order.
struct Journal {
    // Guards events and threads; recordingJob changes the two counters without it, as they are
    // atomic.
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> running{0};
    // The highest number of recordingJob calls seen running at once; it stays at 1 as long as they
    // do not overlap.
    std::atomic<int> maxRunning{0};
    std::vector<std::thread::id> threads;

    void add(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    // Returns a copy made under the lock, so a comparison never reads the vector while a worker
    // appends to it.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Call it only while no recordingJob runs: the decrement at the end of such a job would take
    // the zeroed running count to -1.
    void reset() {
        std::lock_guard lock(mutex);
        events.clear();
        threads.clear();
        running = 0;
        maxRunning = 0;
    }
} g_journal;

// Holds blocking jobs until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // The predicate ignores spurious wake-ups and lets a job pass at once when release() came
    // before it got here.
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
    // The gate stays open for later jobs too, until close() is called.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
} g_gate;

void recordingJob(std::string tag, int sleepMs) {
    int now = ++g_journal.running;
    int seen = g_journal.maxRunning;
    // Raises the maximum without a lock. If another thread stored a value first, the failed
    // exchange loads it into seen and the comparison is made again. With now 2 and seen 1 it
    // stores 2; with now 1 and seen 1 the loop does not run.
    while (now > seen && !g_journal.maxRunning.compare_exchange_weak(seen, now)) {
    }
    {
        std::lock_guard lock(g_journal.mutex);
        g_journal.threads.push_back(std::this_thread::get_id());
    }
    // Recorded before the sleep, so the entry marks the start of the job, and a second job
    // starting too early would show up before the first one's callback.
    g_journal.add("job:" + tag);
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    --g_journal.running;
}

// The entry is made before the wait, so it shows that the job has started, not that it has ended.
void blockingJob(std::string tag) {
    g_journal.add("job:" + tag);
    g_gate.wait();
}

void throwingJob(std::string message) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw Error(message);
}

// An int is not a std::exception and has no what(), so the queue has to make up the message
// itself.
void throwingNonStdJob() {
    throw 42;
}

// Compares the address of the list it was given with the address the test noted as an integer. A
// number passes through unchanged even when the list is copied, so a differing address proves that
// the worker reads its own vector.
void readLiveListJob(std::shared_ptr<std::vector<std::string>> list, std::uintptr_t original) {
    std::string joined;
    for (const auto& s : *list) joined += s + ",";
    g_journal.add("list:" + joined + (reinterpret_cast<std::uintptr_t>(list.get()) == original ? "shared" : "copy"));
}

void loggingJob() {
    Logger::get("queue_test_job").info("job info line");
    Logger::get("queue_test_job").fine("job fine line");
}

class IsolateFunctionQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_journal.reset();
        g_gate.close();
    }
    // Also runs after a failed ASSERT has left the test early, so a blockingJob is not left
    // waiting at a closed gate.
    void TearDown() override { g_gate.release(); }

    // A UI-thread callback that records its tag.
    static FunctionParams note(const std::string& tag) {
        return FunctionParams::callback("note", [tag] { g_journal.add(tag); });
    }
    static IsolateFunctionQueue::EnqueueOptions withCallbacks(std::vector<FunctionParams> callbacks) {
        IsolateFunctionQueue::EnqueueOptions options;
        options.callbackFunctions = std::move(callbacks);
        return options;
    }
    // The tests read the journal only after this returned true. They rely on the queue counting as
    // processing until the last callbacks and done listeners have run.
    bool idle(IsolateFunctionQueue& queue) {
        return test::waitUntil([&] { return !queue.isProcessing(); });
    }
};

TEST_F(IsolateFunctionQueueTest, RunsJobsInOrderOneAtATimeEachOnItsOwnThread) {
    IsolateFunctionQueue queue;
    const auto uiThread = std::this_thread::get_id();
    // Needs no lock: the callbacks are expected on this thread, the same one that reads the list
    // afterwards.
    std::vector<std::thread::id> callbackThreads;
    for (int i = 0; i < 5; ++i) {
        auto options = withCallbacks({FunctionParams::callback("cb", [&, i] {
            callbackThreads.push_back(std::this_thread::get_id());
            g_journal.add("cb:" + std::to_string(i));
        })});
        queue.enqueue("job" + std::to_string(i),
                      FunctionParams::job("recordingJob", &recordingJob, std::to_string(i), 15), std::move(options));
    }
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(), (std::vector<std::string>{"job:0", "cb:0", "job:1", "cb:1", "job:2", "cb:2",
                                                              "job:3", "cb:3", "job:4", "cb:4"}));
    EXPECT_EQ(g_journal.maxRunning, 1);
    for (auto id : g_journal.threads) EXPECT_NE(id, uiThread);
    ASSERT_EQ(callbackThreads.size(), 5u);
    for (auto id : callbackThreads) EXPECT_EQ(id, uiThread);
}

TEST_F(IsolateFunctionQueueTest, DuplicatesAreDroppedOrMovedToLastAndKeepTheirCallbacks) {
    struct Case {
        bool moveToLast;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The waiting "a" keeps its place and arguments; the dropped request's callback still runs.
        {false, {"job:x", "job:a1", "cbA1", "cbA2", "job:b", "cbB"}},
        // The new request replaces the waiting one at the end; both callbacks run, the older first.
        {true, {"job:x", "job:b", "cbB", "job:a2", "cbA1", "cbA2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moveToLast);
        // SetUp runs once for both cases, and the first case leaves the gate open and the journal
        // filled. With an open gate, "x" could end before the duplicate is queued.
        g_journal.reset();
        g_gate.close();
        IsolateFunctionQueue queue;
        // Keeps the queue busy at the closed gate, so the first "a" is still waiting when the
        // second one arrives.
        queue.enqueue("x", FunctionParams::job("blockingJob", &blockingJob, std::string("x")));
        queue.enqueue("a", FunctionParams::job("recordingJob", &recordingJob, std::string("a1"), 0),
                      withCallbacks({note("cbA1")}));
        queue.enqueue("b", FunctionParams::job("recordingJob", &recordingJob, std::string("b"), 0),
                      withCallbacks({note("cbB")}));
        auto options = withCallbacks({note("cbA2")});
        options.moveToLastIfAlreadyEnqueued = c.moveToLast;
        queue.enqueue("a", FunctionParams::job("recordingJob", &recordingJob, std::string("a2"), 0),
                      std::move(options));
        EXPECT_TRUE(queue.isPending("a"));
        EXPECT_FALSE(queue.isPending("x"));
        g_gate.release();
        ASSERT_TRUE(idle(queue));
        EXPECT_EQ(g_journal.snapshot(), c.expected);
    }
}

TEST_F(IsolateFunctionQueueTest, TheRunningJobsIdCanBeQueuedAgainAndTheFullSyncIsPendingOnlyWhileItWaits) {
    IsolateFunctionQueue queue;
    const std::string fullSync = "syncAllSourceCatalogInBackground";
    queue.enqueue(fullSync, FunctionParams::job("blockingJob", &blockingJob, std::string("first")));
    EXPECT_FALSE(queue.isPending(fullSync));  // running, not waiting
    // The id belongs to the running job and to no waiting one, so this request is not a duplicate:
    // it is queued, and both runs reach the journal.
    queue.enqueue(fullSync, FunctionParams::job("recordingJob", &recordingJob, std::string("second"), 0));
    EXPECT_TRUE(queue.isPending(fullSync));
    g_gate.release();
    ASSERT_TRUE(idle(queue));
    EXPECT_FALSE(queue.isPending(fullSync));
    EXPECT_EQ(g_journal.snapshot(), (std::vector<std::string>{"job:first", "job:second"}));
}

// For each task the order is start listener, job, error listeners in the order they were added,
// the task's own callbacks, done listener. A failure only adds the error step, so "good" runs
// normally after two failed jobs.
TEST_F(IsolateFunctionQueueTest, FailingJobsReachTheErrorListenersBeforeTheirCallbacksAndTheQueueGoesOn) {
    IsolateFunctionQueue queue;
    queue.addListeners([](const IsolateError& e) { g_journal.add("error1:" + e.message); },
                       [](const IsolateTask& t) { g_journal.add("start:" + t.id); },
                       [](const IsolateTask& t) { g_journal.add("done:" + t.id); });
    queue.addListeners([](const IsolateError&) { g_journal.add("error2"); });
    queue.enqueue("bad", FunctionParams::job("throwingJob", &throwingJob, std::string("boom")),
                  withCallbacks({note("cbBad")}));
    queue.enqueue("odd", FunctionParams::job("throwingNonStdJob", &throwingNonStdJob), withCallbacks({note("cbOdd")}));
    queue.enqueue("good", FunctionParams::job("recordingJob", &recordingJob, std::string("good"), 0),
                  withCallbacks({note("cbGood")}));
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(),
              (std::vector<std::string>{"start:bad", "error1:boom", "error2", "cbBad", "done:bad", "start:odd",
                                        "error1:Unknown exception of type int", "error2", "cbOdd", "done:odd",
                                        "start:good", "job:good", "cbGood", "done:good"}));
}

// A job that cannot even start (here: it has no function) fails like one that threw: its waiters' callbacks run.
TEST_F(IsolateFunctionQueueTest, AQueuedJobThatCannotStartStillRunsItsCallbacks) {
    IsolateFunctionQueue queue;
    queue.addListeners([](const IsolateError& e) { g_journal.add("error:" + e.message); }, {},
                       [](const IsolateTask& t) { g_journal.add("done:" + t.id); });
    // An idle queue takes a new task inside enqueue. With "x" at the gate, "empty" has to wait,
    // and its start fails later, when the queue moves on by itself.
    queue.enqueue("x", FunctionParams::job("blockingJob", &blockingJob, std::string("x")));
    queue.enqueue("empty", FunctionParams{}, withCallbacks({note("cbEmpty")}));
    queue.enqueue("after", FunctionParams::job("recordingJob", &recordingJob, std::string("after"), 0),
                  withCallbacks({note("cbAfter")}));
    g_gate.release();
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(),
              (std::vector<std::string>{"job:x", "done:x", "error:The job empty has no function", "cbEmpty",
                                        "done:empty", "job:after", "cbAfter", "done:after"}));
}

TEST_F(IsolateFunctionQueueTest, ErrorTextFormAndStackTrace) {
    IsolateFunctionQueue queue;
    std::optional<IsolateError> seen;
    // Copies the error, because the checks run after the listener has returned.
    queue.addListeners([&](const IsolateError& e) { seen = e; });
    queue.enqueue("bad", FunctionParams::job("throwingJob", &throwingJob, std::string("disk full")));
    ASSERT_TRUE(idle(queue));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->message, "disk full");
    EXPECT_NE(seen->stackTrace.find("#0"), std::string::npos);
    EXPECT_EQ(IsolateError({"m", "s"}).toString(), "IsolateError: m\nstackTrace: s");
}

// Four things throw nothing past the queue here: onStart fails and the job still runs, the broken
// callback is reported to the error listener by name and exception type, the next callback
// follows, and the second done listener is called although the first one threw.
TEST_F(IsolateFunctionQueueTest, FailingListenersAndCallbacksNeitherStopTheJobNorTheOtherCallbacks) {
    IsolateFunctionQueue queue;
    queue.addListeners([](const IsolateError& e) { g_journal.add("error:" + e.message); },
                       [](const IsolateTask&) { throw std::runtime_error("onStart broke"); },
                       [](const IsolateTask& t) {
                           g_journal.add("done:" + t.id);
                           throw std::runtime_error("onTaskDone broke");
                       });
    queue.addListeners({}, {}, [](const IsolateTask&) { g_journal.add("done2"); });
    queue.enqueue(
        "j", FunctionParams::job("recordingJob", &recordingJob, std::string("j"), 0),
        withCallbacks({FunctionParams::callback("brokenCallback", [] { throw std::runtime_error("cb broke"); }),
                       note("cbAfter")}));
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(),
              (std::vector<std::string>{
                  "job:j", "error:background callback function brokenCallback failed with std::runtime_error: cb broke",
                  "cbAfter", "done:j", "done2"}));
}

TEST_F(IsolateFunctionQueueTest, ListenersAddedWhileListenersRunJoinFromTheNextEvent) {
    IsolateFunctionQueue queue;
    int added = 0;
    queue.addListeners({}, [&](const IsolateTask& t) {
        g_journal.add("start:" + t.id);
        // Only the first start event adds listeners. The late one misses "one", whose event was
        // already under way, and is first called for "two", after the older listener.
        if (added++ == 0)
            for (int i = 0; i < 100; ++i)  // enough to reallocate the list being walked
                queue.addListeners({}, i == 0 ? IsolateFunctionQueue::TaskListener(
                                                    [](const IsolateTask& late) { g_journal.add("late:" + late.id); })
                                              : IsolateFunctionQueue::TaskListener([](const IsolateTask&) {}));
    });
    queue.enqueue("one", FunctionParams::job("recordingJob", &recordingJob, std::string("1"), 0));
    queue.enqueue("two", FunctionParams::job("recordingJob", &recordingJob, std::string("2"), 0));
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(), (std::vector<std::string>{"start:one", "job:1", "start:two", "late:two", "job:2"}));
}

TEST_F(IsolateFunctionQueueTest, WhatEscapesTheLoopLeavesTheQueueIdleForTheNextJob) {
    // Only the loop's own steps can throw past its guards; a record listener that throws is the way to make one fail.
    const Level before = logging::rootLevel();
    logging::setRootLevel(Level::FINE);
    const int listener = logging::addRecordListener([](const LogRecord& r) {
        // The first message comes up before the job of "first" starts, so "job:1" never appears.
        // The second comes up when a successful answer is handled, by which time "job:2" is
        // already in the journal.
        if (r.message == "_processQueue() Took next task: first" || r.message == "Isolate message: success")
            throw std::runtime_error("log sink failed");
    });
    IsolateFunctionQueue queue;
    // The task is taken within this call, so the listener throws here. The exception must not
    // reach the caller, and the queue must not stay marked as processing, or later jobs would
    // never start.
    EXPECT_NO_THROW(queue.enqueue("first", FunctionParams::job("recordingJob", &recordingJob, std::string("1"), 0)));
    EXPECT_FALSE(queue.isProcessing());
    queue.enqueue("second", FunctionParams::job("recordingJob", &recordingJob, std::string("2"), 0));
    // Kept in a variable rather than asserted at once: an ASSERT would return here and leave the
    // throwing listener and the changed level to the tests that follow.
    const bool settled = idle(queue);  // the answer's handling fails too, after the job ran
    logging::removeRecordListener(listener);
    logging::setRootLevel(before);
    ASSERT_TRUE(settled);
    // With the listener gone, this shows that neither failure has blocked the queue.
    queue.enqueue("third", FunctionParams::job("recordingJob", &recordingJob, std::string("3"), 0));
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(), (std::vector<std::string>{"job:2", "job:3"}));
}

// While the task waits, the queue holds the very list the test holds; the copy is made at the
// start. The job therefore sees both elements but at another address, which gives "list:a,b,copy".
TEST_F(IsolateFunctionQueueTest, ArgumentsAreCopiedWhenTheJobStarts) {
    IsolateFunctionQueue queue;
    auto live = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a"});
    queue.enqueue("x", FunctionParams::job("blockingJob", &blockingJob, std::string("x")));
    queue.enqueue("read", FunctionParams::job("readLiveListJob", &readLiveListJob, live,
                                              reinterpret_cast<std::uintptr_t>(live.get())));
    live->push_back("b");  // after queueing, before the start: the job sees it
    g_gate.release();
    ASSERT_TRUE(idle(queue));
    EXPECT_EQ(g_journal.snapshot(), (std::vector<std::string>{"job:x", "list:a,b,copy"}));
}

TEST_F(IsolateFunctionQueueTest, WorkersLogWithTheirPrefixAtInfoWhateverTheUiThreadLevel) {
    QTemporaryDir dir;
    const QString logFile = dir.filePath("app_log.log");
    const Level before = logging::rootLevel();
    // The most detailed level on the UI thread makes the later checks meaningful: the fine line is
    // absent because of the worker's own level, not because of this one.
    logging::setRootLevel(Level::FINEST);
    {
        IsolateFunctionQueue queue(logFile);
        queue.enqueue("log", FunctionParams::job("loggingJob", &loggingJob));
        ASSERT_TRUE(idle(queue));
    }
    // The level used for the worker must not change the root level of the UI thread.
    EXPECT_EQ(logging::rootLevel(), Level::FINEST);
    logging::setRootLevel(before);
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_NE(text.find("isolate:INFO: "), std::string::npos) << text;
    EXPECT_NE(text.find("queue_test_job: job info line"), std::string::npos) << text;
    EXPECT_EQ(text.find("job fine line"), std::string::npos) << text;
    EXPECT_EQ(text.find("Applying function in isolate"), std::string::npos) << text;
}

}  // namespace
