// Paints and drives the file viewer over DynamicListViewState: the box, the plug-ins' layers around the text, wheel
// and key scrolling and the merged context menu; all loading and layout stays in the state.

#include "ui/widgets/viewers/dynamic_list_view.h"

#include <QClipboard>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QWidgetAction>
#include <cmath>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "services/shortcuts/key_combination.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/model/viewer/selection_controller.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/popup_placement.h"
#include "ui/widgets/viewers/selection_context_menu_items_defaults.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("DynamicListViewState");
}

Logger& selectionLog() {
    return Logger::get("byte_selection_rich_text");
}

// The selection's keys: Ctrl and the letter only, never a held key's repeats.
const KeyCombination& copyKeys() {
    static const KeyCombination keys('c', false, false, false, true);
    return keys;
}

const KeyCombination& selectAllKeys() {
    static const KeyCombination keys('a', false, false, false, true);
    return keys;
}

std::string positionText(QPointF p) {
    return "Offset(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")";
}

// A section's title row in the merged menu: dimmed small text between two thin lines; takes no taps.
class MenuSectionHeader : public QWidget {
public:
    MenuSectionHeader(ThemeManager& theme, QString title) : m_theme(theme), m_title(std::move(title)) {
        setFixedHeight(kHeight);
        setObjectName("menuSectionHeader");
        setAccessibleName(m_title);
    }
    static constexpr int kHeight = 18;
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(m_title) + 2 * MenuItemContent::kSideMargin, kHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const AppTheme& theme = m_theme.current();
        QColor dim = theme.colorScheme.onSurface;
        dim.setAlphaF(0.45);
        QColor line = theme.colorScheme.outlineVariant;
        p.setPen(QPen(line, 0.5));
        p.drawLine(QPointF(MenuItemContent::kSideMargin, 0.5), QPointF(width() - MenuItemContent::kSideMargin, 0.5));
        p.drawLine(QPointF(MenuItemContent::kSideMargin, height() - 0.5),
                   QPointF(width() - MenuItemContent::kSideMargin, height() - 0.5));
        QFont font = p.font();
        font.setPixelSize(9);
        p.setFont(font);
        p.setPen(dim);
        p.drawText(QRect(MenuItemContent::kSideMargin, 4, width() - 2 * MenuItemContent::kSideMargin, 10),
                   Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }

private:
    ThemeManager& m_theme;
    QString m_title;
};

// Fills the part of each laid-out line that a selected character range covers.
void paintSelection(QPainter& painter, const QTextLayout& layout, std::pair<qsizetype, qsizetype> range, QPointF origin,
                    const QColor& color) {
    // The byte range may reach past the drawn text (a terminator that is not drawn).
    const int length = int(layout.text().size());
    const int from = int(std::min<qsizetype>(range.first, length));
    const int to = int(std::min<qsizetype>(range.second, length));
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int a = std::max(from, line.textStart());
        const int b = std::min(to, line.textStart() + line.textLength());
        if (a >= b) continue;
        const double x1 = line.cursorToX(a);
        const double x2 = line.cursorToX(b);
        painter.fillRect(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()),
                         color);
    }
}

// How many glyphs a piece of a wide line holds, and how far beyond the view a glyph may begin and still be drawn, in
// rows of the line: its ink reaches at most a wide glyph's advance (CJK, emoji) beyond where it begins.
constexpr qsizetype kGlyphsPerPiece = 32;
constexpr double kGlyphReachRows = 1;

// Whether the line is drawn as the glyphs in view only: an unwrapped line of plain text on one row, wider than the
// view.
bool drawsGlyphsInView(const LineLayoutCache& cache, double viewWidth) {
    return cache.wrapWidth <= 0 && cache.naturalWidth > viewWidth && cache.layout->formats().isEmpty() &&
           cache.layout->lineCount() == 1;
}

// The line's glyphs cut into pieces along it, in the order the line draws them.
std::vector<LineLayoutCache::GlyphPiece> cutIntoPieces(const QTextLayout& layout) {
    std::vector<LineLayoutCache::GlyphPiece> pieces;
    const QList<QGlyphRun> runs = layout.lineAt(0).glyphRuns();
    for (int source = 0; source < int(runs.size()); ++source) {
        const QGlyphRun& run = runs[source];
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        const qsizetype count = std::min(glyphs.size(), positions.size());
        for (qsizetype start = 0; start < count; start += kGlyphsPerPiece) {
            const qsizetype n = std::min(kGlyphsPerPiece, count - start);
            QGlyphRun piece;
            piece.setRawFont(run.rawFont());
            piece.setFlags(run.flags());
            piece.setGlyphIndexes(glyphs.mid(start, n));
            piece.setPositions(positions.mid(start, n));
            qreal left = positions[start].x();
            qreal right = left;
            for (qsizetype i = start; i < start + n; ++i) {
                left = std::min(left, positions[i].x());
                right = std::max(right, positions[i].x());
            }
            pieces.push_back({left, right, source, std::move(piece)});
        }
    }
    return pieces;
}

// The glyphs of the pieces that begin within `reach` of the layout's x from `left` to `right`, one run per run of the
// line they come from.
QList<QGlyphRun> glyphsBetween(const std::vector<LineLayoutCache::GlyphPiece>& pieces, double left, double right,
                               double reach) {
    QList<QGlyphRun> runs;
    int source = -1;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    auto flush = [&](const QGlyphRun* from) {
        if (!glyphs.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(from->rawFont());
            run.setFlags(from->flags());
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            runs.push_back(std::move(run));
        }
        glyphs.clear();
        positions.clear();
    };
    const QGlyphRun* last = nullptr;
    for (const LineLayoutCache::GlyphPiece& piece : pieces) {
        if (piece.right < left - reach || piece.left > right + reach) continue;
        if (piece.source != source) {
            if (last) flush(last);
            source = piece.source;
        }
        last = &piece.run;
        const QList<quint32> indexes = piece.run.glyphIndexes();
        const QList<QPointF> at = piece.run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            if (at[i].x() < left - reach || at[i].x() > right + reach) continue;
            glyphs.push_back(indexes[i]);
            positions.push_back(at[i]);
        }
    }
    if (last) flush(last);
    return runs;
}

}  // namespace

// Paints the laid-out lines above the "below" layers and under the "above" ones. The turns after a paint cut the
// glyphs of the wide unwrapped lines near the view into pieces, those in view first.
class DynamicListView::TextLayer : public QWidget {
public:
    explicit TextLayer(DynamicListView* view, QWidget* parent) : QWidget(parent), m_view(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    bool cutsAhead() const { return m_cutScheduled; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const DynamicListViewState& state = *m_view->m_state;
        const QSizeF view = state.viewportSize();
        const double inset = DynamicListView::kBoxPadding;
        painter.setClipRect(QRectF(inset, inset, view.width(), view.height()).intersected(QRectF(event->rect())));
        const double pixels = state.verticalScrollController()->pixels();
        const double x = inset + DynamicListViewState::kLinePadding - m_view->horizontalScrollBar()->value();
        painter.setPen(state.resolvedTextStyle().colorOr(palette().color(QPalette::Text)));
        const double wrap = state.wrapWidth();
        const QRectF clip(event->rect());
        const QColor highlight = m_view->m_theme.current().textSelectionColor;
        bool uncut = false;
        for (const auto& item : state.laidOutItems()) {
            if (item.kind != DynamicListViewState::ChildKind::line || !item.entry) continue;
            // Viewport-relative: far from index 0 the absolute offset exceeds what raster coordinates can hold.
            const double y = inset + (item.y - pixels);
            if (y > clip.bottom() || y + item.height < clip.top()) continue;
            const LineLayoutCache& cache = m_view->m_measurer.layoutOf(*item.entry, wrap);
            // The selection only repaints: its boxes come from the line's existing layout, under the text.
            if (const auto selected = m_view->m_selection->lineTextSelection(item.entry->line))
                paintSelection(painter, *cache.layout, *selected, QPointF(x, y), highlight);
            if (!drawsGlyphsInView(cache, view.width())) {
                cache.layout->draw(&painter, QPointF(x, y));
                continue;
            }
            // An unwrapped line wider than the view: only the glyphs in view are drawn, not the whole line. They are
            // kept for the next frames, which find them while the line does not scroll sideways.
            const double left = inset - x;
            const double right = left + view.width();
            auto& drawn = cache.drawnGlyphs;
            uncut = uncut || !cache.glyphPieces;
            if (!drawn || left != drawn->left || right != drawn->right) {
                LineLayoutCache::DrawnGlyphs part{left, right, {}};
                const QTextLine line = cache.layout->lineAt(0);
                if (cache.glyphPieces) {
                    part.runs = glyphsBetween(*cache.glyphPieces, left, right, kGlyphReachRows * line.height());
                } else {
                    const int from = std::max(0, line.xToCursor(part.left) - 1);
                    const int to = std::min(cache.layout->text().size(), qsizetype(line.xToCursor(part.right) + 1));
                    if (to > from) part.runs = line.glyphRuns(from, to - from);
                }
                drawn = std::move(part);
            }
            for (const QGlyphRun& run : drawn->runs) painter.drawGlyphRun(QPointF(x, y), run);
        }
        if (uncut || hasUncutAround()) scheduleCut();
    }

private:
    // The wide lines of the band whose glyphs are not cut yet, those in view first.
    std::vector<const LineLayoutCache*> uncutLines() const {
        std::vector<const LineLayoutCache*> inView, around;
        const DynamicListViewState& state = *m_view->m_state;
        // Wrapped lines are drawn whole.
        if (state.wrapWidth() > 0) return inView;
        const double width = state.viewportSize().width();
        const double top = state.verticalScrollController()->pixels();
        const double bottom = top + state.viewportSize().height();
        const double wrap = state.wrapWidth();
        for (const auto& item : state.laidOutItems()) {
            const auto& entry = item.entry;
            if (!entry || !entry->layout || !entry->layout->layout || entry->layout->glyphPieces ||
                !m_view->m_measurer.isLaidOut(*entry, wrap) || !drawsGlyphsInView(*entry->layout, width))
                continue;
            (item.y + item.height > top && item.y < bottom ? inView : around).push_back(entry->layout.get());
        }
        inView.insert(inView.end(), around.begin(), around.end());
        return inView;
    }
    bool hasUncutAround() const { return !m_cutScheduled && !uncutLines().empty(); }

    void scheduleCut() {
        if (m_cutScheduled) return;
        m_cutScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_cutScheduled = false;
            ErrorHandler::runGuarded([&] { cutAhead(); });
        });
    }

    // One turn's work after a paint: the glyphs of the first uncut lines, a budget of characters' worth.
    void cutAhead() {
        if (!isVisible()) return;
        const std::vector<const LineLayoutCache*> uncut = uncutLines();
        int64_t budget = DynamicListViewState::kLayoutBudgetPerTurn;
        size_t done = 0;
        for (; done < uncut.size() && budget > 0; ++done) {
            const LineLayoutCache& cache = *uncut[done];
            cache.glyphPieces = cutIntoPieces(*cache.layout);
            budget -= std::max<int64_t>(1, cache.layout->text().size());
        }
        if (done < uncut.size()) scheduleCut();
    }

    DynamicListView* m_view;
    bool m_cutScheduled = false;
};

DynamicListView::DynamicListView(ThemeManager& theme, Parameters parameters, QWidget* parent)
    : QAbstractScrollArea(parent), m_theme(theme), m_parameters(std::move(parameters)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(m_parameters.softWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    if (!m_parameters.overlayMessageController) {
        m_ownOverlayController = std::make_unique<OverlayMessageController>();
        m_parameters.overlayMessageController = m_ownOverlayController.get();
    }
    const TextStyle style = resolvedStyle();
    m_measurer.setFont(TextLineMeasurer::fontFor(style));
    m_state = std::make_shared<DynamicListViewState>(DynamicListViewState::Options(m_parameters), &m_measurer);
    m_state->onLayoutChanged = [this] { onLayoutChanged(); };
    m_selection = new SelectionController(this);
    m_selection->bindViewerContext(m_state->viewerContext());
    connect(m_selection, &SelectionController::changed, this, [this] { viewport()->update(); });
    m_painterWrapper = std::make_unique<PluginPainterWrapper>(std::weak_ptr<const SliverParahraphHelper>(m_state),
                                                              m_state->paintContext());

    // Bottom to top: views below, painter layers below, the text, views above, painter layers above.
    TextViewerExtensionPoint* points = m_parameters.textViewerExtensionPoint;
    auto addOverlay = [&](QWidget* widget) {
        if (!widget) return;
        widget->setParent(viewport());
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget->raise();
        m_overlays.emplace_back(widget);
    };
    if (points) {
        points->stackedWidgetsBelow().forEach([&](const ViewElementFactory& make) { addOverlay(make(viewport())); });
        points->stackedWidgetsBelowWithPaintContext().forEach(
            [&](const PaintContextElementFactory& make) { addOverlay(make(viewport(), m_state->paintContext())); });
    }
    m_textLayer = new TextLayer(this, viewport());
    addOverlay(m_textLayer);
    if (points) {
        points->stackedWidgetsAbove().forEach([&](const ViewElementFactory& make) { addOverlay(make(viewport())); });
        points->stackedWidgetsAboveWithPaintContext().forEach(
            [&](const PaintContextElementFactory& make) { addOverlay(make(viewport(), m_state->paintContext())); });
    }
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The model may lead (a plug-in animates it into view): the bar follows it without stopping it.
        if (std::lround(m_state->horizontalScrollController()->pixels()) != value)
            m_state->horizontalScrollController()->jumpTo(value);
    });
    connect(m_state->horizontalScrollController(), &ScrollModel::positionChanged, this, [this] {
        horizontalScrollBar()->setValue(int(std::lround(m_state->horizontalScrollController()->pixels())));
    });
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] {
        ErrorHandler::runGuarded([&] {
            m_state->update(DynamicListViewState::Options(m_parameters), resolvedStyle());
            viewport()->update();
        });
    });
    m_state->start(style);
}

DynamicListView::~DynamicListView() {
    m_state->onLayoutChanged = nullptr;
    m_selection->bindViewerContext(nullptr);
}

TextStyle DynamicListView::resolvedStyle() const {
    const AppTheme& theme = m_theme.current();
    return DynamicListViewState::resolveViewerStyles(m_parameters.textStyle,
                                                     theme.textTheme.bodyMedium.colorOr(QColor()));
}

void DynamicListView::setParameters(Parameters parameters) {
    if (!parameters.overlayMessageController)
        parameters.overlayMessageController = m_parameters.overlayMessageController;
    m_parameters = std::move(parameters);
    setHorizontalScrollBarPolicy(m_parameters.softWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    const TextStyle style = resolvedStyle();
    const QFont font = TextLineMeasurer::fontFor(style);
    if (font != m_measurer.font()) m_measurer.setFont(font);
    m_state->update(DynamicListViewState::Options(m_parameters), style);
    updateHorizontalRange();
    viewport()->update();
}

void DynamicListView::onLayoutChanged() {
    updateHorizontalRange();
    viewport()->update();
    // What the user sees, told once per change: where the view's first and last lines lie in the file, and the
    // empty space above the first and under the last.
    if (!log().isLoggable(Level::FINE)) return;
    const double top = m_state->verticalScrollController()->pixels();
    const double bottom = top + m_state->viewportSize().height();
    const DynamicListViewState::Item* first = nullptr;
    const DynamicListViewState::Item* last = nullptr;
    for (const auto& item : m_state->laidOutItems()) {
        if (item.kind != DynamicListViewState::ChildKind::line || !item.entry) continue;
        if (item.y + item.height <= top || item.y >= bottom) continue;
        if (!first) first = &item;
        last = &item;
    }
    if (!first) return;
    std::string text = "visibleLines bytes=" + std::to_string(first->entry->line.start) + "-" +
                       std::to_string(last->entry->line.end) +
                       " firstIsStart=" + (first->entry->line.isStart ? "true" : "false") +
                       " lastIsEnd=" + (last->entry->line.isEnd ? "true" : "false") +
                       " topGap=" + std::to_string(std::lround(first->y - top)) +
                       " bottomGap=" + std::to_string(std::lround(bottom - (last->y + last->height)));
    if (text == m_lastVisibleLog) return;
    m_lastVisibleLog = text;
    log().fine(text);
}

void DynamicListView::updateHorizontalRange() {
    QScrollBar* bar = horizontalScrollBar();
    m_state->horizontalScrollController()->setHasClients(!m_parameters.softWrap);
    if (m_parameters.softWrap) {
        bar->setRange(0, 0);
        return;
    }
    const double inner = 2.0 * (kBoxPadding + DynamicListViewState::kLinePadding);
    const double content = std::max<double>(viewport()->width(), std::ceil(m_state->longestLineWidth() + inner));
    bar->setRange(0, int(std::min<double>(content - viewport()->width(), 1 << 30)));
    bar->setPageStep(viewport()->width());
    bar->setSingleStep(int(lineStep()));
    m_state->horizontalScrollController()->setExtents(0, bar->maximum());
}

void DynamicListView::layoutOverlays() {
    for (const auto& overlay : m_overlays)
        if (overlay) overlay->setGeometry(viewport()->rect());
}

void DynamicListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutOverlays();
    const QSize size = viewport()->size();
    m_state->setViewportSize(
        QSizeF(std::max(0, size.width() - 2 * kBoxPadding), std::max(0, size.height() - 2 * kBoxPadding)));
    updateHorizontalRange();
}

void DynamicListView::paintBox(QPainter& painter) {
    const AppThemeExtension& extension = m_theme.extension();
    const int offset = horizontalScrollBar()->value();
    const double inner = 2.0 * (kBoxPadding + DynamicListViewState::kLinePadding);
    const double width = m_parameters.softWrap
                             ? viewport()->width()
                             : std::max<double>(viewport()->width(), std::ceil(m_state->longestLineWidth() + inner));
    QPainterPath box;
    box.addRoundedRect(QRectF(-offset, 0, width, viewport()->height()), kBoxRadius, kBoxRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(box, extension.textViewerBackgroundColor);
}

void DynamicListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    paintBox(painter);
    // Plug-in layers read the visible paragraphs of this frame.
    m_painterWrapper->paint(&painter, m_state->viewportSize());
}

bool DynamicListView::cutsGlyphsAhead() const {
    return m_textLayer && m_textLayer->cutsAhead();
}

double DynamicListView::lineStep() const {
    return QFontMetricsF(m_measurer.font()).lineSpacing();
}

void DynamicListView::wheelEvent(QWheelEvent* event) {
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * kWheelLines * lineStep();
    if (event->modifiers() & Qt::ShiftModifier) delta = QPointF(delta.y(), delta.x());
    if (delta.y() != 0) m_state->scrollBy(-delta.y());
    if (delta.x() != 0 && !m_parameters.softWrap)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(std::lround(delta.x())));
    event->accept();
}

void DynamicListView::keyPressEvent(QKeyEvent* event) {
    if (copyKeys().accepts(*event)) {
        SelectionContextMenuItemsDefaults::copySelectionToClipboard(m_selection);
        event->accept();
        return;
    }
    if (selectAllKeys().accepts(*event)) {
        SelectionContextMenuItemsDefaults::selectAll(m_selection);
        event->accept();
        return;
    }
    // Arrows and pages with Alt or Super are the page's commands (the token moves), not scrolling: they go on to
    // the ancestors, as does every key the viewer has no use for.
    if (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    const double page = std::max(lineStep(), m_state->viewportSize().height() - lineStep());
    if (event->modifiers() == Qt::ControlModifier && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        // The file's ends, by the jump the scrollbar makes: the list holds only the lines around the view.
        if (BytePositionController* jump = m_parameters.bytePositionController)
            jump->animateTo(event->key() == Qt::Key_Home ? 0.0 : 1.0);
        event->accept();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Home:
            horizontalScrollBar()->setValue(0);
            break;
        case Qt::Key_End:
            horizontalScrollBar()->setValue(lineEndsScroll());
            break;
        case Qt::Key_Down:
            m_state->scrollBy(lineStep());
            break;
        case Qt::Key_Up:
            m_state->scrollBy(-lineStep());
            break;
        case Qt::Key_PageDown:
            m_state->scrollBy(page);
            break;
        case Qt::Key_PageUp:
            m_state->scrollBy(-page);
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    event->accept();
}

int DynamicListView::lineEndsScroll() {
    // The end of the widest line in view, not of the widest held: a long line far above says nothing of these.
    double widest = 0;
    for (const auto& paragraph : m_state->visibleParagraphs())
        widest = std::max(widest, m_measurer.naturalWidth(*paragraph->entry));
    const double inner = 2.0 * (kBoxPadding + DynamicListViewState::kLinePadding);
    const int target = int(std::ceil(widest + inner)) - viewport()->width();
    return std::clamp(target, 0, horizontalScrollBar()->maximum());
}

void DynamicListView::scrollContentsBy(int, int) {
    viewport()->update();
}

bool DynamicListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) layoutOverlays();
    return QAbstractScrollArea::viewportEvent(event);
}

std::optional<DynamicListView::Hit> DynamicListView::hitAt(QPointF position) const {
    const double pixels = m_state->verticalScrollController()->pixels();
    const double y = position.y() - kBoxPadding + pixels;
    const double x = position.x() - kBoxPadding - DynamicListViewState::kLinePadding + horizontalScrollBar()->value();
    // Every laid-out line counts, also those of the band outside the viewport: the one holding the point, else the
    // nearest one (the first on a tie).
    const DynamicListViewState::Item* best = nullptr;
    double bestDistance = 0;
    for (const auto& item : m_state->laidOutItems()) {
        if (item.kind != DynamicListViewState::ChildKind::line || !item.entry) continue;
        const double local = y - item.y;
        if (local >= 0 && local < item.height) {
            best = &item;
            break;
        }
        const double distance = local < 0 ? -local : local - item.height;
        if (!best || distance < bestDistance) {
            best = &item;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;
    return Hit{best->entry, QPointF(x, y - best->y), best->height};
}

int DynamicListView::cursorAt(const Hit& hit) const {
    const LineLayoutCache* cache = hit.entry->layout.get();
    if (!cache || !cache->layout) return 0;
    const QTextLayout& layout = *cache->layout;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (hit.local.y() < line.rect().bottom() || i + 1 == layout.lineCount()) return line.xToCursor(hit.local.x());
    }
    return 0;
}

std::optional<int64_t> DynamicListView::byteAt(QPointF position) const {
    const std::optional<Hit> hit = hitAt(position);
    if (!hit) return std::nullopt;
    const Line& line = hit->entry->line;
    if (hit->local.y() < 0) return line.start;
    if (hit->local.y() > hit->height) return line.end;
    return ByteHelper::charIndexToByte(line, cursorAt(*hit));
}

std::optional<std::pair<int64_t, int64_t>> DynamicListView::wordBytesAt(QPointF position) const {
    const std::optional<Hit> hit = hitAt(position);
    if (!hit) return std::nullopt;
    const LineLayoutCache* cache = hit->entry->layout.get();
    if (!cache || !cache->layout) return std::nullopt;
    // Word boundaries of the drawn text, whose positions are those of the line's text.
    const QString text = cache->layout->text();
    const int at = std::clamp(cursorAt(*hit), 0, int(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at);
    int from = at;
    int to = at;
    if (at < text.size()) {
        to = int(finder.toNextBoundary());
        finder.setPosition(at);
        if (!finder.isAtBoundary()) from = int(finder.toPreviousBoundary());
    } else if (at > 0) {
        from = int(finder.toPreviousBoundary());
    }
    if (from < 0 || to < 0 || from >= to) return std::nullopt;
    const Line& line = hit->entry->line;
    const int64_t startByte = ByteHelper::charIndexToByte(line, from);
    const int64_t endByte = ByteHelper::charIndexToByte(line, to);
    if (startByte >= endByte) return std::nullopt;
    return std::make_pair(startByte, endByte);
}

QMenu* DynamicListView::buildMergedContextMenu(const SelectionScopeTapDetails& tapDetails) {
    struct Section {
        QString title;
        std::vector<ViewerMenuEntry> entries;
    };
    std::vector<Section> sections;
    if (m_parameters.selectionContextMenuItemsBuilder) {
        auto entries = m_parameters.selectionContextMenuItemsBuilder(this, m_selection, tapDetails);
        if (!entries.empty()) sections.push_back({"Selection", std::move(entries)});
    }
    if (TextViewerExtensionPoint* points = m_parameters.textViewerExtensionPoint) {
        points->contextMenuProviders().forEach([&](const ContextMenuProvider& provider) {
            try {
                const auto contribution = provider(TextViewerContextMenuRequest{this, tapDetails.localPosition});
                if (!contribution || contribution->items.empty()) return;
                Section section{contribution->title, {}};
                for (const auto& item : contribution->items) {
                    section.entries.push_back({IconFont::forFlow(item.iconThemeName, item.iconGlyph),
                                               item.title,
                                               item.onSelected,
                                               item.enabled,
                                               {},
                                               item.tooltip});
                }
                sections.push_back(std::move(section));
            } catch (const std::exception& e) {
                log().warning("_showMergedContextMenu() context menu provider failed", std::string(e.what()), "");
            }
        });
    }
    if (sections.empty()) return nullptr;
    auto* menu = new QMenu(this);
    for (const Section& section : sections) {
        if (sections.size() > 1) {
            const QString title = section.title.trimmed();
            auto* header = new QWidgetAction(menu);
            header->setDefaultWidget(new MenuSectionHeader(m_theme, title.isEmpty() ? "Actions" : title));
            header->setEnabled(false);
            menu->addAction(header);
        }
        for (const ViewerMenuEntry& entry : section.entries) {
            if (entry.isDivider) {
                menu->addSeparator();
                continue;
            }
            PopupMenuItemOptions options;
            options.tooltip = entry.tooltip;
            options.enabled = entry.enabled;
            options.shortcutText = entry.shortcutText;
            popupMenuItem(m_theme, menu, entry.icon, entry.title, entry.onSelected, options);
        }
    }
    return menu;
}

void DynamicListView::showMergedContextMenu(const SelectionScopeTapDetails& tapDetails) {
    QMenu* menu = buildMergedContextMenu(tapDetails);
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openMenu = menu;
    popupMenuInWindow(menu, this, QRect(mapFromGlobal(tapDetails.globalPosition.toPoint()), QSize(0, 0)));
}

bool DynamicListView::dispatchPointerIntent(const PointerIntentRequest& request) {
    TextViewerExtensionPoint* points = m_parameters.textViewerExtensionPoint;
    if (!points) return false;
    bool consumed = false;
    bool stop = false;
    points->pointerIntentHandlers().forEach([&](const PointerIntentHandler& handler) {
        if (stop) return;
        switch (handler(request)) {
            case PointerIntentResult::handled:
                consumed = stop = true;
                break;
            case PointerIntentResult::handledAndContinue:
                consumed = true;
                break;
            case PointerIntentResult::ignored:
                break;
        }
    });
    return consumed;
}

bool DynamicListView::event(QEvent* event) {
    // Ctrl+C and Ctrl+A belong to the viewer while it has the focus, before any window shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (copyKeys().accepts(*key) || selectAllKeys().accepts(*key)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool DynamicListView::isDoublePrimaryClick(const QMouseEvent& event) const {
    if (!m_lastPrimaryDownTime || !m_lastPrimaryDownPosition) return false;
    const int64_t elapsed = int64_t(event.timestamp()) - int64_t(*m_lastPrimaryDownTime);
    if (elapsed < 0 || elapsed > kDoubleClickMs) return false;
    return QLineF(*m_lastPrimaryDownPosition, event.globalPosition()).length() <= kDoubleClickDistance;
}

void DynamicListView::setPrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::optional<std::pair<int64_t, int64_t>> range = m_selection->range();
    if (!clipboard || !clipboard->supportsSelection() || !range) return;
    QPointer<DynamicListView> self(this);
    m_selection->getSelectedText([self, range](Outcome<std::optional<QString>> text) {
        // A selection made since has its own text on the way.
        if (!self || self->m_selection->range() != range) return;
        if (!text.ok()) {
            try {
                std::rethrow_exception(text.error());
            } catch (const std::exception& e) {
                // PRIMARY keeps what it had, as after any selection that cannot be read; only the reason is
                // logged, never the text.
                selectionLog().info(std::string("setPrimarySelection() ") + e.what());
            }
            return;
        }
        if (!text.value()) return;
        if (QClipboard* system = QGuiApplication::clipboard()) system->setText(*text.value(), QClipboard::Selection);
    });
}

bool DynamicListView::trySelectWordAt(QPointF position, QPointF globalPosition) {
    const auto word = wordBytesAt(position);
    if (!word) return false;
    m_selection->setSelection(word->first, word->second);
    setPrimarySelection();
    if (m_parameters.onSelectionFinished) m_parameters.onSelectionFinished(globalPosition, m_selection);
    return true;
}

void DynamicListView::onPrimaryDown(QMouseEvent* event) {
    selectionLog().fine(
        [&] { return "SelectionScope._onPointerDown() e.position=" + positionText(event->position()); });
    const bool isDouble = isDoublePrimaryClick(*event);
    // A third quick press counts as a double click again: every press becomes the previous one.
    m_lastPrimaryDownTime = event->timestamp();
    m_lastPrimaryDownPosition = event->globalPosition();
    if (isDouble && (dispatchPointerIntent({PointerIntentType::primaryDoubleTap, event->position()}) ||
                     trySelectWordAt(event->position(), event->globalPosition()))) {
        m_isDragging = false;
        return;
    }
    if (const std::optional<int64_t> byte = byteAt(event->position())) {
        m_isDragging = true;
        m_selection->startSelection(*byte);
    }
}

void DynamicListView::onSecondaryDown(QMouseEvent* event) {
    SelectionScopeTapDetails details;
    details.localPosition = event->position();
    details.globalPosition = event->globalPosition();
    details.byteOffset = byteAt(event->position());
    details.isTapOnSelection = details.byteOffset && m_selection->contains(*details.byteOffset);
    selectionLog().fine([&] {
        return "SelectionScope._onPointerSecondaryDown() e.position=" + positionText(event->position()) +
               " isTapOnSelection=" + (details.isTapOnSelection ? "true" : "false");
    });
    showMergedContextMenu(details);
}

void DynamicListView::mousePressEvent(QMouseEvent* event) {
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    if (event->buttons() == Qt::RightButton) {
        onSecondaryDown(event);
    } else if (event->buttons() == Qt::LeftButton) {
        m_primaryPressSinceRelease = true;
        onPrimaryDown(event);
    }
    event->accept();
}

void DynamicListView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging does not scroll: beyond the laid-out lines the end stays on the first or last of them.
    if (event->buttons() == Qt::LeftButton && m_isDragging)
        if (const std::optional<int64_t> byte = byteAt(event->position())) m_selection->updateSelection(*byte);
    event->accept();
}

void DynamicListView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) m_primaryPressSinceRelease = false;
    if (!m_isDragging) return;
    m_isDragging = false;
    if (!m_selection->hasSelection()) {
        // A plain click removes the selection.
        m_selection->clearSelection();
        return;
    }
    setPrimarySelection();
    if (m_parameters.onSelectionFinished) m_parameters.onSelectionFinished(event->globalPosition(), m_selection);
}

void DynamicListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // On a window system Qt delivers the second press of a quick pair as this event alone; the viewer applies its
    // own timing, so it counts as a press. Where a press came before it since the last release (as synthesized
    // events send both), that press is handled already. Time stamps cannot tell: posted clicks share a millisecond.
    if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton && !m_primaryPressSinceRelease) {
        m_primaryPressSinceRelease = true;
        onPrimaryDown(event);
    }
    event->accept();
}

}  // namespace mivra
