// The main window's behaviour: shown at start with a minimum size, closing only hides it, it shows again where it was
// hidden, focus gain is reported;
// Esc closes the top overlay first and hides the window only when the user asked for that.

#include "ui/shell/main_window_setup.h"

#include <QCloseEvent>
#include <QEvent>
#include <QWindow>

#include "ui/widgets/shared/overlay.h"

namespace mivra {

MainWindowListener::MainWindowListener(QWidget* window, std::function<void()> onFocusGained)
    : QObject(window), m_window(window), m_onFocusGained(std::move(onFocusGained)) {
    window->installEventFilter(this);
}

bool MainWindowListener::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Close) {
            // The application lives in the tray: closing the window only hides it.
            event->ignore();
            m_window->hide();
            return true;
        }
        if (event->type() == QEvent::WindowActivate && m_onFocusGained) m_onFocusGained();
        // A window the program never placed has no position of its own: the window manager places it anew at each
        // showing, so it would jump from where the user left it. The place it had is given back before it maps.
        if (event->type() == QEvent::Hide && !event->spontaneous()) m_hiddenAt = m_window->geometry().topLeft();
        if (event->type() == QEvent::Show && !event->spontaneous() && m_hiddenAt) {
            // Where the user moved it the window system moved it, and the widget already stands there: its move()
            // to the same point would change nothing, and the window would still map without a position of its
            // own. Its native window is told, which maps it with that position as the user's. The inside's place,
            // not the frame's: a hidden window has no frame, and the frame's place would be taken for the inside's.
            if (QWindow* native = m_window->windowHandle())
                native->setPosition(*m_hiddenAt);
            else
                m_window->move(*m_hiddenAt);
            m_hiddenAt.reset();
        }
    }
    return QObject::eventFilter(watched, event);
}

MainWindowListener* createWindow(QWidget* window, std::function<void()> onFocusGained) {
    window->setWindowTitle(QString::fromLatin1(kWindowTitle));
    window->setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);
    auto* listener = new MainWindowListener(window, std::move(onFocusGained));
    window->show();
    return listener;
}

void showAndFocus(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

bool maybeCloseOnEsc(OverlayNavigator& overlays, bool escToHide, const std::function<void()>& hideWindow) {
    if (overlays.maybeCloseOnEsc()) return true;
    if (!escToHide) return false;
    hideWindow();
    return true;
}

}  // namespace mivra
