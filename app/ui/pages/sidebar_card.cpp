// The sidebar's card and its shadow.
#include "ui/pages/sidebar_card.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "themes/theme_manager.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {

SidebarCard::SidebarCard(ThemeManager& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
    setObjectName("sidebarCard");
    if (parent) {
        m_shadow = new CardShadow(kRadius, parent);
        m_shadow->stackUnder(this);
        placeShadow();
    }
    followTheme(theme, this, [this] {
        if (m_shadow) m_shadow->setColor(m_theme.current().cardShadowColor);
        update();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
}

SidebarCard::~SidebarCard() {
    delete m_shadow.data();
}

void SidebarCard::setContent(QWidget* content) {
    layout()->addWidget(content);
}

void SidebarCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_theme.extension().sideBarColor);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

void SidebarCard::placeShadow() {
    if (m_shadow) m_shadow->setGeometry(CardShadow::around(geometry()));
}

void SidebarCard::moveEvent(QMoveEvent* event) {
    placeShadow();
    QWidget::moveEvent(event);
}

void SidebarCard::resizeEvent(QResizeEvent* event) {
    placeShadow();
    QWidget::resizeEvent(event);
}

// Hidden with the card itself, not when only an ancestor hides (the shadow, in the same parent, goes with it then).
void SidebarCard::showEvent(QShowEvent* event) {
    if (m_shadow) m_shadow->setVisible(true);
    QWidget::showEvent(event);
}

void SidebarCard::hideEvent(QHideEvent* event) {
    if (m_shadow && isHidden()) m_shadow->hide();
    QWidget::hideEvent(event);
}

}  // namespace mivra
