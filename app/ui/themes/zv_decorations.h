#pragma once

#include <QColor>
#include <QPointF>
#include <optional>

#include "ui/themes/outlined_text_style.h"

class QPainter;
class QRectF;

namespace mivra {

struct BoxShadow {
    QColor color;
    qreal blur = 0;
    QPointF offset;
};

// A rounded box: optional fill and one optional shadow.
struct BoxDecoration {
    qreal radius = 0;
    std::optional<QColor> color;
    std::optional<BoxShadow> shadow;

    BoxDecoration withColor(const QColor& c) const {
        BoxDecoration d = *this;
        d.color = c;
        return d;
    }
    // Paints the shadow (a soft falloff of `blur`) and the fill into `rect`.
    void paint(QPainter& painter, const QRectF& rect) const;
};

// The look of OverlayTip.
struct OverlayTipThemeData {
    QColor backgroundColor;
    QColor textColor;
    QColor iconColor;
    qreal borderRadius = 0;
    qreal opacity = 1;
};

// Building blocks shared by the themes and several views.
struct ZvDecorations {
    static constexpr qreal commonBorderRadius = 10;
    static BoxDecoration commonTableDecoration(const QColor& color, const QColor& shadowColor);
    static const BoxDecoration& commonContainerDecoration();
    static const OutlinedTextStyle& defaultOutlinedTokenStyle();
    static const OutlinedTextStyle& hoveredOutlinedTokenStyle();
    static const OutlinedTextStyle& selectedOutlinedStyle();
};

}  // namespace mivra
