#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <memory>
#include <vector>

#include "linux/runner/active_window_source.h"
#include "linux/runner/x11/x11_connection.h"

namespace mivra {

// The active window from _NET_ACTIVE_WINDOW on the root window, and re-activation by the EWMH client message. Without
// an EWMH window manager the X input focus stands in: the window that had it when the hot key was pressed is the one
// to go back to, and it gets the focus directly.
class X11ActiveWindowSource : public QObject, public ActiveWindowSource {
    Q_OBJECT
public:
    // How long the window manager gets to make a window active before the activation counts as refused.
    static constexpr int activationTimeoutMs = 1000;

    explicit X11ActiveWindowSource(std::shared_ptr<X11Connection> connection);
    ~X11ActiveWindowSource() override;

    std::string unavailableReason() const override { return m_connection->unavailableReason(); }
    void setListener(Listener listener) override;
    void activate(const ActivatedWindow& window, ActivationCallback done) override;
    std::optional<bool> isOwnWindowActive() override;
    bool focusFellToNoWindow() override;

    // What the properties of window `id` say about it; nothing when it does not exist. A top-level window of this
    // process is known as one without its properties (only `id` and `ownWindow` are set).
    std::optional<ActivatedWindow> describeWindow(uint64_t id);
    // The window _NET_ACTIVE_WINDOW names now (0 for none).
    uint64_t activeWindow();
    // An EWMH window manager runs: the root names a check window that exists and names itself.
    bool hasWindowManager();
    // The top-level window the keyboard goes to now: the one with the input focus, or the one under the pointer
    // when the focus follows it (PointerRoot, or the root window itself); nothing when the keyboard goes nowhere.
    std::optional<ActivatedWindow> focusedWindow();

private:
    struct PendingActivation {
        uint64_t window;
        ActivationCallback done;
        QDeadlineTimer deadline;
    };

    void handleEvent(const _XEvent& event);
    void hotKeyPressed(unsigned long time);
    // The top-level window (the highest one with a WM_CLASS, else the root's child) that holds `window`.
    uint64_t topLevelOf(uint64_t window);
    void activeWindowChanged();
    // Window `id` is on the screen, or iconified; not when its application unmapped it (or it is gone).
    bool isShownOrIconic(uint64_t id);
    void finishPending(uint64_t activeWindow, bool expiredOnly);
    unsigned long serverTime();

    std::shared_ptr<X11Connection> m_connection;
    Listener m_listener;
    int m_eventHandler = 0;
    uint64_t m_lastActive = 0;
    unsigned long m_timeWindow = 0;  // an unmapped window of ours whose property changes give server times
    std::vector<PendingActivation> m_pending;
};

}  // namespace mivra
