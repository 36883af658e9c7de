#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace mivra {

class ParallelRunner;

// The rows that hold any term with a prefix, with the number of times they hold them, read straight from the index
// records of an FTS5 table (its `_data` and `_idx` tables) instead of through FTS5's query machinery, which costs
// several times more per row. The pages of a long doclist are decoded in parallel, each part on a connection of its
// own; every part checks that its connection sees the same index as the first (the structure record, which every
// write of the index changes), so the parts always describe one version of the table.
//
// What it reads is FTS5's on-disk format as SQLite writes it for an ordinary table (the legacy structure record,
// full detail). Anything else (a newer structure record, a segment claiming pages it does not have, a page that does
// not parse, rowids out of order, a write between the parts, memory that cannot be had) gives nothing, and the caller
// asks FTS5 itself. What it makes room for is bounded by the pages the table holds.
class Fts5IndexReader {
public:
    struct Part {
        std::vector<std::int64_t> rowids;  // ascending
        std::vector<double> freqs;         // instances of the terms in each row, all columns
    };
    struct Hits {
        std::vector<Part> parts;  // rowid ranges in ascending order
        std::int64_t rowCount = 0;    // rows in the table, as FTS5's statistics count them
        std::int64_t tokenCount = 0;  // tokens in all rows and columns
        std::size_t total() const;
    };

    // `connections` stay open and are used by one call at a time; the first one reads the structure. `runner` runs
    // the parts, one index per connection.
    Fts5IndexReader(std::vector<sqlite3*> connections, std::string table, ParallelRunner& runner);
    ~Fts5IndexReader();
    Fts5IndexReader(const Fts5IndexReader&) = delete;
    Fts5IndexReader& operator=(const Fts5IndexReader&) = delete;

    // The hits of the rows that hold any term starting with `prefix` (as the table's tokenizer makes terms), which is
    // what FTS5 matches for the prefix query. Throws SqliteError on a failed or interrupted read (`cancelled` is
    // polled); nothing when the index is not in a form read here or more than `maxTerms` terms start with the prefix.
    std::optional<Hits> read(const std::string& prefix, std::size_t maxTerms, const std::function<bool()>& cancelled);

private:
    struct Statements;
    // One attempt; `changed` tells that the index changed between the parts.
    std::optional<Hits> readOnce(const std::string& prefix, std::size_t maxTerms, const std::function<bool()>& cancelled,
                                 bool* changed);
    std::vector<sqlite3*> m_connections;
    std::string m_table;
    ParallelRunner& m_runner;
    std::vector<std::unique_ptr<Statements>> m_statements;
    std::optional<bool> m_fullDetail;  // the table keeps every position (read once)
};

}  // namespace mivra
