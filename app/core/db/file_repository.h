#pragma once

#include <QHash>
#include <QString>
#include <optional>

#include "core/db/sqlite_db.h"

namespace mivra {

struct FileInfo {
    std::int64_t fileId = 0;
    QString filePath;

    static FileInfo fromRow(const Row& row);
};

// The files table: a numeric id for every catalogued file that has been synced.
class FileRepositoryManager {
public:
    explicit FileRepositoryManager(Db& connection) : m_conn(connection) {}

    // Creates the table and its index in one transaction when missing; restores a missing index.
    void setup();
    // Always adds a row (paths are not unique); callers look the path up first.
    FileInfo createFileRecord(const QString& path);
    std::optional<FileInfo> readFileByPath(const QString& path);
    std::optional<FileInfo> readFileById(std::int64_t fileId);
    // Removes the file's row (its sync records and ranges go by cascade) and its full-text rows, all or nothing.
    void deleteFile(std::int64_t fileId);
    // Every row by path; for a path held twice, the row read last.
    QHash<QString, FileInfo> getPathToFilesMap();

private:
    Db& m_conn;
};

}  // namespace mivra
