#pragma once

#include <QtGlobal>
#include <cstdint>
#include <vector>

#include "base/regex/ecma_pattern.h"

namespace mivra::ecma {

// Raised when a match attempt exceeds its step budget or the memory of its backtracking state (`depth`).
struct MatchLimit {
    bool depth = false;
};

// What the matcher knows of a node beyond the pattern.
struct NodeInfo {
    // A character set: its ASCII part as a bitmap, the rest in the set.
    uint64_t ascii[2] = {0, 0};
    const CharSet* set = nullptr;
    // A quantifier whose every iteration is one character (of the node `runChars`), captured by `runCapture` when
    // that is not 0; -1 otherwise.
    int runChars = -1;
    int runCapture = 0;

    bool contains(char32_t c) const { return c < 128 ? (ascii[c >> 6] >> (c & 63)) & 1 : set->contains(c); }
};

// A backtracking matcher with ECMAScript's semantics exactly (ECMA-262's continuation-passing matchers):
// captures reset on each iteration of a quantified group, back-references to unset groups match empty, an empty
// iteration ends its quantifier, look-behind of any length matched backwards. Its backtracking state is kept on the
// heap, so a long path (thousands of iterations of a group) is bounded by the step budget, not by the thread's stack.
class Matcher {
public:
    explicit Matcher(const Pattern& pattern);

    struct Subject {
        const char16_t* text;
        qsizetype length;
        bool notAtStart = false;  // `^` (not multi-line) does not match at 0
        bool notAtEnd = false;    // `$` does not match at the end
        bool partial = false;     // report an attempt that reached the end as Partial
        // With `partial`, when no match can be complete in this subject: the attempt ends as Partial where it first
        // reaches the end.
        bool stopAtEnd = false;
    };
    enum Result { NoMatch, Matched, Partial };
    // One attempt at `start`. `captures` gets 2 * (captureCount + 1) offsets, -1 for unset. `budget` steps at most;
    // `overTime` is asked now and then and ends the attempt when true.
    Result matchAt(const Subject& subject, qsizetype start, std::vector<qsizetype>& captures, uint64_t budget,
                   bool (*overTime)(void*), void* overTimeData) const;

    // Every match contains a character of each of a few sets (the characters the pattern requires), so none starts
    // after the last such character of any of them: the last start a match may have at or after `from`, or -1 when
    // a set has no character in [from, length). `length` when the pattern requires none.
    qsizetype lastPossibleStart(const char16_t* text, qsizetype from, qsizetype length) const;
    // False when no match can start at `pos` (before the end): its character is none a match may begin with.
    bool mayStartAt(const char16_t* text, qsizetype pos, qsizetype length) const {
        if (!m_hasFirst || pos >= length) return true;
        char32_t c = text[pos];
        if (m_pattern.flags.unicode && c >= 0xD800 && c < 0xDC00 && pos + 1 < length && text[pos + 1] >= 0xDC00 &&
            text[pos + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[pos + 1] - 0xDC00);
        return m_first.contains(c);
    }

private:
    const Pattern& m_pattern;
    std::vector<NodeInfo> m_info;  // by node
    std::vector<CharSet> m_required;
    CharSet m_firstSet;  // what a match may begin with, when m_hasFirst
    NodeInfo m_first;
    bool m_hasFirst = false;
};

}  // namespace mivra::ecma
