#pragma once

#include <QColor>
#include <optional>

namespace mivra {

// How one token outline is stroked and filled. Immutable; deliberately without value equality.
class OutlinedTextStyle {
public:
    OutlinedTextStyle() = default;
    OutlinedTextStyle(QColor color, qreal width, std::optional<QColor> filingColor = std::nullopt)
        : m_color(color), m_width(width), m_filingColor(filingColor) {}

    QColor color() const { return m_color; }
    qreal width() const { return m_width; }
    std::optional<QColor> filingColor() const { return m_filingColor; }

    // A new style with the given colour and fill; an omitted one keeps its value, the width always stays.
    OutlinedTextStyle copyWith(std::optional<QColor> color = std::nullopt,
                               std::optional<QColor> filingColor = std::nullopt) const {
        return OutlinedTextStyle(color.value_or(m_color), m_width, filingColor ? filingColor : m_filingColor);
    }

private:
    QColor m_color = Qt::transparent;
    qreal m_width = 0;
    std::optional<QColor> m_filingColor;
};

}  // namespace mivra
