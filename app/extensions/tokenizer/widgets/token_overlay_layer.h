// The layer a viewer stacks above its lines to outline the tokens of the visible lines, follow the pointer over them
// and tell which token lies under a point.
//
// The layer owns no token data: it reads the token ranges and the selection of its TokensController and places them
// with the text layouts of the paragraphs the viewer painted last (its PaintContext). Outlines are computed afresh on
// every paint, only for the tokens that reach the scroll view's box, and kept until the next one for hover and hit
// tests. The viewer lets pointer events through its layers,
// so the layer watches its viewport's events instead of receiving them.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/extension/text_viewer_extension_point.h"
#include "extensions/tokenizer/widgets/token_geometry.h"
#include "themes/outlined_text_style.h"
#include "ui/widgets/viewers/model/viewer_lines.h"

namespace mivra {

class ImmediateTapGestureDetector;
class ScrollModel;
class SourceCatalogVm;
class TokensController;

namespace token_outline {

// Corner lead and largest corner radius, zig-zag step and amplitude, in logical pixels.
constexpr double kCornerLead = 8;
constexpr double kZigZagStep = 2;
constexpr double kZigZagAmplitude = 2;

// Merges the rectangles of one line: a rectangle that overlaps the accumulated one vertically and reaches further on
// both sides to the right is absorbed into it.
std::vector<QRectF> mergeHorizontalBoxes(const std::vector<QRectF>& boxes);
// The outline of one token's boxes (top to bottom): one stepped figure, or two when the first box and the second do
// not overlap horizontally; a zig-zag edge where the token goes on beyond the figure.
QPainterPath buildTokenPath(const std::vector<QRectF>& boxes, bool isBoundOnLeft, bool openingNotIntersecting);

}  // namespace token_outline

class TokenOverlayLayer : public QWidget {
    Q_OBJECT

public:
    struct Parameters {
        std::shared_ptr<PaintContext> paintContext;
        bool outlineAllTokens = false;
        OutlinedTextStyle defaultStyle;
        OutlinedTextStyle hoveredStyle;
        OutlinedTextStyle selectedStyle;
        std::function<void(const LineRange&)> onTokenTap;
        // Without it no double taps are recognised.
        std::function<void(const LineRange&, QPointF globalPosition)> onTokenDoubleTap;
        std::shared_ptr<TokensController> controller;
        // The catalog whose selected file the layer follows: without a selected file it draws nothing and ignores
        // the pointer. None: always shown.
        SourceCatalogVm* catalog = nullptr;
    };

    // One token ready to paint, in the coordinates of the viewer's scroll view.
    struct PaintedToken {
        LineRange range;
        QRectF bounds;
        QPainterPath path;
        OutlinedTextStyle style;
    };

    // `parent` is the viewer's viewport, whose area the layer fills.
    TokenOverlayLayer(Parameters parameters, QWidget* parent);
    ~TokenOverlayLayer() override;

    void setParameters(Parameters parameters);
    const Parameters& parameters() const { return m_parameters; }
    const std::optional<LineRange>& hoveredRange() const { return m_hoveredRange; }
    bool isShownForSelectedFile() const;

    // The token under a point of the viewport: the first painted token whose bounds (half-open) and path hold it.
    std::optional<LineRange> hitTest(QPointF viewportPosition);
    // A copy of the tokens of the last paint, or computed now when there was none since. A copy, because hovers and
    // paints replace the layer's own list: what a caller holds stays valid while it sends events.
    std::vector<PaintedToken> allTokens();
    // Where the scroll view's origin lies in the layer.
    QPointF scrollViewOrigin() const;
    // Lines of the band around the viewport wait for their outlines to be measured, one per turn after the paint.
    bool measuresAhead() const { return m_measureScheduled; }
    // How many times a line's outlines were measured so far.
    int64_t measuredLines() const { return m_measuredLines; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<PaintedToken> computeTokens() const;
    // The layer's own list behind allTokens(); valid only until the next hover, paint or parameter change.
    const std::vector<PaintedToken>& paintedTokens();
    void attachController();
    void detachController();
    void followScrollModels();
    void onHover(QPointF viewportPosition);
    void setHovered(std::optional<LineRange> range);
    void updateShown();

    // The boxes of one line's tokens, in its layout's coordinates, kept from paint to paint while the line, its
    // layout and its ranges stay the same and the line stays in the viewer's band. Lines of the band beyond the
    // viewport are measured ahead, one per turn after the paint, as the viewer lays them out ahead: a line that
    // scrolls into view comes measured, and a paint measures only what changed under it.
    struct LineBoxes {
        ParagraphLineCacheEntryPtr entry;
        const QTextLayout* layout = nullptr;
        qreal wrapWidth = 0;
        // The controller's list, kept: another list is another object, so a comparison costs nothing.
        std::shared_ptr<const std::vector<LineRange>> ranges;
        std::vector<std::vector<QRectF>> boxes;  // per range
    };
    const LineBoxes& boxesOf(const LaidOutParagraph& paragraph,
                             const std::shared_ptr<const std::vector<LineRange>>& ranges) const;
    bool isMeasured(const LaidOutParagraph& paragraph, const std::shared_ptr<const std::vector<LineRange>>& ranges) const;
    void scheduleMeasureAhead();
    // One turn's work ahead: the first line of the band whose outlines are not measured is measured.
    void measureAhead();

    Parameters m_parameters;
    mutable std::unordered_map<const ParagraphLineCacheEntry*, LineBoxes> m_lineBoxes;
    mutable int64_t m_measuredLines = 0;
    bool m_measureScheduled = false;
    std::optional<LineRange> m_hoveredRange;
    std::optional<std::vector<PaintedToken>> m_paintedTokens;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<QMetaObject::Connection> m_scrollConnections;
    QPointer<ScrollModel> m_vertical;
    QPointer<ScrollModel> m_horizontal;
    QPointer<ImmediateTapGestureDetector> m_tapDetector;
};

}  // namespace mivra
