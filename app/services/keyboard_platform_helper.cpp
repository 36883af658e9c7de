// The app side of the host's key-event channel: the paste keystroke, and whether the host may post keystrokes.
#include "services/keyboard_platform_helper.h"

#include <cmath>

#include "base/log/logging.h"
#include "services/zv_window_manager.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("keyboard_service");
}

// Both calls to the host go through here, so a missing channel and a host reply reach the caller
// in the same Outcome form.
void withChannel(const std::unique_ptr<engine::MethodChannel>& channel, const std::string& method,
                 const engine::EncodableValue& arguments, std::function<void(Outcome<engine::EncodableValue>)> then) {
    if (!channel) {
        // Without a channel, then runs before this function returns; with one, it runs when the
        // response is delivered.
        then(Outcome<engine::EncodableValue>::failure(MissingPluginException(
            "No implementation found for method " + method + " on channel " + KeyBoardPlatformHelper::kChannelName)));
        return;
    }
    // The method name is captured by copy, since the reference may no longer be valid when the
    // response arrives.
    channel->invokeMethod(method, arguments, [method, then = std::move(then)](const engine::MethodResponse& response) {
        then(toOutcome(response, KeyBoardPlatformHelper::kChannelName, method));
    });
}

// Separates an error reported as a PlatformException, which the callers log and turn into a plain
// answer, from other failures, which they pass on. The error must not be null.
bool isHostError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string describe(const engine::EncodableValue& value) {
    if (value.isNull()) return "null";
    if (auto b = value.getIf<bool>()) return *b ? "true" : "false";
    if (auto i = value.getIf<int64_t>()) return std::to_string(*i);
    // std::to_string writes six decimals, so 0.5 reads "0.500000".
    if (auto d = value.getIf<double>()) return std::to_string(*d);
    // Strings are not quoted, so the text "true" and the bool true look the same in the log.
    if (auto s = value.getIf<std::string>()) return *s;
    return "<value>";
}

void KeyBoardPlatformHelper::attach(engine::BinaryMessenger* messenger) {
    // Attaching again replaces the earlier channel, and a null messenger removes it.
    m_channel = messenger ? std::make_unique<engine::MethodChannel>(messenger, kChannelName) : nullptr;
}

void KeyBoardPlatformHelper::hasAccessToKeyEvents(bool promptUser, Callback<bool> done) {
    engine::EncodableMap arguments{{"promptUser", promptUser}, {"isDebugMode", false}};
    // The callback captures no this, so it does not depend on the helper still existing when the
    // answer comes.
    withChannel(m_channel, "hasAccessToKeyEvents", arguments,
                [promptUser, done = std::move(done)](Outcome<engine::EncodableValue> answer) {
                    if (!answer.ok()) {
                        if (!isHostError(answer.error())) return done(Outcome<bool>::failure(answer.error()));
                        log().severe("Error checking access to key events", errorText(answer.error()),
                                     errorStack(answer.error()));
                        // To the caller this looks the same as a refusal by the host; only the log
                        // tells them apart.
                        return done(Outcome<bool>::success(false));
                    }
                    log().fine([&] {
                        return "hasAccessToKeyEvents() result=" + describe(answer.value()) +
                               " promptUser=" + (promptUser ? "true" : "false");
                    });
                    const bool* granted = answer.value().getIf<bool>();
                    // A successful reply that holds no bool is a failure, not a refusal: a null
                    // gives "hasAccessToKeyEvents answered null, not a bool".
                    if (!granted)
                        return done(Outcome<bool>::failure(
                            Error("hasAccessToKeyEvents answered " + describe(answer.value()) + ", not a bool")));
                    done(Outcome<bool>::success(*granted));
                });
}

void KeyBoardPlatformHelper::sendKeyEvent(Callback<engine::EncodableValue> done) {
    engine::EncodableMap arguments{{"keyName", "paste"}, {"isDebugMode", false}};
    withChannel(m_channel, "sendKeyEvent", arguments, [done = std::move(done)](Outcome<engine::EncodableValue> answer) {
        // ok() is tested first because only a failed outcome has an error for isHostError to
        // rethrow.
        if (!answer.ok() && isHostError(answer.error())) {
            log().severe("Error sending key event", errorText(answer.error()), errorStack(answer.error()));
            // The outcome is a success holding null, so a caller must look at the value, not just
            // ok(), to know whether the keystroke was posted.
            return done(Outcome<engine::EncodableValue>::success(engine::EncodableValue()));
        }
        // Host answers of whatever type, and failures that are not host errors, go through
        // unchanged.
        done(std::move(answer));
    });
}

}  // namespace mivra
