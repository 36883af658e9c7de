#pragma once

#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <vector>

#include "base/utils/error.h"

namespace mivra {

struct RegExpCode;
struct WorkClock;

// A pattern that does not compile, or a match that hit the backtracking limits. The message is meant for the user.
class RegexError : public Error {
public:
    RegexError(const std::string& message, qsizetype patternOffset = -1);
    // Offset in the pattern as written where compilation failed; -1 when not a compile error.
    qsizetype patternOffset() const { return m_patternOffset; }

private:
    qsizetype m_patternOffset;
};

// Raised while matching: the pattern backtracked past the match, depth or heap limits.
class RegexLimitError : public RegexError {
public:
    using RegexError::RegexError;
};

struct RegExpFlags {
    bool multiLine = false;
    bool caseSensitive = false;
    bool unicode = false;
    bool dotAll = false;
};

// A regular expression with ECMAScript syntax and semantics on UTF-16 text: without the unicode flag it matches
// code units, with it code points, as ECMAScript does.
//
// The pattern is parsed strictly (what ECMAScript rejects does not compile) into character sets with case folding
// resolved. PCRE2 (16-bit, JIT; without UTF outside unicode mode) runs the patterns it matches exactly as ECMAScript
// does; the others (back-references, look-behind of varying length, quantified groups that may match empty, very
// large counts, deep nesting) and, in unicode mode, subjects with unpaired surrogates run on an own backtracking
// matcher. Every match runs under a step (or match, depth and heap) limit, and every search within a time in
// proportion to the length of its subject (1 s + 2 µs per code unit), so a catastrophic pattern fails with
// RegexLimitError instead of running for minutes.
//
// The compiled code is shared between copies; a RegExp may be used from any thread.
class RegExp {
public:
    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
        friend bool operator==(const Match&, const Match&) = default;
    };

    // Options of a search.
    enum SearchOption : unsigned {
        NoSearchOption = 0,
        // The subject's first character is not the start of the text (`^` without multi-line does not match there).
        NotAtTextStart = 1u << 0,
        // More text follows the subject: a match that more text could change is not reported; the search stops at
        // its start (see Search::stoppedAt) so the caller can search again from there with more text.
        MoreTextFollows = 1u << 1,
        // The subject's end is not the end of the text (`$` without multi-line does not match there).
        NotAtTextEnd = 1u << 2,
        // The subject is known to hold no unpaired surrogate (text from the UTF-8 decoder), so the one check of
        // the subject is skipped.
        ValidUtf16 = 1u << 3,
    };

    // Throws RegexError with a message and the offset when the pattern is not a valid ECMAScript pattern.
    RegExp(const QString& pattern, RegExpFlags flags = {});

    const QString& pattern() const { return m_pattern; }
    const RegExpFlags& flags() const { return m_flags; }
    // How many code units before a match start the pattern may inspect (look-behind, `\b`, multi-line `^`).
    int maxLookbehind() const;
    int captureCount() const;
    // Group number of a named group, or -1.
    int groupNumber(const QString& name) const;

    // Walks the matches of a subject in ECMAScript order: after an empty match the next search starts one character
    // later. Search positions are code-unit indexes in the subject; text before `from` is seen by look-behind.
    class Search {
    public:
        Search(const RegExp& regExp, QStringView subject, qsizetype from = 0, unsigned options = NoSearchOption);
        ~Search();
        Search(const Search&) = delete;
        Search& operator=(const Search&) = delete;

        // The next match; false when there is none (or a partial match stopped the search). Throws RegexLimitError.
        bool next();
        Match match() const { return m_match; }
        // Group `n` of the current match, or none when the group did not take part.
        std::optional<Match> group(int n) const;
        // Where the search ended: the subject length once everything was searched, or the start of the match that
        // the text after the subject could still change (MoreTextFollows).
        qsizetype stoppedAt() const { return m_stoppedAt; }

    private:
        // Shared with the RegExp, so the search may outlive the caller's object.
        std::shared_ptr<const RegExpCode> m_code;
        QStringView m_subject;
        qsizetype m_position;
        uint32_t m_matchOptions = 0;  // PCRE2's, from the search options
        bool m_done = false;
        Match m_match;
        qsizetype m_stoppedAt;
        void* m_matchData = nullptr;
        const size_t* m_ovector = nullptr;  // of m_matchData; fixed for its lifetime
        void* m_matchContext = nullptr;     // the thread's, with the limits
        std::unique_ptr<WorkClock> m_workClock;
        unsigned m_options = 0;
        bool m_own = false;               // the own matcher runs this search
        std::vector<qsizetype> m_groups;  // its captures
        // The last start a match may have (the pattern's required characters), once the own matcher has looked.
        static constexpr qsizetype kUnknownStart = -2;
        qsizetype m_lastStart = kUnknownStart;
        bool nextOwn();
        qsizetype after(qsizetype position) const;
    };

    // The first match at or after `from`.
    std::optional<Match> firstMatch(QStringView subject, qsizetype from = 0) const;
    // Every match of the subject, empty ones included.
    std::vector<Match> allMatches(QStringView subject) const;
    bool hasMatch(QStringView subject) const { return firstMatch(subject).has_value(); }

    // The PCRE2 pattern the ECMAScript pattern was rewritten to (for diagnostics and tests); empty when the own
    // matcher runs it.
    const QString& translatedPattern() const { return m_translated; }

private:
    QString m_pattern;
    RegExpFlags m_flags;
    QString m_translated;
    std::shared_ptr<const RegExpCode> m_code;
};

}  // namespace mivra
