/*
 * Extends the shared Icon enumeration with further glyph codes of the same icon font, each cast to
 * Icon, so that code taking an Icon accepts them, and wraps the building of a small icon button
 * into one call.
 */
#pragma once

#include <QString>
#include <functional>

#include "ui/themes/icon_font.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra::editor_icons {

// Glyphs of the icon font the editor uses beyond the shared set.
inline constexpr Icon add = static_cast<Icon>(0xe145);
inline constexpr Icon edit = static_cast<Icon>(0xe3c9);
inline constexpr Icon remove = static_cast<Icon>(0xe872);
inline constexpr Icon robot = static_cast<Icon>(0xf06c);
inline constexpr Icon warning = static_cast<Icon>(0xe002);
inline constexpr Icon arrowDown = static_cast<Icon>(0xe5db);

// The button comes back without a parent, so the caller has to put it into a layout or under a
// widget that will own it.
inline ZvIconButton* button(ThemeManager& theme, Icon icon, std::function<void()> onPressed, qreal size,
                            const QString& tooltip = {}) {
    ZvIconButton::Params params;
    params.icon = icon;
    params.onPressed = std::move(onPressed);
    params.size = size;
    params.tooltip = tooltip;
    return new ZvIconButton(theme, std::move(params));
}

}  // namespace mivra::editor_icons
