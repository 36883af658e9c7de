#pragma once

// What the index reader keeps for each of its connections (the prepared statements, the buffers of a phrase's tasks on
// it) and from read to read, and a read transaction on one connection.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/fts5_phrase.h"
#include "core/db/sqlite_db.h"

namespace mivra {

// What the reader keeps from read to read, so that a query's rows land in memory already mapped.
struct Fts5ReadScratch {
    std::vector<fts5::Decoded> decoded;              // one for each task
    std::vector<std::vector<fts5::WordRows>> words;  // one for each rowid range of a phrase's merge
    std::vector<Fts5IndexReader::Part> found;        // one for each task of a phrase read side by side
};

struct Fts5ReadStatements {
    sqlite3* db = nullptr;
    std::string table;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* record = nullptr;  // one record of _data
    sqlite3_stmt* pages = nullptr;   // a range of _data
    sqlite3_stmt* termPage = nullptr;
    sqlite3_stmt* nextPage = nullptr;
    sqlite3_stmt* version = nullptr;
    sqlite3_stmt* lastLeaf = nullptr;
    sqlite3_stmt* leafStarts = nullptr;    // the leaves of a segment that a term starts on, in term order
    sqlite3_stmt* readPages = nullptr;     // reads through a range of _data
    std::vector<sqlite3_stmt*> wordPages;  // a range of _data for each word of a phrase read in one pass
    std::vector<fts5::MergedRows> merged;  // the decoded rows of each word of a phrase's task, kept from task to task
    std::vector<fts5::Decoded> termRows;   // a word's long lists' rows in a task's rowid range, kept likewise
    Fts5IndexReader::Part specialHits;     // a phrase task's hits in the rows of its words' short lists, likewise
    std::vector<std::int64_t> starts;      // a row's places of a phrase's first word
    std::vector<unsigned char> matched;    // which of them a place of the second word follows
    sqlite3_stmt* rowPages = nullptr;      // a range of _data for a pass over a phrase's first word's rowids
    std::vector<std::int64_t> firstRows;   // the rows of a phrase task's first word
    std::vector<std::uint64_t> firstBits;  // and a bit for each of them
    std::vector<fts5::FirstRowEntry> firstRowEntries;  // the second word's short entries in those rows

    ~Fts5ReadStatements() {
        for (sqlite3_stmt* stmt :
             {begin, commit, record, pages, termPage, nextPage, version, lastLeaf, leafStarts, readPages, rowPages})
            sqlite3_finalize(stmt);
        for (sqlite3_stmt* stmt : wordPages) sqlite3_finalize(stmt);
    }
    [[noreturn]] void fail(const char* what) const {
        throw SqliteError(sqlite3_extended_errcode(db), std::string(what) + ": " + sqlite3_errmsg(db));
    }
    sqlite3_stmt* prepared(sqlite3_stmt*& stmt, const std::string& sql) {
        if (!stmt && sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            // A table this reader does not know (no _idx, say) is not a failure of the search.
            if (std::strstr(sqlite3_errmsg(db), "no such")) throw fts5::Unreadable{};
            fail("reading the search index");
        }
        return stmt;
    }
};

namespace fts5 {

// Resets a statement when it goes out of scope, so no execution (and with it no read transaction) is left open.
struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() { sqlite3_reset(stmt); }
};

// One read transaction on a connection; it ends however the scope is left. Within a transaction the caller holds
// open on the connection, it is that one (which the caller ends).
class ReadTransaction {
public:
    explicit ReadTransaction(Statements& s) : m_commit(s.prepared(s.commit, "COMMIT")) {
        if (!sqlite3_get_autocommit(s.db)) {
            m_commit = nullptr;
            return;
        }
        sqlite3_stmt* begin = s.prepared(s.begin, "BEGIN");
        const int rc = sqlite3_step(begin);
        sqlite3_reset(begin);
        if (rc != SQLITE_DONE) s.fail("reading the search index");
    }
    ~ReadTransaction() {
        if (!m_commit) return;
        sqlite3_step(m_commit);
        sqlite3_reset(m_commit);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3_stmt* m_commit;
};

// A part's room, in rows.
inline std::size_t roomOf(const Fts5IndexReader::Part& part) {
    return std::max(part.rowids.capacity(), part.freqs.capacity());
}
// And in bytes.
inline std::size_t bytesOf(const Fts5IndexReader::Part& part) {
    return (part.rowids.capacity() + part.freqs.capacity()) * sizeof(std::int64_t);
}

}  // namespace fts5

}  // namespace mivra
