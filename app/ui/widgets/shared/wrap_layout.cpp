// A layout of rows that wrap.
#include "ui/widgets/shared/wrap_layout.h"

#include <QWidget>
#include <algorithm>

namespace mivra {

WrapLayout::WrapLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent, RowAlignment alignment)
    : QLayout(parent), m_horizontal(horizontalSpacing), m_vertical(verticalSpacing), m_alignment(alignment) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

QLayoutItem* WrapLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// The item is the caller's to delete from here on. An index out of range gives null, which is what
// ends the destructor's loop.
QLayoutItem* WrapLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

// Only the width matters to arrange(), so the rectangle gets height 0.
int WrapLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The height covers only the tallest single item; the height of wrapped rows comes from
// heightForWidth().
QSize WrapLayout::minimumSize() const {
    // As narrow as its widest item: everything else wraps.
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
    // All in one row.
    int width = 0, height = 0;
    bool first = true;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (first ? 0 : m_horizontal);
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// With width 100, no margins, spacings 5 and 4 and hints of 40x20, 50x30 and 30x20, the second
// item ends at 95 and the third would end at 130, so it wraps to y = 34 and the result is 54.
int WrapLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), rowHeight = 0;
    // The items of the row being filled, to centre them vertically on it once it is full.
    QList<QLayoutItem*> row;
    // Has to run before y and rowHeight move on to the next row, as it centres with both: a 20
    // high item in a 30 high row goes down by 5.
    const auto placeRow = [&] {
        if (apply && m_alignment == RowAlignment::centre)
            for (QLayoutItem* item : row) {
                const QRect at = item->geometry();
                item->setGeometry(QRect(QPoint(at.x(), y + (rowHeight - at.height()) / 2), at.size()));
            }
        row.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // The first item of a row stays in it even when it is wider than the area, so no empty row
        // comes before it.
        if (!row.isEmpty() && x + hint.width() > area.x() + area.width()) {
            placeRow();
            x = area.x();
            y += rowHeight + m_vertical;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        row.append(item);
        x += hint.width() + m_horizontal;
        rowHeight = std::max(rowHeight, hint.height());
    }
    placeRow();
    const QMargins m = contentsMargins();
    // y already holds the top margin; without shown items only the two margins are left.
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace mivra
