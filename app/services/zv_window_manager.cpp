// The app side of the host's window-manager channel: re-activating the window that was active before ours.
#include "services/zv_window_manager.h"

namespace mivra {

// GCC 12 reports a false maybe-uninitialized on copying a variant-based value out of the response.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Outcome<engine::EncodableValue> toOutcome(const engine::MethodResponse& response, const std::string& channel,
                                          const std::string& method) {
    using O = Outcome<engine::EncodableValue>;
    // The response has three cases: a success, an error, and neither of the two, which falls
    // through to the missing-plugin failure at the end.
    if (response.isSuccess()) return O::success(response.result);
    if (response.isError()) {
        // Details are kept only when the host sent them as a string; another type leaves them
        // empty, while code and message still get through.
        std::string details;
        if (auto text = response.errorDetails.getIf<std::string>()) details = *text;
        return O::failure(PlatformException(response.errorCode, response.errorMessage, details));
    }
    return O::failure(
        MissingPluginException("No implementation found for method " + method + " on channel " + channel));
}
#pragma GCC diagnostic pop

void ZvWindowManager::attach(engine::BinaryMessenger* messenger) {
    // A null messenger drops the channel, after which calls that need it fail with
    // MissingPluginException instead of dereferencing null.
    m_channel = messenger ? std::make_unique<engine::MethodChannel>(messenger, kChannelName) : nullptr;
}

void ZvWindowManager::restorePreviousActiveWindow(Callback<> done) {
    // Tested before the channel, so with tracking off the call succeeds even when nothing is
    // attached. This completion and the missing-channel one run inside the call, before it
    // returns.
    if (!m_trackActiveWindows) return done(Outcome<>::success());
    if (!m_channel)
        return done(Outcome<>::failure(MissingPluginException(
            std::string("No implementation found for method restorePreviousApp on channel ") + kChannelName)));
    // The handler owns the callback and captures nothing of this object, so it does not depend on
    // the manager's members when the answer arrives.
    m_channel->invokeMethod("restorePreviousApp", engine::EncodableValue(),
                            [done = std::move(done)](const engine::MethodResponse& response) {
                                auto outcome = toOutcome(response, kChannelName, "restorePreviousApp");
                                // The host's value is dropped here; just success or the error is
                                // passed on.
                                done(outcome.ok() ? Outcome<>::success() : Outcome<>::failure(outcome.error()));
                            });
}

void ZvWindowManager::isOwnWindowActive(Callback<bool> done) {
    if (!m_channel)
        return done(Outcome<bool>::failure(MissingPluginException(
            std::string("No implementation found for method isOwnWindowActive on channel ") + kChannelName)));
    m_channel->invokeMethod("isOwnWindowActive", engine::EncodableValue(),
                            [done = std::move(done)](const engine::MethodResponse& response) {
                                auto outcome = toOutcome(response, kChannelName, "isOwnWindowActive");
                                // Null stands for two cases, a failed call and an answer that is
                                // not a bool. They are told apart below, so a wrong type becomes
                                // INVALID_RESPONSE and is not read as false.
                                const bool* active = outcome.ok() ? outcome.value().getIf<bool>() : nullptr;
                                if (active) return done(Outcome<bool>::success(*active));
                                done(outcome.ok() ? Outcome<bool>::failure(PlatformException(
                                                        "INVALID_RESPONSE", "isOwnWindowActive: not a bool", ""))
                                                  : Outcome<bool>::failure(outcome.error()));
                            });
}

}  // namespace mivra
