/*
 * Checks the values that make up the light and dark looks, the blending from one to the other, and
 * the switching done at run time. The first tests take finished themes and compare fields, or pass
 * colours through small helpers: over() flattens a translucent colour, then contrast() compares
 * two luminances. The manager tests share the one object that themeManager() returns, so each sets
 * the mode it needs first and ends in light mode without animation. They also read the application
 * palette, which the manager changes as a side effect.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "providers/app_providers.h"
#include "support/test_support.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/app_themes.h"
#include "ui/themes/theme_manager.h"

namespace mivra {
namespace {

TEST(AppThemesTest, OutlineWidthsComeFromTheDecorations) {
    for (const AppTheme& t : {AppThemes::light(), AppThemes::dark()}) {
        // At least one pixel each: thinner outlines vanish in the anti-aliasing.
        EXPECT_DOUBLE_EQ(t.extension.defaultTokenOutlineStyle.width(), 1.0);
        EXPECT_DOUBLE_EQ(t.extension.hoveredTokenOutlineStyle.width(), 1.0);
        EXPECT_DOUBLE_EQ(t.extension.selectedTokenOutlineStyle.width(), 1.2);
        EXPECT_FALSE(t.extension.defaultTokenOutlineStyle.filingColor().has_value());
        EXPECT_EQ(t.extension.defaultTokenOutlineStyle.color(), AppColors::blueAccent);
    }
    // The selected outline's colour differs between the looks, so it is checked outside the shared
    // loop.
    EXPECT_EQ(AppThemes::light().extension.selectedTokenOutlineStyle.color(), AppColors::blue800);
    EXPECT_EQ(AppThemes::dark().extension.selectedTokenOutlineStyle.color(), AppColors::lightBlueAccent);
    const QColor fill = *AppThemes::light().extension.hoveredTokenOutlineStyle.filingColor();
    // rgb() leaves the alpha out, so the tint is compared here and its opacity separately below.
    EXPECT_EQ(fill.rgb(), AppColors::blue50.rgb());
    // The tolerance is under one 8-bit alpha step (1/255, about 0.0039), which leaves room for
    // rounding but not for a neighbouring value.
    EXPECT_NEAR(fill.alphaF(), 0.2, 0.003);
}

// WCAG 2.x relative luminance and contrast ratio.
double luminance(const QColor& c) {
    // Undoes the sRGB curve, since luminance is a sum of linear light. Grey 119 is 0.467 as a
    // fraction and becomes about 0.184; as the weights below add up to 1, that is also the
    // luminance of the whole grey.
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the arguments does not matter, because the lighter one goes on top of the fraction.
// Results run from 1 for equal luminances to 1.05 / 0.05 = 21 for black and white.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Paints a translucent colour on an opaque one and returns the opaque result. The alpha of the
// lower colour is ignored, so it must be flattened beforehand. Black at alpha 0.5 over white gives
// 0 * 0.5 + 1 * 0.5 = 0.5 in each channel.
QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// Token outlines and the text selection stand out from the viewer's background in both looks: at least 3:1, the
// contrast WCAG asks of non-text marks.
TEST(AppThemesTest, OutlinesAndTheSelectionStandOutFromTheViewersBackground) {
    for (const AppTheme& t : {AppThemes::light(), AppThemes::dark()}) {
        SCOPED_TRACE(t.brightness == Brightness::light ? "light" : "dark");
        // luminance() ignores alpha, so the viewer's colour is flattened onto the page first; the
        // marks below are then flattened onto this result.
        const QColor background = over(t.extension.textViewerBackgroundColor, t.pageBackground);
        for (const OutlinedTextStyle* style :
             {&t.extension.defaultTokenOutlineStyle, &t.extension.hoveredTokenOutlineStyle,
              &t.extension.selectedTokenOutlineStyle}) {
            EXPECT_GE(contrast(over(style->color(), background), background), 3.0)
                << style->color().name().toStdString();
            EXPECT_GE(style->width(), 1.0);
        }
        EXPECT_GE(contrast(over(t.textSelectionColor, background), background), 3.0)
            << t.textSelectionColor.name().toStdString();
        // The text stays readable on the selection.
        const QColor text = t.colorScheme.onSurface;
        EXPECT_GE(contrast(text, over(t.textSelectionColor, background)), 3.0);
    }
}

TEST(AppThemesTest, CopyWithKeepsWidthAndAColourAloneAddsNoFill) {
    const OutlinedTextStyle s = ZvDecorations::defaultOutlinedTokenStyle().copyWith(Qt::red);
    EXPECT_EQ(s.color(), QColor(Qt::red));
    EXPECT_DOUBLE_EQ(s.width(), 1.0);
    EXPECT_FALSE(s.filingColor().has_value());
    // An empty first argument gives no new line colour: the result stays transparent and 1.2 wide,
    // and only the fill is set.
    const OutlinedTextStyle f = ZvDecorations::selectedOutlinedStyle().copyWith(std::nullopt, QColor(Qt::green));
    EXPECT_DOUBLE_EQ(f.width(), 1.2);
    EXPECT_EQ(*f.filingColor(), QColor(Qt::green));
    EXPECT_EQ(f.color(), QColor(Qt::transparent));
}

// Comparisons with named colours check which colour a field uses, not its value: changing the
// constant itself would still pass. The tooltip backgrounds are pinned by number.
TEST(AppThemesTest, PaletteValuesOfBothLooks) {
    const AppTheme light = AppThemes::light();
    const AppTheme dark = AppThemes::dark();
    EXPECT_EQ(light.pageBackground, AppColors::lightPage);
    EXPECT_EQ(dark.pageBackground, AppColors::darkPage);
    EXPECT_EQ(light.colorScheme.outline, AppColors::grey400);
    // The light input border is the generated outline (tone 50), not the grey 400 override.
    EXPECT_EQ(light.inputDecoration.borderColor, greyForTone(50));
    EXPECT_NE(light.inputDecoration.borderColor, AppColors::grey400);
    EXPECT_EQ(light.iconColor, AppColors::black54);
    EXPECT_EQ(dark.iconColor, AppColors::white70);
    // An alpha of 229 out of 255 is about 90% opaque.
    EXPECT_EQ(light.tooltipBackground, QColor(0x61, 0x61, 0x61, 229));
    EXPECT_EQ(dark.tooltipBackground, QColor(255, 255, 255, 229));
    EXPECT_EQ(*light.tooltipTextStyle.size, 12);
    EXPECT_EQ(dark.cardShadowColor, AppColors::blueGrey100);
    EXPECT_EQ(light.colorScheme.surfaceContainerLowest, AppColors::white70);
    EXPECT_EQ(dark.colorScheme.surfaceContainerLow, AppColors::black45);
    EXPECT_EQ(dark.inputDecoration.labelColor, AppColors::white70);
    EXPECT_EQ(light.inputDecoration.height, 25);
    EXPECT_EQ(light.dropdownMenu.fillColor, AppColors::grey50);
    EXPECT_EQ(light.extension.menuLabelTextStyle.size, 11);
    EXPECT_EQ(dark.extension.sideBarColor, AppColors::darkPanel);
    EXPECT_EQ(light.extension.tableDecoration.shadow->blur, 4);
    EXPECT_EQ(light.extension.tableDecoration.radius, 8);
    EXPECT_EQ(light.extension.containerDecoration.color, AppColors::grey200);
}

TEST(AppThemesTest, MonochromeTonesAreGreys) {
    EXPECT_EQ(greyForTone(0), QColor(0, 0, 0));
    EXPECT_EQ(greyForTone(100), QColor(255, 255, 255));
    // Tone is perceived lightness, not a share of 255: tone 50 has luminance ((50 + 16) / 116)^3,
    // about 0.184, which the sRGB curve turns into 119 rather than 128.
    EXPECT_EQ(greyForTone(50), QColor(119, 119, 119));
    const AppTheme light = AppThemes::light();
    EXPECT_EQ(light.colorScheme.primary, QColor(0, 0, 0));
    EXPECT_EQ(AppThemes::dark().colorScheme.primary, QColor(255, 255, 255));
}

TEST(AppThemeExtensionTest, LerpMovesOnlyTheFourColoursAndTheTip) {
    const AppThemeExtension a = AppThemeExtension::light();
    const AppThemeExtension b = AppThemeExtension::dark();
    const AppThemeExtension m = a.lerp(&b, 0.5);
    EXPECT_EQ(m.selectedItemColor, lerpColor(a.selectedItemColor, b.selectedItemColor, 0.5));
    // Guards the check above: the midpoint must differ from the target, or a field that snaps
    // could pass as interpolated.
    EXPECT_NE(m.selectedItemColor, b.selectedItemColor);
    EXPECT_EQ(m.searchItemColor, lerpColor(a.searchItemColor, b.searchItemColor, 0.5));
    EXPECT_EQ(m.selectedSearchItemColor, lerpColor(a.selectedSearchItemColor, b.selectedSearchItemColor, 0.5));
    EXPECT_EQ(m.overlayTipTheme.backgroundColor,
              lerpColor(a.overlayTipTheme.backgroundColor, b.overlayTipTheme.backgroundColor, 0.5));
    // Snapping fields take the target at once.
    EXPECT_EQ(m.textViewerBackgroundColor, b.textViewerBackgroundColor);
    EXPECT_EQ(m.treeLinesColor, b.treeLinesColor);
    EXPECT_EQ(m.selectedTokenOutlineStyle.color(), b.selectedTokenOutlineStyle.color());
    EXPECT_EQ(m.tableDecoration.color, b.tableDecoration.color);
    // Text styles: the other's properties win whatever t.
    EXPECT_EQ(a.lerp(&b, 0.0).menuLabelTextStyle, a.menuLabelTextStyle.merge(b.menuLabelTextStyle));
    EXPECT_EQ(*a.lerp(&b, 0.0).statusBarTextStyle.color, AppColors::white70);
    // Without a target the own colour stays, even at a t well above zero.
    EXPECT_EQ(a.lerp(nullptr, 0.7).selectedItemColor, a.selectedItemColor);
    OverlayTipThemeData tip = b.overlayTipTheme;
    AppThemeExtension c = b;
    c.overlayTipTheme.borderRadius = 20;
    c.overlayTipTheme.opacity = 0.5;
    const AppThemeExtension q = b.lerp(&c, 0.25);
    // A quarter of the way from 10 to 20: 10 + (20 - 10) * 0.25 = 12.5.
    EXPECT_DOUBLE_EQ(q.overlayTipTheme.borderRadius, 12.5);
    EXPECT_DOUBLE_EQ(q.overlayTipTheme.opacity, tip.opacity + (0.5 - tip.opacity) * 0.25);
}

TEST(ThemeManagerTest, SwitchAnimatesTheExtensionOver200Ms) {
    ThemeManager& m = themeManager();
    m.setThemeMode(ThemeMode::light, false);
    const QColor from = m.extension().selectedItemColor;
    m.setThemeMode(ThemeMode::dark, true);
    EXPECT_TRUE(m.current().isDark());
    // Snapping values are there at once, the interpolated ones start where they were.
    EXPECT_EQ(m.extension().treeLinesColor, AppColors::white24);
    // This holds because no events have been processed since the switch, so the animation has not
    // advanced. Waiting before this line would break it.
    EXPECT_EQ(m.extension().selectedItemColor, from);
    // The palette is not animated; it has the dark page colour at once.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppColors::darkPage);
    // The limit is ten times the animation's length, so a slow machine does not fail the test.
    EXPECT_TRUE(test::waitUntil([&] { return m.extension().selectedItemColor == AppColors::blueGrey800; }, 2000));
    m.setThemeMode(ThemeMode::light, false);
    EXPECT_EQ(m.extension().selectedItemColor, AppColors::blue200);
}

TEST(ThemeManagerTest, SystemModeFollowsTheDesktopScheme) {
    ThemeManager& m = themeManager();
    bool dark = true;
    // The probe holds a reference to the local variable, so it has to be removed before this test
    // returns.
    m.setSystemSchemeProbe([&] { return dark; });
    m.setThemeMode(ThemeMode::system, false);
    EXPECT_TRUE(m.current().isDark());
    dark = false;
    // Changing the variable notifies nobody; this call makes the manager ask the probe again.
    m.refreshSystemScheme();
    EXPECT_FALSE(m.current().isDark());
    // A fixed mode ignores the desktop.
    m.setThemeMode(ThemeMode::dark, false);
    dark = false;
    m.refreshSystemScheme();
    EXPECT_TRUE(m.current().isDark());
    m.setSystemSchemeProbe(nullptr);
    m.setThemeMode(ThemeMode::light, false);
}

TEST(ThemeManagerTest, DesktopPaletteDecidesWithoutAProbe) {
    ThemeManager& m = themeManager();
    m.setSystemSchemeProbe(nullptr);
    // Dark mode makes the application palette disagree with the platform's, so reading the wrong
    // one would give the opposite answer below.
    m.setThemeMode(ThemeMode::dark, false);  // our palette is set
    // The offscreen platform's own palette is a light one; it is read beneath ours.
    EXPECT_FALSE(m.systemPrefersDark());
    // Asking for the desktop's preference must leave the application's own palette in place.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppColors::darkPage);
    m.setThemeMode(ThemeMode::light, false);
}

}  // namespace
}  // namespace mivra
