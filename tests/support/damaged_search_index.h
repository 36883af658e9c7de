#pragma once

// A full-text index damaged the way a bad disk or a killed writer leaves it: every segment page of the search table
// overwritten with the same garbage byte, so that FTS5 answers "database disk image is malformed" to any query of a
// word it holds. The table's own rows and the other tables stay readable.
#include <string>

#include "core/db/sqlite_db.h"

namespace mivra::test {

inline void damageSearchIndex(Db& db, const std::string& table = "indexed_search") {
    // Ids up to 10 are FTS5's averages and structure records; the segment pages come after them.
    db.exec("UPDATE " + table + "_data SET block = substr(CAST(replace(hex(zeroblob(length(block))), '00', 'F7') AS " +
            "BLOB), 1, length(block)) WHERE id > 10;");
}

}  // namespace mivra::test
