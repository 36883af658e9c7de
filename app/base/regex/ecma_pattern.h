#pragma once

#include <QString>
#include <string>
#include <vector>

namespace mivra::ecma {

// A set of code points (or, outside unicode mode, of UTF-16 code units) as sorted, disjoint, non-adjacent ranges.
class CharSet {
public:
    struct Range {
        char32_t first;
        char32_t last;
    };
    CharSet() = default;
    static CharSet of(char32_t c) { return range(c, c); }
    static CharSet range(char32_t first, char32_t last);
    static CharSet fromRanges(std::vector<Range> ranges);

    void add(char32_t first, char32_t last);
    void add(const CharSet& other);
    CharSet complement(char32_t maxChar) const;
    CharSet minus(const CharSet& other, char32_t maxChar) const { return intersect(other.complement(maxChar)); }
    CharSet intersect(const CharSet& other) const;
    bool contains(char32_t c) const;
    bool empty() const { return m_ranges.empty(); }
    bool isSingle() const { return m_ranges.size() == 1 && m_ranges[0].first == m_ranges[0].last; }
    const std::vector<Range>& ranges() const { return m_ranges; }

private:
    std::vector<Range> m_ranges;
    void normalize();
};

// ECMAScript's Canonicalize: simple case folding in unicode mode, else toUpperCase kept to one code unit and never
// from non-ASCII to ASCII.
char32_t canonicalize(char32_t c, bool unicode);
// The set with every character whose canonical form is that of a member.
CharSet caseClosure(const CharSet& set, bool unicode);
// A Unicode property as ECMAScript names it in `\p{...}` (name, or name=value); false when ECMAScript has no such
// property or value.
bool propertySet(const QString& name, const QString& value, CharSet& out);

// The parsed pattern. Character atoms are resolved to sets (case closure included), so the engines see only sets.
struct Node {
    enum Kind {
        Empty,
        Chars,        // one character of `set`
        Sequence,     // children in order
        Alternation,  // children, leftmost first
        Group,        // capturing group `capture` around children[0]
        Look,         // look-ahead or look-behind around children[0]
        Repeat,       // children[0] repeated min..max (max -1: no bound)
        BackRef,      // group `capture`
        LineStart,
        LineEnd,
        WordBoundary,
        NotWordBoundary,
    };
    Kind kind = Empty;
    std::vector<int> children;
    CharSet set;
    int capture = 0;
    bool behind = false;
    bool negative = false;
    int min = 0;
    int max = 0;
    bool greedy = true;
    // Captures inside (for a Repeat, reset on every iteration): [firstCapture, lastCapture).
    int firstCapture = 0;
    int lastCapture = 0;
    qsizetype source = 0;  // offset in the pattern
};

struct Flags {
    bool multiLine = false;
    bool ignoreCase = false;
    bool unicode = false;
    bool dotAll = false;
};

struct Pattern {
    std::vector<Node> nodes;
    int root = 0;
    int captureCount = 0;
    std::vector<QString> groupNames;  // by capture number; empty for unnamed (index 0 unused)
    Flags flags;
    CharSet wordChars;  // \w and \b with these flags
    char32_t maxChar() const { return flags.unicode ? 0x10FFFF : 0xFFFF; }
};

struct SyntaxError {
    std::string message;
    qsizetype offset;
};

// Parses an ECMAScript pattern strictly (ECMA-262 with Annex B outside unicode mode). Throws SyntaxError.
Pattern parse(const QString& source, const Flags& flags);

}  // namespace mivra::ecma
