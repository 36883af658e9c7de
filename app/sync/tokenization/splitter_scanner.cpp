// Finds runs of adjacent splitter occurrences by code point, the first splitter in list order winning at each
// position.
#include "sync/tokenization/splitter_scanner.h"

#include "base/utils/error.h"

namespace mivra {

namespace {
// Finds which splitter occurs at a position and keeps decoding replacements aligned when text is
// cut or joined. The constructor prepares what scan() reads: a table of possible first code units
// and the non-empty splitters in order. Positions that pass the table go on to matchAt().
char16_t foldAscii(char16_t u) {
    return (u >= 'A' && u <= 'Z') ? char16_t(u + ('a' - 'A')) : u;
}
}  // namespace

SplitterScanner::SplitterScanner(QStringList splitters, bool caseSensitive)
    : m_splitters(std::move(splitters)), m_caseSensitive(caseSensitive) {
    for (const QString& splitter : m_splitters) {
        if (splitter.isEmpty()) continue;
        m_candidates.emplace_back(splitter);
        m_maxLength = std::max(m_maxLength, splitter.size());
        const char16_t first = splitter.at(0).unicode();
        m_first.set(first);
        // Ignoring case, "Ab" must set both 'A' and 'a', or scan() would skip a text position
        // before matchAt() could compare it.
        if (!caseSensitive) {
            m_first.set(foldAscii(first));
            if (first >= 'a' && first <= 'z') m_first.set(first - ('a' - 'A'));
        }
    }
}

qsizetype SplitterScanner::matchAt(QStringView text, qsizetype pos) const {
    const qsizetype available = text.size() - pos;
    const char16_t* t = text.utf16() + pos;
    for (const QStringView splitter : m_candidates) {
        const qsizetype length = splitter.size();
        // Keeps the comparison inside the text; a shorter splitter later in the list may still
        // match.
        if (length > available) continue;
        const char16_t* s = splitter.utf16();
        qsizetype i = 0;
        if (m_caseSensitive) {
            while (i < length && t[i] == s[i]) ++i;
        } else {
            while (i < length && foldAscii(t[i]) == foldAscii(s[i])) ++i;
        }
        if (i == length) return length;
    }
    return 0;
}

void appendReplacements(utf8::Replacements& to, const utf8::Replacements& from, qsizetype begin, qsizetype end,
                        qsizetype shift) {
    for (const utf8::Replacement& r : from)
        if (r.index >= begin && r.index < end) to.append({r.index + shift, r.byteCount});
}

Chunk chunkFrom(const Chunk& chunk, int64_t from) {
    utf8::ByteCursor bytes(chunk.text, chunk.replacements);
    // Walks to the first code unit at or after `from`: with the chunk at 100 and the text "aéb",
    // 103 gives index 2, while 102 falls inside "é" and throws.
    qsizetype index = 0;
    while (index < chunk.text.size() && chunk.start + bytes.offsetOf(index) < from) ++index;
    if (chunk.start + bytes.offsetOf(index) != from)
        throw Error("A worker's start " + std::to_string(from) + " lies inside a character of the chunk [" +
                    std::to_string(chunk.start) + ", " + std::to_string(chunk.end) + "]");
    Chunk part;
    part.text = chunk.text.mid(index);
    part.start = from;
    part.end = chunk.end;
    // Indices count from the new text's start, hence the negative shift.
    appendReplacements(part.replacements, chunk.replacements, index, chunk.text.size(), -index);
    return part;
}

}  // namespace mivra
