// The window shell over the host's top-level window, which it shows, hides and focuses; with no window it does
// nothing.
#include "ui/widget_window_shell.h"

namespace mivra {

void WidgetWindowShell::show() {
    if (!m_window) return;
    // A minimised window would stay iconified after show().
    if (m_window->isMinimized()) m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
}

void WidgetWindowShell::hide() {
    if (m_window) m_window->hide();
}

void WidgetWindowShell::focus() {
    if (!m_window) return;
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace mivra
