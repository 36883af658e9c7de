#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace mivra {

class ThemeManager;

// Menus of the application: no animation, the theme's entry metrics, tooltips shown.
class ZvMenu : public QMenu {
    Q_OBJECT

public:
    explicit ZvMenu(QWidget* parent = nullptr);
    // Entries from edge to edge: the menus of popup-menu buttons have no inner margin.
    void removePadding();
    static constexpr int kMaxWidth = 400;
};

// A face (an icon button without action, or a row of icons and text) that opens a menu built at each opening.
class ZvPopupMenuButton : public QWidget {
    Q_OBJECT

public:
    using ItemBuilder = std::function<void(QMenu* menu)>;
    ZvPopupMenuButton(ThemeManager& theme, ItemBuilder itemBuilder, QWidget* face, const QString& tooltip = {},
                      QWidget* parent = nullptr);
    // Opens the menu below the face, inside the window (what a press does).
    void openMenu();
    QMenu* openedMenu() const { return m_menu; }
    bool isMenuOpen() const { return m_menu && m_menu->isVisible(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void followPointer();

    ThemeManager& m_theme;
    ItemBuilder m_itemBuilder;
    QPointer<QMenu> m_menu;
    bool m_hovered = false;
};

}  // namespace mivra
