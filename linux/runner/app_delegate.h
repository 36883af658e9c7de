#pragma once

#include <QObject>
#include <memory>
#include <optional>

#include "engine/method_channel.h"
#include "linux/runner/active_window_source.h"

namespace mivra {

// The application's delegate: keeps the process alive when its window closes and remembers the window that was
// active before ours, so a paste flow can give the focus back to it.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(std::unique_ptr<ActiveWindowSource> windows, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Starts tracking; call once the application object exists.
    void awakeFromNib();
    void applicationWillTerminate();
    void appDidActivate(const ActivatedWindow& window);

    // Channel operations; each replies through `result` except setTrackingEnabled.
    void restorePreviousApp(std::unique_ptr<engine::MethodResult> result);
    void getPreviousAppName(std::unique_ptr<engine::MethodResult> result) const;
    // Whether one of this process's windows is the active one now, as the window system says (not as the toolkit
    // last heard it).
    void isOwnWindowActive(std::unique_ptr<engine::MethodResult> result) const;
    void setTrackingEnabled(bool wanted);
    // This process's window was hidden (by the program, not iconified) or shown again. While it is hidden, the
    // window to go back to is the one remembered when it went: the window manager hands the focus on to another
    // window then (the next one, when the remembered one was closed meanwhile), which is no choice of the user's.
    void ownWindowHidden();
    void ownWindowShown();

    bool isTrackingEnabled() const { return m_isTrackingEnabled; }
    bool isTrackingActive() const { return m_isTrackingActive; }

private:
    void installObserver();
    void removeObserver();
    void stopAppSwitchingTracking();
    // After this process's window lost the focus: gives it back to the remembered window when it fell to none.
    void giveFocusBackIfLost();
    // The window a restore goes back to.
    const std::optional<ActivatedWindow>& windowToGoBackTo() const {
        return m_ownWindowHidden ? m_previousWhenHidden : m_previousApp;
    }

    std::unique_ptr<ActiveWindowSource> m_windows;
    std::optional<ActivatedWindow> m_previousApp;
    bool m_isTrackingEnabled = true;
    bool m_isTrackingActive = false;
    bool m_ownWindowHidden = false;
    std::optional<ActivatedWindow> m_previousWhenHidden;
};

}  // namespace mivra
