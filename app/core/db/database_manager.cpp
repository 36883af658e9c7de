// One owned connection to the database file; the UI thread's lives for the process, a job's ends with the job.
#include "core/db/database_manager.h"

namespace mivra {

Db& DatabaseManager::open() {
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
