#pragma once

#include "core/db/database_manager.h"

namespace mivra {

// Opens the UI thread's database and runs the repositories' set-ups in their order: ranges, files, full-text search.
// The database is a cache that the full sync refills, so a file that is not a database or is corrupt is moved aside
// to "<path>.unreadable" and created anew; any other error is passed on.
void setUpDatabase(DatabaseManager& manager);

}  // namespace mivra
