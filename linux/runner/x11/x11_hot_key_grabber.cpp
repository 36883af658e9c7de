// Global hot keys as passive grabs on the root window: one press event per press, whatever the lock keys.
#include "linux/runner/x11/x11_hot_key_grabber.h"

#include <stdexcept>
#include <string>

#include "linux/runner/x11/x11_error_trap.h"

// X11 last: its macros (None, KeyPress, Bool, ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace mivra {
namespace {

unsigned toMask(unsigned modifiers) {
    unsigned mask = 0;
    // The file's Command is Ctrl here, its Control is Super.
    if (modifiers & X11HotKeyGrabber::kMeta) mask |= ControlMask;
    if (modifiers & X11HotKeyGrabber::kControl) mask |= Mod4Mask;
    if (modifiers & X11HotKeyGrabber::kAlt) mask |= Mod1Mask;
    if (modifiers & X11HotKeyGrabber::kShift) mask |= ShiftMask;
    return mask;
}

}  // namespace

X11HotKeyGrabber::X11HotKeyGrabber(std::shared_ptr<X11Connection> connection) : m_connection(std::move(connection)) {
    Display* display = m_connection->display();
    if (!m_connection->lost()) {
        // Held keys then repeat as presses without releases in between, which handleEvent() drops.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        m_detectableAutoRepeat = supported;
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
            for (int modifier = 0; modifier < 8 && numLock; ++modifier)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) m_numLockMask = 1u << modifier;
            XFreeModifiermap(map);
        }
    }
    if (!m_numLockMask) m_numLockMask = Mod2Mask;
    m_eventHandler = m_connection->addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

X11HotKeyGrabber::~X11HotKeyGrabber() {
    m_connection->removeEventHandler(m_eventHandler);
    ungrabAll();
}

unsigned X11HotKeyGrabber::lockVariantMask() const {
    return LockMask | m_numLockMask;
}

void X11HotKeyGrabber::grab(int id, unsigned long keysym, unsigned modifiers) {
    if (m_connection->lost()) throw std::runtime_error("The connection to the X server was lost");
    Display* display = m_connection->display();
    const KeyCode keycode = keysym ? XKeysymToKeycode(display, keysym) : 0;
    // Grabbing key code 0 would mean AnyKey: every key of the keyboard.
    if (keycode == 0) throw std::runtime_error("The key has no key code on this keyboard");
    const unsigned mask = toMask(modifiers);
    const Window root = m_connection->root();
    const unsigned variants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    X11ErrorTrap trap(*m_connection);
    for (unsigned variant : variants)
        XGrabKey(display, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    if (const int error = trap.errorCode()) {
        for (unsigned variant : variants) XUngrabKey(display, keycode, mask | variant, root);
        trap.errorCode();
        throw std::runtime_error(error == BadAccess
                                     ? "The key combination is already taken by another program"
                                     : "The X server refused the key grab (error " + std::to_string(error) + ")");
    }
    if (m_connection->lost()) throw std::runtime_error("The connection to the X server was lost");
    m_grabs[id] = {keycode, mask};
}

void X11HotKeyGrabber::ungrabAll() {
    if (!m_connection->lost()) {
        Display* display = m_connection->display();
        const unsigned variants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
        X11ErrorTrap trap(*m_connection);
        for (const auto& [id, grab] : m_grabs)
            for (unsigned variant : variants)
                XUngrabKey(display, grab.keycode, grab.mask | variant, m_connection->root());
        trap.failed();
    }
    m_grabs.clear();
    m_held.clear();
    m_repeatPress.reset();
}

void X11HotKeyGrabber::handleEvent(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const XKeyEvent& key = event.xkey;
    if (event.type == KeyPress && m_repeatPress && m_repeatPress->first == key.keycode &&
        m_repeatPress->second == key.time) {
        m_repeatPress.reset();
        return;
    }
    const unsigned state = key.state & ~lockVariantMask() & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const auto& [id, grab] : m_grabs) {
        if (int(key.keycode) != grab.keycode) continue;
        // A release counts whatever modifiers are still down: users let go of them in any order.
        if (event.type == KeyRelease ? !m_held.count(id) : state != grab.mask) continue;
        if (event.type == KeyRelease) {
            // Without detectable auto-repeat a held key sends release+press pairs with one time stamp. With it,
            // such a pair is two real presses (as automation tools send them) and both count.
            Display* display = m_connection->display();
            if (!m_detectableAutoRepeat && XEventsQueued(display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(display, &next);
                if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
                    m_repeatPress.emplace(key.keycode, key.time);
                    break;
                }
            }
            m_held.erase(id);
            if (m_handler) m_handler(id, false);
        } else if (m_held.insert(id).second) {
            if (m_handler) m_handler(id, true);
        }
        break;
    }
}

}  // namespace mivra
