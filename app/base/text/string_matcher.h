#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "base/io/file_range.h"
#include "base/text/utf8_decoder.h"
#include "base/utils/lazy_sequence.h"

namespace mivra {

// Finds runs of splitter strings in a text. At each position the first non-empty splitter in list order that occurs
// there wins (not the longest); case-insensitive matching folds ASCII A-Z only. Every walk is linear in the text.
class StringMatcher {
public:
    // One Range per run of adjacent splitter occurrences (the separators, not the tokens).
    static LazySequence<Range> match(QString text, QStringList splitters, bool caseSensitive);

    // The same runs, walking by code points, each with its bytes in the file: `offset` is the file offset of the
    // text's first byte; `replacements` (from the decoder) make malformed input count the bytes it came from.
    static LazySequence<RangePair> matchWithByteTracking(int64_t offset, QString text, QStringList splitters,
                                                         bool caseSensitive, utf8::Replacements replacements = {});

    // The first splitter in list order that occurs at `position`, or none.
    static std::optional<QString> matchStrings(QStringView text, qsizetype position, const QStringList& splitters,
                                               bool caseSensitive);

    // "\n", "\r", "\t", "\0" and "\uXXXX" (four hexadecimal digits) become the characters they name; a backslash
    // before anything else stays as it is. There is no escape for the backslash itself.
    static QString expandExtendedSplitter(QStringView splitter);

    // Whether `text` holds `pattern` at `position`, folding only A-Z to a-z.
    static bool _startsWithIgnoreCase(QStringView text, qsizetype position, QStringView pattern);
};

}  // namespace mivra
