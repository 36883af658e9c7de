#pragma once

class QWidget;

namespace mivra {

// Whether a window of its own (a popup, a dialog) may leave parts of its rectangle unpainted for what lies below to
// show through, its rounded corners and its shadow: not on an X screen without a compositing manager, which shows
// such parts black.
bool windowsShowThrough();

// Makes `window` translucent where windows show through, and opaque elsewhere; answers whether it is translucent.
// An opaque window paints its whole rectangle: square, without a shadow around it.
bool makeTranslucentWhereShownThrough(QWidget* window);

}  // namespace mivra
