#pragma once

// Bytes of FTS5's index and decoded doclists as the index reader's steps take them, for the tests of those steps.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/db/search/fts5_format.h"
#include "core/db/search/fts5_index_reader.h"

namespace mivra::fts5::test {

using Bytes = std::vector<unsigned char>;

// SQLite's varint for values below 2^56: big-endian groups of seven bits, each but the last with its high bit set.
inline void put(Bytes& out, std::uint64_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), (unsigned char)((value & 0x7f) | (groups.empty() ? 0 : 0x80)));
        value >>= 7;
    } while (value);
    out.insert(out.end(), groups.begin(), groups.end());
}

// A position list as FTS5 writes it: each offset as its step from the one before plus 2, and a 1 and the column's
// number before the first position of every column but column 0.
inline Bytes positionList(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& columnAndOffset) {
    Bytes out;
    std::uint64_t column = 0, offset = 0;
    for (const auto& [c, o] : columnAndOffset) {
        if (c != column) {
            put(out, 1);
            put(out, c);
            column = c;
            offset = 0;
        }
        put(out, o - offset + 2);
        offset = o;
    }
    return out;
}

inline std::int64_t at(std::int64_t column, std::int64_t offset) {
    return (column << 32) | offset;
}

// Decoded rows of a doclist, as the decode step leaves them: a count of 0 (and no positions) is a deletion mark.
struct Rows {
    Decoded decoded;
    Rows& row(std::int64_t rowid, double freq, const Bytes& positions = {}) {
        decoded.rowids.push_back(rowid);
        decoded.freqs.push_back(freq);
        decoded.positions.insert(decoded.positions.end(), positions.begin(), positions.end());
        decoded.ends.push_back(std::uint32_t(decoded.positions.size()));
        if (!freq) ++decoded.marks;
        return *this;
    }
    // A row of a phrase's word with its positions in column 0.
    Rows& at(std::int64_t rowid, const std::vector<std::uint64_t>& offsets) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
        for (const std::uint64_t offset : offsets) list.emplace_back(0, offset);
        return row(rowid, offsets.empty() ? 0 : 1, positionList(list));
    }
};

inline DocList listOf(std::size_t token, std::size_t term) {
    DocList list;
    list.token = token;
    list.term = term;
    return list;
}

inline std::vector<std::pair<std::int64_t, double>> hitsOf(const Fts5IndexReader::Hits& hits) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& part : hits.parts)
        for (std::size_t i = 0; i < part.rowids.size(); ++i) out.emplace_back(part.rowids[i], part.freqs[i]);
    return out;
}

}  // namespace mivra::fts5::test
