// The tray icon and its menu (show the window, end the program). Without a tray host it says so once in the log
// and the rest of the program works without it.

#include "ui/shell/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "base/log/logging.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("main");
}

QIcon trayImage() {
    const QPixmap image(QString::fromLatin1(AppTrayIcon::kIconPath));
    QIcon icon(
        image.scaled(AppTrayIcon::kIconSize, AppTrayIcon::kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon.addPixmap(image);
    // A monochrome mark: the desktop may recolour it for its panel.
    icon.setIsMask(true);
    return icon;
}

}  // namespace

AppTrayIcon::AppTrayIcon(Handlers handlers, QObject* parent)
    : QObject(parent), m_handlers(std::move(handlers)), m_menu(std::make_unique<ZvMenu>()) {
    // Kept for the icon's lifetime, unlike the application's one-off menus.
    m_menu->setAttribute(Qt::WA_DeleteOnClose, false);
    // Plain actions, not widget entries: a tray host that draws the menu itself only receives actions.
    QAction* show = m_menu->addAction(QStringLiteral("Show Window"));
    show->setData(QStringLiteral("show_window"));
    m_menu->addSeparator();
    QAction* exit = m_menu->addAction(QStringLiteral("Exit App"));
    exit->setData(QStringLiteral("exit_app"));
    connect(m_menu.get(), &QMenu::triggered, this, [this](QAction* action) { onMenuItem(action->data().toString()); });
}

AppTrayIcon::~AppTrayIcon() = default;

bool AppTrayIcon::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log().info("No system tray on this desktop: the tray icon is not shown");
        return false;
    }
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(trayImage(), this);
        m_icon->setContextMenu(m_menu.get());
        // Qt reports the left button on release, not on press; the right button opens the context menu itself.
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) onLeftClick();
        });
    }
    m_icon->show();
    return true;
}

void AppTrayIcon::onMenuItem(const QString& key) {
    if (key == QLatin1String("show_window")) {
        m_handlers.showAndFocusWindow();
    } else if (key == QLatin1String("exit_app")) {
        m_handlers.exitApp();
    }
}

void AppTrayIcon::onLeftClick() {
    if (m_handlers.isWindowFocused()) {
        m_handlers.hideWindow();
    } else {
        m_handlers.showAndFocusWindow();
    }
}

}  // namespace mivra
