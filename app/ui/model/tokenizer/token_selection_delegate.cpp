// Token selection and its four keyboard moves: left and right stay on the visual row (a token too long for any row,
// which the layout breaks onto rows of its own, counts as beside its neighbours), up and down walk the lines and
// pick the token closest in x; the picked token is scrolled into view.
#include "ui/model/tokenizer/token_selection_delegate.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <cmath>

#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/model/viewer/dynamic_list_view_state.h"

namespace mivra {
namespace {

// Moves the token selection by keyboard and fetches a token's text. A move measures the line
// ranges cached in the controller's state through token_geometry, stores its pick with
// updateSelection(), which notifies, and then scrolls it into view. Up and down start afresh from
// the visible lines when the selection is missing or its line isn't laid out; left and right do
// nothing then. getTextOfToken() is independent of the moves: it answers at once from the line's
// cache entry, or reads the file on the worker pool when the token runs past its line.
Logger& log() {
    return Logger::get("TokenSelectionDelegate");
}

// Wraps a value that is already known in a finished future, so getTextOfToken() has one return
// type for immediate answers and file reads. QPromise needs start(), the result and finish() in
// this order.
QFuture<std::optional<QString>> answer(std::optional<QString> value) {
    QPromise<std::optional<QString>> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// The visual row of the character at a text position (the last row past the text).
int rowOf(const QTextLayout& layout, int64_t position) {
    const int pos = int(std::clamp<int64_t>(position, 0, layout.text().size()));
    QTextLine line = layout.lineForTextPosition(pos);
    if (!line.isValid() && layout.lineCount() > 0) line = layout.lineAt(layout.lineCount() - 1);
    return line.isValid() ? line.lineNumber() : 0;
}

// Whether a token begins on the row after the anchor's (right) or ends on the row before it (left) only because it
// is longer than a row: the layout broke it across rows, so no row holds it beside the token next to it.
bool wrappedForItsLength(const QTextLayout& layout, const LineRange& selected, const LineRange& candidate, bool right) {
    const int startRow = rowOf(layout, candidate.start);
    // The end is exclusive, so the last character is at end - 1: a token 10-20 on a row that
    // breaks at 20 still ends on that row. The max keeps an empty range at its start.
    const int endRow = rowOf(layout, std::max(candidate.start, candidate.end - 1));
    if (endRow == startRow) return false;
    const int anchorRow = rowOf(layout, right ? std::max(selected.start, selected.end - 1) : selected.start);
    // For a move right with the anchor on row 0, a token on rows 1 to 3 qualifies, since 1 is 0 +
    // 1. A token that begins further down doesn't.
    return right ? startRow == anchorRow + 1 : endRow == anchorRow - 1;
}

std::string point(QPointF p) {
    return "Offset(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")";
}

}  // namespace

// Identity is the file range or key, not the position in a line, so the pieces of one token on
// several lines count as the same token. Two missing ranges are equal too.
bool TokenSelectionDelegate::isSameToken(const std::optional<LineRange>& a, const std::optional<LineRange>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return a->associatedFileRangeOrKey == b->associatedFileRangeOrKey;
}

// Nothing is stored or notified when the token stays the same, so another piece of the selected
// token doesn't replace the stored one.
void TokenSelectionDelegate::updateSelection(std::optional<LineRange> range) {
    if (isSameToken(m_controller.m_state.selectedRange, range)) return;
    m_controller.m_state.selectedRange = std::move(range);
    m_controller.notifyStateChanged();
}

// Null means that no ranges are cached for the line, an empty list that the line has no tokens;
// the vertical walk stops at the first and passes over the second. The pointer leads into the
// controller's cache, so it shouldn't be kept across a notification.
const std::vector<LineRange>* TokenSelectionDelegate::lineRangesForIndex(int64_t index) const {
    return m_controller.m_state.lineRangeCache.find(index);
}

QString TokenSelectionDelegate::lineRangeTextForDebug(const std::optional<LineRange>& range) const {
    if (!range) return QStringLiteral("null");
    // The length only: token texts are user data and stay out of the log.
    return range->toString();
}

void TokenSelectionDelegate::logMove(const char* move) const {
    log().fine([&] {
        return std::string(move) +
               "() selectedRange=" + lineRangeTextForDebug(m_controller.m_state.selectedRange).toStdString() + "  ";
    });
}

// --- left and right ---

void TokenSelectionDelegate::selectTokenLeft() {
    logMove("selectTokenLeft");
    if (!m_controller.viewerContext()) return;
    selectClosestInRow(Direction::left);
}

void TokenSelectionDelegate::selectTokenRight() {
    logMove("selectTokenRight");
    if (!m_controller.viewerContext()) return;
    selectClosestInRow(Direction::right);
}

// Compares facing edges within one line of the file: the selection's end with the starts of other
// tokens for a move right, its start with their ends for a move left. The first token on the same
// visual row and beyond the anchor wins. Callers must have checked that the viewer context exists.
void TokenSelectionDelegate::selectClosestInRow(Direction direction) {
    DynamicListViewState* state = m_controller.viewerContext()->viewerState.data();
    if (!state || !state->scrollViewBox()) return;
    const std::optional<LineRange> selected = m_controller.m_state.selectedRange;
    if (!selected) {
        log().fine("selectedRange is null. return");
        return;
    }
    const int64_t index = selected->lineIndex;
    if (!state->indexToLineParagraphGlobalKeyCache().count(index)) {
        log().info(" no line key for index=" + std::to_string(index));
        return;
    }
    const std::optional<LaidOutParagraph> paragraph = token_geometry::paragraphForIndex(*state, index);
    if (!paragraph) {
        log().fine("renderParagraph is null for index=" + std::to_string(index));
        return;
    }
    const std::vector<LineRange>* ranges = lineRangesForIndex(index);
    if (!ranges) {
        log().fine("  _selectClosestInRow() no line ranges for index=" + std::to_string(index));
        return;
    }
    const bool right = direction == Direction::right;
    const QTextLayout& layout = *paragraph->layout;
    const int64_t anchor = right ? selected->end : selected->start;
    const QPointF a = token_geometry::caretOffset(layout, anchor);
    // Half a pixel of slack lets a neighbouring row be recognised despite rounding: with a caret
    // height of 20, a distance of 19.5 is enough.
    const double h = token_geometry::caretHeight(layout, anchor) - 0.5;
    std::vector<const LineRange*> candidates;
    for (const LineRange& r : *ranges) candidates.push_back(&r);
    // The first match is taken, so the ranges have to be in text order; a move left reads them
    // backwards to meet the nearest token first.
    if (!right) std::reverse(candidates.begin(), candidates.end());
    const LineRange* pick = nullptr;
    for (const LineRange* c : candidates) {
        const QPointF e = token_geometry::caretOffset(layout, right ? c->start : c->end);
        if (right ? e.y() >= a.y() + h : e.y() <= a.y() - h) {
            // A token too long for any row is reached from its neighbour as if it stood beside it.
            if (c->associatedFileRangeOrKey != selected->associatedFileRangeOrKey &&
                wrappedForItsLength(layout, *selected, *c, right)) {
                pick = c;
                break;
            }
            log().fine([&] {
                return std::string("  exit. we moved to another row: direction==") + (right ? "right" : "left") +
                       " edgePosition.dy=" + std::to_string(e.y()) +
                       " selectedTokenStartPosition.dy=" + std::to_string(a.y());
            });
            break;
        }
        // Both values are the y of a row in the same layout, so tokens on one row compare exactly
        // equal.
        if (e.y() != a.y()) continue;
        if (c->associatedFileRangeOrKey == selected->associatedFileRangeOrKey) continue;
        if (right ? e.x() > a.x() : e.x() < a.x()) {
            pick = c;
            break;
        }
    }
    if (!pick) return;
    // Copied before updateSelection(), because the pick points into the cache and listeners run
    // during that call.
    const LineRange picked = *pick;
    updateSelection(picked);
    ensureCaretPositionVisible(*paragraph, picked);
    m_controller.notifyStateChanged();
}

// --- up and down ---

void TokenSelectionDelegate::selectTokenDown() {
    logMove("selectTokenDown");
    if (!m_controller.viewerContext()) {
        log().info("  selectTokenDown() context, return");
        return;
    }
    DynamicListViewState* state = m_controller.viewerContext()->viewerState.data();
    if (!state || !state->scrollViewBox()) {
        log().info("  selectTokenDown() containerRender is null, return");
        return;
    }
    const auto& selected = m_controller.m_state.selectedRange;
    // A selection that has been scrolled out of the laid-out lines can't be measured, so the move
    // restarts at the top of the view.
    if (!selected || !token_geometry::paragraphForIndex(*state, selected->lineIndex))
        return selectFirstVisibleFromTopToBottomRenderedRange();
    selectInColumnClosestByXInLine(Direction::down);
}

void TokenSelectionDelegate::selectTokenUp() {
    logMove("selectTokenUp");
    if (!m_controller.viewerContext()) return;
    DynamicListViewState* state = m_controller.viewerContext()->viewerState.data();
    if (!state || !state->scrollViewBox()) return;
    const auto& selected = m_controller.m_state.selectedRange;
    if (!selected || !token_geometry::paragraphForIndex(*state, selected->lineIndex))
        return selectFirstVisibleFromBottomToTopRenderedRange();
    selectInColumnClosestByXInLine(Direction::up);
}

// Lines without cached ranges or without tokens are passed over; if no line has a token, the
// selection stays as it was. The caller has already checked the context and the viewer state,
// which are used here unchecked.
void TokenSelectionDelegate::selectFirstVisibleFromTopToBottomRenderedRange() {
    DynamicListViewState* state = m_controller.viewerContext()->viewerState.data();
    for (const LaidOutParagraph& paragraph : token_geometry::paragraphsOrBelowTop(*state)) {
        const std::vector<LineRange>* ranges = lineRangesForIndex(paragraph.entry->index);
        if (!ranges || ranges->empty()) continue;
        const LineRange first = ranges->front();
        log().fine([&] {
            return "  _selectFirstVisibleFromTopToBottomRenderedRange() firstVisible.lineRange=" +
                   lineRangeTextForDebug(first).toStdString() +
                   " renderParagraph.text.length=" + std::to_string(paragraph.layout->text().size());
        });
        updateSelection(first);
        scrollAfterFrame(paragraph.entry->index, first);
        m_controller.notifyStateChanged();
        return;
    }
}

void TokenSelectionDelegate::selectFirstVisibleFromBottomToTopRenderedRange() {
    DynamicListViewState* state = m_controller.viewerContext()->viewerState.data();
    const std::vector<LaidOutParagraph> paragraphs = token_geometry::paragraphsOrAboveBottomReversed(*state);
    log().fine("  _selectFirstVisibleFromBottomToTopRenderedRange() visibleParagraphs.length=" +
               std::to_string(paragraphs.size()));
    for (const LaidOutParagraph& paragraph : paragraphs) {
        const std::vector<LineRange>* ranges = lineRangesForIndex(paragraph.entry->index);
        if (!ranges || ranges->empty()) continue;
        // The lines come from the bottom up, so the last token of the line is the first one met.
        const LineRange last = ranges->back();
        log().fine([&] {
            return "  _selectFirstVisibleFromBottomToTopRenderedRange() firstVisible.lineRange=" +
                   lineRangeTextForDebug(last).toStdString();
        });
        updateSelection(last);
        scrollAfterFrame(paragraph.entry->index, last);
        m_controller.notifyStateChanged();
        return;
    }
}

// Puts the scroll off until control returns to the event loop. The paragraph is looked up again
// then, since a layout pointer taken now might be stale; index and range are captured by value for
// the same reason. The timer's context object and the QPointer cover a controller destroyed in the
// meantime.
void TokenSelectionDelegate::scrollAfterFrame(int64_t index, const LineRange& range) {
    QPointer<TokensController> controller(&m_controller);
    QTimer::singleShot(0, &m_controller, [controller, index, range] {
        if (!controller || !controller->viewerContext()) return;
        DynamicListViewState* state = controller->viewerContext()->viewerState.data();
        if (!state) return;
        if (auto paragraph = token_geometry::paragraphForIndex(*state, index))
            controller->tokenSelectionDelegate().ensureCaretPositionVisible(*paragraph, range);
    });
}

// Walks line by line from the selection and takes the token whose middle is closest in x on the
// first line that offers one. The current line is included because, when wrapped, it can hold
// further visual rows above or below the selection. The selection must be set, as it is
// dereferenced without a check.
void TokenSelectionDelegate::selectInColumnClosestByXInLine(Direction direction) {
    DynamicListViewState* state = m_controller.viewerContext()->viewerState.data();
    const LineRange selected = *m_controller.m_state.selectedRange;
    const int64_t current = selected.lineIndex;
    if (!state->indexToLineParagraphGlobalKeyCache().count(current)) {
        log().fine(
            " _selectInColumnClosestByXInLine no key in cache for currentTokenLineIndex=" + std::to_string(current) +
            ". likely because the selected range is too far away and key has been pruned. exit.");
        return;
    }
    const std::optional<LaidOutParagraph> own = token_geometry::paragraphForIndex(*state, current);
    if (!own) {
        log().fine("selectedTokenRenderParagraph is null. return");
        return;
    }
    const bool down = direction == Direction::down;
    // A token over several rows is measured at the edge it leaves from: its last row for a move
    // down, its first for a move up. Candidates are measured at the opposite end, the one facing
    // the selection.
    const QPointF m = boxMiddlePointInContainer(*own, selected, /*first=*/!down);
    log().fine([&] { return "selectedTokenMiddle=" + point(m); });
    std::optional<LineRange> best;
    std::optional<LaidOutParagraph> bestParagraph;
    std::optional<double> smallest;
    for (int64_t index = current;; index += down ? 1 : -1) {
        const std::vector<LineRange>* ranges = lineRangesForIndex(index);
        // This is what ends the walk when nothing is found: the loop has no other bound than the
        // first line without cached ranges.
        if (!ranges) break;
        if (ranges->empty()) continue;
        if (!state->indexToLineParagraphGlobalKeyCache().count(index)) {
            log().info("uexpected: no line key for index=" + std::to_string(index));
            continue;
        }
        const std::optional<LaidOutParagraph> paragraph = token_geometry::paragraphForIndex(*state, index);
        if (!paragraph) {
            log().fine("renderParagraph is null for index=" + std::to_string(index));
            continue;
        }
        std::vector<const LineRange*> candidates;
        for (const LineRange& r : *ranges) candidates.push_back(&r);
        if (!down) std::reverse(candidates.begin(), candidates.end());
        for (const LineRange* c : candidates) {
            const QPointF p = boxMiddlePointInContainer(*paragraph, *c, /*first=*/down);
            // Tokens level with the selection or behind it are not candidates; the y compared is
            // the top of the row's box.
            if (down ? !(p.y() > m.y()) : !(p.y() < m.y())) continue;
            if (c->associatedFileRangeOrKey == selected.associatedFileRangeOrKey) continue;
            const double d = std::abs(p.x() - m.x());
            // Along a row the distance falls and then rises, so the scan stops at the first rise.
            // With the selection's middle at 100 and candidates at 20, 90 and 160, the distances
            // are 80, 10 and 60: the second is kept and the third ends the scan. On a tie the
            // earlier candidate stays.
            if (!smallest || d < *smallest) {
                log().fine([&] { return "  closer or first selectedRange=" + c->toString().toStdString(); });
                best = *c;
                bestParagraph = paragraph;
                smallest = d;
            } else if (d > *smallest) {
                log().fine([&] {
                    return "  xDistance started to raise. picked selectedRange=" + best->toString().toStdString();
                });
                break;
            } else {
                log().fine([&] { return "  skipped lineRange=" + c->toString().toStdString(); });
            }
        }
        // A nearer line wins even if a line further on has a token closer in x.
        if (best) break;
    }
    if (!best) return;
    updateSelection(*best);
    ensureCaretPositionVisible(*bestParagraph, *best);
    m_controller.notifyStateChanged();
}

// The point is the horizontal middle of the chosen row's box and its top edge, moved by the
// paragraph's origin: a box from 40 to 100 gives x 70. A range without boxes, such as an empty
// one, falls back to a caret position.
QPointF TokenSelectionDelegate::boxMiddlePointInContainer(const LaidOutParagraph& paragraph, const LineRange& range,
                                                          bool first) const {
    const std::vector<QRectF> boxes = token_geometry::selectionBoxes(*paragraph.layout, range.start, range.end);
    QPointF local;
    if (boxes.empty()) {
        log().finer("    lineRange appers to have no box (likely due to chars are invisible like \\r or \\n)");
        local = token_geometry::caretOffset(*paragraph.layout, first ? range.start : range.end);
    } else {
        const QRectF& box = first ? boxes.front() : boxes.back();
        local = QPointF(box.left() + (box.right() - box.left()) / 2, box.top());
    }
    return local + paragraph.origin;
}

// --- scrolling into view ---

void TokenSelectionDelegate::ensureCaretPositionVisible(const LaidOutParagraph& paragraph, const LineRange& range) {
    log().fine([&] { return "_ensureCaretPositionVisible lineRange=" + lineRangeTextForDebug(range).toStdString(); });
    const auto& context = m_controller.viewerContext();
    DynamicListViewState* state = context ? context->viewerState.data() : nullptr;
    if (!state) return;
    const std::optional<QRectF> container = state->scrollViewBox();
    if (!container) return;
    const QPointF l = token_geometry::caretOffset(*paragraph.layout, range.start) + paragraph.origin;
    const QPointF r = token_geometry::caretOffset(*paragraph.layout, range.end) + paragraph.origin;
    double step = 0;
    // The end is tested against the bottom first, then the start against the top, so a token that
    // fails both tests scrolls down. The step is a fixed amount, not the distance that is lacking.
    if (container->height() - r.y() < kVisibleMargin)
        step = kVerticalStep;
    else if (l.y() < kVisibleMargin)
        step = -kVerticalStep;
    log().fine([&] {
        return " vertical: _ensureCaretPositionVisible localCaretOffsetLeft=" + point(l) +
               " localCaretOffsetRight=" + point(r) + " minScrollX=" + std::to_string(step) +
               " containerRender.size=" + std::to_string(container->width()) + "x" +
               std::to_string(container->height());
    });
    if (ScrollModel* vertical = context->verticalScrollController.data(); vertical && step != 0)
        vertical->animateTo(vertical->pixels() + step, kScrollDurationMs);

    ScrollModel* horizontal = context->horizontalScrollController.data();
    if (!horizontal || !horizontal->hasClients()) return;
    // The caret offsets are taken with the scroll applied; the targets are scroll offsets of the content.
    const double x = horizontal->pixels();
    const double w = container->width();
    // Adding the scroll turns a view position into a content position: a caret at 30 with the
    // content scrolled by 200 stands at 230.
    const double left = l.x() + x;
    const double right = r.x() + x;
    std::optional<double> target;
    // The start takes precedence, so a token wider than the view shows its beginning. Otherwise
    // the end is brought in: an end at 1100 in a view 800 wide gives a target of 300 plus the
    // margin.
    if (left < x + kVisibleMargin)
        target = left - kVisibleMargin;
    else if (right > x + w - kVisibleMargin)
        target = right - w + kVisibleMargin;
    log().fine([&] {
        return " horizontal: _ensureCaretPositionVisible localCaretOffsetLeft=" + point(l) +
               " localCaretOffsetRight=" + point(r) + " minVisible=" + std::to_string(x) +
               " maxScrollX=" + std::to_string(x + w) + " viewportWidth=" + std::to_string(w);
    });
    if (!target) return;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp()
    // requires.
    const double clamped = std::clamp(*target, 0.0, std::max(0.0, horizontal->maxScrollExtent()));
    if (clamped != x) horizontal->animateTo(clamped, kScrollDurationMs);
}

// --- text ---

QFuture<std::optional<QString>> TokenSelectionDelegate::getTextOfToken(std::optional<LineRange> range) const {
    const auto& context = m_controller.viewerContext();
    DynamicListViewState* state = context ? context->viewerState.data() : nullptr;
    if (!range || !state) return answer(std::nullopt);
    const ParagraphLineCacheEntryPtr entry = state->entry(range->lineIndex);
    if (!entry) return answer(std::nullopt);
    // Without overflow on either side the whole token lies in this line, and the cached text is
    // enough.
    if (!range->overflowLeft && !range->overflowRight) {
        const QString& lineText = entry->line.text;
        const qsizetype from = qsizetype(std::clamp<int64_t>(range->start, 0, lineText.size()));
        // Clamped from `from` upwards, so the length can't be negative: 8-20 in a text of 12 gives
        // four characters, and a start of 15 gives an empty string.
        const qsizetype to = qsizetype(std::clamp<int64_t>(range->end, from, lineText.size()));
        QString tokenText = lineText.mid(from, to - from);
        log().fine([&] {
            return "getFullTokenText() token is withn a line. returning - lineRange=" +
                   range->toString().toStdString() +
                   " tokenTextConcutFromLine.length=" + std::to_string(tokenText.size());
        });
        return answer(std::move(tokenText));
    }
    const auto* fileRange = std::get_if<FileRange>(&range->associatedFileRangeOrKey);
    // A token known only by a key has no place in the file to read from, so there is no answer for
    // it.
    if (!fileRange) return answer(std::nullopt);
    if (!(fileRange->start < fileRange->end) || context->filePath.isEmpty()) {
        log().info("range appeared with invalid range start is not < end fileRange=" +
                   fileRange->toString().toStdString());
        return answer(std::nullopt);
    }
    // A token over many lines may be large: it is read off the UI thread. The answer is dropped, and the future
    // cancelled, once the delegate is gone.
    return onPool<std::optional<QString>>(
        WorkPool::tokenOf(m_reads), [path = context->filePath, start = fileRange->start, end = fileRange->end] {
            // Runs on a pool thread and uses only the copies captured above, not the controller or
            // the viewer state.
            return std::optional<QString>(Stringutils::readFilePortionAsString(path, start, end));
        });
}

}  // namespace mivra
