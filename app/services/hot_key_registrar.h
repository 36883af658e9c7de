#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/utils/outcome.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "services/platform_exception.h"

namespace mivra {

enum class HotKeyModifier { control, shift, alt, meta };
enum class HotKeyScope { system, inapp };

// A system-wide hot key: `key` is a logical key id, modifiers use the file's names (meta is Ctrl here).
struct HotKey {
    std::string identifier;
    int64_t key = 0;
    std::vector<HotKeyModifier> modifiers;
    HotKeyScope scope = HotKeyScope::system;
    std::string toString() const;
};

// The registration's error code when no key of the keyboard's layouts types the key: the hot key stays registered
// and works once a layout with that key is chosen (another program holding the combination is "GRAB_FAILED").
inline constexpr const char* kNoKeyCodeError = "NO_KEY_CODE";
// Whether `error` is that refusal.
bool isNoKeyCode(const std::exception_ptr& error);

// Registers system-wide hot keys; implemented over a channel to the native side, and by a fake in tests.
class HotKeyRegistrar {
public:
    using Handler = std::function<void(const HotKey&)>;
    virtual ~HotKeyRegistrar() = default;
    virtual void unregisterAll(Callback<> done) = 0;
    // Fails (PlatformException) when the key cannot be grabbed: no key code for it (kNoKeyCodeError, the
    // registration kept), or another program holds it.
    virtual void registerHotKey(const HotKey& hotKey, Handler onKeyDown, Handler onKeyUp, Callback<> done) = 0;
};

// The app side of the hot-key plug-in: "register" and "unregisterAll" on "hotkey_manager", key events back on
// "hotkey_manager/events".
class ChannelHotKeyRegistrar final : public HotKeyRegistrar {
public:
    static constexpr const char* kChannelName = "hotkey_manager";
    static constexpr const char* kEventChannelName = "hotkey_manager/events";

    explicit ChannelHotKeyRegistrar(engine::BinaryMessenger* messenger);
    ~ChannelHotKeyRegistrar() override;
    ChannelHotKeyRegistrar(const ChannelHotKeyRegistrar&) = delete;
    ChannelHotKeyRegistrar& operator=(const ChannelHotKeyRegistrar&) = delete;
    void unregisterAll(Callback<> done) override;
    void registerHotKey(const HotKey& hotKey, Handler onKeyDown, Handler onKeyUp, Callback<> done) override;

private:
    struct Registration {
        HotKey hotKey;
        Handler onKeyDown, onKeyUp;
    };
    engine::MethodChannel m_channel;
    engine::MethodChannel m_events;
    std::map<std::string, Registration> m_registrations;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace mivra
