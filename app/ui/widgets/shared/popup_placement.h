#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QMenu;
class QWidget;

namespace mivra {

// Where a popup stands against what opens it.
enum class PopupSide {
    below,   // under the anchor, left edges aligned (an anchor point: at the point, growing right and down)
    beside,  // right of the anchor, top edges aligned (a submenu beside its row)
};

// The popup's top-left corner for `anchor`, both in the coordinates of `bounds` (the window). On each axis the popup
// takes its preferred side; where it would cross the bounds' edge there and the anchor's other side has more room, it
// flips (left of or above the anchor, its far edge on the anchor's near one). What still crosses an edge is pushed in;
// a popup larger than the bounds keeps its top-left corner inside them.
QPoint placePopup(const QRect& anchor, QSize popup, const QRect& bounds, PopupSide side = PopupSide::below);

// The window whose area popups opened from `widget` stay in: its top-level window, or for a widget inside a popup the
// window that popup was opened from.
QWidget* popupHostWindow(QWidget* widget);

// `placePopup` against the host window of `from`, the anchor given in `from`'s coordinates; the result is global.
QPoint placePopupInWindow(QWidget* from, const QRect& anchor, QSize popup, PopupSide side = PopupSide::below);

// Opens `menu` at `anchor` (in `from`'s coordinates) inside the host window of `from`.
void popupMenuInWindow(QMenu* menu, QWidget* from, const QRect& anchor, PopupSide side = PopupSide::below);

}  // namespace mivra
