#pragma once

#include <QRectF>
#include <QSizeF>
#include <memory>
#include <vector>

#include "core/extension/text_viewer_extension_point.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class DynamicListViewState;

// One laid-out paragraph as the plug-ins see it: its line and its box in the scroll view's coordinates.
class ViewerParagraph : public VisibleParagraph {
public:
    ViewerParagraph(ParagraphLineCacheEntryPtr line, QRectF rect) : entry(std::move(line)), box(rect) {}
    int64_t lineIndex() const override { return entry->index; }
    QRectF rect() const override { return box; }
    const Line& line() const { return entry->line; }

    const ParagraphLineCacheEntryPtr entry;
    const QRectF box;
};
using ViewerParagraphs = std::vector<std::shared_ptr<const ViewerParagraph>>;

// The paragraph queries over a list's laid-out lines, in screen order (the above sliver reversed, then the centre
// sliver). Each answers empty before the list has a viewport.
class SliverParahraphHelperQueries {
public:
    static ViewerParagraphs getVisibleParagraphs(const DynamicListViewState& state, QSizeF viewport);
    static ViewerParagraphs getVisibleParagraphsOrBelowContainers(const DynamicListViewState& state);
    // Bottom to top.
    static ViewerParagraphs getVisibleParagraphsOrAboveContainers(const DynamicListViewState& state);
    static ViewerParagraphs getAllParagraphs(const DynamicListViewState& state);

    static bool isParagraphVisible(const QRectF& box, QSizeF viewport);
    static bool isParagraphVisibleOrBelowContainer(const QRectF& box);
    static bool isParagraphVisibleOrAboveContainer(const QRectF& box, double scrollViewHeight);
};

}  // namespace mivra
