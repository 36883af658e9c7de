#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

namespace mivra {

// A partial text style: unset properties inherit from the style it is merged onto.
struct TextStyle {
    std::optional<QColor> color;
    std::optional<QColor> background;
    std::optional<qreal> size;  // logical pixels
    std::optional<int> weight;  // CSS-like 100..900
    std::optional<QString> family;
    std::optional<qreal> letterSpacing;
    bool noDecoration = false;

    // Every property that `other` sets wins.
    TextStyle merge(const TextStyle& other) const;
    TextStyle withColor(const QColor& c) const;
    TextStyle withSize(qreal s) const;
    TextStyle withWeight(int w) const;

    // Applies the style onto a font (size, weight, family, spacing).
    QFont font(QFont base = QFont()) const;
    QColor colorOr(const QColor& fallback) const { return color.value_or(fallback); }

    bool operator==(const TextStyle&) const = default;
};

// Maps a CSS-like weight (400, 600, 700) to Qt's weight scale.
QFont::Weight qtFontWeight(int weight);

}  // namespace mivra
