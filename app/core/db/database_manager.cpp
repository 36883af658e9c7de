// One owned connection to the database file; the UI thread's lives for the process, a job's ends with the job.
#include "core/db/database_manager.h"

#include <algorithm>

#include "base/io/owner_only.h"

namespace mivra {

struct DatabaseManager::LogBound {
    int pages = 0;
    int nextTry = 0;  // the log's size (in pages) at which the next checkpoint is tried
};

namespace {

// A checkpoint of `mode` that waits at most DatabaseManager::kLogWaitMs for readers and writers, then no longer.
int checkpointWaitingBriefly(sqlite3* db, const char* schema, int mode, int* logPages, int* copied) {
    sqlite3_busy_timeout(db, DatabaseManager::kLogWaitMs);
    const int rc = sqlite3_wal_checkpoint_v2(db, schema, mode, logPages, copied);
    sqlite3_busy_timeout(db, DatabaseManager::kBusyTimeoutMs);
    return rc;
}

// SQLite calls it after each commit of the connection, its write lock released, with the log's size in pages.
int checkpointWhenLarge(void* state, sqlite3* db, const char* schema, int pages) {
    auto& bound = *static_cast<DatabaseManager::LogBound*>(state);
    if (pages < bound.nextTry) return SQLITE_OK;
    // RESTART: the log copied, and the readers waited for until none reads from it, so the next commit begins it
    // anew. (The log copied as far as readers let it, when they hold on.)
    const int rc = checkpointWaitingBriefly(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    bound.nextTry = rc == SQLITE_OK ? bound.pages : pages + bound.pages;
    return SQLITE_OK;
}

}  // namespace

DatabaseManager::DatabaseManager(QString path) : m_path(std::move(path)) {}

DatabaseManager::~DatabaseManager() = default;

void DatabaseManager::keepLogSmall(int pages) {
    Db& conn = db();
    if (!m_logBound) m_logBound = std::make_unique<LogBound>();
    m_logBound->pages = std::max(1, pages);
    m_logBound->nextTry = m_logBound->pages;
    sqlite3_wal_hook(conn.handle(), checkpointWhenLarge, m_logBound.get());
}

bool DatabaseManager::truncateLog() {
    if (!m_db.isOpen()) return false;
    return checkpointWaitingBriefly(m_db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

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
