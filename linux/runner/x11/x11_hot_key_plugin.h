#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "linux/runner/x11/x11_hot_key_grabber.h"

namespace mivra {

// The native side of the hot-key plug-in: answers "hotkey_manager" and sends key events on
// "hotkey_manager/events". Runner registers it before App loads; App reaches it only through those channels.
class X11HotKeyPlugin final : public engine::Plugin {
public:
    static constexpr const char* kName = "hotkey_manager";
    // Without a display every registration is refused with "NO_DISPLAY". A key no layout of the keyboard has is
    // refused with "NO_KEY_CODE" but stays registered, grabbed once the keyboard map has it; a grab the server refuses
    // is "GRAB_FAILED".
    X11HotKeyPlugin(engine::BinaryMessenger* messenger, std::unique_ptr<X11HotKeyGrabber> grabber);
    ~X11HotKeyPlugin() override;
    std::string name() const override { return kName; }

    // Registers the plug-in on the engine unless one is there already, grabbing on `connection`; without one
    // (headless, no display) it grabs nothing.
    static void registerWith(engine::Engine& engine, std::shared_ptr<X11Connection> connection);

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
