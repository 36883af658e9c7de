// One placement rule for every popup of the window: menus, anchored panels and submenus open where they fit inside
// the window, not merely on the screen, which may be much larger than the window.
#include "ui/widgets/shared/popup_placement.h"

#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace mivra {

namespace {

// How far a popup from `start` to `start + size` reaches past [low, high).
int overflow(int start, int size, int low, int high) {
    return std::max(0, low - start) + std::max(0, start + size - high);
}

// One axis: the preferred start, or the flipped one when the preferred crosses an edge and the flip crosses less;
// then pushed inside, the low edge winning when the popup is larger than the bounds.
int placeOnAxis(int preferred, int flipped, int size, int low, int high) {
    int start = preferred;
    const int over = overflow(preferred, size, low, high);
    if (over > 0 && overflow(flipped, size, low, high) < over) start = flipped;
    return std::max(low, std::min(start, high - size));
}

}  // namespace

QPoint placePopup(const QRect& anchor, QSize popup, const QRect& bounds, PopupSide side) {
    // QRect's right() and bottom() are one short of the far edge; an anchor point is an empty rectangle.
    const int anchorRight = anchor.x() + anchor.width();
    const int anchorBottom = anchor.y() + anchor.height();
    const int boundsRight = bounds.x() + bounds.width();
    const int boundsBottom = bounds.y() + bounds.height();
    const int w = popup.width(), h = popup.height();
    if (side == PopupSide::beside) {
        return {placeOnAxis(anchorRight, anchor.x() - w, w, bounds.x(), boundsRight),
                placeOnAxis(anchor.y(), anchorBottom - h, h, bounds.y(), boundsBottom)};
    }
    return {placeOnAxis(anchor.x(), anchorRight - w, w, bounds.x(), boundsRight),
            placeOnAxis(anchorBottom, anchor.y() - h, h, bounds.y(), boundsBottom)};
}

QWidget* popupHostWindow(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    while (window && window->windowType() == Qt::Popup && window->parentWidget())
        window = window->parentWidget()->window();
    // A popup opened from no window: the screen bounds it.
    return window && window->windowType() == Qt::Popup ? nullptr : window;
}

QPoint placePopupInWindow(QWidget* from, const QRect& anchor, QSize popup, PopupSide side) {
    QWidget* window = popupHostWindow(from);
    const QRect globalAnchor(from->mapToGlobal(anchor.topLeft()), anchor.size());
    const QRect bounds = window           ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                         : from->screen() ? from->screen()->availableGeometry()
                                          : globalAnchor;
    return placePopup(globalAnchor, popup, bounds, side);
}

void popupMenuInWindow(QMenu* menu, QWidget* from, const QRect& anchor, PopupSide side) {
    menu->ensurePolished();
    menu->popup(placePopupInWindow(from, anchor, menu->sizeHint(), side));
}

}  // namespace mivra
