// The application's menus and the buttons that open them: the menu is built afresh at each opening, shown without
// animation and with tooltips.
#include "ui/widgets/shared/zv_popup_menu_button.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>

#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/themes/zv_decorations.h"
#include "ui/widgets/shared/plain_text.h"
#include "ui/widgets/shared/popup_placement.h"

namespace mivra {

namespace {

// Submenus open 200 ms after the pointer rests on their entry and close 100 ms after it moves to another one.
class ZvMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_Menu_SubMenuPopupDelay) return 200;
        if (hint == SH_Menu_SubMenuSloppyCloseTimeout) return 100;
        if (hint == SH_Menu_FadeOutOnHide) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

ZvMenu::ZvMenu(QWidget* parent) : QMenu(parent) {
    // Each menu owns its style (a widget does not own the style it is given).
    auto* style = new ZvMenuStyle();
    style->setParent(this);
    setStyle(style);
    setToolTipsVisible(true);
    setMaximumWidth(kMaxWidth);
    setAttribute(Qt::WA_DeleteOnClose);
}

void ZvMenu::removePadding() {
    setStyleSheet(QStringLiteral("QMenu { padding: 0px; }"));
}

ZvPopupMenuButton::ZvPopupMenuButton(ThemeManager& theme, ItemBuilder itemBuilder, QWidget* face,
                                     const QString& tooltip, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_itemBuilder(std::move(itemBuilder)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (face) layout->addWidget(face);
    if (!tooltip.isEmpty()) setToolTip(plainToolTip(tooltip));
    setCursor(Qt::PointingHandCursor);
}

void ZvPopupMenuButton::openMenu() {
    if (m_menu) m_menu->close();
    auto* menu = new ZvMenu(this);
    menu->removePadding();
    if (m_itemBuilder) m_itemBuilder(menu);
    m_menu = menu;
    // Tracks the pointer again once the menu goes: the menu took the pointer's leave.
    connect(menu, &QMenu::aboutToHide, this, [this] { followPointer(); });
    popupMenuInWindow(menu, this, rect());
}

void ZvPopupMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    openMenu();
}

void ZvPopupMenuButton::followPointer() {
    m_hovered = rect().contains(mapFromGlobal(QCursor::pos()));
    update();
}

void ZvPopupMenuButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ZvPopupMenuButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void ZvPopupMenuButton::paintEvent(QPaintEvent*) {
    if (!m_hovered && !isMenuOpen()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::withAlphaF(m_theme.current().highlightColor, 0.18));
    p.drawRoundedRect(rect(), ZvDecorations::commonBorderRadius, ZvDecorations::commonBorderRadius);
}

}  // namespace mivra
