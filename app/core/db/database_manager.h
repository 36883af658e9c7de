#pragma once

#include <QString>
#include <memory>

#include "core/db/sqlite_db.h"

namespace mivra {

// Owns one connection to the database file. The UI thread keeps one manager for the whole process; each background
// job makes its own for the path it is given and closes it when it ends.
class DatabaseManager {
public:
    // How long a connection waits for another connection's write transaction before failing with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMs = 5000;
    // The write-ahead log's size after a checkpoint that emptied it (PRAGMA journal_size_limit), in bytes.
    static constexpr long long kJournalSizeLimit = 16LL << 20;

    explicit DatabaseManager(QString path);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // Opens the file read-write-create in WAL mode with foreign keys on, and keeps the connection.
    Db& open();
    // The kept connection, opened first when none is open.
    Db& db();
    void close();

    // For a connection that writes much (a job): after a commit that leaves `pages` pages or more in the
    // write-ahead log, a checkpoint copies them into the file and waits a little (kLogWaitMs) for the readers still
    // reading from the log, so that the next commit writes the log from its start again (cut back to
    // kJournalSizeLimit) instead of appending to it for as long as readers come and go. When readers hold on past
    // the wait (a search's list holds its snapshot), the next try waits until the log grew by `pages` again. In
    // place of wal_autocheckpoint; opens the connection when none is open.
    void keepLogSmall(int pages);
    // Copies the log into the file and cuts it to nothing, when the readers let it within kLogWaitMs (at the end of a
    // job: the log stays empty until the next write instead of at its largest). False when readers held on.
    bool truncateLog();

    // How long a checkpoint of keepLogSmall() or truncateLog() waits for readers, in milliseconds.
    static constexpr int kLogWaitMs = 100;

    const QString& path() const { return m_path; }

    struct LogBound;

private:
    QString m_path;
    Db m_db;
    std::unique_ptr<LogBound> m_logBound;  // where the connection's log hook keeps its state
};

}  // namespace mivra
