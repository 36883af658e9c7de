// Shift+Insert and Alt+Tab posted through XTest, on the keys the current keyboard mapping has for them.
#include "linux/runner/x11/x11_key_poster.h"
#include "linux/runner/x11/x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace mivra {

namespace {

// evdev key codes of the Insert and Tab positions, for mappings that lack the symbols.
constexpr KeyCode physicalInsert = 118;
constexpr KeyCode physicalTab = 23;

// The keyboard mapping as the server has it now: asked afresh for every keystroke, so a layout switch since the
// last one is never missed.
class KeyboardMapping {
public:
    explicit KeyboardMapping(Display* display) {
        XDisplayKeycodes(display, &m_min, &m_max);
        m_symbols = XGetKeyboardMapping(display, m_min, m_max - m_min + 1, &m_perKey);
    }
    ~KeyboardMapping() {
        if (m_symbols) XFree(m_symbols);
    }
    KeyboardMapping(const KeyboardMapping&) = delete;
    KeyboardMapping& operator=(const KeyboardMapping&) = delete;

    KeyCode find(std::initializer_list<KeySym> wanted) const {
        for (KeySym symbol : wanted)
            for (int code = m_min; code <= m_max; ++code)
                if (has(static_cast<KeyCode>(code), symbol)) return static_cast<KeyCode>(code);
        return 0;
    }
    bool has(KeyCode code, KeySym symbol) const {
        if (!m_symbols || code < m_min || code > m_max) return false;
        const KeySym* row = m_symbols + (code - m_min) * m_perKey;
        return std::find(row, row + m_perKey, symbol) != row + m_perKey;
    }
    bool inRange(KeyCode code) const { return code >= m_min && code <= m_max; }

private:
    int m_min = 0;
    int m_max = 0;
    int m_perKey = 0;
    KeySym* m_symbols = nullptr;
};

// Modifier keys that are down now (the hot key's, typically), other than lock keys: pressing a lock key again would
// toggle its lock.
std::vector<KeyCode> heldModifiers(Display* display, const KeyboardMapping& mapping) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<KeyCode> held;
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    if (!modifiers) return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex) continue;
        for (int i = 0; i < modifiers->max_keypermod; ++i) {
            const KeyCode code = modifiers->modifiermap[modifier * modifiers->max_keypermod + i];
            if (!code || !(keys[code / 8] & (1 << (code % 8)))) continue;
            if (mapping.has(code, XK_Num_Lock) || mapping.has(code, XK_Caps_Lock) || mapping.has(code, XK_Shift_Lock) ||
                mapping.has(code, XK_Scroll_Lock))
                continue;
            if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
        }
    }
    XFreeModifiermap(modifiers);
    return held;
}

}  // namespace

X11KeyPoster::X11KeyPoster(std::shared_ptr<X11Connection> connection) : m_connection(std::move(connection)) {}

std::string X11KeyPoster::unavailableReason() const {
    if (auto reason = m_connection->unavailableReason(); !reason.empty()) return reason;
    return m_connection->hasXTest() ? std::string() : std::string("the X server has no XTest extension");
}

std::optional<std::string> X11KeyPoster::post(Keystroke keystroke) {
    if (auto reason = unavailableReason(); !reason.empty()) return reason;
    Display* display = m_connection->display();
    const KeyboardMapping mapping(display);

    const bool paste = keystroke == Keystroke::paste;
    // Shift+Insert, not Ctrl+V: terminals paste on it as GTK, Qt and Electron text fields do, and Ctrl+V reaches a
    // terminal's program as ^V.
    const KeyCode modifier = paste ? mapping.find({XK_Shift_L, XK_Shift_R}) : mapping.find({XK_Alt_L, XK_Meta_L});
    if (!modifier) return std::string(paste ? "the keyboard has no Shift key" : "the keyboard has no Alt key");
    KeyCode key = paste ? mapping.find({XK_Insert}) : mapping.find({XK_Tab});
    if (!key) key = paste ? physicalInsert : physicalTab;
    if (!mapping.inRange(key))
        return std::string(paste ? "the keyboard has no Insert key" : "the keyboard has no Tab key");

    // The server merges held keys into the posted ones: with the hot key's Ctrl still down, Shift+Insert would arrive
    // as Ctrl+Shift+Insert. The held modifiers are lifted for the keystroke and put back after it.
    const std::vector<KeyCode> held = heldModifiers(display, mapping);
    X11ErrorTrap trap(*m_connection);
    bool sent = true;
    auto send = [&](KeyCode code, bool down) { sent = XTestFakeKeyEvent(display, code, down, CurrentTime) && sent; };
    for (KeyCode code : held) send(code, false);
    send(modifier, true);
    send(key, true);
    send(key, false);
    send(modifier, false);
    for (KeyCode code : held) send(code, true);
    if (trap.failed() || !sent) return std::string("the X server refused the key events");
    return std::nullopt;
}

}  // namespace mivra
