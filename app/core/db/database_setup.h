#pragma once

#include "core/db/database_manager.h"

namespace mivra {

// Opens the UI thread's database and runs the repositories' set-ups in their order: ranges, files, full-text search.
// The database is a cache that the full sync refills, so a file that is not a database or is corrupt is moved aside
// to "<path>.unreadable" and created anew; any other error is passed on.
void setUpDatabase(DatabaseManager& manager);

// Whether `error` is SQLite's word that the file is not a database or is corrupt (SQLITE_NOTADB, SQLITE_CORRUPT).
bool isUnreadableDatabase(const std::exception_ptr& error);

// Closes `manager`, moves its database file aside to "<path>.unreadable" and creates it anew with every set-up, with
// one warning that names the file and `reason`.
void recreateDatabase(DatabaseManager& manager, const std::string& reason);

}  // namespace mivra
