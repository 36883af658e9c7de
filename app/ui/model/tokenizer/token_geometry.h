// Where the viewer's laid-out lines and their characters are, for the token layer: every point and box here is in
// the coordinates of the viewer's scroll view (its top-left is (0, 0)), with the vertical and the horizontal scroll
// applied.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QTextLayout>
#include <optional>
#include <vector>

#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class DynamicListViewState;
class VisibleParagraph;

// One laid-out line: its cache entry, its text layout and the layout's origin.
struct LaidOutParagraph {
    ParagraphLineCacheEntryPtr entry;
    const QTextLayout* layout = nullptr;
    QPointF origin;
};

namespace token_geometry {

// The laid-out line of a sliver index, or none when the viewer has no key for it or has not laid it out.
std::optional<LaidOutParagraph> paragraphForIndex(const DynamicListViewState& state, int64_t index);
// A visible paragraph of a paint, or none when it has no text layout.
std::optional<LaidOutParagraph> paragraphOf(const VisibleParagraph& paragraph, double horizontalPixels);
// Laid-out paragraphs from the viewer's paragraph queries, in their order.
std::vector<LaidOutParagraph> paragraphsOrBelowTop(const DynamicListViewState& state);
std::vector<LaidOutParagraph> paragraphsOrAboveBottomReversed(const DynamicListViewState& state);

// The boxes of the text from `start` to `end` (either order; clamped to the layout's text), one per visual row, in
// the layout's own coordinates.
std::vector<QRectF> selectionBoxes(const QTextLayout& layout, int64_t start, int64_t end);
// The caret's top for a text position, in the layout's own coordinates, and the caret's height there.
QPointF caretOffset(const QTextLayout& layout, int64_t position);
double caretHeight(const QTextLayout& layout, int64_t position);

}  // namespace token_geometry
}  // namespace mivra
