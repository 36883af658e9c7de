// The application's own theme colours, text styles, decorations and token outline styles, and their interpolation
// during a theme switch.
#include "ui/themes/app_theme_extension.h"

#include "ui/themes/app_colors.h"

namespace mivra {

using namespace AppColors;

namespace {

// Sets colour and size alone; the other fields keep the defaults of TextStyle.
TextStyle style(QColor color, qreal size) {
    TextStyle s;
    s.color = color;
    s.size = size;
    return s;
}

TextStyle menuStyle(QColor color) {
    TextStyle s = style(color, 11);
    s.weight = 400;
    s.noDecoration = true;
    return s;
}

}  // namespace

// Mixes each channel on its own, alpha included, without weighting the colours by their alpha.
// Half way from white70 to the opaque darkPanel, red goes from 255 to 153 and alpha from 179 to
// 217. Nothing here clamps t, so the caller keeps it between 0 and 1.
QColor lerpColor(const QColor& a, const QColor& b, qreal t) {
    const auto mix = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

AppThemeExtension AppThemeExtension::light() {
    // C++ wants designated initializers in the order the struct declares its fields, so a new
    // field goes to the same place here, in the header and in dark(). One that is left out still
    // compiles and keeps its default, which for a QColor is an invalid colour. The tip's values go
    // by position: background, text, icon, corner radius, opacity.
    return AppThemeExtension{
        .errorShadowColor = red100,
        .errorTextStyle = style(red, 12),
        .errorMessageTextStyle = style(black(), 12),
        .errorDetailsTextStyle = style(black54, 10),
        .statusBarTextStyle = style(black87, 12),
        .updateButtonBackground = blue100,
        .menuShortcutTextStyle = menuStyle(black54),
        .menuLabelTextStyle = menuStyle(black()),
        .labelIconColor = grey600,
        .fileIconColor = grey600,
        .selectedItemColor = blue200,
        .searchItemColor = white70,
        .selectedSearchItemColor = blue50,
        .textViewerBackgroundColor = white70,
        .sideBarColor = lightPage,
        .containerDecoration = ZvDecorations::commonContainerDecoration().withColor(grey200),
        .tableDecoration = ZvDecorations::commonTableDecoration(white(), black12),
        .tableTitleColor = black54,
        .accentIconColor = blue,
        .cancelTextColor = redAccent200,
        .searchHighlightColor = yellow300,
        .flowArrowColor = black(),
        .treeLinesColor = black12,
        .defaultTokenOutlineStyle = ZvDecorations::defaultOutlinedTokenStyle().copyWith(blueAccent),
        .hoveredTokenOutlineStyle =
            ZvDecorations::hoveredOutlinedTokenStyle().copyWith(blueAccent, withAlphaF(blue50, 0.2)),
        .selectedTokenOutlineStyle = ZvDecorations::selectedOutlinedStyle().copyWith(blue800, withAlphaF(blue50, 0.2)),
        .overlayTipTheme = {blue100, black87, black54, 10, 0.95},
    };
}

// Some values are the same as in light(): the error shadow, the error title's style, the label and
// file icons, the cancel text and the default token outline. A change to one of them usually has
// to be made in both functions.
AppThemeExtension AppThemeExtension::dark() {
    return AppThemeExtension{
        .errorShadowColor = red100,
        .errorTextStyle = style(red, 12),
        .errorMessageTextStyle = style(white70, 12),
        .errorDetailsTextStyle = style(white70, 10),
        .statusBarTextStyle = style(white70, 12),
        .updateButtonBackground = blue800,
        .menuShortcutTextStyle = menuStyle(white54),
        .menuLabelTextStyle = menuStyle(white70),
        .labelIconColor = grey600,
        .fileIconColor = grey600,
        .selectedItemColor = blueGrey800,
        .searchItemColor = darkPanel,
        .selectedSearchItemColor = blueGrey800,
        .textViewerBackgroundColor = darkPanel,
        .sideBarColor = darkPanel,
        .containerDecoration = ZvDecorations::commonContainerDecoration().withColor(darkPanel),
        .tableDecoration = ZvDecorations::commonTableDecoration(darkPanel, white12),
        .tableTitleColor = white54,
        .accentIconColor = blueGrey500,
        .cancelTextColor = redAccent200,
        .searchHighlightColor = orange900,
        .flowArrowColor = white(),
        .treeLinesColor = white24,
        .defaultTokenOutlineStyle = ZvDecorations::defaultOutlinedTokenStyle().copyWith(blueAccent),
        .hoveredTokenOutlineStyle =
            ZvDecorations::hoveredOutlinedTokenStyle().copyWith(blueAccent, withAlphaF(blueGrey800, 0.2)),
        .selectedTokenOutlineStyle =
            ZvDecorations::selectedOutlinedStyle().copyWith(lightBlueAccent, withAlphaF(blueGrey800, 0.2)),
        .overlayTipTheme = {blueGrey700, white(), white70, 10, 0.95},
    };
}

// Starts from a copy of the target and then puts back the parts that need both ends. A result at t
// = 0 is therefore not the same as this extension: going from light to dark, the side bar has the
// dark panel colour from the first step.
AppThemeExtension AppThemeExtension::lerp(const AppThemeExtension* other, qreal t) const {
    if (!other) return *this;
    // Only four colours and the tip's look move gradually; everything else takes the target at once.
    AppThemeExtension r = *other;
    r.errorShadowColor = lerpColor(errorShadowColor, other->errorShadowColor, t);
    // From light to dark, red goes from 144 (blue200) to 55 (blueGrey800) and is about 100 at t =
    // 0.5.
    r.selectedItemColor = lerpColor(selectedItemColor, other->selectedItemColor, t);
    r.searchItemColor = lerpColor(searchItemColor, other->searchItemColor, t);
    r.selectedSearchItemColor = lerpColor(selectedSearchItemColor, other->selectedSearchItemColor, t);
    // The text styles are merged without t, so they look the same at each step of the change.
    r.errorTextStyle = errorTextStyle.merge(other->errorTextStyle);
    r.errorMessageTextStyle = errorMessageTextStyle.merge(other->errorMessageTextStyle);
    r.errorDetailsTextStyle = errorDetailsTextStyle.merge(other->errorDetailsTextStyle);
    r.statusBarTextStyle = statusBarTextStyle.merge(other->statusBarTextStyle);
    r.menuShortcutTextStyle = menuShortcutTextStyle.merge(other->menuShortcutTextStyle);
    r.menuLabelTextStyle = menuLabelTextStyle.merge(other->menuLabelTextStyle);
    const OverlayTipThemeData& a = overlayTipTheme;
    const OverlayTipThemeData& b = other->overlayTipTheme;
    // Between the two looks the radius stays 10 and the opacity 0.95, as both ends agree, and the
    // three colours do the moving: the background's red goes from 187 to 69 and is 128 half way.
    r.overlayTipTheme = OverlayTipThemeData{
        lerpColor(a.backgroundColor, b.backgroundColor, t), lerpColor(a.textColor, b.textColor, t),
        lerpColor(a.iconColor, b.iconColor, t), a.borderRadius + (b.borderRadius - a.borderRadius) * t,
        a.opacity + (b.opacity - a.opacity) * t};
    return r;
}

}  // namespace mivra
