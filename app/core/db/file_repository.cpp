// The files table and its path index. Deleting a file removes its ranges (in bounded batches), its sync records and
// its full-text rows in the same write transaction, so no row outlives the file id that reaches it.

#include "core/db/file_repository.h"

#include "base/log/logging.h"
#include "core/db/db_templates.h"
#include "core/db/range_repository.h"
#include "core/db/schema.h"
#include "core/db/search/search_repository.h"

namespace mivra {

namespace {

const std::string kFiles = schema::kFilesTable.toStdString();

Logger& logger() {
    return Logger::get("model.core.db.file_repository");
}

}  // namespace

FileInfo FileInfo::fromRow(const Row& row) {
    return FileInfo{row.integer("file_id"), row.text("file_path")};
}

void FileRepositoryManager::setup() {
    const bool exists = DbTemplates::tableExists(m_conn, schema::kFilesTable);
    logger().finer([&] { return std::string("_tableExists(files): result=") + (exists ? "true" : "false"); });
    if (exists) {
        Stmt index = m_conn.prepare("SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_file_path'");
        if (index.step()) {
            logger().fine("setup() files exists. No setup needed.");
            return;
        }
        logger().warning("setup() files exists without its index; repairing it");
    }
    DbTemplates::inTransaction(m_conn, "BEGIN;", [&] {
        m_conn.exec("CREATE TABLE IF NOT EXISTS " + kFiles +
                    " (file_id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT "
                    "NULL); CREATE INDEX IF NOT EXISTS idx_file_path ON " +
                    kFiles + " (file_path);");
    });
}

FileInfo FileRepositoryManager::createFileRecord(const QString& path) {
    m_conn.execute("INSERT OR REPLACE INTO " + kFiles + " (file_path) VALUES (?)", {path});
    Stmt stmt = m_conn.prepare("SELECT last_insert_rowid() as file_id");
    stmt.step();
    return FileInfo{Row(stmt).integer("file_id"), path};
}

std::optional<FileInfo> FileRepositoryManager::readFileByPath(const QString& path) {
    Stmt stmt = m_conn.prepare("SELECT * FROM " + kFiles + " WHERE file_path = ?");
    stmt.bind(1, DbValue(path));
    if (!stmt.step()) return std::nullopt;
    return FileInfo::fromRow(Row(stmt));
}

std::optional<FileInfo> FileRepositoryManager::readFileById(std::int64_t fileId) {
    Stmt stmt = m_conn.prepare("SELECT * FROM " + kFiles + " WHERE file_id = ?");
    stmt.bind(1, fileId);
    if (!stmt.step()) return std::nullopt;
    return FileInfo::fromRow(Row(stmt));
}

void FileRepositoryManager::deleteFile(std::int64_t fileId) {
    logger().fine([&] { return "deleteFile() fileId=" + std::to_string(fileId); });
    // IMMEDIATE takes the write lock up front: a deferred transaction that reads first cannot wait for another
    // connection's write when it later upgrades, it fails at once with SQLITE_BUSY.
    // The full-text rows go in the same transaction as the file's row: deleting them after the commit could fail
    // and leave rows behind that no file id reaches any more.
    DbTemplates::inTransaction(m_conn, "BEGIN IMMEDIATE TRANSACTION;", [&] {
        if (readFileById(fileId)) {
            // The ranges first, in bounded batches: the cascade would gather all of them in memory at once.
            RangeRepositoryManager::deleteRangesOfRecords(m_conn, schema::kRangesTable, schema::kSyncRecordsTable,
                                                          "file_id = ?", {fileId});
            m_conn.execute("DELETE FROM " + kFiles + " WHERE file_id = ?", {fileId});
        }
        SearchRepository search(m_conn, schema::kSearchTable, schema::kSearchStatisticTable);
        search.deleteRecordsInTransaction(fileId);
    });
}

QHash<QString, FileInfo> FileRepositoryManager::getPathToFilesMap() {
    QHash<QString, FileInfo> files;
    // The statement is finalized by its destructor, also when reading a row throws.
    Stmt stmt = m_conn.prepare("SELECT * FROM " + kFiles);
    while (stmt.step()) {
        FileInfo info = FileInfo::fromRow(Row(stmt));
        files.insert(info.filePath, std::move(info));
    }
    return files;
}

}  // namespace mivra
