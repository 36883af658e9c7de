// Named loggers with per-thread levels and the process's log sinks; usable before anything else exists and from
// every thread.
#include "base/log/logging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/utils/error.h"

namespace mivra {

namespace {

// Where a cut may fall in UTF-8 text: not before a continuation byte.
std::size_t backToCharacter(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string logPath(std::string_view path) {
    constexpr std::size_t kHead = kLoggedPathBytes / 3;
    constexpr std::size_t kTail = kLoggedPathBytes - kHead;
    std::string text;
    if (path.size() <= kLoggedPathBytes + 3) {
        text = path;
    } else {
        text = std::string(path.substr(0, backToCharacter(path, kHead))) + "...";
        text += path.substr(backToCharacter(path, path.size() - kTail));
    }
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

std::string logValue(std::string_view value) {
    std::string text;
    if (value.size() <= kLoggedValueBytes + 32) {
        text = value;
    } else {
        text = std::string(value.substr(0, backToCharacter(value, kLoggedValueBytes))) + "... (" +
               std::to_string(value.size()) + " bytes)";
    }
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

std::string logPath(const QString& path) {
    // Only the ends are converted: a path of megabytes costs no more than a short one. Each end holds more bytes
    // than the cut keeps of it.
    const auto kept = qsizetype(kLoggedPathBytes);
    if (path.size() <= 2 * kept) return logPath(path.toStdString());
    return logPath(path.left(kept).toStdString() + path.right(kept).toStdString());
}

const Level Level::ALL{"ALL", 0};
const Level Level::FINEST{"FINEST", 300};
const Level Level::FINER{"FINER", 400};
const Level Level::FINE{"FINE", 500};
const Level Level::CONFIG{"CONFIG", 700};
const Level Level::INFO{"INFO", 800};
const Level Level::WARNING{"WARNING", 900};
const Level Level::SEVERE{"SEVERE", 1000};
const Level Level::SHOUT{"SHOUT", 1200};
const Level Level::OFF{"OFF", 2000};

const std::vector<Level>& Level::all() {
    // Never destroyed, like the loggers: threads that still run while the process ends may log.
    static const auto* levels =
        new std::vector<Level>{ALL, FINEST, FINER, FINE, CONFIG, INFO, WARNING, SEVERE, SHOUT, OFF};
    return *levels;
}

namespace {

// Set while lines cannot be written (a full disk, say), so an outage is told once, not once per line.
std::atomic<bool> g_logOutage{false};

std::atomic<int> g_interruptSinkFd{-1};
std::atomic<std::uint64_t> g_maxLogFileBytes{logging::kDefaultMaxLogFileBytes};

int openLogFile(const std::string& path) {
    // The log names the user's files: for the user alone, also when an older version made it 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fd;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 07700);
    return fd;
}

// An append-only log file: one write() per line, so lines of several writers never mix inside a line. Every writer
// of the process (the UI thread and each worker thread) shares the one sink of a path, so the switch to a new file
// when the log has grown past its size happens between two lines, under the lock that writes them.
class FileSink {
public:
    explicit FileSink(const std::string& path) : m_path(path) {
        m_fd = openLogFile(path);
        if (m_fd < 0) throw Error("Could not open log file " + path + ": " + std::strerror(errno));
        struct stat info {};
        if (::fstat(m_fd, &info) == 0) m_size = std::uint64_t(info.st_size);
    }
    ~FileSink() { close(); }
    // Later lines are dropped; a line being written is finished first.
    void close() {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // A line that cannot be written is lost, and standard error says so once per outage; every later line tries
    // again.
    void writeLine(const std::string& line) {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0) return;
        // A line cut short by the outage is ended first, so the next line starts on its own.
        std::string data = (m_torn ? "\n" : "") + line + "\n";
        if (m_size > 0 && m_size + data.size() > g_maxLogFileBytes.load()) startNewFile();
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                m_torn = m_torn || p != data.data();
                if (!g_logOutage.exchange(true)) {
                    const std::string notice =
                        "Could not write the log file " + m_path + ": " + std::strerror(error) + "\n";
                    [[maybe_unused]] auto written = ::write(STDERR_FILENO, notice.data(), notice.size());
                }
                return;
            }
            p += n;
            left -= size_t(n);
            m_size += std::uint64_t(n);
        }
        m_torn = false;
        g_logOutage = false;
    }

private:
    // The full file becomes `<path>.1` (the one older file kept, an earlier one replaced) and a new file begins.
    // When the new file cannot be made, lines go on into the old one, and the next line tries again.
    void startNewFile() {
        const std::string older = m_path + ".1";
        if (::rename(m_path.c_str(), older.c_str()) != 0) return;
        const int fd = openLogFile(m_path);
        if (fd < 0) return;
        int previous = m_fd;
        // The interrupt's handler closes the process's log through this number.
        g_interruptSinkFd.compare_exchange_strong(previous, fd);
        ::close(m_fd);
        m_fd = fd;
        m_size = 0;
    }

    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_torn = false;
    std::mutex m_mutex;
};

// A record listener and the calls of it that run now: records are handed to listeners outside the state's lock, so
// removing one waits for its running calls, and nothing calls into an owner that is gone.
struct RecordListener {
    std::function<void(const LogRecord&)> listener;
    int calls = 0;  // under ProcessState::mutex
};

struct ProcessState {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::map<int, std::shared_ptr<RecordListener>> listeners;
    // Told whenever a listener's last call running on some thread has returned.
    std::condition_variable listenerIdle;
    int nextListenerId = 1;
    std::shared_ptr<FileSink> sink;
    // Every sink by its path, so that the writers of one file share its sink (and its switch to a new file).
    std::map<std::string, std::weak_ptr<FileSink>, std::less<>> sinks;
    std::string prefix;
    std::function<void(const FrameworkErrorDetails&)> frameworkErrorSink;
};

ProcessState& state() {
    static ProcessState* s = new ProcessState();  // never destroyed: loggers may be used during exit
    return *s;
}

std::atomic<int> g_rootLevel{Level::INFO.value};

struct ThreadState {
    bool active = false;
    int level = Level::INFO.value;
    std::string prefix;
    std::shared_ptr<FileSink> sink;
};
thread_local ThreadState t_thread;
// How many record listeners' calls this thread is inside.
thread_local int t_listenerCalls = 0;

const Level& levelFromValue(int value) {
    for (const auto& level : Level::all())
        if (level.value == value) return level;
    return Level::INFO;
}

bool onMainThread() {
    const auto* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

// Standard output goes through a pipe; a reader thread logs each line and passes every byte on unchanged. A thread
// of its own rather than a task of the work pool: logging lies below the pool's layer, and the reader waits on the
// pipe from the first print to the end of the process, so as a task it would hold a pool thread for good and its end
// would come after the pool's shutdown. It is never left running unjoined: the end of the process (closeLogAndExit,
// or the static destructors after main returns) gives standard output back, lets the reader pass on and log what is
// still in the pipe, and joins it.
class StandardOutputForwarder {
public:
    ~StandardOutputForwarder() { stop(); }

    void start() {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable()) return;
        const int original = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        int data[2];
        if (original < 0) return;
        if (::pipe2(data, O_CLOEXEC) != 0) {
            ::close(original);
            return;
        }
        if (::pipe2(m_stop, O_CLOEXEC) != 0) {
            ::close(original);
            ::close(data[0]);
            ::close(data[1]);
            return;
        }
        std::fflush(stdout);
        ::dup2(data[1], STDOUT_FILENO);
        ::close(data[1]);
        // A pipe would make stdio buffer whole blocks; prints should appear (and be logged) line by line.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        m_original = original;
        m_read = data[0];
        m_thread = std::thread([this] { run(); });
    }

    void stop() {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) return;
        std::fflush(stdout);
        // Later prints go straight out; programs started meanwhile may still hold the pipe, so the reader is woken
        // instead of waiting for its end.
        ::dup2(m_original, STDOUT_FILENO);
        char byte = 1;
        [[maybe_unused]] auto written = ::write(m_stop[1], &byte, 1);
        m_thread.join();
        for (int* fd : {&m_read, &m_original, &m_stop[0], &m_stop[1]}) {
            ::close(*fd);
            *fd = -1;
        }
    }

private:
    void run() {
        std::string pending;
        char buffer[4096];
        bool stopping = false;
        for (;;) {
            if (!stopping) {
                pollfd fds[2] = {{m_read, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (fds[1].revents) {
                    // What is in the pipe now is the last: read it without waiting for more.
                    stopping = true;
                    ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
                }
            }
            ssize_t n = ::read(m_read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (const char* p = buffer; p < buffer + n;) {
                // At the end nobody may be reading the other side any more: its copy is dropped rather than wait.
                pollfd out{m_original, POLLOUT, 0};
                if (stopping && ::poll(&out, 1, 100) <= 0) break;
                ssize_t w = ::write(m_original, p, size_t(buffer + n - p));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                p += w;
            }
            pending.append(buffer, size_t(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
                std::string line = pending.substr(start, end - start);
                Logger::get("main").fine([&] { return "[PRINT] " + line; });
            }
            pending.erase(0, start);
        }
        if (!pending.empty()) Logger::get("main").fine("[PRINT] " + pending);
    }

    std::mutex m_mutex;
    int m_read = -1;
    int m_original = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

StandardOutputForwarder& standardOutputForwarder() {
    static StandardOutputForwarder forwarder;
    return forwarder;
}

// Qt's own messages. Critical and fatal ones are the toolkit's errors; the rest are prints once prints are routed.
QtMessageHandler g_previousMessageHandler = nullptr;
std::atomic<bool> g_printsRouted{false};
thread_local bool t_inMessageHandler = false;

std::function<void(const FrameworkErrorDetails&)> frameworkErrorSink() {
    std::lock_guard lock(state().mutex);
    return state().frameworkErrorSink;
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // A message raised while handling one (the error reporter's network stack, say) is only printed.
    if (!t_inMessageHandler) {
        t_inMessageHandler = true;
        try {
            if (type == QtCriticalMsg || type == QtFatalMsg) {
                FrameworkErrorDetails details;
                details.exception = text.toStdString();
                details.library = std::string("Qt ") + (context.category ? context.category : "default");
                if (context.file)
                    details.context = std::string(context.file) + ":" + std::to_string(context.line) +
                                      (context.function ? std::string(" in ") + context.function : "");
                details.stackTrace = currentStackTrace(2);
                if (auto sink = frameworkErrorSink()) sink(details);
            } else if (g_printsRouted.load()) {
                Logger::get("main").fine([&] { return "[PRINT] " + text.toStdString(); });
            }
        } catch (...) {
            // Nothing may escape into Qt.
        }
        t_inMessageHandler = false;
    }
    if (g_previousMessageHandler) g_previousMessageHandler(type, context, text);
}

void installToolkitErrorHook() {
    static std::once_flag once;
    std::call_once(once, [] { g_previousMessageHandler = qInstallMessageHandler(onQtMessage); });
}

}  // namespace

Logger& Logger::get(std::string_view name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(name);
    if (it == s.loggers.end())
        it = s.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    return *it->second;
}

bool Logger::isLoggable(const Level& level) const {
    // Only the root has a level; every named logger follows it.
    return level.value >= logging::rootLevel().value && level.value < Level::OFF.value;
}

void Logger::publish(const Level& level, std::string message, std::optional<std::string> error,
                     std::optional<std::string> stackTrace) {
    LogRecord record{
        level, std::chrono::system_clock::now(), m_name, std::move(message), std::move(error), std::move(stackTrace)};
    std::shared_ptr<FileSink> sink;
    std::string prefix;
    std::vector<std::shared_ptr<RecordListener>> listeners;
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (t_thread.active) {
            sink = t_thread.sink;
            prefix = t_thread.prefix;
        } else {
            sink = s.sink;
            prefix = s.prefix;
        }
        for (const auto& [id, listener] : s.listeners) {
            ++listener->calls;
            listeners.push_back(listener);
        }
    }
    if (sink) sink->writeLine(logging::formatLogLine(record, prefix));
    for (const auto& entry : listeners) {
        const struct CallEnds {
            ProcessState& s;
            RecordListener& entry;
            ~CallEnds() {
                --t_listenerCalls;
                std::lock_guard lock(s.mutex);
                if (--entry.calls == 0) s.listenerIdle.notify_all();
            }
        } ends{s, *entry};
        ++t_listenerCalls;
        entry->listener(record);
    }
}

namespace logging {

void setFrameworkErrorSink(std::function<void(const FrameworkErrorDetails&)> sink) {
    std::lock_guard lock(state().mutex);
    state().frameworkErrorSink = std::move(sink);
}

Level rootLevel() {
    if (t_thread.active) return levelFromValue(t_thread.level);
    return levelFromValue(g_rootLevel.load());
}

void setRootLevel(const Level& level) {
    g_rootLevel.store(level.value);
}

int addRecordListener(std::function<void(const LogRecord&)> listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int id = s.nextListenerId++;
    s.listeners[id] = std::make_shared<RecordListener>(RecordListener{std::move(listener)});
    return id;
}

void removeRecordListener(int id) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    const auto found = s.listeners.find(id);
    if (found == s.listeners.end()) return;
    const std::shared_ptr<RecordListener> entry = found->second;
    s.listeners.erase(found);
    // A call on another thread may have taken the listener before it left the list: its owner goes once that call
    // has returned. Inside a listener's call on this thread (one that removes itself, say) there is no waiting.
    if (t_listenerCalls == 0) s.listenerIdle.wait(lock, [&] { return entry->calls == 0; });
}

std::string formatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto sinceEpoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto micros = duration_cast<microseconds>(sinceEpoch - secs).count();
    if (micros < 0) {
        micros += 1000000;
        secs -= seconds(1);
    }
    std::time_t t = secs.count();
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    int millis = int(micros / 1000), rest = int(micros % 1000);
    if (rest != 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, rest);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

std::string formatLogLine(const LogRecord& record, std::string_view prefix) {
    std::string line;
    line.reserve(64 + record.message.size());
    line.append(prefix).append(record.level.name).append(": ").append(formatTime(record.time)).append(": ");
    line.append(record.loggerName).append(": ").append(record.message);
    if (record.error || record.stackTrace) {
        line.append(", Error: ").append(record.error ? *record.error : "null");
        line.append(" \nstackTrace:").append(record.stackTrace ? *record.stackTrace : "null");
    }
    return line;
}

Level parseLogLevel(const std::vector<std::string>& arguments) {
    static const std::string kPrefix = "--logLevel=";
    for (const auto& argument : arguments) {
        if (argument.rfind(kPrefix, 0) != 0) continue;
        std::string name = argument.substr(kPrefix.size());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        for (const auto& level : Level::all())
            if (level.name == name) return level;
        throw Error("No element: \"" + argument.substr(kPrefix.size()) +
                    "\" is not a log level (ALL, FINEST, FINER, FINE, CONFIG, INFO, WARNING, SEVERE, SHOUT, OFF)");
    }
    return Level::INFO;
}

namespace {

// The sink of `path`, shared with every other writer of it in the process.
std::shared_ptr<FileSink> sinkFor(const std::string& path) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.sinks.find(path); it != s.sinks.end())
            if (auto sink = it->second.lock()) return sink;
    }
    auto sink = std::make_shared<FileSink>(path);
    std::lock_guard lock(s.mutex);
    // Two threads that opened it at once: the first one registered wins.
    std::weak_ptr<FileSink>& slot = s.sinks[path];
    if (auto other = slot.lock()) return other;
    slot = sink;
    return sink;
}

}  // namespace

void setMaxLogFileBytes(std::uint64_t bytes) {
    g_maxLogFileBytes = bytes;
}

void setupLogging(const std::string& logFilePath, const std::string& prefix, std::optional<Level> level) {
    if (!onMainThread() || (!prefix.empty() && !level)) {
        // A worker: its own prefix, level and sink on this thread only; the UI thread's set-up stays as it is.
        auto sink = sinkFor(logFilePath);
        auto& s = state();
        std::lock_guard lock(s.mutex);
        t_thread.active = true;
        t_thread.level = level.value_or(Level::INFO).value;
        t_thread.prefix = prefix;
        t_thread.sink = std::move(sink);
        return;
    }
    auto sink = sinkFor(logFilePath);
    setRootLevel(level.value_or(Level::INFO));
    installToolkitErrorHook();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    g_interruptSinkFd = sink->fd();
    s.sink = std::move(sink);
    s.prefix = prefix;
}

void closeLogFromSignalHandler() {
    const int fd = g_interruptSinkFd.load();
    if (fd >= 0) ::close(fd);
}

void closeLogAndExit(int exitCode) {
    // The last prints reach the terminal and the log before the log closes.
    standardOutputForwarder().stop();
    std::shared_ptr<FileSink> sink;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink) sink->close();
    ::_exit(exitCode);
}

void routePrintsToLog() {
    static std::once_flag once;
    std::call_once(once, [] { standardOutputForwarder().start(); });
    g_printsRouted = true;
}

void tearDownThreadLogging() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    t_thread = ThreadState{};
}

std::function<void()> inheritThreadLogging(std::function<void()> work) {
    ThreadState inherited;
    {
        std::lock_guard lock(state().mutex);
        inherited = t_thread;
    }
    return [inherited = std::move(inherited), work = std::move(work)] {
        {
            std::lock_guard lock(state().mutex);
            t_thread = inherited;
        }
        const struct TearDown {
            ~TearDown() { tearDownThreadLogging(); }
        } tearDown;
        work();
    };
}

}  // namespace logging
}  // namespace mivra
