#pragma once

#include <QtGlobal>
#include <cstdint>
#include <vector>

#include "base/utils/ecma_pattern.h"

namespace mivra::ecma {

// Raised when a match attempt exceeds its step budget or its nesting depth.
struct MatchLimit {
    bool depth = false;
};

// A backtracking matcher with ECMAScript's semantics exactly (ECMA-262's continuation-passing matchers):
// captures reset on each iteration of a quantified group, back-references to unset groups match empty, an empty
// iteration ends its quantifier, look-behind of any length matched backwards.
class Matcher {
public:
    explicit Matcher(const Pattern& pattern) : m_pattern(pattern) {}

    struct Subject {
        const char16_t* text;
        qsizetype length;
        bool notAtStart = false;  // `^` (not multi-line) does not match at 0
        bool notAtEnd = false;    // `$` does not match at the end
        bool partial = false;     // report an attempt that reached the end as Partial
    };
    enum Result { NoMatch, Matched, Partial };
    // One attempt at `start`. `captures` gets 2 * (captureCount + 1) offsets, -1 for unset. `budget` steps at most;
    // `overTime` is asked now and then and ends the attempt when true.
    Result matchAt(const Subject& subject, qsizetype start, std::vector<qsizetype>& captures, uint64_t budget,
                   bool (*overTime)(void*), void* overTimeData) const;

private:
    const Pattern& m_pattern;
};

}  // namespace mivra::ecma
