#pragma once

#include <QObject>
#include <QScopeGuard>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

namespace mivra {

// How a job argument crosses into a worker thread: copied when the job starts. A shared object is copied whole, so
// the worker never shares memory with the UI thread; a type whose copy would still share parts specialises this.
template <typename T>
struct WorkerCopy {
    static T copy(const T& value) { return value; }
};
template <typename T>
struct WorkerCopy<std::shared_ptr<T>> {
    static std::shared_ptr<T> copy(const std::shared_ptr<T>& value) {
        if (!value) return nullptr;
        return std::make_shared<T>(WorkerCopy<std::remove_const_t<T>>::copy(*value));
    }
};
template <typename T>
struct WorkerCopy<std::vector<T>> {
    static std::vector<T> copy(const std::vector<T>& values) {
        std::vector<T> result;
        result.reserve(values.size());
        for (const auto& v : values) result.push_back(WorkerCopy<T>::copy(v));
        return result;
    }
};

// A function with its positional arguments: a job body, or a completion callback.
class FunctionParams {
public:
    // A job body: a plain function (no captured state) and its arguments. The arguments are kept as given and
    // copied (WorkerCopy) into the worker when the job starts, so the job sees them as they are at its start.
    template <typename R, typename... P, typename... A>
    static FunctionParams job(std::string name, R (*function)(P...), A&&... arguments) {
        static_assert(sizeof...(P) == sizeof...(A), "a job takes exactly its function's arguments");
        FunctionParams params;
        params.m_name = std::move(name);
        auto stored = std::make_shared<const std::tuple<std::decay_t<A>...>>(std::forward<A>(arguments)...);
        params.m_prepare = [function, stored]() -> std::function<void()> {
            auto copied = std::apply(
                [](const auto&... a) { return std::make_tuple(WorkerCopy<std::decay_t<decltype(a)>>::copy(a)...); },
                *stored);
            return [function, copied = std::move(copied)]() { std::apply(function, copied); };
        };
        params.m_call = [function, stored]() { std::apply(function, *stored); };
        return params;
    }

    // A callback run on the UI thread with its arguments as given.
    template <typename F, typename... A>
    static FunctionParams callback(std::string name, F&& function, A&&... arguments) {
        FunctionParams params;
        params.m_name = std::move(name);
        auto call = [function = std::forward<F>(function), stored = std::make_tuple(std::forward<A>(arguments)...)]() {
            std::apply(function, stored);
        };
        params.m_call = call;
        params.m_prepare = [call]() -> std::function<void()> { return call; };
        return params;
    }

    // The function's name, for log lines.
    const std::string& name() const { return m_name; }
    // On the UI thread: the job with its arguments copied, ready to run on a worker thread.
    std::function<void()> prepareForWorker() const { return m_prepare ? m_prepare() : std::function<void()>{}; }
    // Calls the function with its arguments on this thread.
    void call() const {
        if (m_call) m_call();
    }

private:
    std::string m_name;
    std::function<std::function<void()>()> m_prepare;
    std::function<void()> m_call;
};

// A worker's failure answer.
struct IsolateError {
    std::string message;
    std::string stackTrace;
    // What the job threw (none when it could not start), for listeners that act on the kind of failure.
    std::exception_ptr exception = nullptr;

    // "IsolateError: <message>\nstackTrace: <stack>"
    std::string toString() const;
};

// A queued job.
struct IsolateTask {
    std::string id;
    std::optional<std::string> statusMessageIntl;
    FunctionParams params;
    std::vector<FunctionParams> callbackFunctions;
};

// The named options of IsolateFunctionQueue::enqueue.
struct IsolateEnqueueOptions {
    std::vector<FunctionParams> callbackFunctions;
    bool moveToLastIfAlreadyEnqueued = false;
    std::optional<std::string> statusMessageIntl;
};

// Runs jobs strictly one at a time, in queue order, each in a new thread of its own. Lives on the UI thread; all its
// listeners and the completion callbacks run there.
class IsolateFunctionQueue : public QObject {
    Q_OBJECT
public:
    using ErrorListener = std::function<void(const IsolateError&)>;
    using TaskListener = std::function<void(const IsolateTask&)>;

    using EnqueueOptions = IsolateEnqueueOptions;

    // `logFilePath`: the log file the workers append to (with the prefix "isolate:"); none when empty.
    explicit IsolateFunctionQueue(QString logFilePath = {}, QObject* parent = nullptr);
    // Waits for a running worker: a job cannot be stopped from outside, and its answer is then dropped.
    ~IsolateFunctionQueue() override;

    void addListeners(ErrorListener onError, TaskListener onStart = {}, TaskListener onTaskDone = {});
    void enqueue(const std::string& id, FunctionParams job, EnqueueOptions options = {});

    // Whether a job of this id is queued and not started yet. The queue knows no job by name; the callers own the ids.
    bool isPending(const std::string& id) const { return m_pendingIds.count(id) > 0; }
    bool isProcessing() const { return m_processing; }

private:
    using Answer = std::variant<std::string, IsolateError>;

    using ProcessingGuard = QScopeGuard<std::function<void()>>;
    ProcessingGuard clearProcessingUnlessRunning();
    void processQueue();
    void runNextTasks();
    void onAnswer(const Answer& answer);
    void finishTask(const IsolateTask& task);
    void callErrorListeners(const IsolateError& error);
    void callCallbackFunctions(const IsolateTask& task);
    static Answer isolateEntry(const std::function<void()>& job, const std::string& name,
                               const std::string& logFilePath);

    std::deque<std::shared_ptr<IsolateTask>> m_taskQueue;
    bool m_processing = false;
    std::unordered_set<std::string> m_pendingIds;
    std::optional<std::vector<TaskListener>> m_onStartListeners;
    std::optional<std::vector<TaskListener>> m_onTaskDoneListeners;
    std::optional<std::vector<ErrorListener>> m_onErrorListeners;

    std::string m_logFilePath;
    std::shared_ptr<IsolateTask> m_running;
    std::thread m_worker;
};

}  // namespace mivra
