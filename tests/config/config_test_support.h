/*
 * Gives tests a scoped capture of one logger's lines, a sink that stores reported errors, and
 * helpers that read and write whole files. The capture sets the process-wide root level to ALL
 * while it lives, so captures that overlap must end in reverse order for the first level to come
 * back.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/utils/logging.h"

namespace mivra::test {

// Records the log lines of one logger while alive.
class LogCapture {
public:
    explicit LogCapture(std::string loggerName) : m_name(std::move(loggerName)) {
        m_previous = logging::rootLevel();
        logging::setRootLevel(Level::ALL);
        m_id = logging::addRecordListener([this](const LogRecord& r) {
            if (r.loggerName == m_name) lines.push_back(std::string(r.level.name) + " " + r.message);
        });
    }
    // The listener holds this, so it is removed before the members it appends to are destroyed.
    ~LogCapture() {
        logging::removeRecordListener(m_id);
        logging::setRootLevel(m_previous);
    }
    bool has(const std::string& start) const {
        // A backward search from position 0 can match only at the start of the line, whatever
        // follows.
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    std::string m_name;
    int m_id = 0;
    Level m_previous = Level::INFO;
};

// Collects what would reach the status bar.
struct ErrorSinkRecorder {
    struct Entry {
        std::string message;
        std::optional<std::string> details;
    };
    std::vector<Entry> entries;
    ConfigErrorSink sink() {
        return [this](const std::string& m, std::optional<std::string> d) { entries.push_back({m, std::move(d)}); };
    }
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace mivra::test
