// The backtracking matcher of ECMAScript patterns: each node is matched with a continuation (what follows it), as
// ECMA-262 defines the semantics, so captures, empty iterations and backward look-behind behave as the standard says.
#include "base/utils/ecma_matcher.h"

#include <QChar>
#include <algorithm>
#include <cstdint>

#include <pthread.h>

namespace mivra::ecma {

namespace {

// Nested calls a match may make; a deeper one ends as a limit error rather than overflowing the stack.
constexpr int kMaxDepth = 6000;
// Must stay a power of two, because match() uses it minus one as a mask: the clock is asked when
// its step count is a multiple of 65536.
constexpr uint64_t kCheckTimeEvery = 1 << 16;

// The lowest stack address a match may reach on this thread: the thread's own stack less a margin for what runs
// after the guard (a frame's size differs between builds, so a count of calls alone cannot keep it safe).
uintptr_t stackFloor() {
    // Worked out once per thread, since each thread has its own stack bounds.
    thread_local const uintptr_t floor = [] {
        pthread_attr_t attr;
        // A floor of 0 turns the address test in match() off, which leaves kMaxDepth as the limit
        // on nesting.
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t(0);
        void* base = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
        pthread_attr_destroy(&attr);
        if (!known) return uintptr_t(0);
        // The attribute's base is the lowest address and the stack grows down towards it. An 8 MiB
        // stack keeps a margin of 256 KiB, a 512 KiB one a quarter, 128 KiB.
        return uintptr_t(base) + std::min<size_t>(size / 4, 256 * 1024);
    }();
    return floor;
}

// A reference to a callable taking a position: the continuation, without allocation.
class Cont {
public:
    // Keeps just the address of the callable, so the callable must outlive the Cont. The lambdas
    // passed below do: they live until the match() call they are passed to returns.
    template <class F>
    Cont(const F& f)
        : m_object(&f), m_call([](const void* o, qsizetype p) { return (*static_cast<const F*>(o))(p); }) {}
    bool operator()(qsizetype position) const { return m_call(m_object, position); }

private:
    const void* m_object;
    bool (*m_call)(const void*, qsizetype);
};

// State of one attempt. Every matching function returns true only if its node and then the
// continuation k succeeded, so true means the whole rest of the pattern matched and goes straight
// up with the captures left in place. False asks the caller for its next choice, and whoever
// changed captures has to put them back first.
class Run {
public:
    Run(const Pattern& pattern, const Matcher::Subject& subject, std::vector<qsizetype>& captures, uint64_t budget,
        bool (*overTime)(void*), void* overTimeData)
        : p(pattern),
          s(subject),
          caps(captures),
          m_budget(budget),
          m_overTime(overTime),
          m_overTimeData(overTimeData) {}

    // Set once a forward read or an end-of-text test reaches the subject's end, and not cleared on
    // backtracking, so it also covers branches that failed later.
    bool hitEnd = false;

    // The continuation runs inside this call, so depth grows with the nodes matched so far on the
    // current path, not just with the nesting of the pattern. A throw leaves m_depth raised, which
    // is harmless because matchAt() builds a new Run for each attempt.
    bool match(int index, qsizetype pos, bool backward, const Cont& k) {
        if (++m_steps > m_budget) throw MatchLimit{};
        if ((m_steps & (kCheckTimeEvery - 1)) == 0 && m_overTime && m_overTime(m_overTimeData)) throw MatchLimit{};
        const char here = 0;
        // The address of a local stands in for the stack pointer. MatchLimit{true} reports
        // nesting, the plain MatchLimit{} steps or time.
        if (++m_depth > kMaxDepth || uintptr_t(&here) < m_stackFloor) throw MatchLimit{true};
        const bool result = step(p.nodes[size_t(index)], pos, backward, k);
        --m_depth;
        return result;
    }

private:
    const Pattern& p;
    const Matcher::Subject& s;
    std::vector<qsizetype>& caps;
    uint64_t m_budget;
    uint64_t m_steps = 0;
    int m_depth = 0;
    const uintptr_t m_stackFloor = stackFloor();
    bool (*m_overTime)(void*);
    void* m_overTimeData;

    // The character at or before `pos` and where it ends; false at the subject's edge.
    bool readForward(qsizetype pos, char32_t& c, qsizetype& next) {
        if (pos >= s.length) {
            hitEnd = true;
            return false;
        }
        c = s.text[pos];
        next = pos + 1;
        // With the unicode flag a surrogate pair is one character: D83D DE00 at 0 gives c =
        // 0x1F600 and next = 2. Without it each half is read alone.
        if (p.flags.unicode && QChar::isHighSurrogate(c) && next < s.length && QChar::isLowSurrogate(s.text[next])) {
            c = QChar::surrogateToUcs4(char16_t(c), s.text[next]);
            ++next;
        }
        return true;
    }
    bool readBackward(qsizetype pos, char32_t& c, qsizetype& next) const {
        // The subject's start does not set hitEnd, as further text would arrive at the other end.
        if (pos <= 0) return false;
        c = s.text[pos - 1];
        next = pos - 1;
        if (p.flags.unicode && QChar::isLowSurrogate(c) && next > 0 && QChar::isHighSurrogate(s.text[next - 1])) {
            c = QChar::surrogateToUcs4(s.text[next - 1], char16_t(c));
            --next;
        }
        return true;
    }
    bool read(qsizetype pos, bool backward, char32_t& c, qsizetype& next) {
        return backward ? readBackward(pos, c, next) : readForward(pos, c, next);
    }

    static bool isLineTerminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

    bool isWordAt(qsizetype i) {
        if (i < 0) return false;
        if (i >= s.length) {
            hitEnd = true;
            return false;
        }
        return p.wordChars.contains(s.text[i]);
    }

    // Matches child i, then the rest from within that child's continuation, so a failure further
    // on backtracks into the earlier children. Backward matching takes the children from last to
    // first: of three, i = 0 picks children[2].
    bool sequence(const Node& n, size_t i, qsizetype pos, bool backward, const Cont& k) {
        if (i == n.children.size()) return k(pos);
        const int child = backward ? n.children[n.children.size() - 1 - i] : n.children[i];
        return match(child, pos, backward, [&](qsizetype y) { return sequence(n, i + 1, y, backward, k); });
    }

    // The captures inside a node, saved (and, for a repetition, reset); nothing to do for most nodes.
    void saveCaptures(const Node& n, std::vector<qsizetype>& saved) const {
        // Groups firstCapture up to, but not including, lastCapture hold two slots each: 1 and 3
        // cover slots 2 to 5. An empty range leaves `saved` empty, and restoreCaptures() skips it
        // by the same test.
        if (n.firstCapture < n.lastCapture)
            saved.assign(caps.begin() + 2 * n.firstCapture, caps.begin() + 2 * n.lastCapture);
    }
    void resetCaptures(const Node& n, std::vector<qsizetype>& saved) {
        saveCaptures(n, saved);
        if (n.firstCapture < n.lastCapture)
            std::fill(caps.begin() + 2 * n.firstCapture, caps.begin() + 2 * n.lastCapture, -1);
    }
    void restoreCaptures(const Node& n, const std::vector<qsizetype>& saved) {
        if (n.firstCapture < n.lastCapture) std::copy(saved.begin(), saved.end(), caps.begin() + 2 * n.firstCapture);
    }

    // A quantifier over one character: the run is measured once, then the continuation tried at each length.
    bool repeatChars(const Node& n, const CharSet& set, qsizetype pos, bool backward, const Cont& k) {
        // ends[i] is the position after i characters, so the count is ends.size() - 1. Positions
        // are stored because a character may take one or two units, so stepping back cannot be
        // done by subtraction.
        std::vector<qsizetype> ends{pos};
        const size_t max = n.max < 0 ? SIZE_MAX : size_t(n.max);
        qsizetype at = pos;
        auto more = [&] {
            char32_t c = 0;
            qsizetype next = 0;
            // The maximum is tested before reading, so a{2} on "aa" stops without touching the end
            // and leaves hitEnd alone.
            if (ends.size() - 1 >= max || !read(at, backward, c, next) || !set.contains(c)) return false;
            at = next;
            ends.push_back(at);
            return true;
        };
        if (n.greedy) {
            while (more()) {
            }
            if (ends.size() - 1 < size_t(n.min)) return false;
            // For a{1,} on "aaa" ends is {0, 1, 2, 3} and k is tried at 3, 2 and 1. Returning at
            // the minimum also keeps count from wrapping below zero.
            for (size_t count = ends.size() - 1;; --count) {
                if (k(ends[count])) return true;
                if (count == size_t(n.min)) return false;
            }
        }
        while (ends.size() - 1 < size_t(n.min))
            if (!more()) return false;
        while (true) {
            if (k(ends.back())) return true;
            // Lazy growth does not pass through match(), so each added character is counted
            // against the budget here.
            if (++m_steps > m_budget) throw MatchLimit{};
            if (!more()) return false;
        }
    }

    // min and max are the iterations still required and still allowed, max -1 meaning no bound.
    // {2,3} goes (2,3), (1,2), (0,1), (0,0), and at max 0 only the continuation is left.
    bool repeat(const Node& n, int min, int max, qsizetype pos, bool backward, const Cont& k) {
        if (max == 0) return k(pos);
        auto again = [&](qsizetype y) {
            // Without this (a*)* would recurse at the same position until a limit. Required
            // iterations may be empty, since min is not yet 0 for them.
            if (min == 0 && y == pos) return false;  // an empty iteration ends the quantifier
            return repeat(n, min == 0 ? 0 : min - 1, max < 0 ? -1 : max - 1, y, backward, k);
        };
        std::vector<qsizetype> saved;
        if (min != 0) {
            // Each iteration starts with its inner groups unset: (?:(a)|b){2} on "ab" ends with
            // group 1 unset, although the first iteration had set it.
            resetCaptures(n, saved);
            if (match(n.children[0], pos, backward, again)) return true;
            restoreCaptures(n, saved);
            return false;
        }
        if (!n.greedy) {
            if (k(pos)) return true;
            resetCaptures(n, saved);
            if (match(n.children[0], pos, backward, again)) return true;
            restoreCaptures(n, saved);
            return false;
        }
        resetCaptures(n, saved);
        if (match(n.children[0], pos, backward, again)) return true;
        // Restoring has to come before k(pos), so that the rest sees the captures of the last
        // completed iteration and not the reset ones.
        restoreCaptures(n, saved);
        return k(pos);
    }

    bool step(const Node& n, qsizetype pos, bool backward, const Cont& k) {
        switch (n.kind) {
            case Node::Empty:
                return k(pos);
            case Node::Chars: {
                char32_t c = 0;
                qsizetype next = 0;
                if (!read(pos, backward, c, next) || !n.set.contains(c)) return false;
                return k(next);
            }
            case Node::Sequence:
                return sequence(n, 0, pos, backward, k);
            case Node::Alternation:
                // Each alternative is tried with the same continuation, so when the rest fails
                // after one, the next gets its turn. Order decides: a|ab prefers "a".
                for (int child : n.children)
                    if (match(child, pos, backward, k)) return true;
                return false;
            case Node::Group: {
                const size_t at = 2 * size_t(n.capture);
                // The capture is written only once the body has matched, so a back-reference
                // inside the group still sees the earlier value. Backward, y is the lower end:
                // from 5 down to 3 stores (3, 5).
                return match(n.children[0], pos, backward, [&](qsizetype y) {
                    const qsizetype oldStart = caps[at];
                    const qsizetype oldEnd = caps[at + 1];
                    caps[at] = backward ? y : pos;
                    caps[at + 1] = backward ? pos : y;
                    if (k(y)) return true;
                    caps[at] = oldStart;
                    caps[at + 1] = oldEnd;
                    return false;
                });
            }
            case Node::Look: {
                // Only the captures inside the look-around change in it.
                std::vector<qsizetype> saved;
                saveCaptures(n, saved);
                // The continuation accepts at once, so the first way to match the body is final
                // and is not backtracked into. Direction comes from n.behind, whatever the
                // surrounding one is.
                const bool found = match(n.children[0], pos, n.behind, [](qsizetype) { return true; });
                // True for a positive look that found nothing and for a negative one that found
                // something.
                if (found == n.negative) {
                    restoreCaptures(n, saved);
                    return false;
                }
                // The body failed here and has already undone its captures, so there is nothing to
                // restore.
                if (n.negative) return k(pos);
                if (k(pos)) return true;
                restoreCaptures(n, saved);
                return false;
            }
            case Node::Repeat: {
                const Node& child = p.nodes[size_t(n.children[0])];
                // A single character set is repeated in a loop, so .* over long text adds no
                // nested call per character as repeat() does.
                if (child.kind == Node::Chars) return repeatChars(n, child.set, pos, backward, k);
                return repeat(n, n.min, n.max, pos, backward, k);
            }
            case Node::BackRef: {
                const qsizetype start = caps[2 * size_t(n.capture)];
                const qsizetype end = caps[2 * size_t(n.capture) + 1];
                if (start < 0 || end < 0) return k(pos);
                const qsizetype length = end - start;
                // Backward, the candidate text ends at pos: length 2 at pos 5 compares from 3 and
                // continues at 3.
                const qsizetype from = backward ? pos - length : pos;
                if (from < 0) return false;
                if (from + length > s.length) {
                    hitEnd = true;
                    return false;
                }
                for (qsizetype i = 0; i < length; ++i) {
                    char32_t a = s.text[start + i];
                    char32_t b = s.text[from + i];
                    if (a == b) continue;
                    if (!p.flags.ignoreCase) return false;
                    // Code units compare as code points here: a pair's halves fold only as a pair.
                    if (p.flags.unicode && QChar::isHighSurrogate(a) && i + 1 < length) {
                        a = QChar::surrogateToUcs4(char16_t(a), s.text[start + i + 1]);
                        b = QChar::isHighSurrogate(b) ? QChar::surrogateToUcs4(char16_t(b), s.text[from + i + 1]) : b;
                        if (canonicalize(a, true) != canonicalize(b, true)) return false;
                        ++i;
                        continue;
                    }
                    if (canonicalize(a, p.flags.unicode) != canonicalize(b, p.flags.unicode)) return false;
                }
                return k(backward ? from : from + length);
            }
            case Node::LineStart:
                // notAtStart rules out position 0 in multi-line mode too, since the next test
                // needs a preceding character.
                if (pos == 0 && !s.notAtStart) return k(pos);
                if (p.flags.multiLine && pos > 0 && isLineTerminator(s.text[pos - 1])) return k(pos);
                return false;
            case Node::LineEnd:
                if (pos >= s.length) {
                    hitEnd = true;
                    return !s.notAtEnd && k(pos);
                }
                if (p.flags.multiLine && isLineTerminator(s.text[pos])) return k(pos);
                return false;
            case Node::WordBoundary:
            case Node::NotWordBoundary: {
                // Positions outside the subject count as non-word, so a word character at 0 makes
                // a boundary there.
                const bool boundary = isWordAt(pos - 1) != isWordAt(pos);
                if (boundary != (n.kind == Node::WordBoundary)) return false;
                return k(pos);
            }
        }
        return false;
    }
};

}  // namespace

Matcher::Result Matcher::matchAt(const Subject& subject, qsizetype start, std::vector<qsizetype>& captures,
                                 uint64_t budget, bool (*overTime)(void*), void* overTimeData) const {
    // Slots 0 and 1 are the whole match: two groups give six slots.
    captures.assign(2 * size_t(m_pattern.captureCount + 1), -1);
    Run run(m_pattern, subject, captures, budget, overTime, overTimeData);
    qsizetype end = -1;
    const bool found = run.match(m_pattern.root, start, false, [&](qsizetype y) {
        end = y;
        return true;
    });
    // Comes before the found test: even a successful attempt is Partial if it touched the end, as
    // more text could change it. Slots 0 and 1 then stay -1.
    if (subject.partial && run.hitEnd) return Partial;
    if (!found) return NoMatch;
    captures[0] = start;
    captures[1] = end;
    return Matched;
}

}  // namespace mivra::ecma
