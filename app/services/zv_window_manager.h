#pragma once

#include <memory>

#include "base/utils/outcome.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "services/platform_exception.h"

namespace mivra {

// The app side of "mivra/window_manager": re-activating the window that was active before ours.
class ZvWindowManager {
public:
    static constexpr const char* kChannelName = "mivra/window_manager";

    void attach(engine::BinaryMessenger* messenger);
    void setTrackActiveWindows(bool value) { m_trackActiveWindows = value; }
    bool trackActiveWindows() const { return m_trackActiveWindows; }

    // Completes at once while tracking is off; otherwise when the host answered. Its answer is ignored; an error
    // answer (such as "ACTIVATION_FAILED") fails.
    void restorePreviousActiveWindow(Callback<> done);
    // Whether the application's window is the window system's active one now; fails when the host cannot tell.
    void isOwnWindowActive(Callback<bool> done);

private:
    std::unique_ptr<engine::MethodChannel> m_channel;
    bool m_trackActiveWindows = true;
};

// A channel response as an outcome: success, PlatformException, or MissingPluginException.
Outcome<engine::EncodableValue> toOutcome(const engine::MethodResponse& response, const std::string& channel,
                                          const std::string& method);

}  // namespace mivra
