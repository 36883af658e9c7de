// The sidebar's card and its shadow.
#include "ui/pages/sidebar_card.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {

// Draws the sidebar's rounded background and lays its content out inside; the shadow is a sibling
// in the same parent, so it can extend past the card's edges.
SidebarCard::SidebarCard(ThemeManager& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
    setObjectName("sidebarCard");
    m_shadow = new CardShadow(kRadius, parent);
    m_shadow->follow(this);
    followTheme(theme, this, [this] {
        // The parent owns the shadow and may delete it before the card, which leaves this pointer
        // null.
        if (m_shadow) m_shadow->setColor(m_theme.current().cardShadowColor);
        update();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
}

void SidebarCard::setContent(QWidget* content) {
    // The card becomes the content's parent; a second call stacks another widget below instead of
    // replacing the first.
    layout()->addWidget(content);
}

void SidebarCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Read at each paint, so a theme change needs only update().
    painter.setBrush(m_theme.extension().sideBarColor);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace mivra
