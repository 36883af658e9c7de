// The hit list of the search panel: a list view over the search state with a painting delegate, so a search of
// many hits costs only the rows that are shown.
#include "ui/pages/search/search_result_list.h"

#include <QEasingCurve>
#include <QFileInfo>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

#include "base/log/logging.h"
#include "core/background/work_pool.h"
#include "core/db/search/search_query.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {
namespace {

Logger& log() {
    static Logger& logger = Logger::get("search_results_widget");
    return logger;
}

// The row's text with each line break as a line separator of the layout, and the highlighted ranges in it.
struct ShownText {
    // Holds one QChar::LineSeparator per line break, so its length can differ from that of the
    // pieces it was made from.
    QString text;
    // Positions count in `text`, not in the hit's content or in a single piece.
    QList<QTextLayout::FormatRange> ranges;
};

// Joins the pieces into one string and notes where the highlighted ones landed. A plain "a\r\n"
// followed by a highlighted "bc" gives a text of four units (a, separator, b, c) and one range
// with start 2 and length 2.
ShownText shownText(const std::vector<HighlightPiece>& pieces, const QColor& highlight) {
    ShownText shown;
    for (const HighlightPiece& piece : pieces) {
        const qsizetype start = shown.text.size();
        for (qsizetype i = 0; i < piece.text.size(); ++i) {
            const QChar c = piece.text[i];
            // Of a \r\n pair only the \n yields a separator, otherwise each such break would show
            // as two lines.
            if (c == u'\r' && i + 1 < piece.text.size() && piece.text[i + 1] == u'\n') continue;
            shown.text += (c == u'\n' || c == u'\r') ? QChar::LineSeparator : c;
        }
        if (piece.highlighted && shown.text.size() > start) {
            QTextLayout::FormatRange range;
            range.start = int(start);
            range.length = int(shown.text.size() - start);
            range.format.setBackground(highlight);
            shown.ranges << range;
        }
    }
    return shown;
}

// Lays the text out in `width`; returns its height.
qreal layoutText(QTextLayout& layout, qreal width) {
    // Breaks between words where it can and inside a word too long for the line, as the list has
    // no horizontal scroll bar to reach cut text.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A row narrower than its paddings and name leaves a zero or negative text width; the
        // floor of 1 keeps the lines valid.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

}  // namespace

// ---- model

void SearchResultsModel::setState(const SearchResultsState& state) {
    // A row exists only for a hit that is both counted and in the list: a count of 50 over a list
    // of 30 gives 30 rows, a negative count none.
    const int rows = int(std::min<std::size_t>(std::size_t(std::max(0, state.itemsCount)), state.items->size()));
    // The list is compared by its pointer, not hit by hit; together with the term it decides
    // whether the cached pieces still hold.
    const bool sameSearch = state.items == m_state.items && state.searchTerm == m_state.searchTerm;
    // Read before m_state is overwritten below, so that the row losing the selection can be
    // repainted too.
    const std::optional<int> oldSelection = m_state.selectedItem;
    // Fewer rows also count as a reset, so the model never has to announce removed rows.
    if (!sameSearch || rows < m_rows) {
        beginResetModel();
        m_state = state;
        m_rows = rows;
        m_pieces.assign(std::size_t(rows), std::nullopt);
        endResetModel();
        return;
    }
    if (rows > m_rows) {
        // The last row is inclusive: growing from 20 to 30 rows announces 20 to 29. State, row
        // count and cache change between the begin and end calls, as the view expects of a model.
        beginInsertRows({}, m_rows, rows - 1);
        m_state = state;
        m_rows = rows;
        // Growing keeps the pieces already made for the earlier rows; the new entries stay empty
        // until pieces() is asked for them.
        m_pieces.resize(std::size_t(rows));
        endInsertRows();
    } else {
        m_state = state;
    }
    // Only the rows that lost and gained the selection are announced. After a reset this is not
    // reached, since the view reads all of its rows afresh.
    if (oldSelection != m_state.selectedItem) {
        for (const std::optional<int>& row : {oldSelection, m_state.selectedItem})
            if (row && *row >= 0 && *row < m_rows) emit dataChanged(index(*row), index(*row), {isSelectedRole});
    }
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

// Fills the cache on first use, so rows that are never measured or drawn cost no highlighting. The
// reference holds only until the next setState() that resets or adds rows, because that may move
// or drop the cache entries.
const std::vector<HighlightPiece>& SearchResultsModel::pieces(int row) const {
    auto& cached = m_pieces.at(std::size_t(row));
    if (!cached) cached = highlightSearchTerms(record(row).content, m_state.searchTerm.value_or(QString()));
    return *cached;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows) return {};
    const SearchRecord& hit = record(index.row());
    switch (role) {
        case Qt::ToolTipRole:
            return hit.filePath;
        case fileNameRole:
            return QFileInfo(hit.filePath).fileName();
        case isSelectedRole:
            // With nothing selected the optional is empty and equals no row, so this is false for
            // each row.
            return m_state.selectedItem == index.row();
        case Qt::DisplayRole:
            return hit.content;
        default:
            return {};
    }
}

// ---- delegate

void SearchItemDelegate::setFontSize(qreal size) {
    // Zero or a negative size falls back to 12. The value is read by the next sizeHint() or
    // paint().
    m_fontSize = size > 0 ? size : 12;
}

QFont SearchItemDelegate::textFont() const {
    QFont font;
    // Pixel sizes are whole and must be above zero: 12.5 becomes 13, and 0.3 becomes 1 instead of
    // 0.
    font.setPixelSize(std::max(1, int(std::lround(m_fontSize))));
    return font;
}

QFont SearchItemDelegate::nameFont() const {
    return m_theme.current().textTheme.bodySmall.font();
}

// Shared by measuring, painting and the tooltip, so the three agree on where the name is. In a row
// 600 wide from x = 0, a name measuring 80 gets a width of 81 and spans x = 509 to 589, leaving
// the padding of 10 at the right.
QRect SearchItemDelegate::nameRect(const QRect& rowRect, const QString& name) const {
    const QFontMetrics metrics(nameFont());
    const int width = std::min(kNameMaxWidth, metrics.horizontalAdvance(name) + 1);
    const QFontMetrics text(textFont());
    return QRect(rowRect.right() - kPaddingH - width + 1, rowRect.top() + kPaddingV, width,
                 std::max(metrics.height(), text.height()));
}

QSize SearchItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchResultsModel*>(index.model());
    if (!model) return {};
    const QString name = index.data(SearchResultsModel::fileNameRole).toString();
    // Only the horizontal extent matters here, hence the height of 0. Without a width in the
    // option, 600 is assumed.
    const QRect rowRect(0, 0, option.rect.width() > 0 ? option.rect.width() : 600, 0);
    // With the name starting at x = 509 this leaves 509 - 12 - 10 = 487 for the text. It has to
    // match the width used in paint(), or the lines would wrap differently from what was measured.
    const int textWidth = nameRect(rowRect, name).left() - kGap - kPaddingH;
    QTextLayout layout(shownText(model->pieces(index.row()), QColor()).text, textFont());
    // Text without any height still gets one line, so the file name has room.
    const qreal height = std::max<qreal>(layoutText(layout, textWidth), QFontMetricsF(textFont()).height());
    // A text height of 30 gives 30 + 12 + 1.5 = 43.5, rounded up to 44 so that the last line is
    // not cut.
    return QSize(rowRect.width(), int(std::ceil(height + 2 * kPaddingV + kDividerHeight)));
}

void SearchItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchResultsModel*>(index.model());
    if (!model) return;
    const AppTheme& theme = m_theme.current();
    const AppThemeExtension& colors = theme.extension;
    const bool selected = index.data(SearchResultsModel::isSelectedRole).toBool();
    log().finer([&] {
        return "building index=" + std::to_string(index.row()) + " selectedItem=" +
               (model->state().selectedItem ? std::to_string(*model->state().selectedItem) : std::string("null"));
    });
    // The view hands the same painter to the other rows, so the pen, font and clip set here are
    // undone at the end.
    painter->save();
    const QRectF row(option.rect);
    const bool last = index.row() == model->rowCount() - 1;
    painter->fillRect(row, selected ? colors.selectedSearchItemColor : colors.searchItemColor);
    if (!last)
        painter->fillRect(QRectF(row.left(), row.bottom() + 1 - kDividerHeight, row.width(), kDividerHeight),
                          colors.selectedSearchItemColor);

    const QString name = index.data(SearchResultsModel::fileNameRole).toString();
    const QRect nameBox = nameRect(option.rect, name);
    const int textLeft = option.rect.left() + kPaddingH;
    const int textWidth = nameBox.left() - kGap - textLeft;
    const QColor textColor = theme.textTheme.bodyMedium.colorOr(theme.colorScheme.onSurface);
    ShownText shown = shownText(model->pieces(index.row()), colors.searchHighlightColor);
    QTextLayout layout(shown.text, textFont());
    layoutText(layout, textWidth);
    painter->setPen(textColor);
    // Keeps the text out of the name's column and off the divider.
    painter->setClipRect(QRectF(textLeft, row.top(), textWidth, row.height() - kDividerHeight));
    layout.draw(painter, QPointF(textLeft, option.rect.top() + kPaddingV), shown.ranges);
    painter->setClipping(false);

    QColor nameColor = theme.textTheme.bodySmall.colorOr(textColor);
    nameColor.setAlpha(210);
    painter->setFont(nameFont());
    painter->setPen(nameColor);
    const QFontMetrics metrics(nameFont());
    // As high as one line of the hit's text, so that the name is centred on the first line even
    // when its own font is smaller.
    const QRect nameLine(nameBox.left(), nameBox.top(), nameBox.width(), QFontMetrics(textFont()).height());
    painter->drawText(nameLine, Qt::AlignRight | Qt::AlignVCenter,
                      metrics.elidedText(name, Qt::ElideRight, nameBox.width()));
    painter->restore();
}

bool SearchItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The full path belongs to the file's name only.
    if (nameRect(option.rect, index.data(SearchResultsModel::fileNameRole).toString()).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view);
    } else {
        // Takes down a tooltip still showing from the name once the pointer rests elsewhere in the
        // row.
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

// ---- list

SearchResultList::SearchResultList(ThemeManager& theme, SearchItemsProvider& search,
                                   std::function<void(const SearchRecord&)> onItemSelected, QWidget* parent)
    : QListView(parent),
      m_theme(theme),
      m_search(search),
      m_onItemSelected(std::move(onItemSelected)),
      m_delegate(theme) {
    // The tables of what the index keeps in words and how it folds them, which the highlighting reads, are built off
    // the UI thread before the first hit is drawn.
    WorkPool::start([] {
        (void)isIndexWordChar(0);
        (void)indexFoldedChar(0);
    });
    setObjectName("searchResultList");
    setModel(&m_model);
    setItemDelegate(&m_delegate);
    setFocusPolicy(Qt::NoFocus);
    // The marked row comes from the search state through isSelectedRole, not from the view's own
    // selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Wrapped text gives each row its own height, so one measured row cannot stand for the others.
    setUniformItemSizes(false);
    // Row heights depend on the width, so the rows are laid out again when the list is resized.
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    followTheme(theme, this, [this] {
        // A thin bar in the theme's colours, like the viewer's, instead of the platform's.
        const ColorScheme& colors = m_theme.current().colorScheme;
        verticalScrollBar()->setStyleSheet(
            QString("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px; }"
                    "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                    "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                .arg(colors.outlineVariant.name(QColor::HexArgb)));
        // The delegate reads its colours while painting, so a repaint is enough to bring the rows
        // into the new theme.
        viewport()->update();
    });

    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { activateRow(index.row()); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeLoadMore(); });
    connect(&m_model, &QAbstractItemModel::modelReset, this, &SearchResultList::rowsChanged);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &SearchResultList::rowsChanged);

    m_model.setState(search.state());
    m_listenerId = search.addListener(
        [this](const SearchResultsState& previous, const SearchResultsState& next) { onState(previous, next); });
}

SearchResultList::~SearchResultList() {
    // The listener captures `this`, so it must go before the list does; the search provider has to
    // outlive the list.
    m_search.removeListener(m_listenerId);
}

void SearchResultList::onState(const SearchResultsState& previous, const SearchResultsState& next) {
    // The model comes first: scrollToRow() ignores rows the model does not have yet.
    m_model.setState(next);
    log().fine([&] {
        return "SearchResultList.build() searchItemsVm.isLoading=" + std::string(next.isLoading ? "true" : "false") +
               " ";
    });
    // Only a changed selection scrolls; a newly loaded batch leaves the user's position alone.
    if (next.selectedItem && next.selectedItem != previous.selectedItem) scrollToRow(*next.selectedItem);
}

void SearchResultList::activateRow(int row) {
    if (row < 0 || row >= m_model.rowCount()) return;
    m_search.selectSearchItem(row);
    // The hit list may have been replaced by what the selection opened; the row's hit is taken from its list.
    const SearchResultsState& state = m_search.state();
    if (row < int(state.items->size()) && m_onItemSelected) m_onItemSelected(state.items->at(std::size_t(row)));
}

// Stops measuring once the limit is reached, so a long list costs only a few rows: with rows of 44
// and a limit of 100 it measures three (132) and returns 100.
int SearchResultList::contentHeight(int limit, int width) const {
    int height = 0;
    QStyleOptionViewItem option;
    const int rowWidth = width > 0 ? width : viewport()->width() > 0 ? viewport()->width() : this->width();
    option.rect = QRect(0, 0, rowWidth, 0);
    for (int row = 0; row < m_model.rowCount() && height < limit; ++row)
        height += m_delegate.sizeHint(option, m_model.index(row)).height();
    return std::min(height, limit);
}

void SearchResultList::scrollToRow(int row) {
    if (row < 0 || row >= m_model.rowCount()) return;
    const QRect rect = visualRect(m_model.index(row));
    if (!rect.isValid()) return;  // not laid out: not scrolled to
    QScrollBar* bar = verticalScrollBar();
    // The row's rectangle is relative to the viewport, hence the added scroll value. At value 300,
    // a row centred at 500 in a viewport 400 high gives 300 + 500 - 200 = 600. The clamp means
    // rows near either end are not centred.
    const int target =
        std::clamp(bar->value() + rect.center().y() - viewport()->height() / 2, bar->minimum(), bar->maximum());
    if (target == bar->value()) return;
    // Two animations on the same bar would pull it to different targets.
    if (m_scrollAnimation) m_scrollAnimation->stop();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(kScrollMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    m_scrollAnimation = animation;
    // The animation deletes itself when it ends; m_scrollAnimation is a QPointer and then reads
    // null.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SearchResultList::maybeLoadMore() {
    const QScrollBar* bar = verticalScrollBar();
    // Distances are in pixels, as the list scrolls per pixel: with a maximum of 2000, loading
    // starts above a value of 1600. Without an open cursor there is nothing further to read.
    if (bar->maximum() - bar->value() < kLoadMoreExtent && m_search.hasOpenCursor()) m_search.loadMoreItems();
}

void SearchResultList::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // The lower corners are rounded: what lies outside them is painted over in the background below the list.
    const QRectF box(viewport()->rect());
    if (box.isEmpty() || m_model.rowCount() == 0) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outside;
    outside.addRect(box);
    QPainterPath rounded;
    // The box is extended upwards by the radius, which puts the upper rounded corners above the
    // viewport and leaves only the lower two visible.
    rounded.addRoundedRect(box.adjusted(0, -kCornerRadius, 0, 0), kCornerRadius, kCornerRadius);
    painter.fillPath(outside.subtracted(rounded), m_theme.current().pageBackground);
}

}  // namespace mivra
