// ECMAScript regular expressions on UTF-16 text: parsed strictly, then run by PCRE2 (16-bit, JIT) where it matches as
// ECMAScript does, else by the own matcher; a pattern that does not compile or a match past the backtracking limits
// throws an error meant for the user.
#include "base/regex/regexp.h"

#include "base/regex/ecma_matcher.h"
#include "base/regex/ecma_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

using ecma::CharSet;
using ecma::Node;

// Nesting of groups PCRE2 compiles (its own limit is 250).
constexpr int kMaxPcreNesting = 200;
// PCRE2's largest repetition count.
constexpr int kMaxPcreRepeat = 65535;
// How far back the chunked tokenizers keep text for a look-behind without a bound.
constexpr int kUnboundedLookbehind = 4096;

bool nullable(const ecma::Pattern& p, int index) {
    const Node& n = p.nodes[size_t(index)];
    switch (n.kind) {
        case Node::Chars:
            return false;
        case Node::Sequence:
            return std::all_of(n.children.begin(), n.children.end(), [&](int c) { return nullable(p, c); });
        case Node::Alternation:
            return std::any_of(n.children.begin(), n.children.end(), [&](int c) { return nullable(p, c); });
        case Node::Group:
            return nullable(p, n.children[0]);
        case Node::Repeat:
            return n.min == 0 || nullable(p, n.children[0]);
        default:
            return true;
    }
}

// Length in characters of every match of the node, or -1 when it varies.
int fixedLength(const ecma::Pattern& p, int index) {
    const Node& n = p.nodes[size_t(index)];
    switch (n.kind) {
        case Node::Chars:
            return 1;
        case Node::Sequence: {
            int total = 0;
            for (int c : n.children) {
                const int length = fixedLength(p, c);
                if (length < 0) return -1;
                total += length;
            }
            return total;
        }
        case Node::Alternation: {
            int length = -2;
            for (int c : n.children) {
                const int l = fixedLength(p, c);
                if (l < 0 || (length != -2 && l != length)) return -1;
                length = l;
            }
            return length;
        }
        case Node::Group:
            return fixedLength(p, n.children[0]);
        case Node::Repeat: {
            const int length = fixedLength(p, n.children[0]);
            if (length < 0 || n.min != n.max || int64_t(length) * n.min > kMaxPcreRepeat) return -1;
            return length * n.min;
        }
        case Node::BackRef:
            return -1;
        default:
            return 0;
    }
}

// The longest a match of the node can be, in characters; -1 without a bound.
int64_t maxLength(const ecma::Pattern& p, int index) {
    const Node& n = p.nodes[size_t(index)];
    switch (n.kind) {
        case Node::Chars:
            return 1;
        case Node::Sequence: {
            int64_t total = 0;
            for (int c : n.children) {
                const int64_t length = maxLength(p, c);
                if (length < 0) return -1;
                total += length;
            }
            return total;
        }
        case Node::Alternation: {
            int64_t length = 0;
            for (int c : n.children) {
                const int64_t l = maxLength(p, c);
                if (l < 0) return -1;
                length = std::max(length, l);
            }
            return length;
        }
        case Node::Group:
            return maxLength(p, n.children[0]);
        case Node::Repeat: {
            const int64_t length = maxLength(p, n.children[0]);
            if (length < 0 || n.max < 0) return length == 0 ? 0 : -1;
            return length * n.max;
        }
        case Node::BackRef:
            return -1;
        default:
            return 0;
    }
}

// How far before a match start the pattern may look, in characters.
int64_t lookbehindReach(const ecma::Pattern& p) {
    int64_t reach = 1;  // \b, \B and multi-line ^ see the character before
    for (const Node& n : p.nodes) {
        if (n.kind != Node::Look || !n.behind) continue;
        const int64_t length = maxLength(p, n.children[0]);
        reach = length < 0 ? kUnboundedLookbehind : std::max(reach, length);
    }
    return std::min<int64_t>(reach, kUnboundedLookbehind);
}

QString hexChar(char32_t c) {
    return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16);
}

// Rewrites the parsed pattern for PCRE2 (16-bit; code units outside unicode mode, UTF with it). Returns false when
// PCRE2 cannot match the pattern as ECMAScript does; the own matcher then runs it.
class PcreEmitter {
public:
    explicit PcreEmitter(const ecma::Pattern& p) : m_p(p) {}

    bool run(QString& out) {
        try {
            out = write(m_p.root, 0);
            return true;
        } catch (const NotPcre&) {
            return false;
        }
    }

private:
    struct NotPcre {};
    const ecma::Pattern& m_p;

    QString set(const CharSet& chars) const {
        // Valid UTF-16 goes to PCRE2 in unicode mode (a subject with lone surrogates runs on the own matcher).
        const CharSet s = m_p.flags.unicode ? chars.minus(CharSet::range(0xD800, 0xDFFF), 0x10FFFF) : chars;
        if (s.empty()) return QStringLiteral("(?!)");
        if (s.isSingle()) return hexChar(s.ranges()[0].first);
        QString out = QStringLiteral("[");
        for (const CharSet::Range& r : s.ranges()) {
            out += hexChar(r.first);
            if (r.last != r.first) out += (r.last == r.first + 1 ? QString() : QStringLiteral("-")) + hexChar(r.last);
        }
        return out + u']';
    }

    QString wordBoundary(bool negated) const {
        const QString w = set(m_p.wordChars);
        const QString boundary = QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(w);
        const QString inside = QStringLiteral("(?:(?<=%1)(?=%1)|(?<!%1)(?!%1))").arg(w);
        return negated ? inside : boundary;
    }

    QString write(int index, int depth) {
        if (depth > kMaxPcreNesting) throw NotPcre{};
        const Node& n = m_p.nodes[size_t(index)];
        switch (n.kind) {
            case Node::Empty:
                return {};
            case Node::Chars:
                return set(n.set);
            case Node::Sequence: {
                QString out;
                for (int c : n.children) out += write(c, depth);
                return out;
            }
            case Node::Alternation: {
                QString out = QStringLiteral("(?:");
                for (size_t i = 0; i < n.children.size(); ++i) {
                    if (i) out += u'|';
                    out += write(n.children[i], depth + 1);
                }
                return out + u')';
            }
            case Node::Group:
                return u'(' + write(n.children[0], depth + 1) + u')';
            case Node::Look: {
                if (n.behind) {
                    // PCRE2 needs each alternative of a look-behind to have one length, and matches it forwards
                    // (captures inside would differ).
                    if (n.firstCapture != n.lastCapture) throw NotPcre{};
                    const Node& body = m_p.nodes[size_t(n.children[0])];
                    if (body.kind == Node::Alternation) {
                        for (int c : body.children)
                            if (fixedLength(m_p, c) < 0) throw NotPcre{};
                    } else if (fixedLength(m_p, n.children[0]) < 0) {
                        throw NotPcre{};
                    }
                }
                const QString open = n.behind ? (n.negative ? QStringLiteral("(?<!") : QStringLiteral("(?<="))
                                              : (n.negative ? QStringLiteral("(?!") : QStringLiteral("(?="));
                return open + write(n.children[0], depth + 1) + u')';
            }
            case Node::Repeat: {
                const Node& child = m_p.nodes[size_t(n.children[0])];
                if (n.min > kMaxPcreRepeat || n.max > kMaxPcreRepeat || child.kind == Node::Look) throw NotPcre{};
                // ECMAScript rejects an empty iteration (and tries the body's other ways), PCRE2 takes it; they
                // differ only when an iteration can be empty.
                if (nullable(m_p, n.children[0])) throw NotPcre{};
                QString atom = write(n.children[0], depth + 1);
                if (child.kind == Node::Sequence || child.kind == Node::Empty) atom = "(?:" + atom + u')';
                QString quantifier;
                if (n.min == 0 && n.max < 0)
                    quantifier = QStringLiteral("*");
                else if (n.min == 1 && n.max < 0)
                    quantifier = QStringLiteral("+");
                else if (n.min == 0 && n.max == 1)
                    quantifier = QStringLiteral("?");
                else if (n.max < 0)
                    quantifier = QStringLiteral("{%1,}").arg(n.min);
                else if (n.min == n.max)
                    quantifier = QStringLiteral("{%1}").arg(n.min);
                else
                    quantifier = QStringLiteral("{%1,%2}").arg(n.min).arg(n.max);
                if (!n.greedy) quantifier += u'?';
                return atom + quantifier;
            }
            case Node::BackRef:
                throw NotPcre{};  // a back-reference to a group of an earlier iteration differs
            case Node::LineStart:
                return m_p.flags.multiLine ? QStringLiteral("(?:^|(?<=[\\n\\r\\x{2028}\\x{2029}]))")
                                           : QStringLiteral("^");
            case Node::LineEnd:
                return m_p.flags.multiLine ? QStringLiteral("(?:$|(?=[\\n\\r\\x{2028}\\x{2029}]))")
                                           : QStringLiteral("$");
            case Node::WordBoundary:
            case Node::NotWordBoundary: {
                const bool negated = n.kind == Node::NotWordBoundary;
                if (m_p.flags.unicode && m_p.flags.ignoreCase) return wordBoundary(negated);
                return negated ? QStringLiteral("\\B") : QStringLiteral("\\b");
            }
        }
        return {};
    }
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

}  // namespace

RegexError::RegexError(const std::string& message, qsizetype patternOffset)
    : Error(message), m_patternOffset(patternOffset) {}

struct RegExpCode {
    ecma::Pattern pattern;
    std::unique_ptr<ecma::Matcher> matcher;
    pcre2_code* code = nullptr;  // none when only the own matcher can run the pattern
    bool jit = false;
    QString source;  // as written, for error texts
    int lookbehind = 1;
    ~RegExpCode() { pcre2_code_free(code); }
};

RegExp::RegExp(const QString& pattern, RegExpFlags flags) : m_pattern(pattern), m_flags(flags) {
    auto code = std::make_shared<RegExpCode>();
    code->source = pattern;
    try {
        code->pattern = ecma::parse(pattern, ecma::Flags{.multiLine = flags.multiLine,
                                                         .ignoreCase = !flags.caseSensitive,
                                                         .unicode = flags.unicode,
                                                         .dotAll = flags.dotAll});
    } catch (const ecma::SyntaxError& e) {
        throw RegexError("Invalid regular expression /" + pattern.toStdString() + "/: " + e.message + " at offset " +
                             std::to_string(e.offset),
                         e.offset);
    }
    code->matcher = std::make_unique<ecma::Matcher>(code->pattern);
    code->lookbehind = int(lookbehindReach(code->pattern)) * (flags.unicode ? 2 : 1);

    if (PcreEmitter(code->pattern).run(m_translated)) {
        // Case is already folded into the sets; outside unicode mode PCRE2 matches code units, as ECMAScript does.
        uint32_t options = PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C;
        if (flags.unicode) options |= PCRE2_UTF;
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        const QString compiled = kStartCallout + m_translated;
        code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.utf16()), PCRE2_SIZE(compiled.size()), options,
                                   &errorCode, &errorOffset, nullptr);
        // A pattern PCRE2 refuses (one of its own limits) runs on the own matcher.
        if (code->code) {
            // Without JIT (not built in, or no executable memory) the interpreter runs under the same limits.
            code->jit = pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0;
        } else {
            m_translated.clear();
        }
    } else {
        m_translated.clear();
    }
    m_code = std::move(code);
}

int RegExp::maxLookbehind() const {
    return m_code->lookbehind;
}

int RegExp::captureCount() const {
    return m_code->pattern.captureCount;
}

int RegExp::groupNumber(const QString& name) const {
    const auto& names = m_code->pattern.groupNames;
    for (size_t i = 1; i < names.size(); ++i)
        if (!names[i].isEmpty() && names[i] == name) return int(i);
    return -1;
}

namespace {

bool searchOverTime(void* clock) {
    return std::chrono::steady_clock::now() > static_cast<WorkClock*>(clock)->deadline;
}

[[noreturn]] void throwOwnLimit(const ecma::MatchLimit& limit, const QString& pattern) {
    throw RegexLimitError("Regular expression /" + pattern.toStdString() + "/ is too complex for this text (" +
                          (limit.depth ? "its backtracking took more memory than allowed"
                                       : "it ran longer than allowed for a text of this length") +
                          "); simplify the pattern, for example by removing nested repetition");
}

}  // namespace

RegExp::Search::Search(const RegExp& regExp, QStringView subject, qsizetype from, unsigned options)
    : m_code(regExp.m_code),
      m_subject(subject),
      m_position(std::max<qsizetype>(from, 0)),
      m_stoppedAt(subject.size()),
      m_options(options) {
    if (options & NotAtTextStart) m_matchOptions |= PCRE2_NOTBOL;
    if (options & MoreTextFollows) m_matchOptions |= PCRE2_PARTIAL_HARD;
    if (options & NotAtTextEnd) m_matchOptions |= PCRE2_NOTEOL;
    const bool unicode = m_code->pattern.flags.unicode;
    if (unicode && !m_code->jit) m_matchOptions |= PCRE2_NO_UTF_CHECK;
    // PCRE2 in UTF mode takes only valid UTF-16 (checked once here, not on every match call); the own matcher
    // takes any.
    m_own = !m_code->code || (unicode && !(options & ValidUtf16) && hasUnpairedSurrogate(subject));
    if (m_position > m_subject.size()) {
        m_done = true;
        return;
    }
    // In unicode mode a start inside a surrogate pair is not a character boundary.
    if (unicode && m_position > 0 && m_position < m_subject.size() && m_subject[m_position].isLowSurrogate() &&
        m_subject[m_position - 1].isHighSurrogate())
        ++m_position;
    m_workClock = std::make_unique<WorkClock>();
    m_workClock->deadline = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                kWorkBase + kWorkPerCodeUnit * std::max<qsizetype>(0, m_subject.size() - m_position));
    if (m_own) return;
    auto* data = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    if (!data) throw std::bad_alloc();
    m_matchData = data;
    m_ovector = pcre2_get_ovector_pointer(data);
    m_matchContext = threadMatchContext();
}

RegExp::Search::~Search() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(m_matchData));
}

qsizetype RegExp::Search::after(qsizetype position) const {
    // ECMAScript's AdvanceStringIndex: one code unit, or a whole surrogate pair in unicode mode.
    ++position;
    if (m_code->pattern.flags.unicode && position < m_subject.size() && m_subject[position].isLowSurrogate() &&
        m_subject[position - 1].isHighSurrogate())
        ++position;
    return position;
}

bool RegExp::Search::nextOwn() {
    ecma::Matcher::Subject subject{.text = m_subject.utf16(),
                                   .length = m_subject.size(),
                                   .notAtStart = bool(m_options & NotAtTextStart),
                                   .notAtEnd = bool(m_options & NotAtTextEnd),
                                   .partial = bool(m_options & MoreTextFollows)};
    // No match starts after the last character of a set the pattern requires; with more text to come, one that
    // starts there can only be partial.
    if (m_lastStart == kUnknownStart)
        m_lastStart = m_code->matcher->lastPossibleStart(subject.text, m_position, subject.length);
    try {
        for (; m_position <= m_subject.size(); m_position = after(m_position)) {
            if (m_position > m_lastStart) {
                if (!subject.partial) break;
                subject.stopAtEnd = true;
            }
            if (!m_code->matcher->mayStartAt(subject.text, m_position, subject.length)) continue;
            if (++m_workClock->starts % kWorkCheckEvery == 0 && searchOverTime(m_workClock.get()))
                throw ecma::MatchLimit{};
            const auto result =
                m_code->matcher->matchAt(subject, m_position, m_groups, kMatchLimit, searchOverTime, m_workClock.get());
            if (result == ecma::Matcher::Partial) {
                m_done = true;
                m_stoppedAt = m_position;
                return false;
            }
            if (result == ecma::Matcher::Matched) {
                m_match = {m_groups[0], m_groups[1]};
                m_position = m_match.end > m_match.start ? m_match.end : after(m_match.end);
                return true;
            }
        }
    } catch (const ecma::MatchLimit& limit) {
        throwOwnLimit(limit, m_code->source);
    }
    m_done = true;
    return false;
}

bool RegExp::Search::next() {
    if (m_done) return false;
    if (m_position > m_subject.size()) {
        m_done = true;
        return false;
    }
    if (m_own) return nextOwn();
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
    if (rc < 0) throwMatchError(rc, m_code->source);
    // The two bounds are read one by one: PCRE2 has just stored them separately, and one wide load of both would
    // wait for those stores to retire (a store-forwarding stall that costs more than the rest of this call).
    qsizetype start = qsizetype(ovector[0]);
    qsizetype end = qsizetype(ovector[1]);
    separateLoads(start, end);
    m_match.start = start;
    m_match.end = end;
    m_position = end > start ? end : after(end);
    return true;
}

std::optional<RegExp::Match> RegExp::Search::group(int n) const {
    if (m_own) {
        if (n < 0 || size_t(2 * n + 1) >= m_groups.size() || m_groups[size_t(2 * n)] < 0) return std::nullopt;
        return Match{m_groups[size_t(2 * n)], m_groups[size_t(2 * n + 1)]};
    }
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
