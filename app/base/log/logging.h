#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class QString;

namespace mivra {

struct FrameworkErrorDetails;

// A path as log lines write it: at most about kLoggedPathBytes bytes (a longer one keeps its start and its end, the
// file's name, around "..."), control characters written as "?", so that no path can flood the log or forge a line.
inline constexpr std::size_t kLoggedPathBytes = 160;
std::string logPath(std::string_view path);
std::string logPath(const QString& path);

// A value quoted in a log line or in an error's text, which the status bar shows too (a setting's value, a name
// read from a file): at most about kLoggedValueBytes bytes (a longer one keeps its start and says how long it was),
// control characters written as "?", so that a 15 MB value is not a 15 MB line.
inline constexpr std::size_t kLoggedValueBytes = 200;
std::string logValue(std::string_view value);

struct Level {
    std::string_view name;
    int value;

    static const Level ALL, FINEST, FINER, FINE, CONFIG, INFO, WARNING, SEVERE, SHOUT, OFF;
    // In ascending order.
    static const std::vector<Level>& all();

    friend bool operator==(const Level& a, const Level& b) { return a.value == b.value; }
};

struct LogRecord {
    Level level;
    std::chrono::system_clock::time_point time;
    std::string loggerName;
    std::string message;
    std::optional<std::string> error;
    std::optional<std::string> stackTrace;
};

// A named logger. Loggers live for the whole process; get() hands out one object per name.
// Message arguments may be a text or a callable returning one; a callable runs only when the level is enabled.
class Logger {
public:
    static Logger& get(std::string_view name);

    const std::string& name() const { return m_name; }
    bool isLoggable(const Level& level) const;

    template <typename M>
    void log(const Level& level, M&& message, std::optional<std::string> error = std::nullopt,
             std::optional<std::string> stackTrace = std::nullopt) {
        if (!isLoggable(level)) return;
        if constexpr (std::is_invocable_v<M>)
            publish(level, std::string(message()), std::move(error), std::move(stackTrace));
        else
            publish(level, std::string(std::forward<M>(message)), std::move(error), std::move(stackTrace));
    }

#define MIVRA_LOGGER_LEVEL_METHOD(method, LEVEL)                                              \
    template <typename M>                                                                     \
    void method(M&& message, std::optional<std::string> error = std::nullopt,                 \
                std::optional<std::string> stackTrace = std::nullopt) {                       \
        log(Level::LEVEL, std::forward<M>(message), std::move(error), std::move(stackTrace)); \
    }
    MIVRA_LOGGER_LEVEL_METHOD(finest, FINEST)
    MIVRA_LOGGER_LEVEL_METHOD(finer, FINER)
    MIVRA_LOGGER_LEVEL_METHOD(fine, FINE)
    MIVRA_LOGGER_LEVEL_METHOD(config, CONFIG)
    MIVRA_LOGGER_LEVEL_METHOD(info, INFO)
    MIVRA_LOGGER_LEVEL_METHOD(warning, WARNING)
    MIVRA_LOGGER_LEVEL_METHOD(severe, SEVERE)
    MIVRA_LOGGER_LEVEL_METHOD(shout, SHOUT)
#undef MIVRA_LOGGER_LEVEL_METHOD

    explicit Logger(std::string name) : m_name(std::move(name)) {}

private:
    void publish(const Level& level, std::string message, std::optional<std::string> error,
                 std::optional<std::string> stackTrace);
    std::string m_name;
};

namespace logging {

// The root level of the calling thread: a worker thread's own level when it set one, else the process root level.
Level rootLevel();
void setRootLevel(const Level& level);

// Listeners of the root record stream (every record of every logger that passes the level), called on the logging
// thread. Returns an id for removeRecordListener.
int addRecordListener(std::function<void(const LogRecord&)> listener);
void removeRecordListener(int id);

// One line of the log file, without the line terminator.
std::string formatLogLine(const LogRecord& record, std::string_view prefix);
// "2025-03-04 09:05:07.123456", or "...07.123" when the microseconds are zero; local time.
std::string formatTime(std::chrono::system_clock::time_point time);

// Root level from the first "--logLevel=" argument; INFO without one. Throws mivra::Error for an unknown name.
Level parseLogLevel(const std::vector<std::string>& arguments);

// Where Qt's critical and fatal messages go once setupLogging has run with a root level: the global error handler,
// set by the entry point before that call (logging sits below the error handler and cannot name it).
void setFrameworkErrorSink(std::function<void(const FrameworkErrorDetails&)> sink);

// Opens `logFilePath` for appending and writes every record there. Called once by the entry point with the root
// level: that call also passes Qt's critical and fatal messages to the framework error sink. A background worker
// calls it on its own thread with the prefix "isolate:" and no level, which fixes that thread at INFO without touching
// anything else (any call off the UI thread stays on its thread).
void setupLogging(const std::string& logFilePath, const std::string& prefix = "",
                  std::optional<Level> rootLevel = std::nullopt);

// The size past which a log file moves to `<path>.1` (replacing an older one there) and a new one begins, at a
// line's end; every writer of the process writes on into the new one, none of their lines lost or torn.
inline constexpr std::uint64_t kDefaultMaxLogFileBytes = 10 * 1024 * 1024;
// For tests: the size, instead of kDefaultMaxLogFileBytes.
void setMaxLogFileBytes(std::uint64_t bytes);

// From now on every line printed to standard output, and every Qt debug, info and warning message, is logged on the
// logger "main" at FINE as "[PRINT] " + text, and still printed as before. A reader thread forwards standard output
// until the end of the process (closeLogAndExit, or the exit after main returns), which gives standard output back,
// forwards and logs what is still buffered, and joins the thread.
void routePrintsToLog();

// Closes the log and ends the process at once with `exitCode` (no static destructors: worker threads may still run).
// UI thread only.
[[noreturn]] void closeLogAndExit(int exitCode);

// Closes the process's log file at once, a line being written or not: for a signal handler that ends the process
// next (async-signal-safe).
void closeLogFromSignalHandler();

// Ends file logging of the calling worker thread (its records go back to the process sink).
void tearDownThreadLogging();

// `work` wrapped to log, on the thread that runs it, as the calling thread logs (a worker's prefix, level and file):
// for a thread that a worker starts.
std::function<void()> inheritThreadLogging(std::function<void()> work);

}  // namespace logging
}  // namespace mivra
