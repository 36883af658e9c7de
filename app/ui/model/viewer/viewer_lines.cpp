// Hashing and printing of the viewer's line values, and view keys that are unique across the process (one atomic
// counter), so a key held from before a reload never matches a line loaded again.

#include "ui/model/viewer/viewer_lines.h"

#include <QHash>
#include <atomic>

#include "ui/model/viewer/feature_text_span.h"

namespace mivra {

// Larger values build their text from smaller ones: an entry prints its line, span and key, and a
// token range prints its file range or text key. Hashing follows the same path, taking the hash of
// whichever alternative the variant holds.
QString fileRangeOrKeyToString(const FileRangeOrKey& key) {
    if (const auto* range = std::get_if<FileRange>(&key)) return range->toString();
    return std::get<QString>(key);
}

size_t qHash(const FileRangeOrKey& key, size_t seed) noexcept {
    if (const auto* range = std::get_if<FileRange>(&key)) return mivra::qHash(*range, seed);
    return ::qHash(std::get<QString>(key), seed);
}

size_t LineRange::hashCode() const noexcept {
    // lineIndex stays out because operator== ignores it, and equal ranges must hash alike. One
    // flag set adds 1231 + 1237 = 2468 whichever flag it is; equality tells the two apart.
    return ::qHash(qint64(start)) + ::qHash(qint64(end)) + mivra::qHash(associatedFileRangeOrKey) +
           (overflowLeft ? 1231 : 1237) + (overflowRight ? 1231 : 1237);
}

QString LineRange::toString() const {
    QString text = "LineRange(" + QString::number(start) + "," + QString::number(end) + ", ";
    if (overflowLeft) text += " overflowLeft, ";
    if (overflowRight) text += "overflowRight,";
    // Printed although equality ignores it, so two equal ranges can give different texts.
    return text + " associatedFileRangeOrKey=" + fileRangeOrKeyToString(associatedFileRangeOrKey) +
           ",lineIndex=" + QString::number(lineIndex) + ")";
}

QString LineToSliverIndexPair::toString() const {
    return "LineToSliverIndexPair(index=" + QString::number(index) + ",line=" + line.toString() + ")";
}

GlobalKey GlobalKey::create() {
    // Starts at 1 because id 0 is the null key; the atomic increment gives concurrent callers
    // different ids.
    static std::atomic<uint64_t> next{1};
    return GlobalKey{next++};
}

QString GlobalKey::toString() const {
    return "[GlobalKey#" + QString::number(id) + "]";
}

ParagraphLineCacheEntry::ParagraphLineCacheEntry(int64_t lineIndex, Line laidOut,
                                                 std::shared_ptr<FeatureTextSpan> textSpan, GlobalKey globalKey)
    : index(lineIndex), line(std::move(laidOut)), span(std::move(textSpan)), key(globalKey) {}

// Defaulted here because the header only declares LineLayoutCache, and unique_ptr needs the full
// type to delete it.
ParagraphLineCacheEntry::~ParagraphLineCacheEntry() = default;

QString ParagraphLineCacheEntry::toString() const {
    return "ParagraphLineCacheEntry(index=" + QString::number(index) + ",line=" + line.toString() +
           ",span=" + (span ? span->toString() : QString("null")) + ",key=" + key.toString() + ")";
}

QString ParagraphLine::valueKey() const {
    // A missing span counts as offset 0. Start 120, index 3 and the switch off give "120_3false".
    const int64_t start = span ? span->line().start : 0;
    return QString::number(start) + "_" + QString::number(index) + (showInvisibleCharacters ? "true" : "false");
}

}  // namespace mivra
