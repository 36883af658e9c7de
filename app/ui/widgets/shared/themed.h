#pragma once

#include <QPalette>
#include <QWidget>
#include <functional>

#include "ui/themes/text_style.h"
#include "ui/themes/theme_manager.h"

namespace mivra {

// Runs `apply` now and after every theme change, for as long as `widget` lives.
inline void followTheme(ThemeManager& theme, QWidget* widget, const std::function<void()>& apply) {
    apply();
    QObject::connect(&theme, &ThemeManager::themeChanged, widget, [apply] { apply(); });
}

// Gives a text widget the font and colour of a theme text style, also after theme changes.
inline void followTextStyle(ThemeManager& theme, QWidget* widget, std::function<TextStyle()> style,
                            std::function<QColor()> color) {
    followTheme(theme, widget, [widget, style = std::move(style), color = std::move(color)] {
        widget->setFont(style().font(widget->font()));
        QPalette pal = widget->palette();
        pal.setColor(QPalette::WindowText, color());
        widget->setPalette(pal);
    });
}

}  // namespace mivra
