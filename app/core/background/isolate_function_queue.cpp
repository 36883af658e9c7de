// The background job queue: jobs run strictly one at a time, in queue order, each on a thread of its own with its
// arguments copied in, so no job shares memory with the UI thread; listeners and callbacks run on the UI thread.
#include "core/background/isolate_function_queue.h"

#include <QMetaObject>
#include <QScopeGuard>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/error_handler.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("functions_queue");
}

struct CaughtError {
    std::string message;
    std::string stackTrace;
};

// The text and stack of the exception being handled; call only inside a catch block.
CaughtError currentError() {
    auto [message, stack] = ErrorHandler::describe(std::current_exception());
    return {std::move(message), std::move(stack)};
}

// Calls each listener of `listeners` with `value`; a failing listener is logged and the next one called. The list
// is copied first: a listener may add listeners while it is called.
template <typename Listener, typename Value>
void callListeners(const std::optional<std::vector<Listener>>& listeners, const Value& value, const char* kind) {
    if (!listeners) return;
    const auto copy = *listeners;
    for (size_t i = 0; i < copy.size(); ++i) {
        try {
            copy[i](value);
        } catch (...) {
            auto e = currentError();
            log().severe(
                "background " + std::string(kind) + " function #" + std::to_string(i) + " failed with " + e.message,
                e.message, e.stackTrace);
        }
    }
}

}  // namespace

std::string IsolateError::toString() const {
    return "IsolateError: " + message + "\nstackTrace: " + stackTrace;
}

IsolateFunctionQueue::IsolateFunctionQueue(QString logFilePath, QObject* parent)
    : QObject(parent), m_logFilePath(logFilePath.toStdString()) {}

IsolateFunctionQueue::~IsolateFunctionQueue() {
    if (m_worker.joinable()) m_worker.join();
}

void IsolateFunctionQueue::addListeners(ErrorListener onError, TaskListener onStart, TaskListener onTaskDone) {
    if (onError) {
        if (!m_onErrorListeners) m_onErrorListeners.emplace();
        m_onErrorListeners->push_back(std::move(onError));
    }
    if (onStart) {
        if (!m_onStartListeners) m_onStartListeners.emplace();
        m_onStartListeners->push_back(std::move(onStart));
    }
    if (onTaskDone) {
        if (!m_onTaskDoneListeners) m_onTaskDoneListeners.emplace();
        m_onTaskDoneListeners->push_back(std::move(onTaskDone));
    }
}

void IsolateFunctionQueue::enqueue(const std::string& id, FunctionParams job, EnqueueOptions options) {
    const bool moveToLast = options.moveToLastIfAlreadyEnqueued;
    log().fine(
        [&] { return "enqueue() id=" + id + ", moveToLastIfAlreadyEnqueued=" + (moveToLast ? "true" : "false"); });
    std::vector<FunctionParams> callbacks;
    if (m_pendingIds.count(id)) {
        if (!moveToLast) {
            log().fine([&] { return id + " already scheduled"; });
            // The waiting job keeps its arguments; the callers of the dropped request still hear when it is done.
            for (auto& task : m_taskQueue) {
                if (task->id != id) continue;
                for (auto& callback : options.callbackFunctions) task->callbackFunctions.push_back(std::move(callback));
                break;
            }
            return;
        }
        m_pendingIds.erase(id);
        for (auto it = m_taskQueue.begin(); it != m_taskQueue.end();) {
            if ((*it)->id == id) {
                // The replaced request's callbacks run with the new one, first.
                for (auto& callback : (*it)->callbackFunctions) callbacks.push_back(std::move(callback));
                it = m_taskQueue.erase(it);
            } else {
                ++it;
            }
        }
        log().fine(
            [&] { return id + " is present, will be moved to end of queue as moveToLastIfAlreadyEnqueued=true"; });
    }
    for (auto& callback : options.callbackFunctions) callbacks.push_back(std::move(callback));
    m_pendingIds.insert(id);
    m_taskQueue.push_back(std::make_shared<IsolateTask>(
        IsolateTask{id, std::move(options.statusMessageIntl), std::move(job), std::move(callbacks)}));
    processQueue();
}

// Whatever escapes the loop, the flag is cleared once no worker runs: a flag left set would keep every later job
// from running.
auto IsolateFunctionQueue::clearProcessingUnlessRunning() -> ProcessingGuard {
    return qScopeGuard(std::function<void()>([this] {
        if (!m_running) m_processing = false;
    }));
}

void IsolateFunctionQueue::processQueue() {
    if (m_processing || m_taskQueue.empty()) return;
    m_processing = true;
    // Nobody waits for the loop: what escapes it is an uncaught error, not a failure of enqueue().
    ErrorHandler::runGuarded([this] { runNextTasks(); });
}

// Starts the next task's worker, or finishes tasks that could not start, until a worker runs or the queue is empty.
void IsolateFunctionQueue::runNextTasks() {
    const auto idleUnlessRunning = clearProcessingUnlessRunning();
    while (!m_taskQueue.empty()) {
        std::shared_ptr<IsolateTask> task = m_taskQueue.front();
        m_taskQueue.pop_front();
        log().fine([&] { return "_processQueue() Took next task: " + task->id; });
        m_pendingIds.erase(task->id);

        // A failing observer does not keep the job from running.
        callListeners(m_onStartListeners, *task, "onStart");

        try {
            std::function<void()> job = task->params.prepareForWorker();
            if (!job) throw Error("The job " + task->id + " has no function");
            m_running = task;
            m_worker = std::thread(
                [this, job = std::move(job), name = task->params.name(), logFilePath = m_logFilePath]() mutable {
                    Answer answer = isolateEntry(job, name, logFilePath);
                    // Nothing of the job outlives its answer: its copied arguments are freed here, before it is sent.
                    job = nullptr;
                    QMetaObject::invokeMethod(this, guarded([this, answer = std::move(answer)]() { onAnswer(answer); }),
                                              Qt::QueuedConnection);
                });
            return;
        } catch (...) {
            m_running.reset();
            auto e = currentError();
            log().severe([&] {
                return "background function with id " + task->id + " failed with " + e.message + ":\n " + e.stackTrace;
            });
            callErrorListeners(IsolateError{e.message, e.stackTrace, std::current_exception()});
            callCallbackFunctions(*task);
            finishTask(*task);
        }
    }
}

IsolateFunctionQueue::Answer IsolateFunctionQueue::isolateEntry(const std::function<void()>& job,
                                                                const std::string& name,
                                                                const std::string& logFilePath) {
    Answer answer;
    try {
        if (!logFilePath.empty()) logging::setupLogging(logFilePath, "isolate:");
        log().fine([&] { return "Applying function in isolate: " + name; });
        job();
        answer = std::string("success");
    } catch (...) {
        auto e = currentError();
        try {
            log().severe("_isolateEntry failed", e.message, e.stackTrace);
        } catch (...) {
        }
        answer = IsolateError{e.message, e.stackTrace, std::current_exception()};
    }
    logging::tearDownThreadLogging();
    return answer;
}

void IsolateFunctionQueue::onAnswer(const Answer& answer) {
    const auto idleUnlessRunning = clearProcessingUnlessRunning();
    if (m_worker.joinable()) m_worker.join();
    std::shared_ptr<IsolateTask> task = std::move(m_running);
    m_running.reset();
    if (const auto* error = std::get_if<IsolateError>(&answer)) {
        log().severe([&] {
            return "Isolate error: " + error->toString() +
                   " onErrorListeners.length=" + std::to_string(m_onErrorListeners ? m_onErrorListeners->size() : 0);
        });
        callErrorListeners(*error);
    } else {
        log().fine([&] { return "Isolate message: " + std::get<std::string>(answer); });
    }
    if (task) {
        callCallbackFunctions(*task);
        finishTask(*task);
    }
    runNextTasks();
}

void IsolateFunctionQueue::callErrorListeners(const IsolateError& error) {
    callListeners(m_onErrorListeners, error, "onError");
}

void IsolateFunctionQueue::callCallbackFunctions(const IsolateTask& task) {
    for (const auto& callback : task.callbackFunctions) {
        try {
            callback.call();
        } catch (...) {
            auto e = currentError();
            log().severe([&] {
                return "background callback function " + callback.name() + " failed with " + e.message +
                       "\n: " + e.stackTrace;
            });
            // Reported like a failed job, so it reaches the status bar and the error handler instead of the log only.
            callErrorListeners(IsolateError{
                "background callback function " + callback.name() + " failed with " + e.message, e.stackTrace});
        }
    }
}

void IsolateFunctionQueue::finishTask(const IsolateTask& task) {
    const size_t count = m_onTaskDoneListeners ? m_onTaskDoneListeners->size() : 0;
    log().fine([&] {
        return "_processQueue() Task done: " + task.id + " onTaskDoneListeners.length=" + std::to_string(count);
    });
    callListeners(m_onTaskDoneListeners, task, "onTaskDone");
}

}  // namespace mivra
