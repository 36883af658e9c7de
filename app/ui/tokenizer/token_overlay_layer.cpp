// Token outlines over the visible lines: groups of pieces per token, their paths (token_outline_path.h), the styles,
// hover and taps.
#include "ui/tokenizer/token_overlay_layer.h"

#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVarLengthArray>
#include <cmath>
#include <unordered_set>

#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "core/error_handler.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/model/tokenizer/token_geometry.h"
#include "ui/model/tokenizer/token_outline_path.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/model/viewer/dynamic_list_view_state.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/widgets/shared/immediate_tap_gesture_detector.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("TokenOutlineLayer");
}

// How many outlines a turn draws into the tiles of lines near the view: a tile of a long line takes a turn or two,
// none of them long.
constexpr size_t kOutlinesPerTurn = 96;
// How many of a line's ranges a turn measures ahead: the characters' positions in a long unwrapped line cost the
// more the further along it they lie.
constexpr size_t kRangesPerTurn = 96;

bool sameToken(const std::optional<LineRange>& a, const std::optional<LineRange>& b) {
    return TokenSelectionDelegate::isSameToken(a, b);
}

// The bounds and the outline of one token's boxes (top to bottom), in their coordinates.
struct Outline {
    QRectF bounds;
    QPainterPath path;
};

Outline outlineOf(const std::vector<QRectF>& boxes, bool isBoundOnLeft) {
    QRectF bounds = boxes.front();
    for (const QRectF& box : boxes) bounds = bounds.united(box);
    std::vector<QRectF> relative;
    relative.reserve(boxes.size());
    for (const QRectF& box : boxes) relative.push_back(box.translated(-bounds.topLeft()));
    const bool separate = !isBoundOnLeft && relative.size() >= 2 &&
                          (relative[0].right() < relative[1].left() || relative[0].left() > relative[1].right());
    QPainterPath path = token_outline::buildTokenPath(relative, isBoundOnLeft, separate);
    path.translate(bounds.topLeft());
    return {bounds, std::move(path)};
}

void drawOutline(QPainter& painter, const QPainterPath& path, const OutlinedTextStyle& style) {
    if (const auto fill = style.filingColor()) painter.fillPath(path, *fill);
    // drawPath with the pen: strokePath would build the stroke's outline first, several times slower.
    painter.setPen(QPen(style.color(), style.width()));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// The visible pieces of one token.
struct TokenBoxGroup {
    const LineRange* range;  // the first piece's, in its line's list
    std::vector<QRectF> boxes;
    bool isBoundOnLeft = false;
    bool isBoundOnRight = false;
    // Where its pieces lie: their line, its place among the paint's lines, their range there and the line's origin.
    struct Piece {
        const ParagraphLineCacheEntry* line;
        uint32_t slot;
        size_t range;
        QPointF origin;
    };
    // Most tokens lie on one line: their piece costs no allocation.
    QVarLengthArray<Piece, 1> pieces;

    void addSegment(const std::vector<QRectF>& rects, int64_t segmentLength, bool overflowLeft, bool overflowRight) {
        const size_t before = boxes.size();
        for (const QRectF& r : token_outline::mergeHorizontalBoxes(rects)) boxes.push_back(r);
        if (before == 0 && overflowLeft) isBoundOnLeft = true;
        isBoundOnRight = overflowRight;
        log().finest([&] {
            // Lengths only: token texts are user data.
            return "TokenOutlineUiPlugin._TokenGroup.addSegment range=" + range->toString().toStdString() +
                   " segmentText.length=" + std::to_string(segmentLength) +
                   " overflowLeft=" + (overflowLeft ? "true" : "false") +
                   " overflowRight=" + (overflowRight ? "true" : "false") +
                   " mergedBoxes=" + std::to_string(boxes.size());
        });
    }
};

}  // namespace

// --- the layer ---

TokenOverlayLayer::TokenOverlayLayer(Parameters parameters, QWidget* parent)
    : QWidget(parent), m_parameters(std::move(parameters)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        parent->setMouseTracking(true);
        parent->installEventFilter(this);
        m_tapDetector = new ImmediateTapGestureDetector(
            parent,
            [this](const TapDownDetails& tap) {
                if (!isShownForSelectedFile()) return;
                if (auto range = hitTest(tap.localPosition); range && m_parameters.onTokenTap)
                    m_parameters.onTokenTap(*range);
            },
            m_parameters.onTokenDoubleTap ? ImmediateTapGestureDetector::TapHandler([this](const TapDownDetails& tap) {
                if (!isShownForSelectedFile() || !m_parameters.onTokenDoubleTap) return;
                if (auto range = hitTest(tap.localPosition)) m_parameters.onTokenDoubleTap(*range, tap.globalPosition);
            })
                                          : ImmediateTapGestureDetector::TapHandler());
        setGeometry(parent->rect());
    }
    attachController();
    updateShown();
}

TokenOverlayLayer::~TokenOverlayLayer() {
    detachController();
    delete m_tapDetector.data();
}

void TokenOverlayLayer::setParameters(Parameters parameters) {
    const bool otherController = parameters.controller != m_parameters.controller;
    const bool otherCatalog = parameters.catalog != m_parameters.catalog;
    if (otherController || otherCatalog) detachController();
    m_parameters = std::move(parameters);
    if (otherController || otherCatalog) attachController();
    m_painted.reset();
    // The styles may be others.
    for (auto& [entry, line] : m_lineBoxes) line.picture.reset();
    updateShown();
    update();
}

void TokenOverlayLayer::attachController() {
    auto repaint = [this] { update(); };
    if (const auto& controller = m_parameters.controller) {
        controller->registerOverlayHitTestDelegate(this, [this](QPointF p) { return hitTest(p); });
        m_connections.push_back(connect(controller.get(), &ChangeNotifier::changed, this, repaint));
    }
    followScrollModels();
    if (m_parameters.catalog)
        m_connections.push_back(
            connect(m_parameters.catalog, &ChangeNotifier::changed, this, [this] { updateShown(); }));
}

void TokenOverlayLayer::followScrollModels() {
    // The viewer makes its layers before it tells the controller its context, so the scroll models are looked up
    // again at every paint.
    const auto& controller = m_parameters.controller;
    const auto& context = controller ? controller->viewerContext() : nullptr;
    ScrollModel* vertical = context ? context->verticalScrollController.data() : nullptr;
    ScrollModel* horizontal = context ? context->horizontalScrollController.data() : nullptr;
    if (vertical == m_vertical && horizontal == m_horizontal) return;
    for (const auto& connection : m_scrollConnections) disconnect(connection);
    m_scrollConnections.clear();
    m_vertical = vertical;
    m_horizontal = horizontal;
    auto repaint = [this] { update(); };
    // Both scroll directions move the outlines.
    if (vertical) m_scrollConnections.push_back(connect(vertical, &ScrollModel::positionChanged, this, repaint));
    if (horizontal) m_scrollConnections.push_back(connect(horizontal, &ScrollModel::positionChanged, this, repaint));
}

void TokenOverlayLayer::detachController() {
    for (const auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    for (const auto& connection : m_scrollConnections) disconnect(connection);
    m_scrollConnections.clear();
    m_vertical = nullptr;
    m_horizontal = nullptr;
    if (m_parameters.controller) m_parameters.controller->unregisterOverlayHitTestDelegate(this);
}

bool TokenOverlayLayer::isShownForSelectedFile() const {
    return !m_parameters.catalog || m_parameters.catalog->state().selectedFileCatalogDto != nullptr;
}

void TokenOverlayLayer::updateShown() {
    const bool shown = isShownForSelectedFile();
    if (!shown && m_hoveredRange) m_hoveredRange.reset();
    setVisible(shown);
}

QPointF TokenOverlayLayer::scrollViewOrigin() const {
    return QPointF(DynamicListView::kBoxPadding, DynamicListView::kBoxPadding);
}

namespace {

qreal wrapWidthOf(const ParagraphLineCacheEntry& entry) {
    return entry.layout ? entry.layout->wrapWidth : 0;
}

}  // namespace

bool TokenOverlayLayer::isMeasured(const LaidOutParagraph& paragraph,
                                   const std::shared_ptr<const std::vector<LineRange>>& ranges) const {
    const auto it = m_lineBoxes.find(paragraph.entry.get());
    if (it == m_lineBoxes.end()) return false;
    return isMeasuredFor(it->second, paragraph, ranges) && it->second.isComplete();
}

bool TokenOverlayLayer::isMeasuredFor(const LineBoxes& line, const LaidOutParagraph& paragraph,
                                      const std::shared_ptr<const std::vector<LineRange>>& ranges) const {
    return line.entry && line.layout == paragraph.layout && line.wrapWidth == wrapWidthOf(*paragraph.entry) &&
           line.ranges == ranges;
}

const TokenOverlayLayer::LineBoxes& TokenOverlayLayer::boxesOf(
    const LaidOutParagraph& paragraph, const std::shared_ptr<const std::vector<LineRange>>& ranges,
    size_t budget) const {
    LineBoxes& line = m_lineBoxes[paragraph.entry.get()];
    if (!isMeasuredFor(line, paragraph, ranges)) startMeasuring(line, paragraph, ranges);
    if (line.isComplete()) return line;
    const int64_t textLength = paragraph.entry->span->text().size();
    const size_t until = ranges->size() - line.boxes.size() > budget ? line.boxes.size() + budget : ranges->size();
    for (size_t r = line.boxes.size(); r < until; ++r) {
        const LineRange& range = (*ranges)[r];
        const int64_t start = std::clamp<int64_t>(range.start, 0, textLength);
        const int64_t end = std::clamp<int64_t>(range.end, 0, textLength);
        line.boxes.push_back(token_geometry::selectionBoxes(*paragraph.layout, start, end));
        if (line.boxes.back().empty()) continue;
        // A token that goes on over other lines is outlined whole with its other pieces, at the paint.
        if (range.overflowLeft || range.overflowRight) {
            line.alwaysJudged.push_back(uint32_t(r));
            continue;
        }
        Outline outline = outlineOf(token_outline::mergeHorizontalBoxes(line.boxes.back()), false);
        line.extent = line.extent.united(outline.bounds);
        line.bounds[r] = outline.bounds;
        line.paths[r] = std::move(outline.path);
        const std::vector<QRectF>& boxes = line.boxes.back();
        line.kept[r] = boxes.size() == 1 && boxes.front() == outline.bounds ? LineBoxes::kOneBox : 1;
        if (outline.bounds.width() > LineBoxes::kWide) {
            line.alwaysJudged.push_back(uint32_t(r));
        } else {
            line.byLeft.push_back({outline.bounds.left(), uint32_t(r)});
            line.widest = std::max(line.widest, outline.bounds.width());
        }
    }
    if (line.isComplete()) {
        ++m_measuredLines;
        std::sort(line.byLeft.begin(), line.byLeft.end(),
                  [](const LineBoxes::Placed& a, const LineBoxes::Placed& b) { return a.left < b.left; });
    }
    return line;
}

void TokenOverlayLayer::startMeasuring(LineBoxes& line, const LaidOutParagraph& paragraph,
                                       const std::shared_ptr<const std::vector<LineRange>>& ranges) const {
    // The last paint's tokens that take their outlines from this line keep copies of them from now on.
    if (m_painted)
        for (size_t i = 0; i < m_painted->tokens.size(); ++i)
            if (TokenSource& source = m_painted->sources[i]; source.boxes == &line) {
                m_painted->tokens[i].path = line.paths[source.range];
                source = TokenSource{};
            }
    const qreal wrapWidth = wrapWidthOf(*paragraph.entry);
    line.entry = paragraph.entry;
    line.layout = paragraph.layout;
    line.wrapWidth = wrapWidth;
    line.ranges = ranges;
    line.boxes.clear();
    line.boxes.reserve(ranges->size());
    line.bounds.assign(ranges->size(), QRectF());
    line.paths.assign(ranges->size(), QPainterPath());
    line.kept.assign(ranges->size(), 0);
    line.extent = QRectF();
    line.byLeft.clear();
    line.widest = 0;
    line.alwaysJudged.clear();
    line.picture.reset();
    line.leftOut.clear();
    line.leftOutFor.reset();
    line.builtAfresh.clear();
}

void TokenOverlayLayer::LineBoxes::rangesNear(const QRectF& box, std::vector<uint32_t>& out) const {
    out.clear();
    // A pixel of slack on every side: the callers judge each range exactly, in their own coordinates.
    const qreal left = box.left() - 1, right = box.right() + 1, top = box.top() - 1, bottom = box.bottom() + 1;
    auto it = std::lower_bound(byLeft.begin(), byLeft.end(), left - widest,
                               [](const Placed& placed, qreal x) { return placed.left < x; });
    for (; it != byLeft.end() && it->left <= right; ++it) {
        const QRectF& b = bounds[it->range];
        if (b.right() >= left && b.bottom() >= top && b.top() <= bottom) out.push_back(it->range);
    }
    out.insert(out.end(), alwaysJudged.begin(), alwaysJudged.end());
    std::sort(out.begin(), out.end());
}

TokenOverlayLayer::Computed TokenOverlayLayer::computeTokens() const {
    Computed out;
    const auto& context = m_parameters.paintContext;
    const auto& controller = m_parameters.controller;
    if (!context || !context->renderBox || !controller) return out;
    double horizontal = 0;
    if (const auto& viewer = controller->viewerContext())
        if (const ScrollModel* model = viewer->horizontalScrollController.data()) horizontal = model->pixels();
    const LineRangeCache& cache = controller->pluginState().lineRangeCache;
    // Where an outline can show: the scroll view's box, widened by the widest pen an outline may be drawn with.
    const qreal pen = std::max(
        {m_parameters.defaultStyle.width(), m_parameters.hoveredStyle.width(), m_parameters.selectedStyle.width()});
    const QRectF shown = context->renderBox->adjusted(-pen, -pen, pen, pen);

    // A: the pieces of each token on the visible paragraphs, grouped by token key in order of first appearance.
    // As many as the last paint had, about: a scroll step changes them little.
    std::vector<TokenBoxGroup> groups;
    groups.reserve(m_lastGroupCount);
    QHash<FileRangeOrKey, size_t> byKey;
    byKey.reserve(qsizetype(m_lastGroupCount));
    std::unordered_set<const ParagraphLineCacheEntry*> seen;
    std::vector<uint32_t> near;
    std::vector<const LineBoxes*> lines;
    Logger& logger = log();
    const bool tracing = logger.isLoggable(Level::FINEST);
    for (const auto& visible : context->paragraphs) {
        const std::optional<LaidOutParagraph> paragraph = token_geometry::paragraphOf(*visible, horizontal);
        if (!paragraph || !paragraph->entry->span) continue;
        const FeatureTextSpan& span = *paragraph->entry->span;
        const auto ranges = cache.shared(span.index());
        if (!ranges || ranges->empty()) continue;
        const LineBoxes& line = boxesOf(*paragraph, ranges);
        seen.insert(paragraph->entry.get());
        const auto slot = uint32_t(lines.size());
        lines.push_back(&line);
        // With soft wrap off most of a long line lies beyond the box: only the ranges near it are looked at.
        line.rangesNear(shown.translated(-paragraph->origin), near);
        for (const uint32_t r : near) {
            const LineRange& range = (*line.ranges)[r];
            const std::vector<QRectF>& measured = line.boxes[r];
            if (measured.empty()) continue;
            // A token of this line alone that does not reach the box is never drawn: it costs no group. (A token
            // that goes on over other lines is judged whole, below.)
            if (line.kept[r] && (!line.bounds[r].translated(paragraph->origin).intersects(shown) ||
                                 (line.kept[r] != LineBoxes::kOneBox &&
                                  std::none_of(measured.begin(), measured.end(), [&](const QRectF& box) {
                                      return box.translated(paragraph->origin).intersects(shown);
                                  }))))
                continue;
            auto found = byKey.find(range.associatedFileRangeOrKey);
            if (found == byKey.end()) {
                found = byKey.insert(range.associatedFileRangeOrKey, groups.size());
                groups.push_back(TokenBoxGroup{&range, {}, false, false, {}});
            }
            groups[*found].pieces.push_back({paragraph->entry.get(), slot, r, paragraph->origin});
            if (tracing)
                logger.finest([&] {
                    return "TokenOutlineUiPlugin._computeTokenGroups key=" +
                           fileRangeOrKeyToString(range.associatedFileRangeOrKey).toStdString() +
                           " addedSegment boxes=" + std::to_string(measured.size()) +
                           " overflowLeft=" + (range.overflowLeft ? "true" : "false") +
                           " overflowRight=" + (range.overflowRight ? "true" : "false");
                });
        }
    }

    // Lines of the band keep what was measured for them, shown or measured ahead; lines that left it are measured
    // again when they come back.
    if (const DynamicListViewState* state =
            controller->viewerContext() ? controller->viewerContext()->viewerState.data() : nullptr)
        for (const auto& item : state->laidOutItems())
            if (item.entry) seen.insert(item.entry.get());
    for (auto it = m_lineBoxes.begin(); it != m_lineBoxes.end();)
        it = seen.count(it->first) ? std::next(it) : m_lineBoxes.erase(it);

    m_lastGroupCount = groups.size();
    // C: styles, bounds and paths.
    out.tokens.reserve(groups.size());
    out.sources.reserve(groups.size());
    const std::optional<LineRange>& selected = controller->pluginState().selectedRange;
    for (TokenBoxGroup& group : groups) {
        const LineRange& range = *group.range;
        const OutlinedTextStyle& style = sameToken(range, selected)         ? m_parameters.selectedStyle
                                         : sameToken(range, m_hoveredRange) ? m_parameters.hoveredStyle
                                                                            : m_parameters.defaultStyle;
        const qreal penWidth = style.width();
        // A token of one line alone takes the outline kept for it there, placed where the line is.
        if (group.pieces.size() == 1) {
            const TokenBoxGroup::Piece& piece = group.pieces.front();
            const LineBoxes& line = *lines[piece.slot];
            if (line.kept[piece.range]) {
                const QRectF bounds = line.bounds[piece.range].translated(piece.origin);
                // Only a token that reaches the scroll view's box, its outline's pen included, is painted: the
                // paint clips the rest away, and with soft wrap off that is most tokens of a long line.
                if (!bounds.adjusted(-penWidth, -penWidth, penWidth, penWidth).intersects(*context->renderBox))
                    continue;
                out.tokens.push_back(PaintedToken{range, bounds, {}, piece.origin, style});
                out.sources.push_back(TokenSource{piece.line, &line, piece.range, piece.origin});
                continue;
            }
        }
        for (const TokenBoxGroup::Piece& piece : group.pieces) {
            const LineBoxes& line = *lines[piece.slot];
            const LineRange& pieceRange = (*line.ranges)[piece.range];
            if (line.kept[piece.range]) out.builtAfresh[piece.line].push_back(piece.range);
            std::vector<QRectF> boxes = line.boxes[piece.range];
            for (QRectF& box : boxes) box.translate(piece.origin);
            group.addSegment(boxes, std::max<int64_t>(0, pieceRange.end - pieceRange.start), pieceRange.overflowLeft,
                             pieceRange.overflowRight);
        }
        if (group.boxes.empty()) continue;
        Outline outline = outlineOf(group.boxes, group.isBoundOnLeft);
        if (!outline.bounds.adjusted(-penWidth, -penWidth, penWidth, penWidth).intersects(*context->renderBox))
            continue;
        out.tokens.push_back(PaintedToken{range, outline.bounds, std::move(outline.path), {}, style});
        out.sources.push_back(TokenSource{});
    }
    return out;
}

const QPainterPath& TokenOverlayLayer::pathOf(const Computed& computed, size_t i) const {
    const TokenSource& source = computed.sources[i];
    return source.boxes ? source.boxes->paths[source.range] : computed.tokens[i].path;
}

std::vector<TokenOverlayLayer::PaintedToken> TokenOverlayLayer::allTokens() {
    std::vector<PaintedToken> tokens = paintedTokens();
    if (m_painted)
        for (size_t i = 0; i < tokens.size(); ++i)
            if (m_painted->sources[i].boxes) tokens[i].path = pathOf(*m_painted, i);
    return tokens;
}

const std::vector<TokenOverlayLayer::PaintedToken>& TokenOverlayLayer::paintedTokens() {
    static const std::vector<PaintedToken> kNone;
    if (m_painted) return m_painted->tokens;
    const auto& context = m_parameters.paintContext;
    if (!context || !context->renderBox) return kNone;
    m_painted = computeTokens();
    return m_painted->tokens;
}

std::optional<LineRange> TokenOverlayLayer::hitTest(QPointF viewportPosition) {
    const QPointF p = viewportPosition - scrollViewOrigin();
    const std::vector<PaintedToken>& tokens = paintedTokens();
    for (size_t i = 0; i < tokens.size(); ++i) {
        const PaintedToken& token = tokens[i];
        const QRectF& b = token.bounds;
        if (!(b.left() <= p.x() && p.x() < b.right() && b.top() <= p.y() && p.y() < b.bottom())) continue;
        if (pathOf(*m_painted, i).contains(p - token.origin)) return token.range;
    }
    return std::nullopt;
}

void TokenOverlayLayer::paintEvent(QPaintEvent*) {
    const auto& controller = m_parameters.controller;
    if (!controller) return;
    followScrollModels();
    if (m_horizontal && m_horizontal->pixels() != m_lastHorizontal) {
        m_sideways = m_horizontal->pixels() > m_lastHorizontal ? 1 : -1;
        m_lastHorizontal = m_horizontal->pixels();
    }
    log().finer([&] {
        return " _TokenGroupsPainter.paint() lineRangeCache:" +
               std::to_string(controller->pluginState().lineRangeCache.size());
    });
    m_painted.reset();
    // Nothing below sends events, so the list cannot change while it is drawn.
    const std::vector<PaintedToken>& tokens = paintedTokens();
    scheduleMeasureAhead();
    if (tokens.empty()) return;
    const Computed& painted = *m_painted;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(scrollViewOrigin());
    if (const auto& box = m_parameters.paintContext->renderBox) painter.setClipRect(*box);
    const std::optional<LineRange>& selected = controller->pluginState().selectedRange;
    auto isPlain = [&](const PaintedToken& token) {
        return !sameToken(token.range, selected) && !sameToken(token.range, m_hoveredRange);
    };
    // With every token outlined, the plain tokens of one line alone come from the line's picture, and the others
    // are drawn over it.
    std::vector<size_t> afresh;
    if (m_parameters.outlineAllTokens) {
        ++m_paints;
        std::vector<std::pair<LineBoxes*, QPointF>> lines;
        lines.reserve(m_lastLineCount);
        for (size_t i = 0; i < tokens.size(); ++i) {
            const TokenSource& source = painted.sources[i];
            if (!source.line || !isPlain(tokens[i])) afresh.push_back(i);
            if (!source.line || (!lines.empty() && lines.back().first == source.boxes)) continue;
            LineBoxes& line = m_lineBoxes.at(source.line);
            if (line.paintedIn == m_paints) continue;
            line.paintedIn = m_paints;
            lines.emplace_back(&line, source.origin);
        }
        m_lastLineCount = lines.size();
        for (const auto& [line, origin] : lines) {
            const auto it = painted.builtAfresh.find(line->entry.get());
            setBuiltAfresh(*line, it != painted.builtAfresh.end() ? it->second : std::vector<size_t>());
            drawLinePicture(painter, *line, origin);
        }
    } else {
        for (size_t i = 0; i < tokens.size(); ++i)
            if (!isPlain(tokens[i])) afresh.push_back(i);
    }
    for (const size_t i : afresh) {
        const PaintedToken& token = tokens[i];
        painter.translate(token.origin);
        drawOutline(painter, pathOf(painted, i), token.style);
        painter.translate(-token.origin);
    }
}

void TokenOverlayLayer::drawLinePicture(QPainter& painter, LineBoxes& line, QPointF origin) const {
    const qreal ratio = devicePixelRatioF();
    const QPointF device = painter.combinedTransform().map(origin) * ratio;
    const QRectF box = m_parameters.paintContext->renderBox->translated(-origin);
    std::pair<int, int> columns;
    LineBoxes::Picture* picture = pictureOf(line, device, box, box, &columns);
    if (!picture) return;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    for (int column = picture->columnAt(columns.first); column <= picture->columnAt(columns.second - 1); ++column) {
        drawTile(line, *picture, column);
        const LineBoxes::Tile& tile = picture->tiles.at(column);
        if (tile.image.isNull()) continue;
        // Only its columns in view: each frame reads every pixel it places.
        const QRect source = tile.shown.intersected(
            QRect(columns.first - tile.topLeft.x(), 0, columns.second - columns.first, tile.image.height()));
        if (source.isEmpty()) continue;
        painter.drawImage(origin + (whole + QPointF(tile.topLeft + source.topLeft()) - device) / ratio, tile.image,
                          QRectF(source));
    }
}

TokenOverlayLayer::LineBoxes::Picture* TokenOverlayLayer::pictureOf(LineBoxes& line, QPointF device, const QRectF& box,
                                                                    const QRectF& needed,
                                                                    std::pair<int, int>* columns) const {
    const qreal margin = m_parameters.defaultStyle.width() + 1;
    const QRectF extent = line.extent.adjusted(-margin, -margin, margin, margin);
    const QRectF shown = needed.intersected(extent);
    if (shown.isEmpty()) return nullptr;
    const qreal ratio = devicePixelRatioF();
    // The line's origin on the device: its whole pixels place the tiles, its fraction (to a 64th of a pixel, as
    // fine as the rasterizer goes) is drawn into them.
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const QPointF fraction(std::round((device.x() - whole.x()) * 64) / 64,
                           std::round((device.y() - whole.y()) * 64) / 64);
    updateLeftOut(line);
    auto& picture = line.picture;
    const int shownTop = int(std::floor(shown.top() * ratio + fraction.y()));
    const int shownBottom = int(std::ceil(shown.bottom() * ratio + fraction.y()));
    if (!picture || picture->devicePixelRatio != ratio || picture->fraction != fraction || shownTop < picture->top ||
        shownBottom > picture->bottom) {
        // The rows of the line within half the scroll view's box above and below it, so a tall line that scrolls
        // in is drawn once and a scroll along it draws it again only now and then.
        const qreal top = std::max(box.top() - box.height() / 2, extent.top());
        const qreal bottom = std::min(box.bottom() + box.height() / 2, extent.bottom());
        picture = LineBoxes::Picture{ratio,
                                     fraction,
                                     int(std::floor(extent.left() * ratio + fraction.x())),
                                     int(std::ceil(extent.right() * ratio + fraction.x())),
                                     int(std::floor(top * ratio + fraction.y())),
                                     int(std::ceil(bottom * ratio + fraction.y())),
                                     {}};
    }
    *columns = {std::max(int(std::floor(shown.left() * ratio + fraction.x())), picture->left),
                std::min(int(std::ceil(shown.right() * ratio + fraction.x())), picture->right)};
    return &*picture;
}

bool TokenOverlayLayer::drawTile(LineBoxes& line, LineBoxes::Picture& picture, int column, size_t budget) const {
    const OutlinedTextStyle& style = m_parameters.defaultStyle;
    const qreal ratio = picture.devicePixelRatio;
    const QPointF& fraction = picture.fraction;
    auto [found, added] = picture.tiles.try_emplace(column);
    LineBoxes::Tile& tile = found->second;
    bool drew = added;
    if (added) {
        const qreal margin = style.width() + 1;
        // Its columns, within the line's, and the image's.
        const int first = picture.left;
        const int last = picture.right;
        const int left = first + column * LineBoxes::kTileWidth;
        const int right = std::min(left + LineBoxes::kTileWidth, last);
        const int imageLeft = std::max(left - LineBoxes::kTileOverlap, first);
        const int imageRight = std::min(right + LineBoxes::kTileOverlap, last);
        tile.topLeft = QPoint(imageLeft, picture.top);
        if (right > left && picture.bottom > picture.top) {
            tile.shown = QRect(left - imageLeft, 0, right - left, picture.bottom - picture.top);
            tile.image = QImage(QSize(imageRight - imageLeft, picture.bottom - picture.top),
                                QImage::Format_ARGB32_Premultiplied);
            tile.image.fill(Qt::transparent);
            // The part of the line it draws, in the layout's coordinates.
            const QRectF area(QPointF((imageLeft - fraction.x()) / ratio, (picture.top - fraction.y()) / ratio),
                              QPointF((imageRight - fraction.x()) / ratio, (picture.bottom - fraction.y()) / ratio));
            size_t skip = 0;
            std::vector<uint32_t> near;
            line.rangesNear(area.adjusted(-margin, -margin, margin, margin), near);
            for (const uint32_t r : near) {
                if (!line.kept[r] || !line.bounds[r].adjusted(-margin, -margin, margin, margin).intersects(area))
                    continue;
                while (skip < line.leftOut.size() && line.leftOut[skip] < r) ++skip;
                if (skip < line.leftOut.size() && line.leftOut[skip] == r)
                    tile.leftOut.push_back(r);
                else
                    tile.toDraw.push_back(r);
            }
        }
    }
    if (!tile.isComplete()) {
        drew = true;
        // In device pixels: the image takes its pixel ratio once it is complete.
        QPainter into(&tile.image);
        into.setRenderHint(QPainter::Antialiasing);
        into.setTransform(
            QTransform(ratio, 0, 0, ratio, fraction.x() - tile.topLeft.x(), fraction.y() - tile.topLeft.y()));
        const size_t end = tile.toDraw.size() - tile.drawn > budget ? tile.drawn + budget : tile.toDraw.size();
        for (; tile.drawn < end; ++tile.drawn) drawOutline(into, line.paths[tile.toDraw[tile.drawn]], style);
    }
    if (drew && tile.isComplete() && !tile.image.isNull()) {
        tile.image.setDevicePixelRatio(ratio);
        // Only its rows that hold a pixel are placed: each frame reads every pixel it places.
        auto isEmpty = [&](int y) {
            const auto* row = reinterpret_cast<const QRgb*>(tile.image.constScanLine(y));
            return std::all_of(row + tile.shown.left(), row + tile.shown.right() + 1, [](QRgb p) { return p == 0; });
        };
        int top = tile.shown.top();
        int bottom = tile.shown.bottom();
        while (top <= bottom && isEmpty(top)) ++top;
        while (bottom >= top && isEmpty(bottom)) --bottom;
        if (top > bottom)
            tile.image = QImage();
        else
            tile.shown = QRect(tile.shown.left(), top, tile.shown.width(), bottom - top + 1);
    }
    return drew;
}

void TokenOverlayLayer::setBuiltAfresh(LineBoxes& line, const std::vector<size_t>& ranges) const {
    if (line.builtAfresh == ranges) return;
    line.builtAfresh = ranges;
    std::sort(line.builtAfresh.begin(), line.builtAfresh.end());
    line.leftOutFor.reset();
}

void TokenOverlayLayer::updateLeftOut(LineBoxes& line) const {
    const std::optional<LineRange>& selected = m_parameters.controller->pluginState().selectedRange;
    if (line.leftOutFor && sameToken(line.leftOutFor->first, selected) &&
        sameToken(line.leftOutFor->second, m_hoveredRange))
        return;
    line.leftOutFor.emplace(selected, m_hoveredRange);
    std::vector<uint32_t> leftOut;
    if (selected || m_hoveredRange)
        for (size_t r = 0; r < line.kept.size(); ++r)
            if (line.kept[r] &&
                (sameToken((*line.ranges)[r], selected) || sameToken((*line.ranges)[r], m_hoveredRange)))
                leftOut.push_back(uint32_t(r));
    for (const size_t r : line.builtAfresh) leftOut.push_back(uint32_t(r));
    std::sort(leftOut.begin(), leftOut.end());
    leftOut.erase(std::unique(leftOut.begin(), leftOut.end()), leftOut.end());
    if (leftOut == line.leftOut) return;
    line.leftOut = std::move(leftOut);
    if (!line.picture) return;
    // A tile stays while the ranges it leaves out are still the ones to leave out there.
    auto& tiles = line.picture->tiles;
    for (auto it = tiles.begin(); it != tiles.end();) {
        const LineBoxes::Tile& tile = it->second;
        const bool stale =
            std::any_of(line.leftOut.begin(), line.leftOut.end(),
                        [&](uint32_t r) { return std::binary_search(tile.toDraw.begin(), tile.toDraw.end(), r); }) ||
            std::any_of(tile.leftOut.begin(), tile.leftOut.end(),
                        [&](uint32_t r) { return !std::binary_search(line.leftOut.begin(), line.leftOut.end(), r); });
        it = stale ? tiles.erase(it) : std::next(it);
    }
}

void TokenOverlayLayer::scheduleMeasureAhead() {
    if (m_measureScheduled) return;
    m_measureScheduled = true;
    // Queued from the paint, this runs after the frame; each turn measures one line and queues the next, so input
    // and paints wait at most one line's measuring.
    QTimer::singleShot(0, this, [this] {
        m_measureScheduled = false;
        ErrorHandler::runGuarded([&] { measureAhead(); });
    });
}

void TokenOverlayLayer::measureAhead() {
    const auto& controller = m_parameters.controller;
    const auto& context = controller ? controller->viewerContext() : nullptr;
    const DynamicListViewState* state = context ? context->viewerState.data() : nullptr;
    if (!state || !isVisible()) return;
    const LineRangeCache& cache = controller->pluginState().lineRangeCache;
    for (const auto& item : state->laidOutItems()) {
        const auto& entry = item.entry;
        if (!entry || !entry->span || !entry->layout || !entry->layout->layout) continue;
        const auto ranges = cache.shared(entry->span->index());
        if (!ranges || ranges->empty()) continue;
        const LaidOutParagraph paragraph{entry, entry->layout->layout.get(), {}};
        if (isMeasured(paragraph, ranges)) continue;
        boxesOf(paragraph, ranges, kRangesPerTurn);
        scheduleMeasureAhead();
        return;
    }
    if (drawPictureAhead(*state)) scheduleMeasureAhead();
    // Lines the viewer has still to lay out ahead are measured once it has.
    if (state->hasDeferredLayout()) scheduleMeasureAhead();
}

bool TokenOverlayLayer::drawPictureAhead(const DynamicListViewState& state) {
    const auto& context = m_parameters.paintContext;
    if (!m_parameters.outlineAllTokens || !context || !context->renderBox) return false;
    const QRectF& renderBox = *context->renderBox;
    const ScrollModel* vertical = state.verticalScrollController();
    const ScrollModel* horizontal = state.horizontalScrollController();
    const QPointF scroll(horizontal ? horizontal->pixels() : 0, vertical ? vertical->pixels() : 0);
    const qreal ratio = devicePixelRatioF();
    // Tiles behind the last sideways scroll come after every tile ahead of it.
    constexpr int kBehind = 1 << 20;
    struct Next {
        LineBoxes* line = nullptr;
        LineBoxes::Picture* picture = nullptr;
        int column = 0;
        int distance = 0;
    };
    std::optional<Next> next;
    for (const auto& item : state.laidOutItems()) {
        const auto found = item.entry ? m_lineBoxes.find(item.entry.get()) : m_lineBoxes.end();
        if (found == m_lineBoxes.end() || found->second.entry != item.entry || !found->second.isComplete() ||
            found->second.extent.isEmpty())
            continue;
        LineBoxes& line = found->second;
        // Where the line lies as the paint places it.
        const QPointF origin(DynamicListViewState::kLinePadding - scroll.x(), item.y - scroll.y());
        const QRectF box = renderBox.translated(-origin);
        const QRectF near = box.adjusted(-box.width() / 2, -box.height() / 2, box.width() / 2, box.height() / 2);
        if (!near.intersects(line.extent)) {
            // Far from the view: what its picture holds is drawn again when it comes near.
            line.picture.reset();
            continue;
        }
        const QPointF device = (scrollViewOrigin() + origin) * ratio;
        std::pair<int, int> columns;
        LineBoxes::Picture* picture = pictureOf(line, device, box, near, &columns);
        if (!picture) continue;
        // Tiles that left the part near the view are let go.
        const int first = picture->columnAt(columns.first);
        const int last = picture->columnAt(columns.second - 1);
        for (auto it = picture->tiles.begin(); it != picture->tiles.end();)
            it = it->first < first || it->first > last ? picture->tiles.erase(it) : std::next(it);
        const int viewFirst = picture->columnAt(int(std::floor(box.left() * ratio + picture->fraction.x())));
        const int viewLast = picture->columnAt(int(std::ceil(box.right() * ratio + picture->fraction.x())) - 1);
        for (int column = first; column <= last; ++column) {
            if (picture->isComplete(column)) continue;
            const int distance = column < viewFirst  ? viewFirst - column + (m_sideways > 0 ? kBehind : 0)
                                 : column > viewLast ? column - viewLast + (m_sideways < 0 ? kBehind : 0)
                                                     : 0;
            if (!next || distance < next->distance) next = Next{&line, picture, column, distance};
        }
    }
    if (!next) return false;
    drawTile(*next->line, *next->picture, next->column, kOutlinesPerTurn);
    return true;
}

bool TokenOverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        switch (event->type()) {
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->buttons() == Qt::NoButton && isShownForSelectedFile()) onHover(mouse->position());
                break;
            }
            case QEvent::Leave:
                setHovered(std::nullopt);
                break;
            case QEvent::Resize:
                setGeometry(parentWidget()->rect());
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TokenOverlayLayer::onHover(QPointF viewportPosition) {
    setHovered(hitTest(viewportPosition));
}

void TokenOverlayLayer::setHovered(std::optional<LineRange> range) {
    if (sameToken(range, m_hoveredRange)) return;
    m_hoveredRange = std::move(range);
    // Styles are chosen when the outlines are computed: the next paint computes them anew.
    m_painted.reset();
    update();
}

}  // namespace mivra
