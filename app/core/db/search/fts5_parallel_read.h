#pragma once

// A read split into tasks: a doclist's pages cut into parts for the connections to decode at once, each into a
// buffer of its own, and the decoded rows merged by rowid range, each range on a thread of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "core/db/search/fts5_format.h"
#include "core/db/search/fts5_index_reader.h"

namespace mivra {

class ParallelRunner;

namespace fts5 {

// Fewer pages than this for each connection and the first connection reads them all: waking the others costs more.
inline constexpr std::int64_t kPagesPerPart = 16;
// The tasks a phrase's pages are cut into for each connection (the connections that finish first take the rest).
inline constexpr std::size_t kPhraseTasksPerConnection = 4;

// Part of a doclist: the rows whose rowid starts on pages [from, to).
struct Task {
    std::size_t list = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    Decoded* out = nullptr;  // a buffer of the reader's, kept from read to read: fresh memory costs a fault a page
};

// The rows of a doclist that one task decoded; the pieces of a list follow each other in rowid order.
struct Piece {
    std::size_t list = 0;
    const Decoded* rows = nullptr;
};

// `kept` moved to the stack of the thread that fills it, and back when it is done (also when the filling throws).
// The buffers the reader keeps lie side by side in arrays, and the ends of neighbours share cache lines: threads
// filling neighbours would otherwise stall on each other's writes at every row.
template <typename T>
class Filled {
public:
    explicit Filled(T& kept) : m_kept(kept), m_local(std::move(kept)) {}
    ~Filled() { m_kept = std::move(m_local); }
    Filled(const Filled&) = delete;
    Filled& operator=(const Filled&) = delete;
    T& operator*() { return m_local; }

private:
    T& m_kept;
    T m_local;
};

// The rowid range [from, to) of the r-th of `ranges` equal ranges over [low, high] (the last takes the rest).
struct RowidRanges {
    std::int64_t low = INT64_MAX;
    std::int64_t high = INT64_MIN;
    std::size_t count = 1;
    std::int64_t from(std::size_t r) const { return std::int64_t(low + width() * __int128(r) / __int128(count)); }
    std::int64_t to(std::size_t r) const { return std::int64_t(low + width() * __int128(r + 1) / __int128(count)); }
    __int128 width() const { return __int128(high) - low + 1; }
};

// A cursor over the entries of one piece within a rowid range.
struct Cursor {
    std::size_t at;
    std::size_t end;
    std::size_t list;
    const Decoded* rows;
};

// Calls fn(rowid, cursors) for each rowid of the pieces in [from, to) (all of them from `from` on when `last`), in
// order, with the cursors of the pieces that hold it in list order: term order, and newest segment first within a
// term. `only` picks the lists to merge.
template <typename Only, typename Fn>
void mergeLists(const std::vector<Piece>& pieces, std::int64_t from, std::int64_t to, bool last, const Only& only,
                const Fn& fn) {
    std::vector<Cursor> cursors;
    for (const Piece& piece : pieces) {
        if (!only(piece.list)) continue;
        const auto& rowids = piece.rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
        const auto end = last ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
        if (begin != end)
            cursors.push_back(
                {std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin()), piece.list, piece.rows});
    }
    // (rowid, cursor): equal rowids come out in cursor order.
    using Head = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    for (std::size_t c = 0; c < cursors.size(); ++c) heads.emplace(cursors[c].rows->rowids[cursors[c].at], c);
    std::vector<Cursor> taken;
    if (cursors.size() == 1) {
        // (One term in one segment, as an optimized index holds it: no heap.)
        Cursor& cursor = cursors.front();
        for (; cursor.at < cursor.end; ++cursor.at) {
            taken.assign(1, cursor);
            fn(cursor.rows->rowids[cursor.at], taken);
        }
        return;
    }
    while (!heads.empty()) {
        const std::int64_t rowid = heads.top().first;
        const std::size_t first = heads.top().second;
        heads.pop();
        if (heads.empty() || heads.top().first != rowid) {
            // One cursor holds the row: its rows before the next head's come out without the heap (a prefix's terms
            // are mostly one long list and many short ones).
            Cursor& cursor = cursors[first];
            const std::int64_t next = heads.empty() ? INT64_MAX : heads.top().first;
            do {
                taken.assign(1, cursor);
                fn(cursor.rows->rowids[cursor.at], taken);
            } while (++cursor.at != cursor.end && cursor.rows->rowids[cursor.at] < next);
            if (cursor.at != cursor.end) heads.emplace(cursor.rows->rowids[cursor.at], first);
            continue;
        }
        taken.assign(1, cursors[first]);
        if (++cursors[first].at != cursors[first].end)
            heads.emplace(cursors[first].rows->rowids[cursors[first].at], first);
        while (!heads.empty() && heads.top().first == rowid) {
            const std::size_t c = heads.top().second;
            heads.pop();
            taken.push_back(cursors[c]);
            if (++cursors[c].at != cursors[c].end) heads.emplace(cursors[c].rows->rowids[cursors[c].at], c);
        }
        fn(rowid, taken);
    }
}

// Rowid ranges over all the pieces' rows, about 16,384 entries each, one for each connection at most.
RowidRanges rangesOf(const std::vector<Piece>& pieces, std::size_t connections);

// The entries of the pieces `only` picks in [from, to) (from `from` on when `last`): no merge of them gives more rows.
template <typename Only>
std::size_t entriesIn(const std::vector<Piece>& pieces, std::int64_t from, std::int64_t to, bool last,
                      const Only& only) {
    std::size_t n = 0;
    for (const Piece& piece : pieces) {
        if (!only(piece.list)) continue;
        const auto& rowids = piece.rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
        n += std::size_t((last ? rowids.end() : std::lower_bound(begin, rowids.end(), to)) - begin);
    }
    return n;
}

// A part of `hits` with room for `most` rows.
Fts5IndexReader::Part partFor(Fts5IndexReader::Hits& hits, std::size_t most);

// Leaves out the parts without rows, their room back to the pool.
void dropEmpty(Fts5IndexReader::Hits& hits);

// Cuts the doclists into tasks of pages: one when the pages are few for the connections, otherwise about as many
// pieces of each list as its share of the pages asks for, so that the parts come out even (`piecesPerConnection`
// tasks for each connection used).
std::vector<Task> tasksOf(const std::vector<DocList>& lists, std::size_t connections, std::size_t piecesPerConnection,
                          std::size_t* connectionsUsed);

// The rows of each doclist in order, its tasks one after the other; false when the parts of a list do not ascend
// (each part checked its own rowids).
bool joinTasks(const std::vector<Task>& tasks, std::vector<Piece>& pieces);

// Step 3: decodes a task's pages on `s`, whose read transaction sees the index of the snapshot; with `positions`
// each row keeps its position list.
void decodeDocList(Statements& s, const DocList& list, Task& task, bool positions, std::int64_t rowCount,
                   const std::function<bool()>& cancelled);

// Step 4 for one word: each row's count is the sum over the terms of each term's newest entry (a deletion mark hides
// the older ones). Merged by rowid range, each range on a thread of its own.
void mergeTerms(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t connections,
                ParallelRunner& runner, Fts5IndexReader::Hits& hits);
// The same for the rows of `flat` in [from, to) (from `from` on when `last`), appended to `part`, which has room for
// `entries` more (no merge of the pieces' entries there gives more rows).
void mergeTermsIn(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::int64_t from, std::int64_t to,
                  bool last, std::size_t entries, Fts5IndexReader::Part& part);

}  // namespace fts5

}  // namespace mivra
