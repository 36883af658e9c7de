// The backtracking matcher of ECMAScript patterns. It follows ECMA-262's continuation-passing matchers, with the
// continuations and the choice points kept on stacks of its own on the heap rather than on the thread's stack: a
// continuation is a frame (what runs once a node has matched), a choice point what to try when the path taken fails,
// and every capture change is written to a trail, so that going back to a choice point undoes what came after it.
// The length of a path is then bounded by the step budget and a cap on the stacks' memory, not by the stack's depth.
#include "base/regex/ecma_matcher.h"

#include <QChar>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace mivra::ecma {

namespace {

// Steps between looks at the state's size, and between looks at the clock.
constexpr uint64_t kCheckSizeEvery = 1 << 12;
constexpr uint64_t kCheckTimeEvery = 1 << 16;
// The memory the stacks of one attempt may take (some hundred thousand iterations of a group), and what a thread
// keeps of it between attempts.
constexpr size_t kMaxStateBytes = size_t(64) << 20;
constexpr size_t kKeptStateBytes = size_t(1) << 20;

// A continuation: what runs once a node has matched, then `next`.
struct Frame {
    enum Kind : uint8_t {
        Accept,        // the whole pattern matched
        SequenceNext,  // child `count` of the sequence `node`
        GroupEnd,      // the group `node`, which began at `pos`, records its capture
        RepeatAgain,   // one more iteration of `node` (begun at `pos`), `count` of them still required, `max` allowed
        LookEnd,       // the look-around `node` at `pos` matched; `count` is the index of its barrier choice
    };
    Kind kind = Accept;
    bool backward = false;
    int node = 0;
    int next = -1;
    int count = 0;
    int max = 0;
    qsizetype pos = 0;
};

// What to try when the path taken fails. Going back to it restores the trail and the frames to their sizes then.
struct Choice {
    enum Kind : uint8_t {
        Alternative,  // child `count` of the alternation `node` at `pos`
        SkipRepeat,   // a greedy quantifier stops before another iteration: the continuation at `pos`
        RepeatBody,   // a lazy quantifier takes another iteration (`count` required, `max` allowed) at `pos`
        GreedyChars,  // a greedy run over one character from `pos` gives back one character of the `count` it took
        LazyChars,    // a lazy run over one character from `pos` takes one more after the `count` it took
        LookBarrier,  // the body of the look-around `node` at `pos` failed
    };
    Kind kind = Alternative;
    bool backward = false;
    int node = 0;
    int cont = 0;
    int max = 0;
    // The sizes of the trail and of the frames when the choice was made (the memory cap keeps them far below 2^32).
    uint32_t trail = 0;
    uint32_t frames = 0;
    qsizetype count = 0;
    qsizetype pos = 0;
    qsizetype at = 0;  // the character runs: where the run ends now
};

struct Undo {
    size_t slot;
    qsizetype value;
};
static_assert(sizeof(Frame) == 32 && sizeof(Choice) == 48);

// A stack of trivial items that grows as a vector does, with a push the compiler keeps inline.
template <class T>
class Stack {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }
    void push(const T& item) {
        if (m_size == m_items.size()) grow();
        m_data[m_size++] = item;
    }
    void pop() { --m_size; }
    void shrinkTo(size_t size) { m_size = size; }
    void clear() { m_size = 0; }
    size_t bytes() const { return m_size * sizeof(T); }
    size_t capacityBytes() const { return m_items.size() * sizeof(T); }

private:
    [[gnu::noinline]] void grow() {
        m_items.resize(std::max<size_t>(64, 2 * m_items.size()));
        m_data = m_items.data();
    }
    std::vector<T> m_items;
    T* m_data = nullptr;
    size_t m_size = 0;
};

struct Stacks {
    Stack<Frame> frames;
    Stack<Choice> choices;
    Stack<Undo> trail;

    size_t bytes() const { return frames.bytes() + choices.bytes() + trail.bytes(); }
    size_t capacityBytes() const { return frames.capacityBytes() + choices.capacityBytes() + trail.capacityBytes(); }
};

// The stacks of the thread's attempts, kept between them so that an attempt allocates nothing in the common case.
Stacks& threadStacks() {
    thread_local Stacks stacks;
    return stacks;
}

// Raised where an attempt that can only end as Partial first reads past the end of the subject.
struct EndReached {};

class Run {
public:
    Run(const Pattern& pattern, const NodeInfo* nodeInfo, const Matcher::Subject& subject,
        std::vector<qsizetype>& captures, uint64_t budget, bool (*overTime)(void*), void* overTimeData, Stacks& stacks)
        : p(pattern),
          info(nodeInfo),
          s(subject),
          caps(captures),
          frames(stacks.frames),
          choices(stacks.choices),
          trail(stacks.trail),
          m_stacks(stacks),
          m_budget(budget),
          m_overTime(overTime),
          m_overTimeData(overTimeData) {
        frames.clear();
        choices.clear();
        trail.clear();
    }

    bool hitEnd = false;

    // The attempt at `start`: true with the end of the match, false when there is none.
    bool match(qsizetype start, qsizetype& end);

private:
    enum class Go { Node, Continue, Back };

    const Pattern& p;
    const NodeInfo* info;
    const Matcher::Subject& s;
    std::vector<qsizetype>& caps;
    Stack<Frame>& frames;
    Stack<Choice>& choices;
    Stack<Undo>& trail;
    const Stacks& m_stacks;
    uint64_t m_budget;
    uint64_t m_steps = 0;
    bool (*m_overTime)(void*);
    void* m_overTimeData;

    void countStep() {
        if (++m_steps > m_budget) throw MatchLimit{};
        if ((m_steps & (kCheckSizeEvery - 1)) != 0) return;
        if (m_stacks.bytes() > kMaxStateBytes) throw MatchLimit{true};
        if ((m_steps & (kCheckTimeEvery - 1)) == 0 && m_overTime && m_overTime(m_overTimeData)) throw MatchLimit{};
    }

    int frame(const Frame& f) {
        frames.push(f);
        return int(frames.size()) - 1;
    }
    void choice(Choice c) {
        c.trail = uint32_t(trail.size());
        c.frames = uint32_t(frames.size());
        choices.push(c);
    }

    void setCapture(size_t slot, qsizetype value) {
        if (caps[slot] == value) return;
        trail.push({slot, caps[slot]});
        caps[slot] = value;
    }
    // The captures inside a quantified node are unset at the start of each iteration.
    void resetCaptures(const Node& n) {
        for (size_t slot = 2 * size_t(n.firstCapture); slot < 2 * size_t(n.lastCapture); ++slot) setCapture(slot, -1);
        // A group with many captures inside fills the trail faster than the steps look at it.
        if (trail.bytes() > kMaxStateBytes) throw MatchLimit{true};
    }
    void undoTo(size_t mark) {
        while (trail.size() > mark) {
            caps[trail.back().slot] = trail.back().value;
            trail.pop();
        }
    }

    void reachedEnd() {
        hitEnd = true;
        if (s.stopAtEnd) throw EndReached{};
    }

    // The character at or before `pos` and where it ends; false at the subject's edge.
    bool readForward(qsizetype pos, char32_t& c, qsizetype& next) {
        if (pos >= s.length) {
            reachedEnd();
            return false;
        }
        c = s.text[pos];
        next = pos + 1;
        if (p.flags.unicode && QChar::isHighSurrogate(c) && next < s.length && QChar::isLowSurrogate(s.text[next])) {
            c = QChar::surrogateToUcs4(char16_t(c), s.text[next]);
            ++next;
        }
        return true;
    }
    bool readBackward(qsizetype pos, char32_t& c, qsizetype& next) const {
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
    // Undoes the last read of a run that began at `origin` and has reached `at`.
    qsizetype unread(qsizetype at, qsizetype origin, bool backward) const {
        if (!backward) {
            if (p.flags.unicode && at - 2 >= origin && QChar::isLowSurrogate(s.text[at - 1]) &&
                QChar::isHighSurrogate(s.text[at - 2]))
                return at - 2;
            return at - 1;
        }
        if (p.flags.unicode && at + 2 <= origin && QChar::isHighSurrogate(s.text[at]) &&
            QChar::isLowSurrogate(s.text[at + 1]))
            return at + 2;
        return at + 1;
    }

    static bool isLineTerminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

    bool isWordAt(qsizetype i) {
        if (i < 0) return false;
        if (i >= s.length) {
            reachedEnd();
            return false;
        }
        return p.wordChars.contains(s.text[i]);
    }

    // The capture of a run's last character, which ends at `at`.
    void captureLast(int capture, qsizetype at, qsizetype origin, bool backward) {
        if (capture == 0) return;
        const qsizetype before = unread(at, origin, backward);
        setCapture(2 * size_t(capture), backward ? at : before);
        setCapture(2 * size_t(capture) + 1, backward ? before : at);
    }

    // A quantifier over one character (or a group of one character): the run is measured at once, then given back
    // (greedy) or taken (lazy) one character at a time from a choice point. An iteration's group captures its
    // character, so the group holds the last one.
    bool repeatChars(int index, const Node& n, qsizetype& pos, bool backward, int k) {
        const NodeInfo& run = info[size_t(index)];
        const NodeInfo& chars = info[size_t(run.runChars)];
        const qsizetype max = n.max < 0 ? std::numeric_limits<qsizetype>::max() : qsizetype(n.max);
        qsizetype count = 0;
        qsizetype at = pos;
        char32_t c = 0;
        qsizetype next = 0;
        if (n.greedy) {
            while (count < max && read(at, backward, c, next) && chars.contains(c)) {
                at = next;
                ++count;
            }
            if (count < n.min) return false;
            if (count > n.min)
                choice({.kind = Choice::GreedyChars,
                        .backward = backward,
                        .node = index,
                        .cont = k,
                        .count = count,
                        .pos = pos,
                        .at = at});
        } else {
            for (; count < n.min; ++count) {
                if (!read(at, backward, c, next) || !chars.contains(c)) return false;
                at = next;
            }
            if (count < max)
                choice({.kind = Choice::LazyChars,
                        .backward = backward,
                        .node = index,
                        .cont = k,
                        .count = count,
                        .pos = pos,
                        .at = at});
        }
        if (count > 0) captureLast(run.runCapture, at, pos, backward);
        pos = at;
        return true;
    }

    // An iteration of a quantified group: `min` more required, `max` allowed (-1: no bound). Goes on with the body
    // (`index` and `k` set for it) or with the continuation.
    Go repeat(int node, int min, int max, qsizetype pos, bool backward, int& k, int& index) {
        const Node& n = p.nodes[size_t(node)];
        if (max == 0) return Go::Continue;
        if (min == 0) {
            if (!n.greedy) {
                choice({.kind = Choice::RepeatBody,
                        .backward = backward,
                        .node = node,
                        .cont = k,
                        .max = max,
                        .count = 0,
                        .pos = pos});
                return Go::Continue;
            }
            choice({.kind = Choice::SkipRepeat, .backward = backward, .node = node, .cont = k, .pos = pos});
        }
        resetCaptures(n);
        k = frame({.kind = Frame::RepeatAgain,
                   .backward = backward,
                   .node = node,
                   .next = k,
                   .count = min,
                   .max = max,
                   .pos = pos});
        index = n.children[0];
        return Go::Node;
    }

    bool backReference(const Node& n, qsizetype& pos, bool backward) {
        const qsizetype start = caps[2 * size_t(n.capture)];
        const qsizetype end = caps[2 * size_t(n.capture) + 1];
        if (start < 0 || end < 0) return true;
        if (p.flags.unicode) return backReferenceByCodePoint(start, end, pos, backward);
        const qsizetype length = end - start;
        const qsizetype from = backward ? pos - length : pos;
        if (from < 0) return false;
        if (from + length > s.length) {
            reachedEnd();
            return false;
        }
        for (qsizetype i = 0; i < length; ++i) {
            const char32_t a = s.text[start + i];
            const char32_t b = s.text[from + i];
            if (a != b && (!p.flags.ignoreCase || canonicalize(a, false) != canonicalize(b, false))) return false;
        }
        pos = backward ? from : from + length;
        return true;
    }

    // In unicode mode the group's text and the subject are compared code point by code point (Canonicalize folds
    // code points, an astral letter's pair as one).
    bool backReferenceByCodePoint(qsizetype start, qsizetype end, qsizetype& pos, bool backward) {
        qsizetype at = pos;
        qsizetype i = backward ? end : start;
        while (backward ? i > start : i < end) {
            char32_t a = 0;
            qsizetype nextI = 0;
            if (backward) {
                a = s.text[i - 1];
                nextI = i - 1;
                if (QChar::isLowSurrogate(a) && nextI > start && QChar::isHighSurrogate(s.text[nextI - 1])) {
                    a = QChar::surrogateToUcs4(s.text[nextI - 1], char16_t(a));
                    --nextI;
                }
            } else {
                a = s.text[i];
                nextI = i + 1;
                if (QChar::isHighSurrogate(a) && nextI < end && QChar::isLowSurrogate(s.text[nextI])) {
                    a = QChar::surrogateToUcs4(char16_t(a), s.text[nextI]);
                    ++nextI;
                }
            }
            char32_t b = 0;
            qsizetype nextAt = 0;
            if (!read(at, backward, b, nextAt)) return false;
            if (a != b && (!p.flags.ignoreCase || canonicalize(a, true) != canonicalize(b, true))) return false;
            i = nextI;
            at = nextAt;
        }
        pos = at;
        return true;
    }

    // The node's own test, for the nodes that neither branch nor need a continuation of their own.
    bool simple(int index, const Node& n, qsizetype& pos, bool backward) {
        switch (n.kind) {
            case Node::Empty:
                return true;
            case Node::Chars: {
                char32_t c = 0;
                qsizetype next = 0;
                if (!read(pos, backward, c, next) || !info[size_t(index)].contains(c)) return false;
                pos = next;
                return true;
            }
            case Node::BackRef:
                return backReference(n, pos, backward);
            case Node::LineStart:
                if (pos == 0 && !s.notAtStart) return true;
                return p.flags.multiLine && pos > 0 && isLineTerminator(s.text[pos - 1]);
            case Node::LineEnd:
                if (pos >= s.length) {
                    reachedEnd();
                    return !s.notAtEnd;
                }
                return p.flags.multiLine && isLineTerminator(s.text[pos]);
            case Node::WordBoundary:
            case Node::NotWordBoundary: {
                const bool boundary = isWordAt(pos - 1) != isWordAt(pos);
                return boundary == (n.kind == Node::WordBoundary);
            }
            default:
                return false;
        }
    }
};

bool Run::match(qsizetype start, qsizetype& end) {
    int k = frame({.kind = Frame::Accept});
    int index = p.root;
    qsizetype pos = start;
    bool backward = false;
    Go go = Go::Node;
    for (;;) {
        switch (go) {
            case Go::Node: {
                countStep();
                const Node& n = p.nodes[size_t(index)];
                go = Go::Continue;
                switch (n.kind) {
                    case Node::Sequence: {
                        const size_t count = n.children.size();
                        if (count == 0) break;
                        if (count > 1)
                            k = frame({.kind = Frame::SequenceNext,
                                       .backward = backward,
                                       .node = index,
                                       .next = k,
                                       .count = 1});
                        index = backward ? n.children[count - 1] : n.children[0];
                        go = Go::Node;
                        break;
                    }
                    case Node::Alternation:
                        if (n.children.size() > 1)
                            choice({.kind = Choice::Alternative,
                                    .backward = backward,
                                    .node = index,
                                    .cont = k,
                                    .count = 1,
                                    .pos = pos});
                        index = n.children[0];
                        go = Go::Node;
                        break;
                    case Node::Group:
                        k = frame(
                            {.kind = Frame::GroupEnd, .backward = backward, .node = index, .next = k, .pos = pos});
                        index = n.children[0];
                        go = Go::Node;
                        break;
                    case Node::Look:
                        // The body runs on its own: once it has matched, its choice points above the barrier go.
                        choice(
                            {.kind = Choice::LookBarrier, .backward = backward, .node = index, .cont = k, .pos = pos});
                        k = frame({.kind = Frame::LookEnd,
                                   .backward = backward,
                                   .node = index,
                                   .next = k,
                                   .count = int(choices.size()) - 1,
                                   .pos = pos});
                        index = n.children[0];
                        backward = n.behind;
                        go = Go::Node;
                        break;
                    case Node::Repeat: {
                        if (info[size_t(index)].runChars >= 0) {
                            if (!repeatChars(index, n, pos, backward, k)) go = Go::Back;
                            break;
                        }
                        go = repeat(index, n.min, n.max, pos, backward, k, index);
                        break;
                    }
                    default:
                        if (!simple(index, n, pos, backward)) go = Go::Back;
                        break;
                }
                break;
            }
            case Go::Continue: {
                const Frame f = frames[size_t(k)];
                backward = f.backward;
                switch (f.kind) {
                    case Frame::Accept:
                        end = pos;
                        return true;
                    case Frame::SequenceNext: {
                        const Node& n = p.nodes[size_t(f.node)];
                        const size_t i = size_t(f.count);
                        const size_t count = n.children.size();
                        index = backward ? n.children[count - 1 - i] : n.children[i];
                        k = i + 1 == count ? f.next
                                           : frame({.kind = Frame::SequenceNext,
                                                    .backward = backward,
                                                    .node = f.node,
                                                    .next = f.next,
                                                    .count = int(i + 1)});
                        go = Go::Node;
                        break;
                    }
                    case Frame::GroupEnd: {
                        const size_t at = 2 * size_t(p.nodes[size_t(f.node)].capture);
                        setCapture(at, backward ? pos : f.pos);
                        setCapture(at + 1, backward ? f.pos : pos);
                        k = f.next;
                        break;
                    }
                    case Frame::RepeatAgain:
                        // An empty iteration ends the quantifier.
                        if (f.count == 0 && pos == f.pos) {
                            go = Go::Back;
                            break;
                        }
                        k = f.next;
                        go = repeat(f.node, f.count == 0 ? 0 : f.count - 1, f.max < 0 ? -1 : f.max - 1, pos, backward,
                                    k, index);
                        break;
                    case Frame::LookEnd: {
                        const Choice barrier = choices[size_t(f.count)];
                        choices.shrinkTo(size_t(f.count));
                        // Nothing left refers to the frames made since the barrier.
                        frames.shrinkTo(barrier.frames);
                        if (p.nodes[size_t(f.node)].negative) {
                            undoTo(barrier.trail);
                            go = Go::Back;
                            break;
                        }
                        pos = f.pos;
                        k = f.next;
                        break;
                    }
                }
                break;
            }
            case Go::Back: {
                if (choices.empty()) return false;
                Choice& c = choices.back();
                undoTo(c.trail);
                frames.shrinkTo(c.frames);
                k = c.cont;
                backward = c.backward;
                pos = c.pos;
                go = Go::Continue;
                switch (c.kind) {
                    case Choice::Alternative: {
                        const Node& n = p.nodes[size_t(c.node)];
                        index = n.children[size_t(c.count)];
                        if (size_t(++c.count) == n.children.size()) choices.pop();
                        go = Go::Node;
                        break;
                    }
                    case Choice::SkipRepeat:
                        choices.pop();
                        break;
                    case Choice::RepeatBody: {
                        const int node = c.node;
                        const int max = c.max;
                        choices.pop();
                        const Node& n = p.nodes[size_t(node)];
                        resetCaptures(n);
                        k = frame({.kind = Frame::RepeatAgain,
                                   .backward = backward,
                                   .node = node,
                                   .next = k,
                                   .count = 0,
                                   .max = max,
                                   .pos = pos});
                        index = n.children[0];
                        go = Go::Node;
                        break;
                    }
                    case Choice::GreedyChars: {
                        const Node& n = p.nodes[size_t(c.node)];
                        const int capture = info[size_t(c.node)].runCapture;
                        const qsizetype origin = c.pos;
                        c.at = unread(c.at, origin, backward);
                        pos = c.at;
                        const qsizetype count = --c.count;
                        if (count == n.min) choices.pop();
                        if (count > 0) captureLast(capture, pos, origin, backward);
                        break;
                    }
                    case Choice::LazyChars: {
                        countStep();
                        const Node& n = p.nodes[size_t(c.node)];
                        const NodeInfo& run = info[size_t(c.node)];
                        char32_t ch = 0;
                        qsizetype next = 0;
                        if ((n.max >= 0 && c.count >= n.max) || !read(c.at, backward, ch, next) ||
                            !info[size_t(run.runChars)].contains(ch)) {
                            choices.pop();
                            go = Go::Back;
                            break;
                        }
                        c.at = next;
                        ++c.count;
                        pos = next;
                        captureLast(run.runCapture, next, c.pos, backward);
                        break;
                    }
                    case Choice::LookBarrier: {
                        const bool negative = p.nodes[size_t(c.node)].negative;
                        choices.pop();
                        // The body failed: a negative look-around holds, a positive one fails.
                        if (!negative) go = Go::Back;
                        break;
                    }
                }
                break;
            }
        }
    }
}

// The code points of a set.
uint64_t sizeOf(const CharSet& set) {
    uint64_t size = 0;
    for (const CharSet::Range& r : set.ranges()) size += uint64_t(r.last - r.first) + 1;
    return size;
}

// Sets of which every match of the node holds a character on its own path (what look-arounds and back-references
// match adds none).
void requiredSets(const Pattern& p, int index, std::vector<CharSet>& out) {
    const Node& n = p.nodes[size_t(index)];
    switch (n.kind) {
        case Node::Chars:
            out.push_back(n.set);
            return;
        case Node::Sequence:
            for (int child : n.children) requiredSets(p, child, out);
            return;
        case Node::Group:
            requiredSets(p, n.children[0], out);
            return;
        case Node::Repeat:
            if (n.min > 0) requiredSets(p, n.children[0], out);
            return;
        case Node::Alternation: {
            // A set of each alternative, joined.
            CharSet any;
            for (int child : n.children) {
                std::vector<CharSet> sets;
                requiredSets(p, child, sets);
                if (sets.empty()) return;
                any.add(*std::min_element(sets.begin(), sets.end(),
                                          [](const CharSet& a, const CharSet& b) { return sizeOf(a) < sizeOf(b); }));
            }
            out.push_back(std::move(any));
            return;
        }
        default:
            return;
    }
}

// The characters a match of the node may begin with (forward), and whether it may match empty; false when any
// character may begin it (a back-reference).
bool firstChars(const Pattern& p, int index, CharSet& first, bool& nullable) {
    const Node& n = p.nodes[size_t(index)];
    switch (n.kind) {
        case Node::Chars:
            first = n.set;
            nullable = false;
            return true;
        case Node::Sequence:
        case Node::Alternation: {
            const bool sequence = n.kind == Node::Sequence;
            first = CharSet();
            nullable = sequence;
            for (int child : n.children) {
                CharSet set;
                bool empty = false;
                if (!firstChars(p, child, set, empty)) return false;
                first.add(set);
                if (sequence && !empty) {
                    nullable = false;
                    break;
                }
                if (!sequence && empty) nullable = true;
            }
            return true;
        }
        case Node::Group:
            return firstChars(p, n.children[0], first, nullable);
        case Node::Repeat:
            if (!firstChars(p, n.children[0], first, nullable)) return false;
            nullable = nullable || n.min == 0;
            return true;
        case Node::BackRef:
            return false;
        default:  // assertions and look-arounds match no character
            first = CharSet();
            nullable = true;
            return true;
    }
}

// How many required sets are looked for in a subject: the smallest ones, which are the least likely to be there.
constexpr size_t kRequiredSetsLookedFor = 2;

}  // namespace

Matcher::Matcher(const Pattern& pattern) : m_pattern(pattern), m_info(pattern.nodes.size()) {
    for (size_t i = 0; i < pattern.nodes.size(); ++i) {
        const Node& n = pattern.nodes[i];
        NodeInfo& info = m_info[i];
        if (n.kind == Node::Chars) {
            info.set = &n.set;
            for (const CharSet::Range& r : n.set.ranges())
                for (char32_t c = r.first; c <= r.last && c < 128; ++c) info.ascii[c >> 6] |= uint64_t(1) << (c & 63);
        } else if (n.kind == Node::Repeat) {
            const Node& child = pattern.nodes[size_t(n.children[0])];
            if (child.kind == Node::Chars) {
                info.runChars = n.children[0];
            } else if (child.kind == Node::Group && child.lastCapture == child.capture + 1 &&
                       pattern.nodes[size_t(child.children[0])].kind == Node::Chars) {
                info.runChars = child.children[0];
                info.runCapture = child.capture;
            }
        }
    }
    bool nullable = true;
    if (firstChars(pattern, pattern.root, m_firstSet, nullable) && !nullable) {
        m_hasFirst = true;
        m_first.set = &m_firstSet;
        for (const CharSet::Range& r : m_firstSet.ranges())
            for (char32_t c = r.first; c <= r.last && c < 128; ++c) m_first.ascii[c >> 6] |= uint64_t(1) << (c & 63);
    }
    std::vector<CharSet> sets;
    requiredSets(pattern, pattern.root, sets);
    std::stable_sort(sets.begin(), sets.end(),
                     [](const CharSet& a, const CharSet& b) { return sizeOf(a) < sizeOf(b); });
    for (CharSet& set : sets) {
        if (m_required.size() == kRequiredSetsLookedFor) break;
        const auto same = [&](const CharSet& other) {
            return std::equal(set.ranges().begin(), set.ranges().end(), other.ranges().begin(), other.ranges().end(),
                              [](const CharSet::Range& a, const CharSet::Range& b) {
                                  return a.first == b.first && a.last == b.last;
                              });
        };
        if (std::none_of(m_required.begin(), m_required.end(), same)) m_required.push_back(std::move(set));
    }
}

qsizetype Matcher::lastPossibleStart(const char16_t* text, qsizetype from, qsizetype length) const {
    const bool unicode = m_pattern.flags.unicode;
    qsizetype last = length;
    for (const CharSet& set : m_required) {
        qsizetype found = -1;
        const char32_t single = set.isSingle() ? set.ranges()[0].first : 0;
        if (set.isSingle() && (!unicode || (single < 0x10000 && !QChar::isSurrogate(single)))) {
            // One code unit, which no surrogate pair holds.
            for (qsizetype at = length - 1; at >= from; --at)
                if (text[at] == single) {
                    found = at;
                    break;
                }
        } else {
            for (qsizetype at = length; at > from;) {
                char32_t c = text[at - 1];
                --at;
                if (unicode && QChar::isLowSurrogate(c) && at > from && QChar::isHighSurrogate(text[at - 1])) {
                    c = QChar::surrogateToUcs4(text[at - 1], char16_t(c));
                    --at;
                }
                if (set.contains(c)) {
                    found = at;
                    break;
                }
            }
        }
        if (found < 0) return -1;
        last = std::min(last, found);
    }
    return last;
}

Matcher::Result Matcher::matchAt(const Subject& subject, qsizetype start, std::vector<qsizetype>& captures,
                                 uint64_t budget, bool (*overTime)(void*), void* overTimeData) const {
    captures.assign(2 * size_t(m_pattern.captureCount + 1), -1);
    Stacks& stacks = threadStacks();
    Run run(m_pattern, m_info.data(), subject, captures, budget, overTime, overTimeData, stacks);
    qsizetype end = -1;
    bool found = false;
    try {
        found = run.match(start, end);
    } catch (const EndReached&) {
        found = false;
    } catch (...) {
        if (stacks.capacityBytes() > kKeptStateBytes) stacks = Stacks{};
        throw;
    }
    if (stacks.capacityBytes() > kKeptStateBytes) stacks = Stacks{};
    if (subject.partial && run.hitEnd) return Partial;
    if (!found) return NoMatch;
    captures[0] = start;
    captures[1] = end;
    return Matched;
}

}  // namespace mivra::ecma
