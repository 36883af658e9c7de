// Opens the UI thread's database and runs the repositories' set-ups in order. A file that is not a database or is
// corrupt is moved aside with its journals and made anew (the full sync refills it); other errors pass on.
#include "core/db/database_setup.h"

#include <QFile>

#include "base/log/logging.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/schema.h"
#include "core/db/search/search_repository.h"

namespace mivra {

namespace {

Logger& logger() {
    return Logger::get("model.core.db.database_manager");
}

void runSetups(DatabaseManager& manager) {
    Db& conn = manager.db();
    RangeRepositoryManager(manager, schema::kRangesTable, schema::kSyncRecordsTable).init();
    FileRepositoryManager(conn).setup();
    SearchRepository(conn, schema::kSearchTable, schema::kSearchStatisticTable).setup();
}

// The journal files go with the database: a write-ahead log left next to a new file would be replayed into it.
// Journals of an earlier copy moved aside are removed first, for the same reason.
void moveAside(const QString& path) {
    const QString aside = path + QStringLiteral(".unreadable");
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString from = path + suffix;
        QFile::remove(aside + suffix);
        if (!QFile::exists(from)) continue;
        if (!QFile::rename(from, aside + suffix) && !QFile::remove(from))
            throw Error("Could not move the unreadable database aside: " + from.toStdString());
    }
}

}  // namespace

bool isUnreadableDatabase(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError& e) {
        return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT;
    } catch (...) {
        return false;
    }
}

void recreateDatabase(DatabaseManager& manager, const std::string& reason) {
    logger().warning("Database " + logPath(manager.path()) + " is unreadable (" + reason +
                     "); moving it aside and creating a new one");
    manager.close();
    moveAside(manager.path());
    runSetups(manager);
}

void setUpDatabase(DatabaseManager& manager) {
    try {
        runSetups(manager);
    } catch (const SqliteError& e) {
        if (!isUnreadableDatabase(std::current_exception())) throw;
        recreateDatabase(manager, e.what());
    }
}

}  // namespace mivra
