// ECMAScript regular expressions on UTF-16 text, run by PCRE2 (16-bit, JIT); a pattern that does not compile or a
// match past the backtracking limits throws an error meant for the user.
#include "core/utils/regexp.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace mivra {

// The time a search may take, and the start positions it has tried.
struct WorkClock {
    std::chrono::steady_clock::time_point deadline;
    unsigned starts = 0;
};

namespace {

// Limits that stop catastrophic backtracking in well under a second while leaving room for ordinary patterns on
// long lines.
constexpr uint32_t kMatchLimit = 20'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
// PCRE2's match limit counts anew at every start position, so a pattern that backtracks a lot at every position
// without ever reaching the limit (`(a|aa)+c` on runs of "a") could run for minutes on one text. A search is
// therefore also given time in proportion to its text, checked at every kWorkCheckEvery-th start position.
constexpr std::chrono::milliseconds kWorkBase{1000};
constexpr std::chrono::nanoseconds kWorkPerCodeUnit{2000};
constexpr unsigned kWorkCheckEvery = 16;
// Compiled before every pattern: called at each start position that the start-up optimizations do not skip.
const QString kStartCallout = QStringLiteral("(?C)");
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 16 * 1024 * 1024;

// ECMAScript WhiteSpace and LineTerminator code points (the `\s` class), in PCRE2 syntax with ALT_BSUX.
const QString kSpaceSet = QStringLiteral(
    "\\u{9}-\\u{d}\\u{20}\\u{a0}\\u{1680}\\u{2000}-\\u{200a}\\u{2028}\\u{2029}\\u{202f}\\u{205f}\\u{3000}\\u{feff}");
const QString kLineTerminators = QStringLiteral("\\n\\r\\u{2028}\\u{2029}");

std::string pcreMessage(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, 256);
    if (n < 0) return "error " + std::to_string(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), n).toStdString();
}

int onMatchStart(pcre2_callout_block*, void* data) {
    auto* clock = static_cast<WorkClock*>(data);
    if (++clock->starts % kWorkCheckEvery == 0 && std::chrono::steady_clock::now() > clock->deadline)
        return PCRE2_ERROR_CALLOUT;
    return 0;
}

// The match context of the calling thread: limits and a JIT stack large enough for long runs.
class ThreadMatchContext {
public:
    ThreadMatchContext() {
        m_context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(m_context, kMatchLimit);
        pcre2_set_depth_limit(m_context, kDepthLimit);
        pcre2_set_heap_limit(m_context, kHeapLimitKiB);
        m_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (m_stack) pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    }
    ~ThreadMatchContext() {
        pcre2_match_context_free(m_context);
        if (m_stack) pcre2_jit_stack_free(m_stack);
    }
    pcre2_match_context* get() const { return m_context; }

private:
    pcre2_match_context* m_context = nullptr;
    pcre2_jit_stack* m_stack = nullptr;
};

pcre2_match_context* threadMatchContext() {
    thread_local ThreadMatchContext context;
    return context.get();
}

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isDigit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Rewrites an ECMAScript pattern into PCRE2 syntax, keeping for every output code unit the index of the pattern
// character it came from, so compile errors point into the pattern the user wrote.
class Translator {
public:
    Translator(const QString& pattern, const RegExpFlags& flags) : m_in(pattern), m_flags(flags) {}

    QString run() {
        countGroups();
        while (m_pos < m_in.size()) {
            if (m_inClass)
                classAtom();
            else
                atom();
        }
        return m_out;
    }

    qsizetype sourceIndex(qsizetype outIndex) const {
        if (outIndex < 0) return 0;
        if (outIndex >= qsizetype(m_map.size())) return m_in.size();
        return m_map[size_t(outIndex)];
    }

private:
    void put(const QString& text, qsizetype source) {
        m_out += text;
        m_map.insert(m_map.end(), size_t(text.size()), source);
    }
    void put(QChar c, qsizetype source) {
        m_out += c;
        m_map.push_back(source);
    }
    void putCodePoint(char32_t cp, qsizetype source) {
        // Unpaired surrogates cannot occur in the (sanitized) subject; they stand for the U+FFFD that replaced them.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        put(QStringLiteral("\\u{%1}").arg(uint(cp), 0, 16), source);
    }

    QChar peek(qsizetype offset = 0) const {
        const qsizetype i = m_pos + offset;
        return i < m_in.size() ? m_in[i] : QChar();
    }

    // Capturing groups: "(" not followed by "?", or "(?<name>".
    void countGroups() {
        bool inClass = false;
        for (qsizetype i = 0; i < m_in.size(); ++i) {
            const QChar c = m_in[i];
            if (c == u'\\') {
                ++i;
            } else if (inClass) {
                if (c == u']') inClass = false;
            } else if (c == u'[') {
                inClass = true;
            } else if (c == u'(') {
                if (i + 1 < m_in.size() && m_in[i + 1] == u'?') {
                    if (i + 3 < m_in.size() && m_in[i + 2] == u'<' && m_in[i + 3] != u'=' && m_in[i + 3] != u'!') {
                        ++m_groupCount;
                        m_hasNamedGroups = true;
                    }
                } else {
                    ++m_groupCount;
                }
            }
        }
    }

    // `\uXXXX`, a surrogate pair of two such escapes, or (unicode) `\u{...}`; m_pos is on the "u". Returns false
    // (consuming nothing) when the escape is not one of these.
    bool unicodeEscape(qsizetype source) {
        auto hex4 = [&](qsizetype at, char32_t& value) {
            if (at + 4 > m_in.size()) return false;
            value = 0;
            for (qsizetype k = at; k < at + 4; ++k) {
                if (!isHex(m_in[k])) return false;
                value = value * 16 + char32_t(QStringView(m_in).mid(k, 1).toUInt(nullptr, 16));
            }
            return true;
        };
        char32_t value = 0;
        if (hex4(m_pos + 1, value)) {
            m_pos += 5;
            char32_t low = 0;
            if (value >= 0xD800 && value <= 0xDBFF && peek() == u'\\' && peek(1) == u'u' && hex4(m_pos + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                m_pos += 6;
                value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            }
            putCodePoint(value, source);
            return true;
        }
        if (m_flags.unicode && peek(1) == u'{') {
            qsizetype k = m_pos + 2;
            char32_t cp = 0;
            while (k < m_in.size() && isHex(m_in[k]) && cp <= 0x10FFFF) {
                cp = cp * 16 + char32_t(QStringView(m_in).mid(k, 1).toUInt(nullptr, 16));
                ++k;
            }
            if (k > m_pos + 2 && k < m_in.size() && m_in[k] == u'}' && cp <= 0x10FFFF) {
                m_pos = k + 1;
                putCodePoint(cp, source);
                return true;
            }
        }
        return false;
    }

    // Annex B legacy octal escape (`\0`, `\12`, ...); m_pos is on the first digit.
    void octalEscape(qsizetype source) {
        char32_t value = 0;
        int digits = 0;
        while (digits < 3 && m_pos < m_in.size() && m_in[m_pos] >= u'0' && m_in[m_pos] <= u'7') {
            const char32_t next = value * 8 + char32_t(m_in[m_pos].unicode() - u'0');
            if (next > 0377) break;
            value = next;
            ++digits;
            ++m_pos;
        }
        putCodePoint(value, source);
    }

    // Escapes valid in and out of classes. Returns true when handled; m_pos is on the character after "\".
    bool commonEscape(QChar c, qsizetype source) {
        switch (c.unicode()) {
            case 'd':
            case 'D':
            case 'w':
            case 'W':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                put(QString(u'\\') + c, source);
                ++m_pos;
                return true;
            case 'v':
                put(QStringLiteral("\\u{b}"), source);
                ++m_pos;
                return true;
            case 'x':
                // ALT_BSUX: `\xHH`, else a literal "x", as in ECMAScript.
                put(QStringLiteral("\\x"), source);
                ++m_pos;
                return true;
            case 'c':
                if (isAsciiLetter(peek(1))) {
                    put(QStringLiteral("\\c") + peek(1), source);
                    m_pos += 2;
                } else {
                    put(QStringLiteral("\\\\"), source);
                }
                return true;
            case 'u':
                if (!unicodeEscape(source)) {
                    put(QChar(u'u'), source);
                    ++m_pos;
                }
                return true;
            case 'p':
            case 'P':
                if (m_flags.unicode) {
                    put(QString(u'\\') + c, source);
                    ++m_pos;
                    // The property name goes through as written, braces included.
                    if (peek() == u'{') {
                        const qsizetype close = m_in.indexOf(u'}', m_pos);
                        const qsizetype end = close < 0 ? m_in.size() : close + 1;
                        put(m_in.mid(m_pos, end - m_pos), source);
                        m_pos = end;
                    }
                } else {
                    put(c, source);
                    ++m_pos;
                }
                return true;
            default:
                return false;
        }
    }

    void atom() {
        const qsizetype source = m_pos;
        const QChar c = m_in[m_pos];
        switch (c.unicode()) {
            case '\\':
                ++m_pos;
                if (m_pos >= m_in.size()) {
                    put(QChar(u'\\'), source);  // PCRE2 reports the trailing backslash
                    return;
                }
                escape(source);
                return;
            case '.':
                put(m_flags.dotAll ? QStringLiteral("(?s:.)") : QStringLiteral("[^") + kLineTerminators + u']', source);
                ++m_pos;
                return;
            case '^':
                put(m_flags.multiLine ? QStringLiteral("(?:^|(?<=[") + kLineTerminators + QStringLiteral("]))")
                                      : QStringLiteral("^"),
                    source);
                ++m_pos;
                return;
            case '$':
                put(m_flags.multiLine ? QStringLiteral("(?:$|(?=[") + kLineTerminators + QStringLiteral("]))")
                                      : QStringLiteral("$"),
                    source);
                ++m_pos;
                return;
            case '[':
                if (peek(1) == u']') {
                    put(QStringLiteral("(?!)"), source);
                    m_pos += 2;
                } else if (peek(1) == u'^' && peek(2) == u']') {
                    put(QStringLiteral("(?s:.)"), source);
                    m_pos += 3;
                } else {
                    m_classStart = m_out.size();
                    m_classSource = source;
                    m_classNegated = peek(1) == u'^';
                    m_classHasNonSpace = false;
                    m_classAtomWasEscape = false;
                    put(QChar(u'['), source);
                    ++m_pos;
                    if (m_classNegated) {
                        put(QChar(u'^'), m_pos);
                        ++m_pos;
                    }
                    m_inClass = true;
                }
                return;
            case '{':
                // Only a complete quantifier is one; any other brace is a literal character (newer PCRE2 reads
                // "{,n}" as a quantifier, ECMAScript does not).
                put(isBracedQuantifier() ? QStringLiteral("{") : QStringLiteral("\\{"), source);
                ++m_pos;
                return;
            default:
                put(c, source);
                ++m_pos;
                return;
        }
    }

    // "{n}", "{n,}" or "{n,m}" at m_pos.
    bool isBracedQuantifier() const {
        qsizetype k = m_pos + 1;
        const qsizetype firstDigit = k;
        while (k < m_in.size() && isDigit(m_in[k])) ++k;
        if (k == firstDigit) return false;
        if (k < m_in.size() && m_in[k] == u',') {
            ++k;
            while (k < m_in.size() && isDigit(m_in[k])) ++k;
        }
        return k < m_in.size() && m_in[k] == u'}';
    }

    // Closes a class that held `\S`: PCRE2's \S inside a class is the complement of its own white space, not of
    // ECMAScript's, so the class becomes an alternation with the complement of the ECMAScript set.
    void closeClassWithNonSpace() {
        const qsizetype bodyStart = m_classStart + (m_classNegated ? 2 : 1);
        const QString body = m_out.mid(bodyStart);
        m_out.truncate(m_classStart);
        m_map.resize(size_t(m_classStart));
        if (m_classNegated)
            put(QStringLiteral("(?:(?![") + body + QStringLiteral("])[") + kSpaceSet + QStringLiteral("])"),
                m_classSource);
        else
            put(QStringLiteral("(?:[") + body + QStringLiteral("]|[^") + kSpaceSet + QStringLiteral("])"),
                m_classSource);
    }

    void escape(qsizetype source) {
        const QChar c = m_in[m_pos];
        if (commonEscape(c, source)) return;
        switch (c.unicode()) {
            case 'b':
            case 'B':
                put(QString(u'\\') + c, source);
                ++m_pos;
                return;
            case 's':
                put(QStringLiteral("[") + kSpaceSet + u']', source);
                ++m_pos;
                return;
            case 'S':
                put(QStringLiteral("[^") + kSpaceSet + u']', source);
                ++m_pos;
                return;
            case 'k':
                if (m_hasNamedGroups) {
                    put(QStringLiteral("\\k"), source);
                } else {
                    put(QChar(u'k'), source);
                }
                ++m_pos;
                return;
            default:
                break;
        }
        if (isDigit(c)) {
            if (c == u'0' && !isDigit(peek(1))) {
                put(QStringLiteral("\\u{0}"), source);
                ++m_pos;
                return;
            }
            qsizetype k = m_pos;
            int number = 0;
            while (k < m_in.size() && isDigit(m_in[k]) && number < 100000)
                number = number * 10 + (m_in[k++].unicode() - u'0');
            if (c != u'0' && number <= m_groupCount) {
                put(QStringLiteral("\\g{%1}").arg(number), source);
                m_pos = k;
            } else if (c == u'8' || c == u'9') {
                put(c, source);
                ++m_pos;
            } else {
                octalEscape(source);
            }
            return;
        }
        if (isAsciiLetter(c)) {
            // An identity escape: PCRE2 gives many letters a meaning ECMAScript does not.
            put(c, source);
        } else {
            put(QString(u'\\') + c, source);
        }
        ++m_pos;
    }

    void classAtom() {
        const qsizetype source = m_pos;
        const QChar c = m_in[m_pos];
        const bool afterClassEscape = m_classAtomWasEscape;
        m_classAtomWasEscape = false;
        if (c == u']') {
            ++m_pos;
            m_inClass = false;
            if (m_classHasNonSpace)
                closeClassWithNonSpace();
            else
                put(c, source);
            return;
        }
        if (c == u'[') {
            // PCRE2 reads "[:", "[." and "[=" as POSIX classes; ECMAScript has none.
            put(QStringLiteral("\\["), source);
            ++m_pos;
            return;
        }
        if (c == u'-' && !m_flags.unicode && peek(1) != u']' && (afterClassEscape || classEscapeAt(m_pos + 1))) {
            // Without the unicode flag a hyphen beside \d, \w or \s is a literal ("[\w-.]"); PCRE2 refuses it as
            // a range.
            put(QStringLiteral("\\-"), source);
            ++m_pos;
            return;
        }
        if (c != u'\\') {
            put(c, source);
            ++m_pos;
            return;
        }
        m_classAtomWasEscape = classEscapeAt(m_pos);
        ++m_pos;
        if (m_pos >= m_in.size()) {
            put(QChar(u'\\'), source);
            return;
        }
        const QChar e = m_in[m_pos];
        if (commonEscape(e, source)) return;
        switch (e.unicode()) {
            case 'b':
                put(QStringLiteral("\\u{8}"), source);
                ++m_pos;
                return;
            case 's':
                put(kSpaceSet, source);
                ++m_pos;
                return;
            case 'S':
                m_classHasNonSpace = true;  // added when the class closes
                ++m_pos;
                return;
            default:
                break;
        }
        if (isDigit(e)) {
            if (e == u'8' || e == u'9') {
                put(e, source);
                ++m_pos;
            } else {
                octalEscape(source);
            }
            return;
        }
        put(isAsciiLetter(e) ? QString(e) : QString(u'\\') + e, source);
        ++m_pos;
    }

    // Whether a class escape (\d \D \w \W \s \S) starts at `i`.
    bool classEscapeAt(qsizetype i) const {
        if (i + 1 >= m_in.size() || m_in[i] != u'\\') return false;
        const char16_t e = m_in[i + 1].unicode();
        return e == u'd' || e == u'D' || e == u'w' || e == u'W' || e == u's' || e == u'S';
    }

    const QString& m_in;
    const RegExpFlags& m_flags;
    QString m_out;
    std::vector<qsizetype> m_map;
    qsizetype m_pos = 0;
    bool m_inClass = false;
    bool m_classAtomWasEscape = false;  // the class atom just translated was a class escape
    // The class being translated: where it starts in the output and in the pattern, and what it holds.
    qsizetype m_classStart = 0;
    qsizetype m_classSource = 0;
    bool m_classNegated = false;
    bool m_classHasNonSpace = false;
    int m_groupCount = 0;
    bool m_hasNamedGroups = false;
};

[[noreturn]] void throwMatchError(int rc, const QString& pattern) {
    const std::string where = "Regular expression /" + pattern.toStdString() + "/";
    switch (rc) {
        case PCRE2_ERROR_MATCHLIMIT:
        case PCRE2_ERROR_DEPTHLIMIT:
        case PCRE2_ERROR_HEAPLIMIT:
        case PCRE2_ERROR_JIT_STACKLIMIT:
        case PCRE2_ERROR_CALLOUT: {
            const std::string reason =
                rc == PCRE2_ERROR_CALLOUT ? "it ran longer than allowed for a text of this length" : pcreMessage(rc);
            throw RegexLimitError(where + " is too complex for this text (" + reason +
                                  "); simplify the pattern, for example by removing nested repetition");
        }
        default:
            throw RegexError(where + " failed: " + pcreMessage(rc));
    }
}

// Keeps two values in registers, so the compiler does not fuse their loads into one wide load.
inline void separateLoads([[maybe_unused]] qsizetype& a, [[maybe_unused]] qsizetype& b) {
#if defined(__GNUC__)
    asm("" : "+r"(a), "+r"(b));
#endif
}

// Index of the first surrogate at or after `i`, or `n`. Most text has none: blocks without one are skipped with a
// branch-free test of each unit, which the compiler vectorizes.
qsizetype nextSurrogate(const char16_t* p, qsizetype i, qsizetype n) {
    constexpr qsizetype kBlock = 64;
    for (; i + kBlock <= n; i += kBlock) {
        unsigned any = 0;
        for (qsizetype k = 0; k < kBlock; ++k) any |= (p[i + k] & 0xF800) == 0xD800;
        if (any) break;
    }
    for (; i < n; ++i)
        if ((p[i] & 0xF800) == 0xD800) return i;
    return n;
}

bool hasUnpairedSurrogate(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = nextSurrogate(p, 0, n); i < n; i = nextSurrogate(p, i + 2, n))
        if (p[i] > 0xDBFF || i + 1 >= n || (p[i + 1] & 0xFC00) != 0xDC00) return true;
    return false;
}

QString sanitized(QStringView text) {
    QString copy = text.toString();
    char16_t* p = reinterpret_cast<char16_t*>(copy.data());
    const qsizetype n = copy.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0xD800 || u > 0xDFFF) continue;
        if (u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        p[i] = 0xFFFD;
    }
    return copy;
}

}  // namespace

RegexError::RegexError(const std::string& message, qsizetype patternOffset)
    : Error(message), m_patternOffset(patternOffset) {}

struct RegExpCode {
    pcre2_code* code = nullptr;
    bool jit = false;
    QString pattern;  // as written, for error texts
    ~RegExpCode() { pcre2_code_free(code); }
};

RegExp::RegExp(const QString& pattern, RegExpFlags flags) : m_pattern(pattern), m_flags(flags) {
    Translator translator(pattern, flags);
    m_translated = translator.run();

    uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY |
                       PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (!flags.caseSensitive) options |= PCRE2_CASELESS;

    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    auto code = std::make_shared<RegExpCode>();
    code->pattern = pattern;
    const QString compiled = kStartCallout + m_translated;
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.utf16()), PCRE2_SIZE(compiled.size()), options,
                               &errorCode, &errorOffset, context);
    pcre2_compile_context_free(context);
    if (!code->code) {
        const qsizetype offset = translator.sourceIndex(
            std::max<qsizetype>(0, qsizetype(errorOffset) - kStartCallout.size()));
        throw RegexError("Invalid regular expression /" + pattern.toStdString() + "/: " + pcreMessage(errorCode) +
                             " at offset " + std::to_string(offset),
                         offset);
    }
    // Without JIT (not built in, or no executable memory) the interpreter runs under the same limits.
    code->jit = pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0;
    m_code = std::move(code);
}

int RegExp::maxLookbehind() const {
    uint32_t value = 0;
    pcre2_pattern_info(m_code->code, PCRE2_INFO_MAXLOOKBEHIND, &value);
    // `\b` and `\B` look at one character before the match without a look-behind; a surrogate pair is two units.
    return int(std::max<uint32_t>(value, 1)) * 2;
}

int RegExp::captureCount() const {
    uint32_t value = 0;
    pcre2_pattern_info(m_code->code, PCRE2_INFO_CAPTURECOUNT, &value);
    return int(value);
}

int RegExp::groupNumber(const QString& name) const {
    const int n = pcre2_substring_number_from_name(m_code->code, reinterpret_cast<PCRE2_SPTR>(name.utf16()));
    return n > 0 ? n : -1;
}

RegExp::Search::Search(const RegExp& regExp, QStringView subject, qsizetype from, unsigned options)
    : m_code(regExp.m_code), m_subject(subject), m_position(std::max<qsizetype>(from, 0)), m_stoppedAt(subject.size()) {
    if (options & NotAtTextStart) m_matchOptions |= PCRE2_NOTBOL;
    if (options & MoreTextFollows) m_matchOptions |= PCRE2_PARTIAL_HARD;
    if (options & NotAtTextEnd) m_matchOptions |= PCRE2_NOTEOL;
    if (!m_code->jit) m_matchOptions |= PCRE2_NO_UTF_CHECK;
    // The subject is checked once here; every match call then skips PCRE2's own check (which would rescan the
    // subject on each call).
    if (!(options & ValidUtf16) && hasUnpairedSurrogate(subject)) {
        m_sanitized = sanitized(subject);
        m_subject = m_sanitized;
    }
    if (m_position > m_subject.size()) {
        m_done = true;
        return;
    }
    // A start inside a surrogate pair is not a character boundary.
    if (m_position > 0 && m_position < m_subject.size() && m_subject[m_position].isLowSurrogate() &&
        m_subject[m_position - 1].isHighSurrogate())
        ++m_position;
    auto* data = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    if (!data) throw std::bad_alloc();
    m_matchData = data;
    m_ovector = pcre2_get_ovector_pointer(data);
    m_matchContext = threadMatchContext();
    m_workClock = std::make_unique<WorkClock>();
    m_workClock->deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            kWorkBase + kWorkPerCodeUnit * std::max<qsizetype>(0, m_subject.size() - m_position));
}

RegExp::Search::~Search() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(m_matchData));
}

bool RegExp::Search::next() {
    if (m_done) return false;
    if (m_position > m_subject.size()) {
        m_done = true;
        return false;
    }
    auto* data = static_cast<pcre2_match_data*>(m_matchData);
    auto* context = static_cast<pcre2_match_context*>(m_matchContext);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(m_subject.utf16());
    const auto length = PCRE2_SIZE(m_subject.size());
    pcre2_set_callout(context, onMatchStart, m_workClock.get());
    // The subject was checked once in the constructor; the JIT entry point skips the per-call checks (the
    // interpreter is told to with PCRE2_NO_UTF_CHECK).
    const int rc =
        m_code->jit
            ? pcre2_jit_match(m_code->code, subject, length, PCRE2_SIZE(m_position), m_matchOptions, data, context)
            : pcre2_match(m_code->code, subject, length, PCRE2_SIZE(m_position), m_matchOptions, data, context);
    if (rc == PCRE2_ERROR_NOMATCH) {
        m_done = true;
        return false;
    }
    const PCRE2_SIZE* ovector = m_ovector;
    if (rc == PCRE2_ERROR_PARTIAL) {
        m_done = true;
        m_stoppedAt = qsizetype(ovector[0]);
        return false;
    }
    if (rc < 0) throwMatchError(rc, m_code->pattern);
    // The two bounds are read one by one: PCRE2 has just stored them separately, and one wide load of both would
    // wait for those stores to retire (a store-forwarding stall that costs more than the rest of this call).
    qsizetype start = qsizetype(ovector[0]);
    qsizetype end = qsizetype(ovector[1]);
    separateLoads(start, end);
    m_match.start = start;
    m_match.end = end;
    if (end > start) {
        m_position = end;
    } else {
        // ECMAScript: after an empty match the next search starts one character later, never inside a pair.
        m_position = end + 1;
        if (m_position < m_subject.size() && m_subject[m_position].isLowSurrogate() &&
            m_subject[m_position - 1].isHighSurrogate())
            ++m_position;
    }
    return true;
}

std::optional<RegExp::Match> RegExp::Search::group(int n) const {
    auto* data = static_cast<pcre2_match_data*>(m_matchData);
    if (!data || n < 0 || uint32_t(n) >= pcre2_get_ovector_count(data)) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[2 * n] == PCRE2_UNSET) return std::nullopt;
    return Match{qsizetype(ovector[2 * n]), qsizetype(ovector[2 * n + 1])};
}

std::optional<RegExp::Match> RegExp::firstMatch(QStringView subject, qsizetype from) const {
    Search search(*this, subject, from);
    if (search.next()) return search.match();
    return std::nullopt;
}

std::vector<RegExp::Match> RegExp::allMatches(QStringView subject) const {
    std::vector<Match> matches;
    Search search(*this, subject);
    while (search.next()) matches.push_back(search.match());
    return matches;
}

}  // namespace mivra
