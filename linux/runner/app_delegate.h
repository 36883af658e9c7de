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

    bool isTrackingEnabled() const { return m_isTrackingEnabled; }
    bool isTrackingActive() const { return m_isTrackingActive; }

private:
    void installObserver();
    void removeObserver();
    void stopAppSwitchingTracking();
    // After this process's window lost the focus: gives it back to the remembered window when it fell to none.
    void giveFocusBackIfLost();

    std::unique_ptr<ActiveWindowSource> m_windows;
    std::optional<ActivatedWindow> m_previousApp;
    bool m_isTrackingEnabled = true;
    bool m_isTrackingActive = false;
};

}  // namespace mivra
