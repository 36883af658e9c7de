// Global hot keys as passive grabs on the root window: one press event per press, whatever the lock keys, and on the
// key that types the hot key's keysym in whatever keyboard map the server has now.
#include "linux/runner/x11/x11_hot_key_grabber.h"

#include <QtGlobal>
#include <string>
#include <tuple>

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
        int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
            m_xkbEventBase = eventBase;
            // A new layout comes as a new keyboard (setxkbmap with other key codes) or as a changed map.
            const unsigned long changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
        }
        // Held keys then repeat as presses without releases in between, which handleEvent() drops.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        m_detectableAutoRepeat = supported;
        readModifierMap();
    }
    if (!m_numLockMask) m_numLockMask = Mod2Mask;
    m_eventHandler = m_connection->addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

X11HotKeyGrabber::~X11HotKeyGrabber() {
    m_connection->removeEventHandler(m_eventHandler);
    ungrabAll();
}

void X11HotKeyGrabber::readModifierMap() {
    Display* display = m_connection->display();
    const int numLock = findKeyCode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return;
    for (int modifier = 0; modifier < 8 && numLock; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) m_numLockMask = 1u << modifier;
    XFreeModifiermap(map);
}

int X11HotKeyGrabber::findKeyCode(Display* display, unsigned long keysym) {
    if (!keysym) return 0;
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    // Without XKB the core map holds the first two groups.
    if (!keyboard) return XKeysymToKeycode(display, keysym);
    std::optional<std::tuple<int, int, int>> best;  // group, level, key code
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
        const int groups = XkbKeyNumGroups(keyboard, keycode);
        for (int group = 0; group < groups; ++group) {
            const int levels = XkbKeyGroupWidth(keyboard, keycode, group);
            for (int level = 0; level < levels; ++level) {
                if (XkbKeySymEntry(keyboard, keycode, level, group) != keysym) continue;
                const std::tuple<int, int, int> found{group, level, keycode};
                if (!best || found < *best) best = found;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return best ? std::get<2>(*best) : 0;
}

unsigned X11HotKeyGrabber::lockVariantMask() const {
    return LockMask | m_numLockMask;
}

int X11HotKeyGrabber::grabKey(int keycode, unsigned mask) {
    Display* display = m_connection->display();
    const Window root = m_connection->root();
    const unsigned variants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    X11ErrorTrap trap(*m_connection);
    for (unsigned variant : variants)
        XGrabKey(display, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    const int error = trap.errorCode();
    if (error) {
        for (unsigned variant : variants) XUngrabKey(display, keycode, mask | variant, root);
        trap.errorCode();
    }
    return error;
}

void X11HotKeyGrabber::ungrabKey(int keycode, unsigned mask) {
    Display* display = m_connection->display();
    const unsigned variants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    for (unsigned variant : variants) XUngrabKey(display, keycode, mask | variant, m_connection->root());
}

void X11HotKeyGrabber::grab(int id, unsigned long keysym, unsigned modifiers) {
    if (m_connection->lost()) throw std::runtime_error("The connection to the X server was lost");
    // Grabbing key code 0 would mean AnyKey: every key of the keyboard.
    const int keycode = findKeyCode(m_connection->display(), keysym);
    const unsigned mask = toMask(modifiers);
    if (keycode == 0) {
        if (keysym) m_wanted[id] = {keysym, mask};
        throw NoKeyCode(
            "The key has no key code on this keyboard: no key of the keyboard's layouts types it; the hot key works "
            "once a layout that has it is chosen");
    }
    if (const int error = grabKey(keycode, mask))
        throw std::runtime_error(error == BadAccess
                                     ? "The key combination is already taken by another program"
                                     : "The X server refused the key grab (error " + std::to_string(error) + ")");
    if (m_connection->lost()) throw std::runtime_error("The connection to the X server was lost");
    m_wanted[id] = {keysym, mask};
    m_grabs[id] = {keycode, mask};
}

void X11HotKeyGrabber::ungrabAll() {
    if (!m_connection->lost()) {
        X11ErrorTrap trap(*m_connection);
        for (const auto& [id, grab] : m_grabs) ungrabKey(grab.keycode, grab.mask);
        trap.failed();
    }
    m_wanted.clear();
    m_grabs.clear();
    m_held.clear();
    m_repeatPress.reset();
}

void X11HotKeyGrabber::keyboardMapChanged() {
    if (m_connection->lost()) return;
    Display* display = m_connection->display();
    const unsigned oldNumLockMask = m_numLockMask;
    readModifierMap();
    std::map<int, int> keycodes;
    bool changed = m_numLockMask != oldNumLockMask;
    for (const auto& [id, wanted] : m_wanted) {
        keycodes[id] = findKeyCode(display, wanted.keysym);
        auto grabbed = m_grabs.find(id);
        changed = changed || keycodes[id] != (grabbed == m_grabs.end() ? 0 : grabbed->second.keycode);
    }
    // Programs that type through a spare key code change the map for every character: the grabs stay as they are.
    if (!changed) return;
    {
        // Let go with the lock variants the grabs were made with.
        const unsigned newNumLockMask = m_numLockMask;
        m_numLockMask = oldNumLockMask;
        X11ErrorTrap trap(*m_connection);
        for (const auto& [id, grab] : m_grabs) ungrabKey(grab.keycode, grab.mask);
        trap.failed();
        m_numLockMask = newNumLockMask;
    }
    m_grabs.clear();
    m_held.clear();
    m_repeatPress.reset();
    for (const auto& [id, wanted] : m_wanted) {
        const int keycode = keycodes[id];
        if (!keycode) {
            qInfo("The new keyboard map has no key for hot key %d (keysym 0x%lx): it waits for a layout with one", id,
                  wanted.keysym);
            continue;
        }
        if (const int error = grabKey(keycode, wanted.mask)) {
            qWarning("Hot key %d cannot be grabbed on key code %d of the new keyboard map (X error %d)", id, keycode,
                     error);
            continue;
        }
        m_grabs[id] = {keycode, wanted.mask};
    }
}

void X11HotKeyGrabber::handleEvent(const XEvent& event) {
    if (m_xkbEventBase >= 0 && event.type == m_xkbEventBase) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify) keyboardMapChanged();
        return;
    }
    if (event.type == MappingNotify) {
        // Servers without XKB tell of a new map this way only.
        XMappingEvent mapping = event.xmapping;
        XRefreshKeyboardMapping(&mapping);
        if (mapping.request == MappingKeyboard || mapping.request == MappingModifier) keyboardMapChanged();
        return;
    }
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
