/*
 * Filters, formats and delivers log records to a file and to registered listeners. Process-wide
 * loggers, listeners, sink and prefix live in one mutex-guarded state, while the root level is a
 * separate atomic. A thread can override level, prefix and sink through its thread-local state,
 * which setupLogging activates and tearDownThreadLogging clears. publish picks the settings that
 * apply to the calling thread, writes the formatted line, then calls the listeners. Until
 * setupLogging has run there is no sink, and records reach listeners only.
 */
#include "core/utils/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "core/utils/error.h"

namespace mivra {

// Values must rise with severity because isLoggable compares them. They are defined ahead of
// g_rootLevel, which reads INFO.value during initialization; within one source file that follows
// definition order.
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
    static const std::vector<Level> levels{ALL, FINEST, FINER, FINE, CONFIG, INFO, WARNING, SEVERE, SHOUT, OFF};
    return levels;
}

namespace {

// An append-only log file: one write() per line, so lines of several writers never mix inside a line.
class FileSink {
public:
    explicit FileSink(const std::string& path) {
        // O_APPEND makes each write land at the current end of the file, even when another
        // descriptor has extended it. O_CLOEXEC keeps the descriptor out of programs started with
        // exec.
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0) throw Error("Could not open log file " + path + ": " + std::strerror(errno));
    }
    ~FileSink() {
        if (m_fd >= 0) ::close(m_fd);
    }
    void writeLine(const std::string& line) {
        // The newline is joined on first so that text and line end go out in the same write().
        std::string data = line + "\n";
        std::lock_guard lock(m_mutex);
        const char* p = data.data();
        size_t left = data.size();
        // write() may accept only part of the data; the loop sends the rest while the lock keeps
        // other threads using this sink out. EINTR means nothing was written, so the call is
        // repeated.
        while (left > 0) {
            ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // errors of the sink after opening are not handled
            }
            p += n;
            left -= size_t(n);
        }
    }

private:
    int m_fd = -1;
    std::mutex m_mutex;
};

// The mutex guards all the other fields. Loggers are held by unique_ptr and never erased, so
// references from Logger::get stay valid; std::less<> allows lookup by string_view without
// building a string.
struct ProcessState {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::map<int, std::function<void(const LogRecord&)>> listeners;
    int nextListenerId = 1;
    std::shared_ptr<FileSink> sink;
    std::string prefix;
};

ProcessState& state() {
    static ProcessState* s = new ProcessState();  // never destroyed: loggers may be used during exit
    return *s;
}

// Atomic so that level checks need no lock.
std::atomic<int> g_rootLevel{Level::INFO.value};

// While active is set, these values replace the process-wide level, prefix and sink for this
// thread; listeners stay shared.
struct ThreadState {
    bool active = false;
    int level = Level::INFO.value;
    std::string prefix;
    std::shared_ptr<FileSink> sink;
};
thread_local ThreadState t_thread;

// A value that matches no predefined level falls back to INFO.
const Level& levelFromValue(int value) {
    for (const auto& level : Level::all())
        if (level.value == value) return level;
    return Level::INFO;
}

}  // namespace

Logger& Logger::get(std::string_view name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(name);
    if (it == s.loggers.end()) it = s.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    return *it->second;
}

// With the root at INFO (800), WARNING (900) passes and FINE (500) does not. The second test
// rejects OFF as a message level, so a root of OFF lets nothing through.
bool Logger::isLoggable(const Level& level) const {
    // Only the root has a level; every named logger follows it.
    return level.value >= logging::rootLevel().value && level.value < Level::OFF.value;
}

// Does no level check of its own; a record passed in is delivered whatever its level.
void Logger::publish(const Level& level, std::string message, std::optional<std::string> error,
                  std::optional<std::string> stackTrace) {
    LogRecord record{level, std::chrono::system_clock::now(), m_name, std::move(message), std::move(error),
                     std::move(stackTrace)};
    // Sink, prefix and listeners are copied under the lock and used after its release. A listener
    // can therefore log or change the registrations without deadlocking on the non-recursive
    // mutex, and the shared_ptr keeps the sink open if setupLogging replaces it meanwhile. A
    // listener removed during this time may still receive the record.
    std::shared_ptr<FileSink> sink;
    std::string prefix;
    std::vector<std::function<void(const LogRecord&)>> listeners;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (t_thread.active) {
            sink = t_thread.sink;
            prefix = t_thread.prefix;
        } else {
            sink = s.sink;
            prefix = s.prefix;
        }
        for (const auto& [id, listener] : s.listeners) listeners.push_back(listener);
    }
    if (sink) sink->writeLine(logging::formatLogLine(record, prefix));
    for (const auto& listener : listeners) listener(record);
}

namespace logging {

Level rootLevel() {
    if (t_thread.active) return levelFromValue(t_thread.level);
    return levelFromValue(g_rootLevel.load());
}

// Changes the process-wide level only; a thread with active settings keeps its own.
void setRootLevel(const Level& level) { g_rootLevel.store(level.value); }

int addRecordListener(std::function<void(const LogRecord&)> listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Ids count up from 1 and are not reused, so the map calls listeners in the order they were
    // added.
    int id = s.nextListenerId++;
    s.listeners[id] = std::move(listener);
    return id;
}

void removeRecordListener(int id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.listeners.erase(id);
}

// Gives local time with three fractional digits, or six when the microseconds are not whole
// milliseconds: 123000 prints as .123 and 123456 as .123456.
std::string formatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto sinceEpoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto micros = duration_cast<microseconds>(sinceEpoch - secs).count();
    // duration_cast truncates toward zero, so times before the epoch leave a negative remainder.
    // For -0.25 s, secs is 0 and micros -250000, which becomes -1 s and 750000.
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
    // If either part is present both labels are written, with "null" for the absent one.
    if (record.error || record.stackTrace) {
        line.append(", Error: ").append(record.error ? *record.error : "null");
        line.append(" \nstackTrace:").append(record.stackTrace ? *record.stackTrace : "null");
    }
    return line;
}

// The first argument with the prefix decides, in any letter case: "--logLevel=fine" gives FINE. An
// unknown name throws; no such argument gives INFO.
Level parseLogLevel(const std::vector<std::string>& arguments) {
    static const std::string kPrefix = "--logLevel=";
    for (const auto& argument : arguments) {
        if (argument.rfind(kPrefix, 0) != 0) continue;
        std::string name = argument.substr(kPrefix.size());
        // The unsigned char parameter matters: toupper is undefined for negative values other than
        // EOF.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        for (const auto& level : Level::all())
            if (level.name == name) return level;
        throw Error("Bad state: No element (unknown log level \"" + name + "\")");
    }
    return Level::INFO;
}

void setupLogging(const std::string& logFilePath, const std::string& prefix, std::optional<Level> level) {
    // Opened before any setting changes, so a failure throws with the previous logging intact.
    auto sink = std::make_shared<FileSink>(logFilePath);
    // A prefix together with an explicit level still configures the whole process; only a prefix
    // alone selects the thread.
    if (!prefix.empty() && !level) {
        // A worker: its own prefix and level on this thread only.
        auto& s = state();
        std::lock_guard lock(s.mutex);
        t_thread.active = true;
        t_thread.level = Level::INFO.value;
        t_thread.prefix = prefix;
        t_thread.sink = std::move(sink);
        return;
    }
    setRootLevel(level.value_or(Level::INFO));
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
    s.prefix = prefix;
}

// Must run on the thread whose settings are to go. It returns to the process-wide ones, and its
// file closes once no publish still holds the sink.
void tearDownThreadLogging() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    t_thread = ThreadState{};
}

}  // namespace logging
}  // namespace mivra
