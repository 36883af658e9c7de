// The toolbar's square icon button, with a selected look for toggles; without an action it looks disabled and lets
// presses through to what lies below.
#include "ui/widgets/shared/zv_icon_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/plain_text.h"

namespace mivra {

using AppColors::withAlphaF;

ZvIconButton::ZvIconButton(ThemeManager& theme, Params params, QWidget* parent)
    : QAbstractButton(parent), m_theme(theme), m_params(std::move(params)) {
    // A click leaves the keyboard focus where it is.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    if (!m_params.tooltip.isEmpty()) setToolTip(plainToolTip(m_params.tooltip));
    applySize();
    // Reads the action at each click, so setOnPressed() needs no new connection. The test keeps
    // click() from calling an empty function, which would throw.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_params.onPressed) m_params.onPressed();
    });
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { update(); });
}

void ZvIconButton::applySize() {
    // Rounded up so that a fractional size still fits: 18.5 with an inset of 3 gives 24.5, hence
    // 25. The setters leave size and inset alone, so the constructor's call is enough.
    const int side = qCeil(m_params.size + 2 * m_params.inset);
    setFixedSize(side, side);
}

void ZvIconButton::setIcon(Icon icon) {
    m_params.icon = icon;
    update();
}

void ZvIconButton::setSelected(bool selected) {
    m_params.isSelected = selected;
    update();
}

void ZvIconButton::setColor(std::optional<QColor> color) {
    m_params.color = color;
    update();
}

void ZvIconButton::setOnPressed(std::function<void()> onPressed) {
    m_params.onPressed = std::move(onPressed);
    // Both the icon's colour and the hover fill depend on whether there is an action.
    update();
}

QSize ZvIconButton::sizeHint() const {
    const int side = qCeil(m_params.size + 2 * m_params.inset);
    return {side, side};
}

// A colour set by the caller is used as it is, with or without an action; only the theme's colour
// is dimmed, to 0.4 opacity.
QColor ZvIconButton::effectiveIconColor() const {
    if (m_params.color) return *m_params.color;
    const QColor themed = m_theme.current().iconColor;
    return m_params.onPressed ? themed : withAlphaF(themed, 0.4);
}

void ZvIconButton::mousePressEvent(QMouseEvent* event) {
    if (!m_params.onPressed) {
        event->ignore();  // the disabled look: the press belongs to what lies below (an anchor, a menu button)
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

// Qt delivers the release here first as well, so it is passed on like the press and the widget
// below gets both.
void ZvIconButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_params.onPressed) {
        event->ignore();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void ZvIconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ZvIconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ZvIconButton::paintEvent(QPaintEvent*) {
    const AppTheme& theme = m_theme.current();
    const QColor h = theme.highlightColor;
    const QColor s = theme.colorScheme.surface;
    const QColor o = theme.colorScheme.onSurface;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the width of the 1.2 border drawn below, so that the border's outer edge falls on the
    // widget's edge and is not cut off.
    const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    if (m_params.isSelected) {
        // Elevation 2: a soft shadow just below the box.
        for (int i = 2; i >= 1; --i) {
            // The wider and fainter layer goes first: i = 2 lies 1.5 lower at 0.125 opacity, then
            // i = 1 lies 0.75 lower at 0.25. Where they overlap, near the box, the shadow is
            // darkest.
            QPainterPath shadow;
            shadow.addRoundedRect(box.translated(0, i * 0.75).adjusted(-i * 0.5, -i * 0.25, i * 0.5, i * 0.5), 8, 8);
            p.fillPath(shadow, withAlphaF(h, 0.25 / i));
        }
        p.fillPath(shape, withAlphaF(s, 0.75));
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, withAlphaF(o, 0.14));
        gradient.setColorAt(0.5, withAlphaF(s, 0.6));
        gradient.setColorAt(1, withAlphaF(h, 0.12));
        p.fillPath(shape, gradient);
    }
    // Lies over the selected fills and under the border and the icon. Without an action the button
    // does not react to the pointer.
    if (m_params.onPressed && (m_hovered || isDown())) p.fillPath(shape, withAlphaF(h, 0.18));
    if (m_params.isSelected) {
        p.setPen(QPen(withAlphaF(h, 0.5), 1.2));
        p.drawPath(shape);
    }
    const QColor color = effectiveIconColor();
    const QRectF face = QRectF(rect()).adjusted(m_params.inset, m_params.inset, -m_params.inset, -m_params.inset);
    if (!m_params.childText.isEmpty()) {
        QFont f = theme.textTheme.labelSmall.font();
        // At least 1, as Qt refuses a pixel size of 0 or less; a size of 18 gives 14.4, rounded to
        // 14.
        f.setPixelSize(qMax(1, qRound(0.8 * m_params.size)));
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(color);
        p.drawText(face, Qt::AlignCenter, m_params.childText);
    } else {
        IconFont::paint(p, face, m_params.icon, color, m_params.size);
    }
}

}  // namespace mivra
