#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/logging.h"

namespace mivra::test {

// Collects the records of the root stream while it lives (from any thread), optionally of one logger only.
class LogCapture {
public:
    explicit LogCapture(std::string loggerName = {}) : m_loggerName(std::move(loggerName)) {
        m_id = logging::addRecordListener([this](const LogRecord& record) {
            if (!m_loggerName.empty() && record.loggerName != m_loggerName) return;
            std::lock_guard lock(m_mutex);
            m_records.push_back(record);
        });
    }
    ~LogCapture() { logging::removeRecordListener(m_id); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    // "LEVEL: message" of every record, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& record : records()) result.push_back(std::string(record.level.name) + ": " + record.message);
        return result;
    }
    bool contains(const std::string& line) const {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
    // Records whose "LEVEL: message" begins with `prefix`.
    size_t countStartingWith(const std::string& prefix) const {
        size_t count = 0;
        for (const auto& l : lines()) count += l.rfind(prefix, 0) == 0;
        return count;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    std::string m_loggerName;
    int m_id = 0;
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

}  // namespace mivra::test
