#pragma once

// Helpers shared by the database tests: a temporary data.db, log capture and small queries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cctype>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/logging.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"

namespace mivra::test {

// The bytes of the file at `path` the process's mappings of it hold in memory (its Rss in /proc/self/smaps).
inline long long residentOfMappings(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    long long kb = 0;
    bool ours = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos && isxdigit(line[0])) {
            ours = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        } else if (ours && line.rfind("Rss:", 0) == 0) {
            kb += std::stoll(line.substr(4));
        }
    }
    return kb * 1024;
}

// Records every log line of the test (all levels) while it lives.
class LogCapture {
public:
    LogCapture() {
        logging::setRootLevel(Level::ALL);
        m_id = logging::addRecordListener([this](const LogRecord& r) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(r);
        });
    }
    ~LogCapture() {
        logging::removeRecordListener(m_id);
        logging::setRootLevel(Level::INFO);
    }
    std::vector<LogRecord> records() const {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    // Records of `logger` whose message starts with `prefix`.
    std::vector<LogRecord> find(const std::string& logger, const std::string& prefix) const {
        std::vector<LogRecord> found;
        for (const LogRecord& r : records())
            if (r.loggerName == logger && r.message.rfind(prefix, 0) == 0) found.push_back(r);
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
    int m_id = 0;
};

inline std::int64_t queryInt(Db& db, const std::string& sql) {
    Stmt stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.step()) << sql;
    return stmt.columnInt(0);
}

// Runs `write` interrupted at the 1st, 2nd, ... step of the database's virtual machine in turn, until a run goes
// through. An interrupted run must fail with SQLITE_INTERRUPT; `check` runs after every run, with the step (0 for
// the run that went through). Returns how many runs were interrupted.
inline int runInterruptedAtEachStep(Db& db, const std::function<void()>& write,
                                    const std::function<void(int step)>& check) {
    static int steps = 0;
    static int failAt = 0;
    int failures = 0;
    for (failAt = 1;; ++failAt) {
        steps = 0;
        sqlite3_progress_handler(
            db.handle(), 1, [](void*) -> int { return ++steps == failAt; }, nullptr);
        bool failed = false;
        try {
            write();
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
            failed = true;
        }
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        check(failed ? failAt : 0);
        if (!failed || ::testing::Test::HasFatalFailure()) return failures;
        ++failures;
    }
}

// A fresh data.db with the whole schema, opened like the entry point does.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("data.db"));
        m_manager = std::make_unique<DatabaseManager>(m_path);
        setUpDatabase(*m_manager);
    }
    Db& db() { return m_manager->db(); }

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<DatabaseManager> m_manager;
};

// Whether another process holds a lock on the bytes a connection's shared lock of `path` takes (the system VFS's
// lock range), asked from a child process: a process never sees its own locks.
inline bool sharedLockSeenFromOutside(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000000 + 2;  // past the pending and reserved bytes
        lock.l_len = 510;
        const bool held = fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        _exit(held ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace mivra::test
