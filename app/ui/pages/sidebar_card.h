#pragma once

#include <QWidget>

namespace mivra {

class ThemeManager;

// The sidebar's card: rounded, in the sidebar colour, slightly raised.
class SidebarCard : public QWidget {
public:
    static constexpr int kRadius = 10;

    SidebarCard(ThemeManager& theme, QWidget* parent);
    void setContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeManager& m_theme;
};

}  // namespace mivra
