#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>

#include "base/utils/error.h"

// The program's one lenient and one strict UTF-8 decoder, and the byte widths of decoded text.
//
// The lenient decoder writes one U+FFFD per maximal ill-formed subpart (the Unicode recommended practice) and records,
// for each U+FFFD it wrote, how many bytes it stands for (1 to 3). With that record every later step gets exact byte
// offsets for any input: Latin-1 files, truncated sequences, stray continuation bytes, real U+FFFD characters.
namespace mivra::utf8 {

// A U+FFFD in a decoded text that stands for malformed input: its code-unit index and the number of bytes it replaced.
struct Replacement {
    qsizetype index = 0;
    int byteCount = 0;
    friend bool operator==(const Replacement&, const Replacement&) = default;
};
// In ascending index order. Implicitly shared, so copies are cheap; empty for well-formed input.
using Replacements = QList<Replacement>;

// Raised by the strict decoder.
class FormatError : public Error {
public:
    FormatError(const std::string& message, qsizetype offset);
    // Offset of the first malformed byte in the decoded bytes.
    qsizetype offset() const { return m_offset; }

private:
    qsizetype m_offset;
};

// Lenient decoding. When `replacements` is given, the U+FFFD written for malformed input are appended to it.
QString decodeLenient(QByteArrayView bytes, Replacements* replacements = nullptr);
// Appends the decoded bytes to `out`; recorded indexes are positions in `out`.
void appendLenient(QByteArrayView bytes, QString& out, Replacements* replacements = nullptr);

// Strict decoding: any malformed byte raises FormatError.
QString decodeStrict(QByteArrayView bytes);

// Length of the leading part of `bytes` that decodes the same whatever bytes follow: all of it, except a trailing
// sequence that is incomplete but could still be completed by the next bytes.
qsizetype decodablePrefixLength(QByteArrayView bytes);

// Number of continuation bytes a lead byte announces: 1 to 3, or 0 for ASCII and for bytes that cannot start a
// sequence. `low`/`high` receive the allowed range of the byte right after the lead.
int expectedContinuations(uint8_t lead, uint8_t* low = nullptr, uint8_t* high = nullptr);

// UTF-8 length of a text as it would be encoded; an unpaired surrogate counts 3 (it encodes as U+FFFD).
int64_t encodedLength(QStringView text);

// Byte offsets of positions in a decoded text, counted from the text's first byte. A U+FFFD listed in the
// replacements counts the bytes it replaced, a surrogate pair counts 4, an unpaired surrogate 3. The cursor keeps its
// last position, so a walk over ascending (or nearby) positions costs time linear in the distance moved, not in the
// position.
class ByteCursor {
public:
    explicit ByteCursor(QStringView text, Replacements replacements = {});

    // Byte offset of `position` (0 to the text length) relative to the text start.
    int64_t offsetOf(qsizetype position);
    // Bytes of the code units [from, to).
    int64_t width(qsizetype from, qsizetype to) { return to <= from ? 0 : offsetOf(to) - offsetOf(from); }

private:
    int unitWidth(qsizetype index) const;
    // Width of [from, to) where no replacement lies.
    int64_t plainWidth(qsizetype from, qsizetype to) const;

    QStringView m_text;
    Replacements m_replacements;
    qsizetype m_position = 0;
    int64_t m_offset = 0;
    // First replacement whose index is >= m_position.
    qsizetype m_nextReplacement = 0;
};

}  // namespace mivra::utf8
