#pragma once

class QWidget;

namespace mivra {

// The main page over the container's objects (settings, catalog, search, hints, status bar, shortcuts, the
// viewer's controller slot), bound to mainPageKey(). Needs the settings loaded.
QWidget* createMainPage(QWidget* parent = nullptr);

}  // namespace mivra
