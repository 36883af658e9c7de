#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "ui/widgets/shared/card_shadow.h"

namespace mivra {

class ThemeManager;

// The sidebar's card: rounded, in the sidebar colour, slightly raised (its shadow lies under it, beside it in its
// parent, and follows its geometry and visibility).
class SidebarCard : public QWidget {
public:
    static constexpr int kRadius = 10;

    SidebarCard(ThemeManager& theme, QWidget* parent);
    void setContent(QWidget* content);
    CardShadow* shadow() const { return m_shadow; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeManager& m_theme;
    QPointer<CardShadow> m_shadow;
};

}  // namespace mivra
