#pragma once

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWidgetAction>
#include <functional>

#include "services/shortcuts/key_combination.h"
#include "ui/themes/icon_font.h"

namespace mivra {

class ThemeManager;

struct PopupMenuItemOptions {
    bool enabled = true;
    KeyCombinationPtr shortcut;  // shown as its display text; the entry binds no key
    QString shortcutText;        // a ready display text, in place of `shortcut`
    QString tooltip;
    QWidget* trailingWidget = nullptr;
    Icon trailingIcon = Icon::none;

    static PopupMenuItemOptions make(bool enabled, const QString& tooltip = {}, Icon trailingIcon = Icon::none,
                                     QWidget* trailingWidget = nullptr) {
        PopupMenuItemOptions o;
        o.enabled = enabled;
        o.tooltip = tooltip;
        o.trailingIcon = trailingIcon;
        o.trailingWidget = trailingWidget;
        return o;
    }
};

// One entry row: icon | 10 | label | shortcut text | trailing view | trailing icon, 30 high, 12 px margins.
class MenuItemContent : public QWidget {
    Q_OBJECT

public:
    MenuItemContent(ThemeManager& theme, Icon icon, const QString& label, const PopupMenuItemOptions& options,
                    QWidget* parent = nullptr);
    QColor labelColor() const;
    bool isDimmed() const { return !m_enabled; }

    static constexpr int kHeight = 30;
    static constexpr int kSideMargin = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    ThemeManager& m_theme;

private:
    bool m_enabled;
};

// An entry that takes taps only when `enabled` and `onTap` is given; a tap closes the menu, then runs `onTap`.
QWidgetAction* popupMenuItem(ThemeManager& theme, QMenu* menu, Icon icon, const QString& label,
                             std::function<void()> onTap, PopupMenuItemOptions options = {});

// The "Report Issue / Provide Feedback" entry whose submenu (built by `items`) opens on hover.
QMenu* popupMenuItemWithSubMenu(ThemeManager& theme, QMenu* menu, const std::function<void(QMenu*)>& items);

// An entry that only hosts its content (it reacts to no tap and never closes the menu by itself).
class PopupMenuItemCustom : public QWidgetAction {
    Q_OBJECT

public:
    PopupMenuItemCustom(QMenu* menu, QWidget* child, int height, std::optional<QMargins> insets = std::nullopt);
};

// Opens a menu at the pointer on a mouse press with exactly the secondary button; the press is not consumed.
class ContextMenuRegion : public QObject {
    Q_OBJECT

public:
    ContextMenuRegion(QWidget* child, std::function<void(QMenu*)> itemsBuilder, std::function<void()> onOpen = {});
    QMenu* openedMenu() const { return m_menu; }
    // The menu's top-left in window coordinates: at the pointer, flipped and kept inside the window (placePopup).
    static QPoint placeInWindow(QPoint pointer, QSize menu, QSize window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_child;
    std::function<void(QMenu*)> m_itemsBuilder;
    std::function<void()> m_onOpen;
    QPointer<QMenu> m_menu;
};

// A row that explains itself in a side panel while the pointer rests on it (300 ms to show, 100 ms to hide).
class HoverDetailsMenuItem : public QWidget {
    Q_OBJECT

public:
    HoverDetailsMenuItem(ThemeManager& theme, QWidget* child, QWidget* leading, QWidget* details,
                         int detailsWidth = 250, QWidget* parent = nullptr);
    ~HoverDetailsMenuItem() override;
    bool isPanelShown() const;
    QWidget* panel() const;

    static constexpr int kShowDelayMs = 300;
    static constexpr int kHideDelayMs = 100;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPanel();
    void hidePanel();
    void cancelTimers();

    QPointer<QWidget> m_details;
    int m_detailsWidth;
    std::unique_ptr<QWidget> m_panel;
    QTimer m_showTimer;
    QTimer m_hideTimer;
};

// A button that opens an anchored menu below it (inside the window) on a tap and closes it on the next one.
class PopupOverlayMenuAnchorButton : public QWidget {
    Q_OBJECT

public:
    using MenuBuilder = std::function<QWidget*()>;
    PopupOverlayMenuAnchorButton(ThemeManager& theme, QWidget* button, MenuBuilder menuBuilder, int maxWidth = 400,
                                 QWidget* parent = nullptr);
    ~PopupOverlayMenuAnchorButton() override;
    bool isMenuOpen() const;
    void toggle();
    // The open popup, or null.
    QWidget* popup() const { return m_popup; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ThemeManager& m_theme;
    MenuBuilder m_menuBuilder;
    int m_maxWidth;
    QPointer<QWidget> m_popup;
};

}  // namespace mivra
