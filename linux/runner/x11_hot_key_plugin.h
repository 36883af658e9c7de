#pragma once

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/engine.h"
#include "engine/method_channel.h"

struct _XDisplay;

namespace mivra {

// Passive key grabs on the root window of a display connection of our own. Every grab also covers the Caps Lock
// and Num Lock variants, is checked for X errors, and reports presses once however long the key is held.
class X11HotKeyGrabber {
public:
    // Modifier bits of a grab, as the hot key names them (meta is Ctrl here, control is Super).
    enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kMeta = 8 };
    using EventHandler = std::function<void(int id, bool pressed)>;

    // None without an X display.
    static std::unique_ptr<X11HotKeyGrabber> open(const char* displayName = nullptr);
    ~X11HotKeyGrabber();

    // Throws std::runtime_error when the keysym has no key code on this keyboard or the server refuses the grab
    // (another client holds it); nothing stays grabbed then.
    void grab(int id, unsigned long keysym, unsigned modifiers);
    void ungrabAll();
    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }
    // Reads what the server sent; runs by itself when the connection becomes readable.
    void processEvents();
    // The X server went away (an XWayland that stopped, say): nothing is grabbed any more and grab() refuses.
    bool lost() const { return m_lost; }

private:
    explicit X11HotKeyGrabber(_XDisplay* display);
    static void connectionLost(_XDisplay* display, void* grabber);
    struct Grab {
        int keycode;
        unsigned mask;
    };
    unsigned lockVariantMask() const;

    _XDisplay* m_display;
    unsigned m_numLockMask = 0;
    bool m_detectableAutoRepeat = false;  // the server sends no release between repeated presses
    std::map<int, Grab> m_grabs;
    std::set<int> m_held;  // grabs whose key is down, to drop the auto-repeat presses
    std::unique_ptr<QSocketNotifier> m_notifier;
    EventHandler m_handler;
    bool m_lost = false;
};

// The native side of the hot-key plug-in: answers "hotkey_manager" and sends key events on
// "hotkey_manager/events". Runner registers it before App loads; App reaches it only through those channels.
class X11HotKeyPlugin final : public engine::Plugin {
public:
    static constexpr const char* kName = "hotkey_manager";
    // Without a display every registration is refused with "NO_DISPLAY".
    X11HotKeyPlugin(engine::BinaryMessenger* messenger, std::unique_ptr<X11HotKeyGrabber> grabber);
    ~X11HotKeyPlugin() override;
    std::string name() const override { return kName; }

    // Registers the plug-in on the engine unless one is there already. Headless, it grabs nothing.
    static void registerWith(engine::Engine& engine);

    // The keysym of a logical key id as "register" receives it (0 when the key has none): a character key is its
    // code point, every other key 2^32 + a number.
    static unsigned long keysymOf(int64_t key);

private:
    void handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    engine::MethodChannel m_channel;
    engine::MethodChannel m_events;
    std::unique_ptr<X11HotKeyGrabber> m_grabber;
    std::map<int, std::string> m_identifiers;
    int m_nextId = 1;
};

}  // namespace mivra
