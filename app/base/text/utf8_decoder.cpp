// The program's one lenient and one strict UTF-8 decoder: the lenient one writes one U+FFFD per maximal ill-formed
// subpart and records the bytes each stands for.
#include "base/text/utf8_decoder.h"

#include <algorithm>
#include <cstring>

namespace mivra::utf8 {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Decodes [p, end) into dst, which has room for (end - p) units. Returns the number of units written. In strict mode
// the first malformed byte throws; `base` is the offset of p in the caller's bytes, for the error.
template <bool Strict>
qsizetype decodeInto(const uint8_t* p, const uint8_t* end, char16_t* dst, qsizetype dstBase,
                     Replacements* replacements) {
    const uint8_t* const begin = p;
    char16_t* const dstBegin = dst;
    while (p < end) {
        // Most text is ASCII: test eight bytes at a time and widen them in one go.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) break;
            for (int k = 0; k < 8; ++k) dst[k] = p[k];
            dst += 8;
            p += 8;
        }
        if (p >= end) break;
        const uint8_t lead = *p;
        if (lead < 0x80) {
            *dst++ = lead;
            ++p;
            continue;
        }
        uint8_t low = 0x80, high = 0xBF;
        const int need = expectedContinuations(lead, &low, &high);
        uint32_t codePoint = lead & (0x3F >> need);
        const uint8_t* q = p + 1;
        int got = 0;
        while (got < need && q < end) {
            const uint8_t c = *q;
            if (c < low || c > high) break;
            codePoint = (codePoint << 6) | (c & 0x3F);
            ++q;
            ++got;
            low = 0x80;
            high = 0xBF;
        }
        if (need == 0 || got < need) {
            // A maximal ill-formed subpart: the lead alone, or the lead with the continuations that fit it.
            if constexpr (Strict) {
                throw FormatError("Invalid UTF-8 byte sequence at offset " + std::to_string(p - begin), p - begin);
            } else {
                if (replacements) replacements->append({dstBase + (dst - dstBegin), int(q - p)});
                *dst++ = kReplacementCharacter;
            }
        } else if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            *dst++ = char16_t(0xD800 + (codePoint >> 10));
            *dst++ = char16_t(0xDC00 + (codePoint & 0x3FF));
        } else {
            *dst++ = char16_t(codePoint);
        }
        p = q;
    }
    return dst - dstBegin;
}

template <bool Strict>
void appendDecoded(QByteArrayView bytes, QString& out, Replacements* replacements) {
    const qsizetype base = out.size();
    // Every byte yields at most one code unit (a four-byte sequence yields two).
    out.resize(base + bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    auto* dst = reinterpret_cast<char16_t*>(out.data()) + base;
    qsizetype written = 0;
    try {
        written = decodeInto<Strict>(p, p + bytes.size(), dst, base, replacements);
    } catch (...) {
        out.truncate(base);
        throw;
    }
    out.truncate(base + written);
}

}  // namespace

FormatError::FormatError(const std::string& message, qsizetype offset) : Error(message), m_offset(offset) {}

int expectedContinuations(uint8_t lead, uint8_t* low, uint8_t* high) {
    uint8_t lo = 0x80, hi = 0xBF;
    int need = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90;  // no overlong forms
        else if (lead == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    }
    if (low) *low = lo;
    if (high) *high = hi;
    return need;
}

QString decodeLenient(QByteArrayView bytes, Replacements* replacements) {
    QString out;
    appendDecoded<false>(bytes, out, replacements);
    return out;
}

void appendLenient(QByteArrayView bytes, QString& out, Replacements* replacements) {
    appendDecoded<false>(bytes, out, replacements);
}

QString decodeStrict(QByteArrayView bytes) {
    QString out;
    appendDecoded<true>(bytes, out, nullptr);
    return out;
}

qsizetype decodablePrefixLength(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // An incomplete sequence is at most a lead and two continuations, so only the last three bytes matter.
    for (qsizetype k = 1; k <= 3 && k <= n; ++k) {
        const qsizetype i = n - k;
        const uint8_t b = p[i];
        if ((b & 0xC0) == 0x80) continue;
        uint8_t low, high;
        const int need = expectedContinuations(b, &low, &high);
        if (need == 0 || k - 1 >= need) return n;
        // Held back only when what follows the lead still fits it; otherwise the decoder has already ended the
        // subpart and nothing after the cut can change how these bytes decode.
        for (qsizetype j = i + 1; j < n; ++j) {
            if (p[j] < low || p[j] > high) return n;
            low = 0x80;
            high = 0xBF;
        }
        return i;
    }
    return n;
}

int64_t encodedLength(QStringView text) {
    int64_t bytes = 0;
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

ByteCursor::ByteCursor(QStringView text, Replacements replacements)
    : m_text(text), m_replacements(std::move(replacements)) {}

int ByteCursor::unitWidth(qsizetype index) const {
    const char16_t c = m_text.utf16()[index];
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (QChar::isHighSurrogate(c))
        return index + 1 < m_text.size() && QChar::isLowSurrogate(m_text.utf16()[index + 1]) ? 4 : 3;
    if (QChar::isLowSurrogate(c)) return index > 0 && QChar::isHighSurrogate(m_text.utf16()[index - 1]) ? 0 : 3;
    return 3;
}

int64_t ByteCursor::plainWidth(qsizetype from, qsizetype to) const {
    const char16_t* s = m_text.utf16();
    int64_t bytes = 0;
    qsizetype i = from;
    while (i < to) {
        // Runs of ASCII: four units at a time.
        while (to - i >= 4) {
            uint64_t units;
            std::memcpy(&units, s + i, 8);
            if (units & 0xFF80FF80FF80FF80ULL) break;
            bytes += 4;
            i += 4;
        }
        if (i >= to) break;
        bytes += unitWidth(i);
        ++i;
    }
    return bytes;
}

int64_t ByteCursor::offsetOf(qsizetype position) {
    if (position < 0) position = 0;
    if (position > m_text.size()) position = m_text.size();
    const qsizetype replacementCount = m_replacements.size();
    while (m_position < position) {
        if (m_nextReplacement < replacementCount && m_replacements[m_nextReplacement].index == m_position) {
            m_offset += m_replacements[m_nextReplacement].byteCount;
            ++m_nextReplacement;
            ++m_position;
            continue;
        }
        qsizetype stop = position;
        if (m_nextReplacement < replacementCount) stop = std::min(stop, m_replacements[m_nextReplacement].index);
        m_offset += plainWidth(m_position, stop);
        m_position = stop;
    }
    while (m_position > position) {
        --m_position;
        if (m_nextReplacement > 0 && m_replacements[m_nextReplacement - 1].index == m_position) {
            --m_nextReplacement;
            m_offset -= m_replacements[m_nextReplacement].byteCount;
        } else {
            m_offset -= unitWidth(m_position);
        }
    }
    return m_offset;
}

}  // namespace mivra::utf8
