#pragma once

#include <QColor>

#include "ui/themes/outlined_text_style.h"
#include "ui/themes/text_style.h"
#include "ui/themes/zv_decorations.h"

namespace mivra {

// The application's own theme colours, text styles, decorations and token outline styles.
struct AppThemeExtension {
    QColor errorShadowColor;
    TextStyle errorTextStyle;
    TextStyle errorMessageTextStyle;
    TextStyle errorDetailsTextStyle;
    TextStyle statusBarTextStyle;
    QColor updateButtonBackground;  // in every control state
    TextStyle menuShortcutTextStyle;
    TextStyle menuLabelTextStyle;
    QColor labelIconColor;
    QColor fileIconColor;
    QColor selectedItemColor;
    QColor searchItemColor;
    QColor selectedSearchItemColor;
    QColor textViewerBackgroundColor;
    QColor sideBarColor;
    BoxDecoration containerDecoration;
    BoxDecoration tableDecoration;
    QColor tableTitleColor;
    QColor accentIconColor;
    QColor cancelTextColor;
    QColor searchHighlightColor;
    QColor flowArrowColor;
    QColor treeLinesColor;
    OutlinedTextStyle defaultTokenOutlineStyle;
    OutlinedTextStyle hoveredTokenOutlineStyle;
    OutlinedTextStyle selectedTokenOutlineStyle;
    OverlayTipThemeData overlayTipTheme;

    static AppThemeExtension light();
    static AppThemeExtension dark();

    // The extension at `t` of a change towards `other`; a missing `other` gives this one.
    AppThemeExtension lerp(const AppThemeExtension* other, qreal t) const;
};

QColor lerpColor(const QColor& a, const QColor& b, qreal t);

}  // namespace mivra
