// The layer a viewer stacks above its lines to outline the tokens of the visible lines, follow the pointer over them
// and tell which token lies under a point.
//
// The layer owns no token data: it reads the token ranges and the selection of its TokensController and places them
// with the text layouts of the paragraphs the viewer painted last (its PaintContext). The outline of a token that lies
// on one line alone is built once per line, in the line's coordinates, and only moved with the line; every paint picks
// the tokens that reach the scroll view's box and keeps them until the next one for hover and hit tests. With every
// token outlined, the outlines of a line in the default style are drawn once into a picture of the line and a paint
// only places it; hovered and selected tokens and tokens over several lines are drawn over it afresh. The viewer lets
// pointer events through its layers, so the layer watches its viewport's events instead of receiving them.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/extension/text_viewer_extension_point.h"
#include "ui/model/tokenizer/token_geometry.h"
#include "ui/model/viewer/viewer_lines.h"
#include "ui/themes/outlined_text_style.h"

class QPainter;

namespace mivra {

class ImmediateTapGestureDetector;
class ScrollModel;
class DynamicListViewState;
class SourceCatalogVm;
class TokensController;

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

    // One token ready to paint: its bounds in the coordinates of the viewer's scroll view, its outline in those
    // moved to `origin` (the origin of the line it lies on alone, as kept there). (The layer's own list leaves the
    // outline of such a token with its line; allTokens() hands it out.)
    struct PaintedToken {
        LineRange range;
        QRectF bounds;
        QPainterPath path;
        QPointF origin;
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
    // How many times a line's outlines were measured whole so far.
    int64_t measuredLines() const { return m_measuredLines; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LineBoxes;
    // Where a painted token's outline was kept: its line and its range there, for a token of that line alone.
    struct TokenSource {
        const ParagraphLineCacheEntry* line = nullptr;
        const LineBoxes* boxes = nullptr;
        size_t range = 0;
        QPointF origin;
    };
    struct Computed {
        std::vector<PaintedToken> tokens;
        std::vector<TokenSource> sources;  // per token; no line for a token built afresh
        // Per line, ranges with a kept outline whose token was built afresh (it goes on in another piece).
        std::unordered_map<const ParagraphLineCacheEntry*, std::vector<size_t>> builtAfresh;
    };
    Computed computeTokens() const;
    // The outline of the painted token `i`: its own, or the one its line keeps for it.
    const QPainterPath& pathOf(const Computed& computed, size_t i) const;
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
        std::vector<std::vector<QRectF>> boxes;  // per range measured so far, in order
        bool isComplete() const { return ranges && boxes.size() == ranges->size(); }
        // Per range of a token on this line alone: the bounds of its boxes and its outline, in the layout's
        // coordinates (an empty path for the others); `extent` holds them all.
        std::vector<QRectF> bounds;
        std::vector<QPainterPath> paths;
        // Per range: whether it has an outline here (read without touching the path); kOneBox when its one box
        // is its bounds.
        std::vector<uint8_t> kept;
        static constexpr uint8_t kOneBox = 2;
        QRectF extent;
        // The kept outlines by the left edge of their bounds, so a paint finds the few that reach the box by a
        // binary search instead of a walk over every range of a long line; `widest` is the widest of them. Ranges
        // with boxes but no outline here (pieces of tokens over several lines) and outlines wider than `kWide` are
        // judged at every paint.
        struct Placed {
            qreal left;
            uint32_t range;
        };
        static constexpr qreal kWide = 256;
        std::vector<Placed> byLeft;
        qreal widest = 0;
        std::vector<uint32_t> alwaysJudged;
        // The ranges that may reach `box` (in the layout's coordinates), in their order: a superset of those whose
        // boxes intersect it.
        void rangesNear(const QRectF& box, std::vector<uint32_t>& out) const;
        // The line's kept outlines in the default style, drawn into device pixels for one sub-pixel offset of the
        // line and one band of its rows, in tiles along it; ranges drawn otherwise (hovered, selected, built afresh)
        // are left out. A scroll along a long line reaches a tile it has not drawn only every few steps, and that
        // one is drawn ahead. Kept while the line stays near the view.
        struct Tile {
            QImage image;
            QPoint topLeft;  // of the image, in device pixels from the line's origin (its whole part)
            // The part of the image it shows: its columns, without the ones drawn beyond them, and once complete
            // only its rows that hold a pixel (no image when none does).
            QRect shown;
            // The ranges it holds, drawn into it in this order: the first `drawn` of them so far. It is shown only
            // once complete. `leftOut`: the ones of the line's `leftOut` it would hold else.
            std::vector<uint32_t> toDraw;
            std::vector<uint32_t> leftOut;
            size_t drawn = 0;
            bool isComplete() const { return drawn == toDraw.size(); }
        };
        // Tile `c` shows the device pixels from c * kTileWidth to (c + 1) * kTileWidth right of the picture's
        // `left`, the first column of the line's outlines: a line no wider than the view fits in one. (The work of
        // placing them goes with the pixels read, not with the images: wider ones that hold the whole view would
        // only cost more drawing ahead.) Its image reaches kTileOverlap pixels beyond them on either side: an
        // outline cut off at an image's edge has its pixels next to the cut drawn a shade differently, and those
        // are never shown.
        static constexpr int kTileWidth = 1024;
        static constexpr int kTileOverlap = 4;
        struct Picture {
            qreal devicePixelRatio = 0;
            QPointF fraction;  // of the line's origin, in device pixels
            int left = 0;      // in device pixels from the line's origin (its whole part)
            int right = 0;
            int top = 0;  // rows, likewise
            int bottom = 0;
            std::map<int, Tile> tiles;  // by column
            // The tile that shows column `x` (from the line's origin).
            int columnAt(int x) const { return std::max(0, x - left) / kTileWidth; }
            bool isComplete(int column) const {
                const auto it = tiles.find(column);
                return it != tiles.end() && it->second.isComplete();
            }
        };
        std::optional<Picture> picture;
        // The kept ranges the tiles leave out, in order: those of the selected or the hovered token (the pair they
        // were found for), and those the last paint built afresh with pieces on other lines. A change drops only
        // the tiles it touches, so a hover draws again the tiles around the token, not the line's.
        std::vector<uint32_t> leftOut;
        std::optional<std::pair<std::optional<LineRange>, std::optional<LineRange>>> leftOutFor;
        std::vector<size_t> builtAfresh;
        // The paint that placed the line's picture last.
        uint64_t paintedIn = 0;
    };
    // The line's boxes, measured on by at most `budget` ranges (all that are left by default): whole only once
    // complete.
    const LineBoxes& boxesOf(const LaidOutParagraph& paragraph,
                             const std::shared_ptr<const std::vector<LineRange>>& ranges,
                             size_t budget = SIZE_MAX) const;
    void startMeasuring(LineBoxes& line, const LaidOutParagraph& paragraph,
                        const std::shared_ptr<const std::vector<LineRange>>& ranges) const;
    // Whether the line's boxes are measured whole for this layout and these ranges.
    bool isMeasured(const LaidOutParagraph& paragraph,
                    const std::shared_ptr<const std::vector<LineRange>>& ranges) const;
    bool isMeasuredFor(const LineBoxes& line, const LaidOutParagraph& paragraph,
                       const std::shared_ptr<const std::vector<LineRange>>& ranges) const;
    // Draws the outlines of one line's kept tokens, the ones it leaves out excepted, from its picture.
    void drawLinePicture(QPainter& painter, LineBoxes& line, QPointF origin) const;
    // The line's ranges left out for the selected and the hovered token and the pieces built afresh (as `ranges`,
    // from a paint), its tiles that no longer fit them dropped.
    void setBuiltAfresh(LineBoxes& line, const std::vector<size_t>& ranges) const;
    void updateLeftOut(LineBoxes& line) const;
    // The line's picture for its origin on the device and the scroll view's box in its coordinates, with rows
    // holding at least the part of it in `needed`: the one kept, or a new one without tiles. None when nothing of
    // it is needed; else `columns` are the device columns of that part (from the line's origin, half-open).
    LineBoxes::Picture* pictureOf(LineBoxes& line, QPointF device, const QRectF& box, const QRectF& needed,
                                  std::pair<int, int>* columns) const;
    // The tile `column` of the line's picture, made now unless it is kept and drawn on by at most `budget` outlines
    // (all that are left by default). Whether any of that happened.
    bool drawTile(LineBoxes& line, LineBoxes::Picture& picture, int column, size_t budget = SIZE_MAX) const;
    // One turn's work ahead after the measuring: of the tiles near the view that lines lack (or have outdated or
    // unfinished), the one nearest the view in the direction of the last sideways scroll, on the first line that
    // lacks one there, is drawn on, a few outlines a turn; tiles and pictures far from the view are let go.
    // Whether any was drawn on.
    bool drawPictureAhead(const DynamicListViewState& state);
    void scheduleMeasureAhead();
    // One turn's work ahead: the first line of the band whose outlines are not measured is measured.
    void measureAhead();

    Parameters m_parameters;
    mutable std::unordered_map<const ParagraphLineCacheEntry*, LineBoxes> m_lineBoxes;
    mutable int64_t m_measuredLines = 0;
    mutable size_t m_lastGroupCount = 0;
    uint64_t m_paints = 0;
    size_t m_lastLineCount = 0;
    bool m_measureScheduled = false;
    // The horizontal scroll of the last paint and the direction it last moved in (1 to the right, -1 to the left).
    double m_lastHorizontal = 0;
    int m_sideways = 1;
    std::optional<LineRange> m_hoveredRange;
    mutable std::optional<Computed> m_painted;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<QMetaObject::Connection> m_scrollConnections;
    QPointer<ScrollModel> m_vertical;
    QPointer<ScrollModel> m_horizontal;
    QPointer<ImmediateTapGestureDetector> m_tapDetector;
};

}  // namespace mivra
