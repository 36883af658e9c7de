#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "linux/runner/x11/x11_connection.h"

namespace mivra {

// Passive key grabs on the root window, on Runner's X11 connection. Every grab also covers the Caps Lock and
// Num Lock variants, is checked for X errors, and reports presses once however long the key is held.
class X11HotKeyGrabber {
public:
    // Modifier bits of a grab, as the hot key names them (meta is Ctrl here, control is Super).
    enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kMeta = 8 };
    using EventHandler = std::function<void(int id, bool pressed)>;

    explicit X11HotKeyGrabber(std::shared_ptr<X11Connection> connection);
    ~X11HotKeyGrabber();
    X11HotKeyGrabber(const X11HotKeyGrabber&) = delete;
    X11HotKeyGrabber& operator=(const X11HotKeyGrabber&) = delete;

    // Throws std::runtime_error when the keysym has no key code on this keyboard or the server refuses the grab
    // (another client holds it); nothing stays grabbed then.
    void grab(int id, unsigned long keysym, unsigned modifiers);
    void ungrabAll();
    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }
    // The X server went away (an XWayland that stopped, say): nothing is grabbed any more and grab() refuses.
    bool lost() const { return m_connection->lost(); }

private:
    struct Grab {
        int keycode;
        unsigned mask;
    };
    void handleEvent(const _XEvent& event);
    unsigned lockVariantMask() const;

    std::shared_ptr<X11Connection> m_connection;
    int m_eventHandler = 0;
    unsigned m_numLockMask = 0;
    bool m_detectableAutoRepeat = false;  // the server sends no release between repeated presses
    std::map<int, Grab> m_grabs;
    std::set<int> m_held;  // grabs whose key is down, to drop the auto-repeat presses
    // Without detectable auto-repeat: the press (key code, time) that repeats a held key, dropped when it comes.
    std::optional<std::pair<unsigned, unsigned long>> m_repeatPress;
    EventHandler m_handler;
};

}  // namespace mivra
