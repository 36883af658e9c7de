#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace mivra {

// The tray icon and its menu ("Show Window", "Exit App"). A left click hides the window when it has the focus, else
// shows and focuses it.
class AppTrayIcon : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<bool()> isWindowFocused;
        std::function<void()> showAndFocusWindow;
        std::function<void()> hideWindow;
        std::function<void()> exitApp;
    };
    static constexpr const char* kIconPath = ":/assets/tray_icon_32_mono.png";
    static constexpr int kIconSize = 18;

    explicit AppTrayIcon(Handlers handlers, QObject* parent = nullptr);
    ~AppTrayIcon() override;

    // Shows the icon; false (logged once at INFO) when the desktop has no tray. The rest of the program works
    // without it.
    bool show();
    QMenu* menu() const { return m_menu.get(); }
    // What a menu entry with this key ("show_window", "exit_app") or a left click does.
    void onMenuItem(const QString& key);
    void onLeftClick();

private:
    Handlers m_handlers;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
};

}  // namespace mivra
