// Cuts a text into the pieces inside and between character ranges, keeping exact byte offsets even over malformed
// input; every walk is linear in the text.
#include "base/text/slice_utils.h"

#include <memory>

#include "base/log/logging.h"

namespace mivra {
namespace {

// The text and a cursor over it, shared by the generator of one sequence.
struct TrackedText {
    // The cursor is built from the member `text`, because `source` has already been moved from.
    // This depends on `text` being declared before `cursor`; swapping the two would hand the
    // cursor a text that does not exist yet.
    TrackedText(QString source, utf8::Replacements replacements)
        : text(std::move(source)), cursor(text, std::move(replacements)) {}
    QString text;
    utf8::ByteCursor cursor;  // views `text`
};

// The gaps between ascending ranges and after the last one, then the tail.
class GapWalker {
public:
    struct Gap {
        int64_t from, to;
        bool isTail;
    };
    GapWalker(int64_t length, std::vector<Range> ranges) : m_length(length), m_ranges(std::move(ranges)) {}

    // Keeps `m_position` at the end of the text covered so far and reports what lies between it
    // and the next range. For length 10 and ranges [2,4) and [4,6), it returns [0,2), skips the
    // empty gap at 4, then returns the tail [6,10).
    std::optional<Gap> next() {
        while (m_next < m_ranges.size()) {
            const Range& range = m_ranges[m_next++];
            const int64_t from = m_position;
            // A range starting past the end closes its gap at the text length. That gap is not
            // marked as the tail, and no tail follows it.
            const int64_t to = std::min(range.start, m_length);
            // The maximum keeps the position from moving back when a range ends inside an earlier
            // one, so covered text is not returned as a gap.
            m_position = std::max(m_position, std::min(range.end, m_length));
            if (from < to) return Gap{from, to, false};
        }
        if (!m_tailDone) {
            // Set before the length check, so the tail comes at most once and later calls keep
            // returning none.
            m_tailDone = true;
            if (m_position < m_length) return Gap{m_position, m_length, true};
        }
        return std::nullopt;
    }

private:
    int64_t m_length;
    std::vector<Range> m_ranges;
    size_t m_next = 0;
    int64_t m_position = 0;
    bool m_tailDone = false;
};

}  // namespace

LazySequence<FileRange> SliceUtils::sliceGaps(QString text, std::vector<Range> ranges) {
    // Only the length of the text is needed here. The walker is held by shared pointer, so copies
    // of the lambda continue the same walk.
    auto gaps = std::make_shared<GapWalker>(text.size(), std::move(ranges));
    return LazySequence<FileRange>([gaps]() -> std::optional<FileRange> {
        const auto gap = gaps->next();
        if (!gap) return std::nullopt;
        return FileRange(gap->from, gap->to);
    });
}

LazySequence<RangePair> SliceUtils::sliceInsideWithByteTracking(int64_t offset, QString text, std::vector<Range> ranges,
                                                                utf8::Replacements replacements) {
    struct State {
        TrackedText tracked;
        std::vector<Range> ranges;
        size_t next = 0;
        bool withText;
    };
    // Read once when the sequence is created, so a later change of the log level does not affect
    // pieces still to come.
    const bool withText = Logger::get("slice_utils").isLoggable(Level::FINE);
    auto state = std::make_shared<State>(
        State{TrackedText(std::move(text), std::move(replacements)), std::move(ranges), 0, withText});
    // The cursor keeps its place between ranges: ascending ranges cost one walk over the text in all, ranges in
    // another order cost the distance between them.
    return LazySequence<RangePair>([state, offset]() -> std::optional<RangePair> {
        const int64_t length = state->tracked.text.size();
        while (state->next < state->ranges.size()) {
            const Range range = state->ranges[state->next++];
            // Ranges that are empty, reversed or outside the text are skipped without ending the
            // sequence, so the cursor and `sliced` below get valid positions only.
            if (range.start < 0 || range.end > length || range.start >= range.end) continue;
            // With offset 100 and the well-formed text "aéb", the range [1,2) becomes bytes 101 to
            // 103, since "é" takes two bytes in UTF-8.
            const int64_t start = offset + state->tracked.cursor.offsetOf(range.start);
            const int64_t end = offset + state->tracked.cursor.offsetOf(range.end);
            std::optional<QString> slice;
            if (state->withText) slice = state->tracked.text.sliced(range.start, range.end - range.start);
            return RangePair{FileRange(start, end, std::move(slice)), range};
        }
        return std::nullopt;
    });
}

LazySequence<RangePair> SliceUtils::sliceGapsWithByteTracking(int64_t offset, QString text, std::vector<Range> ranges,
                                                              utf8::Replacements replacements) {
    struct State {
        // `gaps` must stay declared before `tracked`: it reads the size of `text`, which the next
        // initializer moves away.
        State(QString text, std::vector<Range> ranges, utf8::Replacements replacements, bool withGapText)
            : gaps(text.size(), std::move(ranges)),
              tracked(std::move(text), std::move(replacements)),
              gapText(withGapText) {}
        GapWalker gaps;
        TrackedText tracked;
        bool gapText;
    };
    const bool gapText = Logger::get("slice_utils").isLoggable(Level::FINEST);
    auto state = std::make_shared<State>(std::move(text), std::move(ranges), std::move(replacements), gapText);
    return LazySequence<RangePair>([state, offset]() -> std::optional<RangePair> {
        const auto gap = state->gaps.next();
        if (!gap) return std::nullopt;
        std::optional<QString> slice;
        if (gap->isTail || state->gapText) slice = state->tracked.text.sliced(gap->from, gap->to - gap->from);
        return RangePair{FileRange(offset + state->tracked.cursor.offsetOf(gap->from),
                                   offset + state->tracked.cursor.offsetOf(gap->to), std::move(slice)),
                         Range(gap->from, gap->to)};
    });
}

}  // namespace mivra
