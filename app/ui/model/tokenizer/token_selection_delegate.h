// Selection of the tokens of one TokensController and its moves with the keyboard over the viewer's laid-out lines.
// It keeps no state: the selection and the cache are the controller's.
#pragma once

#include <QFuture>
#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

#include "core/background/work_pool.h"
#include "ui/model/tokenizer/token_geometry.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class TokensController;

class TokenSelectionDelegate {
public:
    enum class Direction { up, down, left, right };

    // Reserved margins of the scroll into view, its steps and its animation.
    static constexpr double kVisibleMargin = 30;
    static constexpr double kVerticalStep = 100;
    static constexpr int kScrollDurationMs = 300;

    explicit TokenSelectionDelegate(TokensController& controller) : m_controller(controller) {}

    // Two ranges are the same token when both are absent or their token keys are equal.
    static bool isSameToken(const std::optional<LineRange>& a, const std::optional<LineRange>& b);

    // Takes the range when it is another token than the held one (another piece of the same token changes nothing).
    void updateSelection(std::optional<LineRange> range);
    void selectTokenUp();
    void selectTokenDown();
    void selectTokenLeft();
    void selectTokenRight();
    // The token's text: from its line, or read from the file for a token over several lines. None without one.
    QFuture<std::optional<QString>> getTextOfToken(std::optional<LineRange> range) const;

private:
    const std::vector<LineRange>* lineRangesForIndex(int64_t index) const;
    void selectClosestInRow(Direction direction);
    void selectInColumnClosestByXInLine(Direction direction);
    void selectFirstVisibleFromTopToBottomRenderedRange();
    void selectFirstVisibleFromBottomToTopRenderedRange();
    void ensureCaretPositionVisible(const LaidOutParagraph& paragraph, const LineRange& range);
    // After the next frame, when the line is laid out where the view now stands.
    void scrollAfterFrame(int64_t index, const LineRange& range);
    // The middle of the top edge of the piece's first (or last) box; its caret without a box.
    QPointF boxMiddlePointInContainer(const LaidOutParagraph& paragraph, const LineRange& range, bool first) const;
    QString lineRangeTextForDebug(const std::optional<LineRange>& range) const;
    void logMove(const char* move) const;

    TokensController& m_controller;
    // Reads of token texts report back only while the delegate lives.
    WorkPool::Source m_reads;
};

}  // namespace mivra
