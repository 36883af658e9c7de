// One owned connection to the database file; the UI thread's lives for the process, a job's ends with the job.
#include "core/db/database_manager.h"

#include "core/io/owner_only.h"

namespace mivra {

Db& DatabaseManager::open() {
    // The index holds the text of the user's files: data.db and its journals are the user's alone. SQLite gives its
    // journals the database file's mode, so a database made here 0600 keeps them 0600 too.
    if (!m_path.isEmpty() && !m_path.startsWith(u':') && !m_path.startsWith(QLatin1String("file:"))) {
        createOwnerOnlyFile(m_path);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) restrictToOwner(m_path + QLatin1String(suffix));
    }
    m_db.open(m_path);
    try {
        // Set before anything else so that even the pragmas wait out another connection's write.
        sqlite3_busy_timeout(m_db.handle(), kBusyTimeoutMs);
        m_db.exec("PRAGMA journal_mode=WAL;");
        m_db.exec("PRAGMA foreign_keys = ON;");
        // A checkpoint that has copied the whole write-ahead log into the file cuts the log back to this size: a
        // large append leaves it small again instead of at its largest for the rest of the run.
        m_db.exec("PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit) + ";");
    } catch (...) {
        m_db.close();
        throw;
    }
    return m_db;
}

Db& DatabaseManager::db() {
    if (!m_db.isOpen()) return open();
    return m_db;
}

void DatabaseManager::close() {
    m_db.close();
}

}  // namespace mivra
