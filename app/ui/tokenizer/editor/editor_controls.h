#pragma once

#include <QPalette>
#include <QPushButton>

#include "ui/themes/theme_manager.h"

namespace mivra::editor_controls {

// The editor's "Cancel" buttons: flat text in the theme's cancel colour.
inline QPushButton* cancelButton(ThemeManager& theme) {
    auto* button = new QPushButton(QStringLiteral("Cancel"));
    button->setFlat(true);
    // The theme's style sheet colours it (its button rule would cover a palette colour).
    button->setProperty("cancel", true);
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, theme.extension().cancelTextColor);
    button->setPalette(pal);
    return button;
}

}  // namespace mivra::editor_controls
