#pragma once

#include <QString>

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

    explicit DatabaseManager(QString path) : m_path(std::move(path)) {}

    // Opens the file read-write-create in WAL mode with foreign keys on, and keeps the connection.
    Db& open();
    // The kept connection, opened first when none is open.
    Db& db();
    void close();

    const QString& path() const { return m_path; }

private:
    QString m_path;
    Db m_db;
};

}  // namespace mivra
