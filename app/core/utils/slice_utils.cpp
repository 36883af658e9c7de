/*
 * Turns a text and a list of ranges into lazy sequences of either the ranges themselves or the
 * gaps between them. The plain form yields QString positions, while the byte-tracking forms pair
 * those positions with byte offsets, found by a cursor and shifted by the offset of the text. Each
 * call moves its input into a state shared with a lambda, and every pull advances that state to
 * its next result. The gap forms need ranges in ascending order of start, since their position
 * only moves forward.
 */
#include "core/utils/slice_utils.h"

#include <memory>

#include "core/utils/logging.h"

namespace mivra {
namespace {

// The text and a cursor over it, shared by the generator of one sequence.
struct TrackedText {
    TrackedText(QString source, utf8::Replacements replacements)
        : text(std::move(source)), cursor(text, std::move(replacements)) {}
    // Must stay declared before the cursor: members are initialized in declaration order, and the
    // cursor is built from this one.
    QString text;
    utf8::ByteCursor cursor;  // views `text`
};

}  // namespace

LazySequence<FileRange> SliceUtils::sliceGaps(QString text, std::vector<Range> ranges) {
    struct State {
        QString text;
        std::vector<Range> ranges;
        size_t next = 0;
        int64_t position = 0;
        bool tailDone = false;
    };
    auto state = std::make_shared<State>(State{std::move(text), std::move(ranges)});
    return LazySequence<FileRange>([state]() -> std::optional<FileRange> {
        const int64_t length = state->text.size();
        while (state->next < state->ranges.size()) {
            const Range& range = state->ranges[state->next++];
            const int64_t from = state->position;
            const int64_t to = std::min(range.start, length);
            // The maximum stops a nested range from pulling the position back. For length 10 and
            // ranges 2..8 and 3..5 the gaps are 0..2 and 8..10; without it the tail would start at
            // 5.
            state->position = std::max(state->position, std::min(range.end, length));
            if (from < to) return FileRange(from, to);
        }
        if (!state->tailDone) {
            // Set before returning, because the position stays put and the same tail would
            // otherwise come back on every later pull.
            state->tailDone = true;
            if (state->position < length) return FileRange(state->position, length);
        }
        return std::nullopt;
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
    // Read once here, so a later change of log level does not affect a sequence already made.
    const bool withText = Logger::get("slice_utils").isLoggable(Level::FINE);
    auto state = std::make_shared<State>(
        State{TrackedText(std::move(text), std::move(replacements)), std::move(ranges), 0, withText});
    // The cursor keeps its place between ranges: ascending ranges cost one walk over the text in all, ranges in
    // another order cost the distance between them.
    return LazySequence<RangePair>([state, offset]() -> std::optional<RangePair> {
        const int64_t length = state->tracked.text.size();
        while (state->next < state->ranges.size()) {
            const Range range = state->ranges[state->next++];
            // Empty, reversed or out-of-bounds ranges are dropped whole, not clipped: with length
            // 10, the range 8..12 yields nothing.
            if (range.start < 0 || range.end > length || range.start >= range.end) continue;
            // With an offset of 100 and cursor results of 2 and 3, the file range is 102..103,
            // paired with the unshifted text range.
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
        TrackedText tracked;
        std::vector<Range> ranges;
        size_t next = 0;
        int64_t position = 0;
        bool tailDone = false;
        bool gapText;
    };
    const bool gapText = Logger::get("slice_utils").isLoggable(Level::FINEST);
    auto state = std::make_shared<State>(
        State{TrackedText(std::move(text), std::move(replacements)), std::move(ranges), 0, 0, false, gapText});
    return LazySequence<RangePair>([state, offset]() -> std::optional<RangePair> {
        const int64_t length = state->tracked.text.size();
        // Builds one gap in both coordinate systems; from and to must lie within the text, which
        // the callers ensure by clamping to its length.
        auto piece = [&](int64_t from, int64_t to, bool withText) {
            std::optional<QString> slice;
            if (withText) slice = state->tracked.text.sliced(from, to - from);
            return RangePair{FileRange(offset + state->tracked.cursor.offsetOf(from),
                                       offset + state->tracked.cursor.offsetOf(to), std::move(slice)),
                             Range(from, to)};
        };
        while (state->next < state->ranges.size()) {
            const Range& range = state->ranges[state->next++];
            const int64_t from = state->position;
            const int64_t to = std::min(range.start, length);
            state->position = std::max(state->position, std::min(range.end, length));
            if (from < to) return piece(from, to, state->gapText);
        }
        if (!state->tailDone) {
            state->tailDone = true;
            // The tail carries its text at any log level, unlike the gaps before a range.
            if (state->position < length) return piece(state->position, length, true);
        }
        return std::nullopt;
    });
}

}  // namespace mivra
