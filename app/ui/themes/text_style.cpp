// Text styles that merge onto one another, unset properties inheriting, and their Qt fonts.
#include "ui/themes/text_style.h"

namespace mivra {

// Neither operand changes. Size 14 and weight 400 merged with a style that sets only weight 700
// give size 14 and weight 700.
TextStyle TextStyle::merge(const TextStyle& other) const {
    TextStyle r = *this;
    if (other.color) r.color = other.color;
    if (other.background) r.background = other.background;
    if (other.size) r.size = other.size;
    if (other.weight) r.weight = other.weight;
    if (other.family) r.family = other.family;
    if (other.letterSpacing) r.letterSpacing = other.letterSpacing;
    // This flag has no unset state, so a merge can turn it on but never off.
    if (other.noDecoration) r.noDecoration = true;
    return r;
}

TextStyle TextStyle::withColor(const QColor& c) const {
    TextStyle r = *this;
    r.color = c;
    return r;
}

TextStyle TextStyle::withSize(qreal s) const {
    TextStyle r = *this;
    r.size = s;
    return r;
}

TextStyle TextStyle::withWeight(int w) const {
    TextStyle r = *this;
    r.weight = w;
    return r;
}

QFont::Weight qtFontWeight(int weight) {
    // Qt 6 uses the same 100..900 scale as CSS.
    return static_cast<QFont::Weight>(qBound(100, weight, 900));
}

// Works on its own copy of the base, whose values remain wherever the style sets nothing. A QFont
// holds no colours, so whoever paints must apply color and background separately.
QFont TextStyle::font(QFont base) const {
    if (family) base.setFamily(*family);
    if (size) base.setPixelSize(qMax(1, qRound(*size)));
    if (weight) base.setWeight(qtFontWeight(*weight));
    if (letterSpacing) base.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    if (noDecoration) {
        base.setUnderline(false);
        base.setStrikeOut(false);
        base.setOverline(false);
    }
    return base;
}

}  // namespace mivra
