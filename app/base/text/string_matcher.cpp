// Finds runs of splitter strings in a text, the first splitter in list order winning at each position; every walk
// is linear in the text.
#include "base/text/string_matcher.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <vector>

namespace mivra {
namespace {

// Adding 32 turns "A" (65) into "a" (97). One unit maps to one unit, so folding never changes the
// length of a match.
inline char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool occursAt(QStringView text, qsizetype position, QStringView splitter, bool caseSensitive) {
    // Comes first because `sliced` requires the whole span to lie inside the text.
    if (text.size() - position < splitter.size()) return false;
    if (caseSensitive) return text.sliced(position, splitter.size()) == splitter;
    return StringMatcher::_startsWithIgnoreCase(text, position, splitter);
}

// The walk shared by both matchers. Positions where no splitter can start are skipped with a search for the
// splitters' first code units; the next occurrence of each unit is remembered, so the whole walk stays linear.
class RunFinder {
public:
    RunFinder(QString text, QStringList splitters, bool caseSensitive, bool byCodePoint)
        : m_text(std::move(text)), m_caseSensitive(caseSensitive), m_byCodePoint(byCodePoint) {
        // An empty splitter would have no first unit to index below, and its length 0 would look
        // like "no match" to `nextRun`.
        for (QString& splitter : splitters)
            if (!splitter.isEmpty()) m_splitters.push_back(std::move(splitter));
        std::vector<char16_t> units;
        for (const QString& splitter : m_splitters) {
            const char16_t first = splitter[0].unicode();
            units.push_back(first);
            // Ignoring case, a match may begin with either form of an ASCII letter, so both are
            // looked for. The splitter "ab" adds "a" twice and "A" once; the duplicate goes away
            // after sorting.
            if (!caseSensitive) {
                units.push_back(foldAscii(first));
                if (first >= u'a' && first <= u'z') units.push_back(char16_t(first - 32));
            }
        }
        std::sort(units.begin(), units.end());
        units.erase(std::unique(units.begin(), units.end()), units.end());
        // Few units are cheaper to find with one remembered `indexOf` result each. With five or
        // more, a table with one bit per possible code unit answers in a single test per position,
        // however many splitters there are.
        if (units.size() <= 4) {
            for (char16_t unit : units) m_firstUnits.push_back({unit, -1});
        } else {
            m_firstUnitSet = std::make_unique<std::bitset<65536>>();
            for (char16_t unit : units) m_firstUnitSet->set(unit);
        }
    }

    const QString& text() const { return m_text; }

    // The next run [start, end) of adjacent splitter occurrences.
    std::optional<std::pair<qsizetype, qsizetype>> nextRun() {
        // A run opens at the first match, grows while another splitter starts exactly where the
        // last one ended, and closes at the first position without one. In "a, ;b" with the
        // splitters ",", " " and ";", matches at 1, 2 and 3 give the run [1,4).
        const qsizetype n = m_text.size();
        if (m_splitters.empty()) return std::nullopt;
        qsizetype runStart = -1;
        qsizetype p = m_position;
        while (p < n) {
            // Skipping ahead is allowed only outside a run. Inside one, the very next position
            // decides whether the run goes on, and a jump would join separate runs.
            if (runStart < 0) {
                p = nextCandidate(p);
                if (p >= n) break;
            }
            const qsizetype length = matchAt(p);
            if (length > 0) {
                if (runStart < 0) runStart = p;
                p += length;
                continue;
            }
            if (runStart >= 0) {
                // No splitter starts at `p`, so the next call can begin one character further on.
                // `p` itself remains the exclusive end of this run.
                m_position = p + step(p);
                return std::pair{runStart, p};
            }
            // The candidate only shared its first unit with a splitter, or lay inside a surrogate
            // pair.
            p += step(p);
        }
        // Marks the text as used up: a run touching the end is returned once, and the call after
        // it returns none.
        m_position = n;
        if (runStart >= 0) return std::pair{runStart, n};
        return std::nullopt;
    }

private:
    // In code-point mode a complete surrogate pair is passed as one character. An unpaired
    // surrogate still counts as one, so the walk always advances.
    qsizetype step(qsizetype p) const {
        return m_byCodePoint && p + 1 < m_text.size() && QChar::isHighSurrogate(m_text[p].unicode()) &&
                       QChar::isLowSurrogate(m_text[p + 1].unicode())
                   ? 2
                   : 1;
    }

    // False only for the second half of a surrogate pair in code-point mode. The candidate search
    // looks at single units and can stop there, so `matchAt` has to reject such a position.
    bool startsCodePoint(qsizetype p) const {
        return !m_byCodePoint || p == 0 || !QChar::isLowSurrogate(m_text[p].unicode()) ||
               !QChar::isHighSurrogate(m_text[p - 1].unicode());
    }

    qsizetype matchAt(qsizetype p) const {
        if (!startsCodePoint(p)) return 0;
        // List order decides, not length: with "a" before "ab", the text "ab" yields a match of
        // length 1.
        for (const QString& splitter : m_splitters)
            if (occursAt(m_text, p, splitter, m_caseSensitive)) return splitter.size();
        return 0;
    }

    // The first position at or after `from` holding a unit that starts a splitter.
    qsizetype nextCandidate(qsizetype from) {
        const qsizetype n = m_text.size();
        if (m_firstUnitSet) {
            const char16_t* s = QStringView(m_text).utf16();
            while (from < n && !m_firstUnitSet->test(s[from])) ++from;
            return from;
        }
        qsizetype best = n;
        // `from` never decreases between calls, so a remembered position stays valid until the
        // walk has passed it. For "a;b,c" with ";" and ",", the first call finds 1 and 3 and
        // returns 1. At `from` 3 only ";" is searched again; it has no further occurrence and
        // becomes 5, the text length, while "," still stands at 3.
        for (auto& [unit, next] : m_firstUnits) {
            // A value of `n` means the unit does not occur again. Without this test, each call
            // would scan the rest of the text for it once more.
            if (next != n && next < from) {
                next = QStringView(m_text).indexOf(QChar(unit), from);
                if (next < 0) next = n;
            }
            best = std::min(best, next);
        }
        return best;
    }

    QString m_text;
    std::vector<QString> m_splitters;
    bool m_caseSensitive;
    bool m_byCodePoint;
    qsizetype m_position = 0;
    std::vector<std::pair<char16_t, qsizetype>> m_firstUnits;  // unit, its next known position (-1: not searched)
    std::unique_ptr<std::bitset<65536>> m_firstUnitSet;
};

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

bool StringMatcher::_startsWithIgnoreCase(QStringView text, qsizetype position, QStringView pattern) {
    if (position < 0 || text.size() - position < pattern.size()) return false;
    // Both sides are folded, so the pattern may be in either case. Units outside A-Z must be
    // equal: "É" does not match "é".
    for (qsizetype i = 0; i < pattern.size(); ++i)
        if (foldAscii(text[position + i].unicode()) != foldAscii(pattern[i].unicode())) return false;
    return true;
}

std::optional<QString> StringMatcher::matchStrings(QStringView text, qsizetype position, const QStringList& splitters,
                                                   bool caseSensitive) {
    if (position < 0 || position >= text.size()) return std::nullopt;
    for (const QString& splitter : splitters)
        if (!splitter.isEmpty() && occursAt(text, position, splitter, caseSensitive)) return splitter;
    return std::nullopt;
}

LazySequence<Range> StringMatcher::match(QString text, QStringList splitters, bool caseSensitive) {
    // The last argument selects the walk by code units, so a splitter that is a lone low surrogate
    // can match inside a pair here, unlike in `matchWithByteTracking`.
    auto finder = std::make_shared<RunFinder>(std::move(text), std::move(splitters), caseSensitive, false);
    return LazySequence<Range>([finder]() -> std::optional<Range> {
        const auto run = finder->nextRun();
        if (!run) return std::nullopt;
        return Range(run->first, run->second);
    });
}

LazySequence<RangePair> StringMatcher::matchWithByteTracking(int64_t offset, QString text, QStringList splitters,
                                                             bool caseSensitive, utf8::Replacements replacements) {
    struct State {
        // The cursor must view the text held by the `finder` member, since the parameter has been
        // moved from. `finder` therefore has to stay declared before `cursor`.
        State(RunFinder runFinder, utf8::Replacements replacements)
            : finder(std::move(runFinder)), cursor(finder.text(), std::move(replacements)) {}
        RunFinder finder;
        utf8::ByteCursor cursor;  // views the finder's own copy of the text
    };
    // Walking by code points keeps a run from starting in the middle of a surrogate pair, where
    // the UTF-8 bytes have no character boundary.
    auto state = std::make_shared<State>(RunFinder(std::move(text), std::move(splitters), caseSensitive, true),
                                         std::move(replacements));
    return LazySequence<RangePair>([state, offset]() -> std::optional<RangePair> {
        const auto run = state->finder.nextRun();
        if (!run) return std::nullopt;
        // Runs come in ascending order and do not overlap, so the cursor is only ever asked to
        // move forward.
        const int64_t start = offset + state->cursor.offsetOf(run->first);
        const int64_t end = offset + state->cursor.offsetOf(run->second);
        return RangePair{FileRange(start, end), Range(run->first, run->second)};
    });
}

QString StringMatcher::expandExtendedSplitter(QStringView splitter) {
    QString out;
    out.reserve(splitter.size());
    const qsizetype n = splitter.size();
    // One pass from left to right; output is not scanned again. Two backslashes followed by "n"
    // give a backslash and a line feed, because the first backslash is kept and the second one
    // starts an escape.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = splitter[i];
        if (c != u'\\' || i + 1 >= n) {
            out += c;
            continue;
        }
        const QChar next = splitter[i + 1];
        if (next == u'n' || next == u'r' || next == u't' || next == u'0') {
            out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next == u't' ? QChar(u'\t') : QChar(0);
            ++i;
            continue;
        }
        // The escape takes six units, `i` to `i + 5`, so this bound keeps all four digit reads
        // inside the splitter.
        if (next == u'u' && i + 6 <= n) {
            int code = 0;
            bool valid = true;
            for (qsizetype k = 0; valid && k < 4; ++k) {
                const int digit = hexValue(splitter[i + 2 + k]);
                valid = digit >= 0;
                // A bad digit adds -1 here, but it also clears `valid`, so the loop ends and the
                // value is not used.
                code = code * 16 + digit;
            }
            if (valid) {
                // For the digits 0041, `code` goes 0, 0, 4, 65 and gives "A". Four digits cannot
                // exceed 0xFFFF, so the cast loses nothing. Two escapes in a row can form a
                // surrogate pair.
                out += QChar(char16_t(code));
                // Five here and one from the loop skip the whole escape.
                i += 5;
                continue;
            }
        }
        out += c;  // the backslash stays; scanning goes on with the next character
    }
    return out;
}

}  // namespace mivra
