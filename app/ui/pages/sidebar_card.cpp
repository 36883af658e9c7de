// The sidebar's card and its shadow.
#include "ui/pages/sidebar_card.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

#include "themes/theme_manager.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {

SidebarCard::SidebarCard(ThemeManager& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
    setObjectName("sidebarCard");
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 1);
    shadow->setBlurRadius(6);
    followTheme(theme, this, [this, shadow] {
        shadow->setColor(m_theme.current().cardShadowColor);
        update();
    });
    setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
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

}  // namespace mivra
