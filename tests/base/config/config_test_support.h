#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "base/config/config_file.h"
#include "base/log/logging.h"
#include "support/log_capture.h"

namespace mivra::test {

// One logger's records with every level switched on while it lives, so that FINE lines are made at all.
class AllLevelsCapture {
public:
    explicit AllLevelsCapture(std::string loggerName)
        : m_previous(logging::rootLevel()), m_capture(std::move(loggerName)) {
        logging::setRootLevel(Level::ALL);
    }
    ~AllLevelsCapture() { logging::setRootLevel(m_previous); }
    // Whether a record's "LEVEL message" begins with `start`.
    bool has(const std::string& start) const {
        for (const auto& r : m_capture.records())
            if ((std::string(r.level.name) + " " + r.message).rfind(start, 0) == 0) return true;
        return false;
    }

private:
    Level m_previous;
    LogCapture m_capture;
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
