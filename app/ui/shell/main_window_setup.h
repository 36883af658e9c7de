#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace mivra {

class OverlayNavigator;

// The main window's behaviour: its close button only hides it, it shows again where it was hidden, and gaining the
// focus is reported.
class MainWindowListener : public QObject {
    Q_OBJECT
public:
    MainWindowListener(QWidget* window, std::function<void()> onFocusGained);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_onFocusGained;
    std::optional<QPoint> m_hiddenAt;  // the inside's top-left (its frame not included) when last hidden
};

inline constexpr int kMinimumWindowWidth = 400;
inline constexpr int kMinimumWindowHeight = 200;
inline constexpr const char* kWindowTitle = "Mivra";

// Sets up the host's window (title, minimum size 400 x 200, close = hide, focus reports) and shows it.
MainWindowListener* createWindow(QWidget* window, std::function<void()> onFocusGained);

// Shows the window, raises it and asks for the focus.
void showAndFocus(QWidget* window);

// Esc at the outermost level: closes the top overlay when there is one, else hides the window when Esc is set to hide.
// Returns what it did: true when something was closed or hidden.
bool maybeCloseOnEsc(OverlayNavigator& overlays, bool escToHide, const std::function<void()>& hideWindow);

}  // namespace mivra
