#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "linux/runner/x11/x11_connection.h"

namespace mivra {

// Passive key grabs on the root window, on Runner's X11 connection. Every grab also covers the Caps Lock and
// Num Lock variants, is checked for X errors, and reports presses once however long the key is held. A grab is
// kept for the key's keysym, not for the key code it had: when the keyboard map changes (another layout chosen with
// setxkbmap, say) every grab moves to the key that now types that keysym.
class X11HotKeyGrabber {
public:
    // Modifier bits of a grab, as the hot key names them (meta is Ctrl here, control is Super).
    enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kMeta = 8 };
    using EventHandler = std::function<void(int id, bool pressed)>;

    // No key of the keyboard's map types the keysym, in any of its groups. The grab stays wanted: it is made as soon
    // as a map with such a key comes.
    class NoKeyCode : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit X11HotKeyGrabber(std::shared_ptr<X11Connection> connection);
    ~X11HotKeyGrabber();
    X11HotKeyGrabber(const X11HotKeyGrabber&) = delete;
    X11HotKeyGrabber& operator=(const X11HotKeyGrabber&) = delete;

    // Throws NoKeyCode when no key types the keysym now (the grab waits for a map that has one), and
    // std::runtime_error when the server refuses the grab (another client holds it); nothing stays grabbed then.
    void grab(int id, unsigned long keysym, unsigned modifiers);
    void ungrabAll();
    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }
    // The X server went away (an XWayland that stopped, say): nothing is grabbed any more and grab() refuses.
    bool lost() const { return m_connection->lost(); }

    // The key that types `keysym` in the keyboard map: the first group that has it (shortcuts are bound by the Latin
    // group, wherever the layout list puts it), its lowest level, then the lowest key code; 0 when none does.
    static int findKeyCode(_XDisplay* display, unsigned long keysym);

private:
    struct Wanted {
        unsigned long keysym;
        unsigned mask;
    };
    struct Grab {
        int keycode;
        unsigned mask;
    };
    void handleEvent(const _XEvent& event);
    void keyboardMapChanged();
    void readModifierMap();
    unsigned lockVariantMask() const;
    // 0 when the grab was made; otherwise the X error code (BadAccess when another client holds it).
    int grabKey(int keycode, unsigned mask);
    void ungrabKey(int keycode, unsigned mask);

    std::shared_ptr<X11Connection> m_connection;
    int m_eventHandler = 0;
    int m_xkbEventBase = -1;  // -1 without the XKB extension
    unsigned m_numLockMask = 0;
    bool m_detectableAutoRepeat = false;  // the server sends no release between repeated presses
    std::map<int, Wanted> m_wanted;       // every registered grab, whether a key types its keysym now or not
    std::map<int, Grab> m_grabs;          // the grabs the server holds for them now
    std::set<int> m_held;                 // grabs whose key is down, to drop the auto-repeat presses
    // Without detectable auto-repeat: the press (key code, time) that repeats a held key, dropped when it comes.
    std::optional<std::pair<unsigned, unsigned long>> m_repeatPress;
    EventHandler m_handler;
};

}  // namespace mivra
