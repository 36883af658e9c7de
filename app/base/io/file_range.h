#pragma once

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace mivra {

// A range of byte offsets [start, end) in one file, with the text of the range when its producer attached one.
// Equality and hash use the bounds only, so a FileRange is a good key for a token or a view element.
struct FileRange {
    int64_t start = 0;
    int64_t end = 0;
    std::optional<QString> text;

    FileRange() = default;
    FileRange(int64_t from, int64_t to, std::optional<QString> attached = std::nullopt)
        : start(from), end(to), text(std::move(attached)) {}

    // True when the ranges share a byte; ranges that only touch do not intersect.
    bool intersect(int64_t windowStart, int64_t windowEnd) const { return start < windowEnd && windowStart < end; }

    // "FileRange[<start>-<end>]:" and the attached text, shortened and with line breaks escaped.
    QString toString() const;

    friend bool operator==(const FileRange& a, const FileRange& b) { return a.start == b.start && a.end == b.end; }
};

// A range of UTF-16 code-unit indexes [start, end) in one string. Compared by its fields where needed, it has no
// equality of its own.
struct Range {
    int64_t start = 0;
    int64_t end = 0;

    Range() = default;
    Range(int64_t from, int64_t to) : start(from), end(to) {}

    // "Range(<start>:<end>)".
    QString toString() const;
};

// The element of the byte-tracking helpers: where a piece lies in the file, and where in the searched string.
struct RangePair {
    FileRange fileRange;
    Range range;
};

inline size_t qHash(const FileRange& range, size_t seed = 0) noexcept {
    return ::qHash(range.start, seed) ^ ::qHash(range.end, seed);
}

}  // namespace mivra

template <>
struct std::hash<mivra::FileRange> {
    size_t operator()(const mivra::FileRange& range) const noexcept {
        return std::hash<int64_t>()(range.start) ^ std::hash<int64_t>()(range.end);
    }
};
