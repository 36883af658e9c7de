#pragma once

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QString>

#include "ui/themes/app_theme_extension.h"
#include "ui/themes/text_style.h"

namespace mivra {

enum class Brightness { light, dark };

// The roles of a Material 3 colour scheme that the views read.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;
};

struct TextTheme {
    TextStyle displaySmall, titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelSmall;
};

struct InputDecorationTheme {
    qreal labelSize = 10, floatingLabelSize = 14, hintSize = 10;
    QMargins contentPadding{4, 8, 4, 4};  // left, top, right, bottom
    bool filled = true;
    QColor fillColor, hoverColor, focusColor;
    QColor labelColor, hintColor, suffixIconColor;
    QColor borderColor;
    qreal borderWidth = 0.5;
    qreal borderRadius = 4;
    int height = 25;
};

struct DropdownMenuTheme {
    bool useInputDecoration = false;  // light: the general input settings; dark: its own
    bool filled = false;
    QColor fillColor, hintColor, listBackground;
    qreal radius = 4;
    bool visibleBorder = false;
};

// One complete look: colour scheme, text styles, control settings and the application extension.
struct AppTheme {
    Brightness brightness = Brightness::light;
    ColorScheme colorScheme;
    TextTheme textTheme;
    QColor iconColor;
    qreal iconSize = 18;
    QColor highlightColor;
    // The viewer's text selection, opaque under the text: at least 3:1 against the viewer's background.
    QColor textSelectionColor;
    QColor pageBackground;
    QColor cardShadowColor;
    QColor tooltipBackground;
    qreal tooltipRadius = 4;
    TextStyle tooltipTextStyle;
    InputDecorationTheme inputDecoration;
    DropdownMenuTheme dropdownMenu;
    AppThemeExtension extension;

    bool isDark() const { return brightness == Brightness::dark; }
    QPalette palette() const;
    // Sizes of the standard controls (buttons, menu entries, tooltips, fields) as an application style sheet.
    QString styleSheet() const;
    // The border of cards and the border of fields, the same in every component.
    QColor cardBorderColor() const;
    QColor fieldBorderColor() const;
};

// Control metrics shared by both looks.
namespace ThemeMetrics {
// One spacing scale: every gap and inner padding of the shared components is one of these steps.
inline constexpr int spaceXs = 4, spaceS = 8, spaceM = 12, spaceL = 16;
// Cards (sections, tables, outlined boxes): their border is their widget's edge, so cards and fields in one column
// line up, and their content keeps the same distance from it.
inline constexpr int cardPaddingX = spaceM, cardPaddingY = spaceS;
inline constexpr int cardRadius = 8;
// Fields (line edits, dropdowns, memo fields, hot-key fields): one border, radius and inner padding; the text in a
// field starts as far from its border as the text in a card.
inline constexpr int fieldPaddingX = cardPaddingX;
inline constexpr int fieldRadius = 6;
// The check box's square.
inline constexpr int checkboxRadius = 3;
inline constexpr int textButtonFontSize = 11, elevatedButtonFontSize = 12;
inline constexpr int buttonRadius = 10;
inline constexpr int menuEntryFontSize = 12, menuEntryMinHeight = 30, menuEntryRadius = 6;
inline constexpr int popupMenuPadding = 4;
inline constexpr int tooltipFontSize = 11;
}  // namespace ThemeMetrics

struct AppThemes {
    static AppTheme light();
    static AppTheme dark();
    static AppTheme sharedThemeData(Brightness brightness);
};

// The grey of a tone (CIE L*, 0..100) in sRGB: the monochrome scheme has no chroma.
QColor greyForTone(double tone);

}  // namespace mivra
