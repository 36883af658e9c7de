// Positions of lines and characters of the viewer for token outlines and token navigation.
#include "ui/model/tokenizer/token_geometry.h"

#include <QTextLine>
#include <algorithm>

#include "ui/model/viewer/dynamic_list_view_state.h"
#include "ui/model/viewer/feature_text_span.h"

namespace mivra::token_geometry {
namespace {

// Finds the viewer's laid-out lines and measures characters in them. paragraphForIndex() looks up
// one line in the list state, while the two paragraph queries send the viewer's answers through
// fromParagraphs() and paragraphOf(). Their results carry an origin in view coordinates and a
// layout pointer that doesn't own the layout. The remaining functions measure a bare layout, so
// callers add the origin themselves.
double horizontalPixels(const DynamicListViewState& state) {
    const ScrollModel* horizontal = state.horizontalScrollController();
    return horizontal ? horizontal->pixels() : 0;
}

// Paragraphs without a text layout are dropped, so the result can be shorter than the input; the
// order stays.
std::vector<LaidOutParagraph> fromParagraphs(const DynamicListViewState& state, const ViewerParagraphs& paragraphs) {
    std::vector<LaidOutParagraph> out;
    const double x = horizontalPixels(state);
    for (const auto& paragraph : paragraphs)
        if (auto laidOut = paragraphOf(*paragraph, x)) out.push_back(*laidOut);
    return out;
}

}  // namespace

std::optional<LaidOutParagraph> paragraphOf(const VisibleParagraph& paragraph, double horizontal) {
    const auto* viewer = dynamic_cast<const ViewerParagraph*>(&paragraph);
    if (!viewer || !viewer->entry->layout || !viewer->entry->layout->layout) return std::nullopt;
    // Only the horizontal scroll is taken off here, and the box's y is used as it comes;
    // paragraphForIndex() starts from the item's y and subtracts the vertical scroll as well.
    return LaidOutParagraph{viewer->entry, viewer->entry->layout->layout.get(),
                            QPointF(viewer->box.x() - horizontal, viewer->box.y())};
}

std::optional<LaidOutParagraph> paragraphForIndex(const DynamicListViewState& state, int64_t index) {
    const auto& keys = state.indexToLineParagraphGlobalKeyCache();
    const auto key = keys.find(index);
    if (key == keys.end()) return std::nullopt;
    const double vertical = state.verticalScrollController()->pixels();
    for (const auto& item : state.laidOutItems()) {
        if (item.index != index || item.kind != DynamicListViewState::ChildKind::line || !item.entry) continue;
        // The item must carry the key cached for this index. A mismatch or a missing layout ends
        // the search with none.
        if (!(item.entry->key == key->second) || !item.entry->layout || !item.entry->layout->layout)
            return std::nullopt;
        return LaidOutParagraph{
            item.entry, item.entry->layout->layout.get(),
            QPointF(DynamicListViewState::kLinePadding - horizontalPixels(state), item.y - vertical)};
    }
    return std::nullopt;
}

std::vector<LaidOutParagraph> paragraphsOrBelowTop(const DynamicListViewState& state) {
    return fromParagraphs(state, SliverParahraphHelperQueries::getVisibleParagraphsOrBelowContainers(state));
}

std::vector<LaidOutParagraph> paragraphsOrAboveBottomReversed(const DynamicListViewState& state) {
    return fromParagraphs(state, SliverParahraphHelperQueries::getVisibleParagraphsOrAboveContainers(state));
}

std::vector<QRectF> selectionBoxes(const QTextLayout& layout, int64_t start, int64_t end) {
    const int64_t length = layout.text().size();
    // Clamping comes after ordering: start 12 and end 4 in a text of 10 give 4 to 10.
    int64_t from = std::clamp<int64_t>(std::min(start, end), 0, length);
    int64_t to = std::clamp<int64_t>(std::max(start, end), 0, length);
    std::vector<QRectF> boxes;
    if (from >= to) return boxes;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int64_t lineStart = line.textStart();
        const int64_t lineEnd = lineStart + line.textLength();
        const int64_t a = std::max(from, lineStart);
        const int64_t b = std::min(to, lineEnd);
        // Rows outside the range leave nothing here. With rows 0-20 and 20-35, the range 15-25
        // gives the boxes 15-20 and 20-25.
        if (a >= b) continue;
        const double x1 = line.cursorToX(int(a));
        const double x2 = line.cursorToX(int(b));
        // In right-to-left text the later position has the smaller x, so the two are ordered to
        // keep the width from going negative.
        boxes.emplace_back(QPointF(std::min(x1, x2), line.y()), QPointF(std::max(x1, x2), line.y() + line.height()));
    }
    return boxes;
}

QPointF caretOffset(const QTextLayout& layout, int64_t position) {
    // Clamped while still 64 bits wide, so the cast to int can't overflow.
    const int pos = int(std::clamp<int64_t>(position, 0, layout.text().size()));
    QTextLine line = layout.lineForTextPosition(pos);
    // A position that no row claims is measured on the last row; a layout without rows gives (0,
    // 0).
    if (!line.isValid() && layout.lineCount() > 0) line = layout.lineAt(layout.lineCount() - 1);
    if (!line.isValid()) return {};
    return QPointF(line.cursorToX(pos), line.y());
}

double caretHeight(const QTextLayout& layout, int64_t position) {
    const int pos = int(std::clamp<int64_t>(position, 0, layout.text().size()));
    QTextLine line = layout.lineForTextPosition(pos);
    if (!line.isValid() && layout.lineCount() > 0) line = layout.lineAt(layout.lineCount() - 1);
    return line.isValid() ? line.height() : 0;
}

}  // namespace mivra::token_geometry
