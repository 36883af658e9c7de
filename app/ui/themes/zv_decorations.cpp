// Building blocks shared by the themes and several views: rounded boxes with an optional shadow, and the look of
// the overlay tip.
#include "ui/themes/zv_decorations.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/themes/app_colors.h"

namespace mivra {

void BoxDecoration::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (shadow && shadow->blur > 0 && shadow->color.alpha() > 0) {
        // A few widening translucent rings approximate a Gaussian blur without an offscreen pass.
        const int steps = qMax(2, qRound(shadow->blur));
        for (int i = steps; i >= 1; --i) {
            QColor c = shadow->color;
            c.setAlphaF(shadow->color.alphaF() / steps * 0.9);
            const qreal grow = shadow->blur * i / steps;
            painter.setBrush(c);
            painter.drawRoundedRect(rect.translated(shadow->offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                    radius + grow / 2, radius + grow / 2);
        }
    }
    if (color) {
        painter.setBrush(*color);
        painter.drawRoundedRect(rect, radius, radius);
    }
    painter.restore();
}

BoxDecoration ZvDecorations::commonTableDecoration(const QColor& color, const QColor& shadowColor) {
    return BoxDecoration{8, color, BoxShadow{shadowColor, 4, QPointF(0, 0)}};
}

const BoxDecoration& ZvDecorations::commonContainerDecoration() {
    static const BoxDecoration decoration{8, std::nullopt, std::nullopt};
    return decoration;
}

const OutlinedTextStyle& ZvDecorations::defaultOutlinedTokenStyle() {
    // One pixel, not a hairline: thinner outlines fade into the text's background when anti-aliased.
    static const OutlinedTextStyle style(Qt::transparent, 1.0);
    return style;
}

const OutlinedTextStyle& ZvDecorations::hoveredOutlinedTokenStyle() {
    static const OutlinedTextStyle style(AppColors::blueAccent, 1.0, QColor(Qt::transparent));
    return style;
}

const OutlinedTextStyle& ZvDecorations::selectedOutlinedStyle() {
    static const OutlinedTextStyle style(Qt::transparent, 1.2, QColor(Qt::transparent));
    return style;
}

}  // namespace mivra
