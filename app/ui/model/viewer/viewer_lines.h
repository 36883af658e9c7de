#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/io/file_range.h"
#include "base/io/line.h"

namespace mivra {

class FeatureTextSpan;
struct LineLayoutCache;

// What a token is: its byte range in the file (tokens read from stored ranges) or a text key made by the token layer.
using FileRangeOrKey = std::variant<FileRange, QString>;

QString fileRangeOrKeyToString(const FileRangeOrKey& key);
size_t qHash(const FileRangeOrKey& key, size_t seed = 0) noexcept;

// A token's extent inside one displayed line, in UTF-16 code units of the line's text. Immutable.
struct LineRange {
    int64_t start = 0;
    int64_t end = 0;             // exclusive
    bool overflowLeft = false;   // the token begins on an earlier line (start is 0)
    bool overflowRight = false;  // the token goes on after this line (end is the text's length)
    FileRangeOrKey associatedFileRangeOrKey;
    int64_t lineIndex = 0;  // the line's sliver index; not part of the identity

    // The same token piece whatever line index it was found at.
    friend bool operator==(const LineRange& a, const LineRange& b) {
        return a.start == b.start && a.end == b.end && a.associatedFileRangeOrKey == b.associatedFileRangeOrKey &&
               a.overflowLeft == b.overflowLeft && a.overflowRight == b.overflowRight;
    }
    size_t hashCode() const noexcept;
    QString toString() const;
};

inline size_t qHash(const LineRange& range, size_t = 0) noexcept {
    return range.hashCode();
}

// One read line and the sliver index it received.
struct LineToSliverIndexPair {
    int64_t index = 0;
    Line line;
    QString toString() const;
};

// Identity of one line's view element. Plug-ins find a line's laid-out paragraph through it; a line loaded again
// gets a new key, so a key held from before a reload finds nothing.
struct GlobalKey {
    uint64_t id = 0;
    static GlobalKey create();
    bool isNull() const { return id == 0; }
    QString toString() const;
    friend bool operator==(const GlobalKey&, const GlobalKey&) = default;
};

// One cached, ready-to-show line. Immutable but for the layout slot: the line's text layout is made when the line is
// first laid out, kept with the entry and freed with it (a re-styled line is a new entry and lays out anew).
struct ParagraphLineCacheEntry {
    ParagraphLineCacheEntry(int64_t index, Line line, std::shared_ptr<FeatureTextSpan> span, GlobalKey key);
    ~ParagraphLineCacheEntry();

    const int64_t index;
    const Line line;
    const std::shared_ptr<FeatureTextSpan> span;
    const GlobalKey key;
    mutable std::unique_ptr<LineLayoutCache> layout;

    QString toString() const;
};

using ParagraphLineCacheEntryPtr = std::shared_ptr<ParagraphLineCacheEntry>;

// What shows one cached line. Its value key changes with the line's offset, its index or the switch, so the laid-out
// text is made anew exactly then.
struct ParagraphLine {
    std::shared_ptr<FeatureTextSpan> span;
    bool showInvisibleCharacters = false;
    int64_t index = 0;

    QString valueKey() const;
};

}  // namespace mivra

template <>
struct std::hash<mivra::LineRange> {
    size_t operator()(const mivra::LineRange& range) const noexcept { return range.hashCode(); }
};
