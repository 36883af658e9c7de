#pragma once

#include <cstdint>

namespace mivra {

// SQLite's variable-length integer at p (big-endian groups of seven bits, a ninth byte of eight), as its records and
// FTS5's index and size records store them. Gives the bytes it took, or 0 when it would run past `end`.
inline int getSqliteVarint(const unsigned char* p, const unsigned char* end, std::uint64_t* value) {
    // (Most values of a doclist, a position list or a size record take one byte.)
    if (p < end && !(*p & 0x80)) {
        *value = *p;
        return 1;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        if (p + i >= end) return 0;
        const unsigned char byte = p[i];
        v = (v << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) {
            *value = v;
            return i + 1;
        }
    }
    if (p + 8 >= end) return 0;
    *value = (v << 8) | p[8];
    return 9;
}

}  // namespace mivra
