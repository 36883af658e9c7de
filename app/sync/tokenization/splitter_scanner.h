#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/io/chunk.h"
#include "base/io/file_range.h"
#include "base/text/utf8_decoder.h"

namespace mivra {

// Finds runs of adjacent splitter occurrences, walking by code points: at each position the first non-empty
// splitter in list order that occurs there wins; without case sensitivity only A-Z fold onto a-z.
//
// Besides the runs, a scan reports where a scan of the same text continued by more text would have to resume: the
// first position it visited at which the longest splitter no longer fitted. Everything decided before that position
// is final; from there on more text may change the outcome. The chunked workers carry the text from that position,
// which keeps them in step with a scan of the whole text whatever the splitters' lengths.
class SplitterScanner {
public:
    SplitterScanner(QStringList splitters, bool caseSensitive);

    const QStringList& splitters() const { return m_splitters; }
    bool isEmpty() const { return m_maxLength == 0; }
    // The largest UTF-16 length among the splitters.
    qsizetype maxLength() const { return m_maxLength; }

    // Calls onRun(startIndex, endIndex) for every run; a run still open at the end ends at the text length.
    // Returns the resume position described above.
    template <typename OnRun>
    qsizetype scan(QStringView text, OnRun&& onRun) const {
        const qsizetype n = text.size();
        const char16_t* p = text.utf16();
        // From here on the longest splitter no longer fits.
        const qsizetype tail = std::max<qsizetype>(0, n - m_maxLength + 1);
        qsizetype pos = 0;
        qsizetype runStart = -1;
        qsizetype resume = -1;
        while (pos < n) {
            if (runStart < 0) {
                // Outside a run, skip the units no splitter starts with (most of the text) in a tight loop; it
                // stops at the tail until the resume position is known.
                const qsizetype end = resume < 0 ? std::min(n, tail) : n;
                while (pos < end && !m_first[p[pos]]) pos += step(p, pos, n);
                if (pos >= n) break;
            }
            if (resume < 0 && pos >= tail) resume = pos;
            const qsizetype length = m_first[p[pos]] ? matchAt(text, pos) : 0;
            if (length > 0) {
                if (runStart < 0) runStart = pos;
                pos += length;
                continue;
            }
            if (runStart >= 0) {
                onRun(runStart, pos);
                runStart = -1;
            }
            pos += step(p, pos, n);
        }
        if (runStart >= 0) onRun(runStart, n);
        return resume < 0 ? n : resume;
    }

    // Length of the splitter that occurs at `pos`, or 0.
    qsizetype matchAt(QStringView text, qsizetype pos) const;

private:
    // A surrogate pair is one step.
    static qsizetype step(const char16_t* p, qsizetype pos, qsizetype n) {
        return (QChar::isHighSurrogate(p[pos]) && pos + 1 < n && QChar::isLowSurrogate(p[pos + 1])) ? 2 : 1;
    }

    QStringList m_splitters;
    // The non-empty splitters in list order, as views into m_splitters (which never changes).
    std::vector<QStringView> m_candidates;
    bool m_caseSensitive;
    qsizetype m_maxLength = 0;
    // Code units a splitter can start with (both cases of ASCII letters when case is ignored).
    std::bitset<65536> m_first;
};

// Byte positions of a decoded text that starts at `startByte`, replacement-aware.
class ByteTracker {
public:
    ByteTracker(QStringView text, int64_t startByte, utf8::Replacements replacements)
        : m_cursor(text, std::move(replacements)), m_startByte(startByte) {}
    int64_t at(qsizetype index) { return m_startByte + m_cursor.offsetOf(index); }

private:
    utf8::ByteCursor m_cursor;
    int64_t m_startByte;
};

// The replacements of `from` that lie in [begin, end), shifted by `shift`, appended to `to`.
void appendReplacements(utf8::Replacements& to, const utf8::Replacements& from, qsizetype begin, qsizetype end,
                        qsizetype shift);

// The part of a chunk from the file offset `from` on, which must be the first byte of one of its code units (throws
// otherwise).
Chunk chunkFrom(const Chunk& chunk, int64_t from);

}  // namespace mivra
