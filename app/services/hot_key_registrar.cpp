// System-wide hot keys through the host's hot-key channel; key events come back on the same channel.
#include "services/hot_key_registrar.h"

#include "services/zv_window_manager.h"

namespace mivra {
namespace {

// These words are both the modifier names sent to the host in registerHotKey and the ones printed
// by toString, so changing one changes what the host receives.
const char* modifierName(HotKeyModifier m) {
    switch (m) {
        case HotKeyModifier::control:
            return "control";
        case HotKeyModifier::shift:
            return "shift";
        case HotKeyModifier::alt:
            return "alt";
        case HotKeyModifier::meta:
            return "meta";
    }
    // Reached only by a value outside the enum. The switch has no default, which leaves a compiler
    // free to warn when a new modifier lacks a case.
    return "?";
}

}  // namespace

// An exception_ptr shows its type only when rethrown, so the error is thrown and caught here. It
// must not be null; any other exception type gives false.
bool isNoKeyCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException& e) {
        return e.code() == kNoKeyCodeError;
    } catch (...) {
    }
    return false;
}

std::string HotKey::toString() const {
    std::string text = "HotKey(identifier: " + identifier + ", key: " + std::to_string(key) + ", modifiers: [";
    // The separator goes before every item but the first: control and shift give "control, shift",
    // and an empty list leaves "[]".
    for (size_t i = 0; i < modifiers.size(); ++i) text += std::string(i ? ", " : "") + modifierName(modifiers[i]);
    return text + "], scope: " + (scope == HotKeyScope::system ? "system" : "inapp") + ")";
}

ChannelHotKeyRegistrar::ChannelHotKeyRegistrar(engine::BinaryMessenger* messenger)
    : m_channel(messenger, kChannelName), m_events(messenger, kEventChannelName) {
    m_events.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        const auto* id = call.arguments.find("identifier");
        const std::string* identifier = id ? id->getIf<std::string>() : nullptr;
        // A missing identifier, or one that is not a string, takes the same path as an unknown
        // one: answered with success, no handler run.
        auto it = identifier ? m_registrations.find(*identifier) : m_registrations.end();
        if (it == m_registrations.end()) return result->success();  // a key of an earlier registration
        // A copy, because a handler may call unregisterAll or registerHotKey, which would destroy
        // or replace the map entry while its function still runs.
        const Registration registration = it->second;
        result->success();
        if (call.method == "onKeyDown" && registration.onKeyDown) registration.onKeyDown(registration.hotKey);
        if (call.method == "onKeyUp" && registration.onKeyUp) registration.onKeyUp(registration.hotKey);
    });
}

ChannelHotKeyRegistrar::~ChannelHotKeyRegistrar() {
    *m_alive = false;
    // The handler captures this, so it is taken off the channel before the members it uses are
    // destroyed.
    m_events.setMethodCallHandler(nullptr);
}

void ChannelHotKeyRegistrar::unregisterAll(Callback<> done) {
    // Dropped before the host answers and not restored if it fails: from here on, presses of the
    // old keys run no handler.
    m_registrations.clear();
    m_channel.invokeMethod("unregisterAll", engine::EncodableValue(), [done](const engine::MethodResponse& response) {
        auto outcome = toOutcome(response, kChannelName, "unregisterAll");
        if (done) done(outcome.ok() ? Outcome<>::success() : Outcome<>::failure(outcome.error()));
    });
}

// Registering an identifier that is already in the map replaces its hot key and both handlers.
void ChannelHotKeyRegistrar::registerHotKey(const HotKey& hotKey, Handler onKeyDown, Handler onKeyUp, Callback<> done) {
    engine::EncodableList modifiers;
    for (auto m : hotKey.modifiers) modifiers.emplace_back(std::string(modifierName(m)));
    engine::EncodableMap arguments{{"identifier", hotKey.identifier},
                                   {"key", hotKey.key},
                                   {"modifiers", modifiers},
                                   {"scope", hotKey.scope == HotKeyScope::system ? "system" : "inapp"}};
    // Registered first so that a press right after the grab finds its handlers.
    m_registrations[hotKey.identifier] = {hotKey, std::move(onKeyDown), std::move(onKeyUp)};
    // The reply may come after this object is gone. The weak pointer expires with m_alive, so the
    // callback then leaves m_registrations alone but still calls done.
    std::weak_ptr<bool> alive = m_alive;
    m_channel.invokeMethod("register", arguments,
                           [this, alive, id = hotKey.identifier, done](const engine::MethodResponse& r) {
                               auto outcome = toOutcome(r, kChannelName, "register");
                               // A key the keyboard's layouts lack stays registered on the host, which reports
                               // its presses once a layout with the key is chosen.
                               if (!outcome.ok() && !alive.expired() && !isNoKeyCode(outcome.error()))
                                   m_registrations.erase(id);
                               // A missing key code is passed on as a failure too, although the
                               // registration is kept; callers tell the two apart with
                               // isNoKeyCode.
                               if (done)
                                   done(outcome.ok() ? Outcome<>::success() : Outcome<>::failure(outcome.error()));
                           });
}

}  // namespace mivra
