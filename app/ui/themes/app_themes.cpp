// The light and the dark look: colour scheme, text styles and control settings, with the palette and style sheet
// they give the application.
#include "ui/themes/app_themes.h"

#include <cmath>

#include "ui/themes/app_colors.h"

namespace mivra {

using namespace AppColors;

// Turns a lightness of 0 (black) to 100 (white), the L* of CIE Lab, into an sRGB grey: first the
// relative luminance y, then the sRGB curve, then a byte. Tone 50 gives y = 0.184, v = 0.466 and
// the grey 119, not 128, since the scale follows how light a grey looks. Tones out of range are
// clamped.
QColor greyForTone(double tone) {
    const double l = qBound(0.0, tone, 100.0);
    const double fy = (l + 16.0) / 116.0;
    // The cube does not reach zero: at tone 0 it would leave y = 0.0026 and a grey of 9 instead of
    // black. Below 8 a straight line is used, which meets the cube at 8, where both give 0.00886.
    const double y = l > 8.0 ? fy * fy * fy : l / 903.2962962;
    const double v = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    const int c = qBound(0, static_cast<int>(std::lround(v * 255.0)), 255);
    return QColor(c, c, c);
}

namespace {

// Most roles are greys given as a pair of tones, the light look's first. A role and its "on"
// partner lie far apart in tone, which keeps text readable on its fill: onSurface on surface is 27
// on 249 in the light look and 226 on 19 in the dark one. Keep that distance when changing either
// tone.
ColorScheme monochromeScheme(Brightness brightness) {
    const bool d = brightness == Brightness::dark;
    const auto g = [d](double light, double dark) { return greyForTone(d ? dark : light); };
    ColorScheme s;
    s.primary = g(0, 100);
    s.onPrimary = g(90, 10);
    s.primaryContainer = g(25, 85);
    s.onPrimaryContainer = g(100, 0);
    s.secondary = g(40, 80);
    s.onSecondary = g(100, 20);
    s.secondaryContainer = g(85, 30);
    s.onSecondaryContainer = g(10, 90);
    s.tertiary = g(25, 90);
    s.onTertiary = g(90, 10);
    // The error roles keep the red tonal palette.
    s.error = rgb(d ? 0xFFB4AB : 0xBA1A1A);
    s.onError = rgb(d ? 0x690005 : 0xFFFFFF);
    s.errorContainer = rgb(d ? 0x93000A : 0xFFDAD6);
    s.onErrorContainer = rgb(d ? 0xFFDAD6 : 0x410002);
    s.surface = g(98, 6);
    s.onSurface = g(10, 90);
    s.surfaceVariant = g(90, 30);
    s.onSurfaceVariant = g(30, 80);
    // These two are translucent white or black instead of a tone, so what lies beneath shows
    // through. The lower one becomes the fill of the input fields and of elevated buttons.
    s.surfaceContainerLowest = d ? black54 : white70;
    s.surfaceContainerLow = d ? black45 : white60;
    s.surfaceContainer = g(94, 12);
    s.surfaceContainerHigh = g(92, 17);
    s.surfaceContainerHighest = g(90, 22);
    s.outline = g(50, 60);
    s.outlineVariant = g(80, 30);
    s.inverseSurface = g(20, 90);
    s.onInverseSurface = g(95, 20);
    s.inversePrimary = g(100, 40);
    s.shadow = black();
    s.scrim = black();
    return s;
}

// A weight of std::nullopt leaves the weight unset, while the size and colour are set in each
// case.
TextStyle textStyle(qreal size, std::optional<int> weight, const QColor& color) {
    TextStyle t;
    t.size = size;
    t.weight = weight;
    t.color = color;
    return t;
}

// Derives the field colours from the scheme of `base`, which has to be the shared theme as
// sharedThemeData() returned it. `labels` colours label, hint and suffix icon alike.
InputDecorationTheme inputFor(const AppTheme& base, const QColor& labels) {
    InputDecorationTheme in = base.inputDecoration;
    // An unset QColor is invalid, and surface then stands in. Schemes from monochromeScheme() set
    // both roles, so they take the first choice.
    const QColor fill = base.colorScheme.surfaceContainerLow.isValid() ? base.colorScheme.surfaceContainerLow
                                                                       : base.colorScheme.surface;
    in.fillColor = fill;
    // The fill at alpha 0 is fully transparent: hovering adds no tint.
    in.hoverColor = withAlpha(fill, 0);
    in.focusColor = fill;
    in.labelColor = labels;
    in.hintColor = labels;
    in.suffixIconColor = labels;
    // The base scheme's generated outline, not the themes' own outline override.
    in.borderColor = base.colorScheme.outline.isValid() ? base.colorScheme.outline : base.colorScheme.onSurface;
    return in;
}

}  // namespace

// The common start of both looks. It leaves the extension and the text selection colour at their
// defaults, so light() and dark() have to set them.
AppTheme AppThemes::sharedThemeData(Brightness brightness) {
    AppTheme t;
    t.brightness = brightness;
    t.colorScheme = monochromeScheme(brightness);
    // Taken once for all text styles and the icons. The styles hold their own colour, so changing
    // onSurface in the scheme afterwards would not reach them.
    const QColor on = t.colorScheme.onSurface;
    t.textTheme.displaySmall = textStyle(12, 700, on);
    t.textTheme.titleLarge = textStyle(12, 700, on);
    t.textTheme.titleMedium = textStyle(11, 700, on);
    t.textTheme.titleSmall = textStyle(10, 700, on);
    t.textTheme.bodyLarge = textStyle(12, std::nullopt, on);
    t.textTheme.bodyMedium = textStyle(11, std::nullopt, on);
    t.textTheme.bodySmall = textStyle(10, std::nullopt, on);
    t.textTheme.labelSmall = textStyle(11, 500, on);
    t.iconColor = on;
    t.iconSize = 18;
    // The alphas are 64 of 255 (25 %) in the dark look and 102 (40 %) in the light one.
    t.highlightColor = brightness == Brightness::dark ? QColor(0xCC, 0xCC, 0xCC, 0x40) : QColor(0xBC, 0xBC, 0xBC, 0x66);
    t.pageBackground = t.colorScheme.surface;
    t.cardShadowColor = t.colorScheme.shadow;
    t.tooltipBackground = t.colorScheme.inverseSurface;
    t.tooltipRadius = 4;
    t.tooltipTextStyle = textStyle(ThemeMetrics::tooltipFontSize, std::nullopt, t.colorScheme.onInverseSurface);
    t.inputDecoration = InputDecorationTheme{};
    t.inputDecoration.fillColor = t.colorScheme.surfaceContainerHighest;
    t.inputDecoration.borderColor = t.colorScheme.outline;
    t.dropdownMenu = DropdownMenuTheme{};
    t.dropdownMenu.listBackground = t.colorScheme.surfaceContainer;
    return t;
}

AppTheme AppThemes::light() {
    AppTheme base = sharedThemeData(Brightness::light);
    // Changes go to the copy; `base` stays untouched because inputFor() reads its scheme below.
    AppTheme t = base;
    t.colorScheme.outline = grey400;
    t.iconColor = black54;
    // 229 of 255 is an opacity of about 90 %.
    t.tooltipBackground = withAlpha(grey700, 229);
    t.tooltipRadius = 4;
    t.tooltipTextStyle = t.textTheme.bodyMedium.withColor(white()).withSize(12);
    // Passing `t` here would change the field borders: its outline is grey400 by now, while the
    // one in `base` is tone 50, the grey 119.
    t.inputDecoration = inputFor(base, black54);
    t.dropdownMenu.useInputDecoration = true;
    t.dropdownMenu.filled = true;
    t.dropdownMenu.fillColor = grey50;
    t.dropdownMenu.hintColor = black54;
    t.dropdownMenu.listBackground = white();
    t.pageBackground = lightPage;
    t.textSelectionColor = rgb(0x4A90E2);
    t.extension = AppThemeExtension::light();
    return t;
}

// Built like light(), but the scheme's outline and the dropdown settings stay as sharedThemeData()
// made them, so the dropdown list keeps the surfaceContainer tone.
AppTheme AppThemes::dark() {
    AppTheme base = sharedThemeData(Brightness::dark);
    AppTheme t = base;
    t.iconColor = white70;
    t.tooltipBackground = white(229);
    t.tooltipRadius = 4;
    t.tooltipTextStyle = t.textTheme.bodyMedium.withColor(black()).withSize(12);
    t.cardShadowColor = blueGrey100;
    t.inputDecoration = inputFor(base, white70);
    t.pageBackground = darkPage;
    t.textSelectionColor = rgb(0x4A80C4);
    t.extension = AppThemeExtension::dark();
    return t;
}

// Maps the theme to Qt's palette roles for what is painted from the palette and not from the style
// sheet. setColor() without a group sets the active, inactive and disabled colours together, so
// the disabled ones have to be set last.
QPalette AppTheme::palette() const {
    const ColorScheme& s = colorScheme;
    QPalette p;
    p.setColor(QPalette::Window, pageBackground);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, s.surface);
    p.setColor(QPalette::AlternateBase, s.surfaceContainer);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::PlaceholderText, inputDecoration.hintColor);
    p.setColor(QPalette::Button, s.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, s.onSurface);
    p.setColor(QPalette::BrightText, s.error);
    p.setColor(QPalette::Highlight, isDark() ? AppColors::blueGrey700 : AppColors::blue200);
    p.setColor(QPalette::HighlightedText, s.onSurface);
    p.setColor(QPalette::ToolTipBase, tooltipBackground);
    p.setColor(QPalette::ToolTipText, tooltipTextStyle.colorOr(s.onInverseSurface));
    p.setColor(QPalette::Link, AppColors::blue);
    p.setColor(QPalette::Light, s.surfaceContainerLowest);
    p.setColor(QPalette::Midlight, s.surfaceContainerLow);
    p.setColor(QPalette::Mid, s.outlineVariant);
    p.setColor(QPalette::Dark, s.outline);
    p.setColor(QPalette::Shadow, s.shadow);
    QColor disabled = s.onSurface;
    // The same opacity that styleSheet() gives the text of disabled buttons, so that both ways of
    // painting agree.
    disabled.setAlphaF(0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

namespace {
// Writes alpha as a whole number from 0 to 255, which Qt style sheets accept. The hover colour of
// the light look, onSurface at 0.08, becomes rgba(27,27,27,20).
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
}  // namespace

QColor AppTheme::cardBorderColor() const {
    // The text colour, faint: visible on the page and on a card's own fill in both looks (the scheme's outline
    // variant all but vanishes on the dark page).
    return AppColors::withAlphaF(colorScheme.onSurface, isDark() ? 0.24 : 0.16);
}

// Gives outlined buttons and the fields one border colour; a theme without a border colour for its
// inputs falls back to the text colour.
QColor AppTheme::fieldBorderColor() const {
    return inputDecoration.borderColor.isValid() ? inputDecoration.borderColor : colorScheme.onSurface;
}

// Builds the whole sheet anew from the theme's current values at each call, so a changed theme
// needs a new call and the result applied again. Each single arg() fills the lowest numbered
// marker still left, wherever it occurs, so the arguments have to follow the numbers. A marker
// added in the middle means renumbering the ones after it.
QString AppTheme::styleSheet() const {
    using namespace ThemeMetrics;
    const InputDecorationTheme& in = inputDecoration;
    const QString onSurface = css(colorScheme.onSurface);
    const QString hover = css(AppColors::withAlphaF(colorScheme.onSurface, 0.08));
    QString s;
    s += QStringLiteral(
             "QToolTip { background-color: %1; color: %2; border: none; border-radius: %3px; "
             "font-size: %4px; padding: %5px; }\n")
             .arg(css(tooltipBackground), css(tooltipTextStyle.colorOr(Qt::white)))
             .arg(tooltipRadius)
             .arg(qRound(tooltipTextStyle.size.value_or(ThemeMetrics::tooltipFontSize)))
             .arg(spaceXs);
    // Text buttons by default; "outlined" for an action that must read as a button among texts (a menu's
    // "Dismiss All"); "elevated" for the main action of a dialog.
    s += QStringLiteral(
             "QPushButton { font-size: %1px; padding: %2px %3px; min-width: 24px; min-height: 24px; "
             "border-radius: %4px; border: none; color: %5; background: transparent; }\n"
             "QPushButton:hover { background-color: %6; }\n"
             "QPushButton:disabled { color: %7; }\n")
             .arg(ThemeMetrics::textButtonFontSize)
             .arg(spaceXs)
             .arg(spaceS)
             .arg(fieldRadius)
             .arg(onSurface, hover, css(AppColors::withAlphaF(colorScheme.onSurface, 0.38)));
    // "cancel": the text of a dialog's Cancel in the theme's cancel colour (the sheet wins over a button's palette).
    s += QStringLiteral("QPushButton[cancel=\"true\"] { color: %1; }\n").arg(css(extension.cancelTextColor));
    // The property selector is more specific than the plain QPushButton rule and wins over it. The
    // 1 px border lies outside the padding, so the padding gives up 1 px on each side. Qt matches
    // the property when the widget is polished: set it before the button is shown, or polish the
    // button again.
    s += QStringLiteral("QPushButton[outlined=\"true\"] { border: 1px solid %1; padding: %2px %3px; }\n")
             .arg(css(fieldBorderColor()))
             .arg(spaceXs - 1)
             .arg(spaceM - 1);
    s += QStringLiteral(
             "QPushButton[elevated=\"true\"] { font-size: %1px; padding: %2px %3px; "
             "background-color: %4; border: 1px solid %5; }\n")
             .arg(ThemeMetrics::elevatedButtonFontSize)
             .arg(spaceS - 1)
             .arg(spaceM - 1)
             .arg(css(colorScheme.surfaceContainerLow), css(cardBorderColor()));
    // %4 stands twice, so one argument sets both the side padding of the entries and the side
    // margin of the separator, which keeps the line flush with the texts.
    s += QStringLiteral(
             "QMenu { padding: %1px; background-color: %2; border-radius: 4px; }\n"
             "QMenu::item { font-size: %3px; padding: 7px %4px; min-height: 16px; border-radius: %5px; "
             "color: %6; }\n"
             "QMenu::item:selected { background-color: %7; }\n"
             "QMenu::separator { height: 1px; background: %8; margin: %9px %4px; }\n"
             // Entries that open a submenu draw the chevron of every other entry that leads further.
             "QMenu::right-arrow { image: none; width: 0px; }\n")
             .arg(ThemeMetrics::popupMenuPadding)
             .arg(css(colorScheme.surfaceContainer))
             .arg(ThemeMetrics::menuEntryFontSize)
             .arg(spaceM)
             .arg(ThemeMetrics::menuEntryRadius)
             .arg(onSurface, hover, css(cardBorderColor()))
             .arg(spaceXs);
    // Every field alike: line edit, dropdown and multi-line field share border, radius, fill and padding.
    const QString field = QStringLiteral("border: 1px solid %1; border-radius: %2px; background-color: %3; color: %4; ")
                              .arg(css(fieldBorderColor()))
                              .arg(fieldRadius)
                              .arg(css(in.fillColor), onSurface);
    // Equal minimum and maximum fix the height. They measure the content without the border, hence
    // the 2 px less: a field height of 40 would give 38 plus a border of 1 px above and below.
    // `field` goes in with its own markers already filled; one left over would swallow a later
    // argument. The focus rule changes the border's colour and not its width, so the text does not
    // shift.
    s += QStringLiteral(
             "QLineEdit { min-height: %1px; max-height: %1px; padding: 0px %2px; %3font-size: 12px; }\n"
             "QLineEdit:focus, QComboBox:focus, QPlainTextEdit:focus { border-color: %4; }\n")
             .arg(in.height - 2)
             .arg(fieldPaddingX - 1)
             .arg(field, css(colorScheme.primary));
    // The dropdown's arrow is the icon font's, painted by the dropdown itself (the same glyph in both looks).
    s += QStringLiteral(
             "QComboBox { min-height: %1px; max-height: %1px; padding: 0px %2px; %3font-size: 12px; }\n"
             "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: %4px; "
             "border: none; }\n"
             "QComboBox::down-arrow { image: none; width: 0px; height: 0px; }\n"
             "QComboBox QAbstractItemView { background-color: %5; color: %6; border: 1px solid %7; "
             "selection-background-color: %8; selection-color: %6; outline: none; }\n")
             .arg(in.height - 2)
             .arg(fieldPaddingX - 1)
             .arg(field)
             .arg(spaceL + spaceXs)
             .arg(css(dropdownMenu.listBackground), onSurface, css(cardBorderColor()), hover);
    // The document keeps a margin of 4 of its own inside the padding.
    s += QStringLiteral("QPlainTextEdit { padding: %1px %2px; %3}\n")
             .arg(spaceXs - 1)
             .arg(fieldPaddingX - 1 - 4)
             .arg(field);
    // The caller gets plain text; nothing is applied to the application or to a widget here.
    return s;
}

}  // namespace mivra
