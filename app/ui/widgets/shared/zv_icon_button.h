#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>
#include <optional>

#include "ui/themes/icon_font.h"

namespace mivra {

class ThemeManager;

// The square icon button of every toolbar, with a selected look for toggles. Without an action it has the
// disabled look and lets presses through to what lies below.
class ZvIconButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Params {
        Icon icon = Icon::none;
        QString childText;  // shown instead of the icon when set
        std::function<void()> onPressed;
        qreal size = 18;
        std::optional<QColor> color;
        QString tooltip;
        qreal inset = 0;
        bool isSelected = false;
    };
    // The settings most buttons need, in one call.
    static Params makeParams(Icon icon, qreal size, const QString& tooltip = {}, std::function<void()> onPressed = {},
                             bool selected = false) {
        Params p;
        p.icon = icon;
        p.size = size;
        p.tooltip = tooltip;
        p.onPressed = std::move(onPressed);
        p.isSelected = selected;
        return p;
    }

    ZvIconButton(ThemeManager& theme, Params params, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    void setSelected(bool selected);
    void setColor(std::optional<QColor> color);
    void setOnPressed(std::function<void()> onPressed);
    const Params& params() const { return m_params; }
    bool hasAction() const { return static_cast<bool>(m_params.onPressed); }
    QColor effectiveIconColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applySize();
    ThemeManager& m_theme;
    Params m_params;
    bool m_hovered = false;
};

}  // namespace mivra
