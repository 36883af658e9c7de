#pragma once

// Phrase matching: the places where a phrase's words follow each other in a row, from their position lists, and the
// rows every word of a phrase holds, its lists read side by side in a task or merged once decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/db/search/fts5_format.h"
#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/fts5_parallel_read.h"

namespace mivra {

class ParallelRunner;

namespace fts5 {

// The places where a phrase of `tokens` words starts: positions p of the first word's list such that the k-th
// word's list holds p + k, in the same column. Each list is in ascending order. `at` is room for a place in each list,
// kept by the caller from row to row.
inline std::size_t phraseInstances(const std::vector<std::vector<std::int64_t>>& positions,
                                   std::vector<std::size_t>& at) {
    if (positions.empty()) return 0;
    at.assign(positions.size(), 0);
    std::size_t count = 0;
    for (const std::int64_t start : positions[0]) {
        bool all = true;
        for (std::size_t k = 1; k < positions.size(); ++k) {
            const std::vector<std::int64_t>& list = positions[k];
            // (An offset stays below 2^31: no carry into the column.)
            const std::int64_t wanted = start + std::int64_t(k);
            std::size_t& i = at[k];
            while (i < list.size() && list[i] < wanted) ++i;
            if (i == list.size()) return count;
            if (list[i] != wanted) all = false;
        }
        if (all) ++count;
    }
    return count;
}

// phraseInstances over the words' position lists as they are read, each only as far as the match needs it.
inline std::size_t phraseInstances(std::vector<PositionReader>& words) {
    if (words.empty()) return 0;
    for (std::size_t k = 1; k < words.size(); ++k)
        if (!words[k].next()) return 0;
    std::size_t count = 0;
    while (words[0].next()) {
        const std::int64_t start = words[0].at;
        bool all = true;
        for (std::size_t k = 1; k < words.size(); ++k) {
            const std::int64_t wanted = start + std::int64_t(k);
            PositionReader& word = words[k];
            while (word.at < wanted)
                if (!word.next()) return count;
            if (word.at != wanted) all = false;
        }
        if (all) ++count;
    }
    return count;
}

// phraseInstances for a phrase of two words whose position lists hold one-byte steps in the first column only (the
// common case: no column marker, offsets of a block): the places where the second word's offset follows the first's.
// False, with nothing counted, for lists of any other form (phraseInstances reads those).
inline bool adjacentInstances(const unsigned char* first, std::size_t firstSize, const unsigned char* second,
                              std::size_t secondSize, std::size_t* count) {
    // (A byte outside 2..127 is a column marker or a part of a longer step: value - 2 wraps or exceeds 125.)
    std::size_t found = 0;
    if (secondSize) {
        unsigned value = second[0];
        if (value - 2 > 125u) return false;
        std::int64_t at = value - 2;
        std::size_t j = 1;
        std::int64_t start = 0;
        for (std::size_t i = 0; i < firstSize; ++i) {
            value = first[i];
            if (value - 2 > 125u) return false;
            start += value - 2;
            while (at <= start) {
                if (j == secondSize) {
                    *count = found;
                    return true;
                }
                value = second[j++];
                if (value - 2 > 125u) return false;
                at += value - 2;
            }
            found += at == start + 1;
        }
    }
    *count = found;
    return true;
}

// phraseInstances for a phrase of two words whose second word is several terms in the row (those a prefix starts,
// each list of `seconds` a term's, with `positions` and `size`): the places of the first word's list that a place of
// any of them follows in the same column. `starts` and `matched` are room kept by the caller.
template <typename Entries>
std::size_t pairInstancesOfAny(const unsigned char* first, std::size_t firstSize, const Entries& seconds,
                               std::vector<std::int64_t>& starts, std::vector<unsigned char>& matched) {
    starts.clear();
    if (!decodePositions(first, firstSize, starts)) throw Unreadable{};
    matched.assign(starts.size(), 0);
    for (const auto& second : seconds) {
        PositionReader reader{{second.positions, second.positions + second.size}};
        std::size_t i = 0;
        while (i < starts.size() && reader.next()) {
            while (i < starts.size() && starts[i] + 1 < reader.at) ++i;
            if (i < starts.size() && starts[i] + 1 == reader.at) matched[i] = 1;
        }
    }
    return std::size_t(std::count(matched.begin(), matched.end(), 1));
}

// The first place at or after `at` (before `end`) whose rowid is not below `rowid`: steps doubling from `at`, then a
// binary search in the last step, so a cursor that moves a little pays a little.
// (Of any vector of rowids: a read's own lists are in huge pages.)
template <typename Rowids>
std::size_t gallop(const Rowids& rowids, std::size_t at, std::size_t end, std::int64_t rowid) {
    std::size_t step = 1;
    std::size_t low = at;
    while (at < end && rowids[at] < rowid) {
        low = at + 1;
        at = std::min(end, at + step);
        step *= 2;
    }
    return std::size_t(
        std::lower_bound(rowids.begin() + std::ptrdiff_t(low), rowids.begin() + std::ptrdiff_t(at), rowid) -
        rowids.begin());
}

// One word's rows within a rowid range, each with the entries that hold its positions (each term's newest, when it
// is not a deletion mark): row i's are entries[begin[i], begin[i + 1]).
struct WordRows {
    std::vector<std::int64_t> rowids;
    std::vector<std::uint32_t> begin{0};
    std::vector<std::pair<const Decoded*, std::uint32_t>> entries;  // (piece, row of the piece)
    void clear() {
        rowids.clear();
        begin.assign(1, 0);
        entries.clear();
    }
};

// An entry of a word's row in one of its doclists: the list, and the row's position list (empty: a deletion mark).
struct Entry {
    std::size_t list = 0;
    const unsigned char* positions = nullptr;
    std::size_t size = 0;
};

// The rows of a word's decoded doclists within a rowid range, each with its entries, each term's newest (deletion
// marks too: they hide the older entries of the lists read beside them): row i's are entries[begin[i], begin[i + 1]).
struct MergedRows {
    std::vector<std::int64_t> rowids;
    std::vector<std::uint32_t> begin{0};
    std::vector<Entry> entries;
    void clear() {
        rowids.clear();
        begin.assign(1, 0);
        entries.clear();
    }
};

// A decoded row of a phrase's second word in a row its first word holds: the piece and the row in it.
struct FirstRowEntry {
    std::int64_t rowid;
    std::uint32_t piece;
    std::uint32_t at;
};

// The rows of a phrase task whose first word's places the second word's terms read beside it did not all match: their
// rowids, the instances found so far, and a copy of the first word's position list in each, to be matched with the
// second word's short lists once those are decoded (only when some row needs them). When they come to more than a
// small share of the task's rows, the task stops and is read again with those lists (`overflowed`): decoding them is
// then the cheaper way, and copying the rows would cost more.
struct DeferredRows {
    bool overflowed = false;
    std::vector<std::int64_t> rowids;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> ends;
    std::vector<unsigned char> positions;
    void add(std::int64_t rowid, std::size_t count, const unsigned char* p, std::size_t n) {
        rowids.push_back(rowid);
        counts.push_back(std::uint32_t(count));
        positions.insert(positions.end(), p, p + n);
        if (positions.size() > UINT32_MAX) throw Unreadable{};
        ends.push_back(std::uint32_t(positions.size()));
    }
    std::pair<const unsigned char*, std::size_t> positionsOf(std::size_t i) const {
        const std::uint32_t from = i ? ends[i - 1] : 0;
        return {positions.data() + from, ends[i] - from};
    }
};

// A task of streamWords: a part of the driver list's pages, or a range of rowids past its last row.
struct WordsTask {
    const Task* pages = nullptr;
    bool first = false;  // the first part of the pages (from the lowest rowid)
    bool last = false;   // the last part (its rows up to `end`)
    std::int64_t begin = 0;
    std::int64_t end = 0;  // where the tasks past the driver's rows begin, or this one's range
    bool toEnd = true;     // no end: to the highest rowid
    // The second word's short lists hold enough entries for each task and list (kShortEntriesPerPiece) to be worth
    // keeping in the rows the first word holds only, where those are what the rows are matched over.
    bool manyShortEntries = false;
    // Where the rows go that the second word's lists read beside the others leave unmatched places of the first word
    // in (its short lists of terms with no such list are left for those rows); null: all its lists are here.
    DeferredRows* deferred = nullptr;
    // The second word's long lists (but the driver) are opened only once a row of the first word asks them, from
    // that row's page: with their most frequent terms first, most rows never ask the rarer ones.
    bool secondsOnDemand = false;
};

// Steps 3 and 4 at once for a phrase whose words have one doclist each (one term in one segment, as an optimized
// index holds them): the rows that start on the task's pages of the `driver` word's list, each matched with the
// other words' rows of the same rowid as all the lists are read side by side, so only the rows every word holds have
// their positions decoded, and nothing but the hits is kept. The other words' lists are read from the page that
// holds the task's first rowid. Each list is read a page's rows at a time (RowBatch), and the rows are matched over
// those arrays.
void streamPhrase(Statements& s, const std::vector<DocList>& lists, std::size_t driver, const Task& task,
                  const std::function<bool()>& cancelled, Fts5IndexReader::Part& out);

// Steps 3 and 4 at once for a phrase whose words have several doclists (a prefix of several terms, a term in several
// segments). A task reads its pages of the `driver` list (the longest one) and every other list's rows within the
// rowids those pages start: from the first row starting on its first page (the lowest rowid for the first task) to
// the first starting on the page after its last (for the last one, to the rows past the driver's, which tasks of
// their own read), so that the tasks share every rowid out once. The `streamed` lists are read a page of rows at a
// time from the page of the range's first rowid, beside each other; the others were decoded before (`decoded`, in list
// order) and are merged for the range. Only the rows every word holds have their positions matched.
void streamWords(Statements& s, const std::vector<DocList>& lists, std::size_t words, std::size_t driver,
                 const std::vector<std::size_t>& streamed, const std::vector<Piece>& decoded, const WordsTask& task,
                 bool onePerPlace, const std::function<bool()>& cancelled, Fts5IndexReader::Part& out);

// The deferred rows of a phrase task matched with the second word's short lists they were left for (`lazy`, decoded
// after the tasks, its pieces in list order: term, newest segment first): each term's newest entry in a row adds its
// instances, and the rows of any instance join the task's hits `out`. Those lists hold no term of the lists read
// beside the first word, so each row's instances are the sum of both. Only the entries in the deferred rows are
// looked at: a bit for each rowid of their span where that stays small, otherwise a search among them.
void matchDeferred(const std::vector<DocList>& lists, const std::vector<Piece>& lazy, const DeferredRows& rows,
                   Fts5IndexReader::Part& out);

// Step 4 for a phrase: the rows every word holds, each with the places where the words follow each other, from the
// words' positions (a prefix word's terms together). Merged by rowid range, each range on a thread of its own.
// Throws Unreadable at a position list FTS5 does not write.
void mergePhrase(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t words,
                 std::size_t connections, ParallelRunner& runner, std::vector<std::vector<WordRows>>& scratch,
                 Fts5IndexReader::Hits& hits);

// Whether the lists of a phrase's first word (its token 0) are all of one term, in one segment or several.
bool firstWordOneTerm(const std::vector<DocList>& lists);

}  // namespace fts5

}  // namespace mivra
