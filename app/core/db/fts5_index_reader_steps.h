#pragma once

// The steps of Fts5IndexReader that need no database, for the reader and its tests: FTS5's structure record and
// position lists as bytes in memory, the phrase match within one row, and the merge of decoded doclists into hits.
//
// The on-disk format they read, as SQLite writes it for an ordinary table with full detail (anything else is refused,
// and FTS5 answers instead). Integers are SQLite varints (sqlite_varint.h) unless said otherwise.
//
// Records. The index lives in the rows of `<table>_data (id INTEGER PRIMARY KEY, block BLOB)`:
//   id 1        the averages: the number of rows, then the number of tokens of each column over all rows;
//   id 10       the structure record (below);
//   other ids   a segment's leaf: (segid << 37) + page, pages numbered from 1 (bit 36 marks a doclist index record,
//               which is not read). `<table>_idx (segid, term, pgno)` names the first term of each leaf that starts
//               one, `pgno` being the leaf's page shifted left by one (its low bit: a doclist index follows).
// `<table>_config` holds k = 'version' (4 or 5 are read).
//
// Structure record. A 4-byte cookie (big-endian, the configuration's), then nLevel, nSegment and the count of
// leaves written to level 0; then for each level: the number of its segments in an ongoing merge, nSeg, and nSeg
// times (segid, first leaf, last leaf). Newer segments come later within a level, and lower levels are newer. A record
// whose bytes after the cookie are FF 00 00 01 is the newer form (segments with origins), not read here.
//
// Leaf. A 4-byte header: the offset of the first rowid on the page (big-endian u16; 0 when none starts there) and the
// offset where the leaf's data ends (u16). The page index follows the data to the end of the block: the offsets of the
// terms that start on the page, the first absolute and each next one as the step from the one before. A term is its
// index's byte ('0' for the main index, others for prefix indexes) followed by the token; the first on a leaf is
// stored whole (length, bytes), each next one as the bytes it keeps of the one before, then the length and bytes of the
// rest. Terms ascend bytewise, each followed by its doclist, which runs over as many later leaves as it needs.
//
// Doclist. The first rowid, then for each row: a header, size * 2 + a deletion flag, then the position list of `size`
// bytes; each next rowid as its step from the one before (ascending), but the first rowid starting on a page absolute,
// so that a page can be read without those before it. A header of size 0 is a deletion mark: the row is gone from the
// older segments. A term's entry in a newer segment hides its entries in older ones for the same rowid.
//
// Position list. For each place of the term in the row: its offset as the step from the one before plus 2, in column
// 0 first; the value 1 followed by a column number starts that column, whose offsets count from 0 again. A list may
// run over a page's end into the next leaf.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/db/fts5_index_reader.h"
#include "core/db/sqlite_varint.h"

namespace mivra {

namespace fts5 {

// A leaf's page number takes 31 bits of its record's id.
inline constexpr std::int64_t kPageLimit = 1LL << 31;

// The index is not in a form read here.
struct Unreadable {};

// Reads varints in order and throws Unreadable at the first that does not fit.
struct VarintReader {
    const unsigned char* at;
    const unsigned char* end;
    std::uint64_t next() {
        if (at < end && !(*at & 0x80)) return *at++;  // a byte: inline, the rest out of line
        return longer();
    }
    [[gnu::noinline]] std::uint64_t longer() {
        std::uint64_t value = 0;
        const int used = getSqliteVarint(at, end, &value);
        if (!used) throw Unreadable{};
        at += used;
        return value;
    }
};

// A segment of the index: its id, its first and last leaf, and its level.
struct Segment {
    std::int64_t segid = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::size_t level = 0;
    bool operator==(const Segment& other) const {
        return segid == other.segid && first == other.first && last == other.last;
    }
};

// The segments of the structure record, newest first, and its count of the leaves written to level 0.
std::vector<Segment> parseStructure(const unsigned char* p, int n, std::uint64_t* writes = nullptr);

// Counts the positions of position lists fed to it in pieces: each varint is a position, except a column marker
// (the one-byte value 1) and the column number after it.
struct PositionCounter {
    std::uint32_t count = 0;
    bool atStart = true;
    bool column = false;
    void feed(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char byte = p[i];
            if (byte & 0x80) {
                atStart = false;
                continue;
            }
            if (column)
                column = false;
            else if (atStart && byte == 0x01)
                column = true;
            else
                ++count;
            atStart = true;
        }
    }
};

// A row's positions as FTS5 orders them: the column in the high 32 bits, the offset in it below. A position list
// holds, for each position, its step from the one before plus 2; the value 1 starts a column (its number follows,
// and offsets count from 0 again). Gives false for a list FTS5 does not write.
inline bool decodePositions(const unsigned char* p, std::size_t n, std::vector<std::int64_t>& out) {
    VarintReader in{p, p + n};
    std::int64_t column = 0;
    std::int64_t offset = 0;
    try {
        while (in.at < in.end) {
            std::uint64_t value = in.next();
            if (value == 1) {
                const std::uint64_t number = in.next();
                if (number > 0x7FFFFFFF) return false;
                column = std::int64_t(number) << 32;
                offset = 0;
                value = in.next();
            }
            if (value < 2 || value - 2 > std::uint64_t(0x7FFFFFFF - offset)) return false;
            offset += std::int64_t(value - 2);
            out.push_back(column | offset);
        }
    } catch (const Unreadable&) {
        return false;
    }
    return true;
}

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

// A row's position list read one position at a time, each as decodePositions gives it. Throws Unreadable at a list
// FTS5 does not write.
struct PositionReader {
    VarintReader in;
    std::int64_t column = 0;
    std::int64_t offset = 0;
    std::int64_t at = 0;  // the position read last
    // False at the end of the list.
    bool next() {
        if (in.at >= in.end) return false;
        // A step of one byte in the same column (most of them) inline.
        const unsigned char byte = *in.at;
        if (byte >= 2 && byte < 0x80 && offset <= 0x7FFFFFFF - 0x7F) {
            ++in.at;
            offset += byte - 2;
            at = column | offset;
            return true;
        }
        return longer();
    }
    [[gnu::noinline]] bool longer() {
        std::uint64_t value = in.next();
        if (value == 1) {
            const std::uint64_t number = in.next();
            if (number > 0x7FFFFFFF) throw Unreadable{};
            column = std::int64_t(number) << 32;
            offset = 0;
            value = in.next();
        }
        if (value < 2 || value - 2 > std::uint64_t(0x7FFFFFFF - offset)) throw Unreadable{};
        offset += std::int64_t(value - 2);
        at = column | offset;
        return true;
    }
};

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

// The pages of one term's doclist in one segment.
struct DocList {
    std::size_t token = 0;  // the phrase's word it serves
    std::size_t term = 0;   // its term's place in term order
    Segment segment;
    std::int64_t first = 0;  // the page the term is on
    std::int64_t last = 0;   // no page after this one holds any of it
    int start = 0;           // where the doclist starts on the first page
    int end = 0;             // and where its part there ends
    bool followed = false;   // another term follows it on the first page: the doclist ends there
};

// A doclist's rows with their counts (a count of 0 is a deletion mark, which hides the row in older segments) and,
// for a phrase, their position lists: row i's is positions[ends[i - 1], ends[i]).
struct Decoded {
    HugePageVector<std::int64_t> rowids;  // (memory of the reader's parts, handed on as a read's parts)
    HugePageVector<double> freqs;
    std::vector<unsigned char> positions;
    std::vector<std::uint32_t> ends;
    std::size_t marks = 0;

    std::pair<const unsigned char*, std::size_t> positionsOf(std::size_t i) const {
        const std::uint32_t from = i ? ends[i - 1] : 0;
        return {positions.data() + from, ends[i] - from};
    }
    void clear() {
        rowids.clear();
        freqs.clear();
        positions.clear();
        ends.clear();
        marks = 0;
    }
};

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

// The rows of a doclist that one task decoded; the pieces of a list follow each other in rowid order.
struct Piece {
    std::size_t list = 0;
    const Decoded* rows = nullptr;
};

// Step 4 for one word: each row's count is the sum over the terms of each term's newest entry (a deletion mark hides
// the older ones). Merged by rowid range, each range on a thread of its own.
void mergeTerms(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t connections,
                ParallelRunner& runner, Fts5IndexReader::Hits& hits);
// The same for the rows of `flat` in [from, to) (from `from` on when `last`), appended to `part`, which has room for
// `entries` more (no merge of the pieces' entries there gives more rows).
void mergeTermsIn(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::int64_t from, std::int64_t to,
                  bool last, std::size_t entries, Fts5IndexReader::Part& part);

// Step 4 for a phrase: the rows every word holds, each with the places where the words follow each other, from the
// words' positions (a prefix word's terms together). Merged by rowid range, each range on a thread of its own.
// Throws Unreadable at a position list FTS5 does not write.
void mergePhrase(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t words,
                 std::size_t connections, ParallelRunner& runner, std::vector<std::vector<WordRows>>& scratch,
                 Fts5IndexReader::Hits& hits);

}  // namespace fts5

}  // namespace mivra
