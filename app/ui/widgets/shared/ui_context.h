#pragma once

namespace mivra {

class OverlayNavigator;
class ThemeManager;

// What pages and containers hand down to the widgets they make: the theme the widgets follow and the navigator of
// the overlays over the main window. Both outlive every widget.
struct UiContext {
    ThemeManager& theme;
    OverlayNavigator& overlays;
};

}  // namespace mivra
