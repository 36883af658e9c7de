// The plug-ins' queries over the laid-out lines of a viewer's list, in the scroll view's coordinates.

#include "ui/model/viewer/sliver_paragraph_queries.h"

#include <algorithm>

#include "ui/model/viewer/dynamic_list_view_state.h"

namespace mivra {
namespace {

// Each query hands collect() a test on boxes; collect() walks the laid-out items, skips those that
// are not lines, shifts each line by the scroll offset and keeps the boxes that pass. Nothing is
// laid out here, so a line outside the laid-out items is missing from every answer. The results
// are snapshots: a box is worked out from the offset at the call and does not follow later
// scrolling.
template <typename Keep>
ViewerParagraphs collect(const DynamicListViewState& state, Keep keep, bool bottomToTop = false) {
    ViewerParagraphs out;
    if (!state.isMounted()) return out;
    const double pixels = state.verticalScrollController()->pixels();
    // Without a positive wrap width the box is as wide as the viewport, whatever the length of the
    // line's text.
    const double width = state.wrapWidth() > 0 ? state.wrapWidth() : state.viewportSize().width();
    for (const auto& item : state.laidOutItems()) {
        if (item.kind != DynamicListViewState::ChildKind::line || !item.entry) continue;
        const QRectF box(DynamicListViewState::kLinePadding, item.y - pixels, width, item.height);
        if (keep(box)) out.push_back(std::make_shared<ViewerParagraph>(item.entry, box));
    }
    if (bottomToTop) std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

ViewerParagraphs SliverParahraphHelperQueries::getVisibleParagraphs(const DynamicListViewState& state,
                                                                    QSizeF viewport) {
    return collect(state, [&](const QRectF& box) { return isParagraphVisible(box, viewport); });
}

ViewerParagraphs SliverParahraphHelperQueries::getVisibleParagraphsOrBelowContainers(
    const DynamicListViewState& state) {
    return collect(state, [](const QRectF& box) { return isParagraphVisibleOrBelowContainer(box); });
}

ViewerParagraphs SliverParahraphHelperQueries::getVisibleParagraphsOrAboveContainers(
    const DynamicListViewState& state) {
    const double height = state.viewportSize().height();
    return collect(
        state, [&](const QRectF& box) { return isParagraphVisibleOrAboveContainer(box, height); }, true);
}

ViewerParagraphs SliverParahraphHelperQueries::getAllParagraphs(const DynamicListViewState& state) {
    return collect(state, [](const QRectF&) { return true; });
}

bool SliverParahraphHelperQueries::isParagraphVisible(const QRectF& box, QSizeF viewport) {
    // The vertical tests are strict: a line at y -20 with height 20 ends at 0 and is left out.
    return box.y() + box.height() > 0 && box.y() < viewport.height() && box.x() >= 0 && box.x() < viewport.width();
}

bool SliverParahraphHelperQueries::isParagraphVisibleOrBelowContainer(const QRectF& box) {
    // Here touching the top edge is enough, so that same line ending at 0 passes.
    return box.y() + box.height() >= 0;
}

bool SliverParahraphHelperQueries::isParagraphVisibleOrAboveContainer(const QRectF& box, double scrollViewHeight) {
    // There is no upper bound, so laid-out lines scrolled off above the top pass too.
    return box.y() < scrollViewHeight;
}

}  // namespace mivra
