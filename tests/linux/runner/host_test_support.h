/*
 * Lets tests talk to Runner's channels as a client would, and builds the whole host on real
 * platform services. A call opens a client channel on the window's messenger, sends the method and
 * runs the wait until the reply callback has stored an answer. RealHost hands its call() to that
 * same function with its own window's messenger.
 */
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "engine/method_channel.h"
#include "linux/runner/app_delegate.h"
#include "linux/runner/app_keyboard_service.h"
#include "linux/runner/launch_at_startup.h"
#include "linux/runner/main_window.h"
#include "linux/runner/platform_services.h"
#include "support/test_support.h"

namespace mivra::test {

// Calls `method` on `channel` as App would and waits for the one reply.
inline engine::MethodResponse callChannel(engine::BinaryMessenger* messenger, const std::string& channel,
                                          const std::string& method,
                                          const engine::EncodableValue& arguments = engine::EncodableValue()) {
    engine::MethodChannel client(messenger, channel);
    std::optional<engine::MethodResponse> response;
    client.invokeMethod(method, arguments, [&](const engine::MethodResponse& r) { response = r; });
    // A missing reply fails the test without ending it; the caller then gets a default response,
    // as reading the empty optional is avoided.
    EXPECT_TRUE(waitUntil([&] { return response.has_value(); })) << channel << " " << method << ": no reply";
    return response.value_or(engine::MethodResponse{});
}

// Runner's host as main() wires it, on the platform services of this process; `track` false leaves starting the
// previous-window tracking to the test.
struct RealHost {
    explicit RealHost(bool track = true)
        : platform(createPlatformServices()),
          unavailableReason(platform.keyPoster->unavailableReason()),
          delegate(std::move(platform.windows)),
          keyboard(std::move(platform.keyPoster), trace),
          launch("Mivra", "/opt/mivra/Runner"),
          window(MainWindow::Services{&delegate, &keyboard, &launch}) {
        if (track) delegate.awakeFromNib();
        window.awakeFromNib();
    }
    engine::MethodResponse call(const std::string& channel, const std::string& method,
                                const engine::EncodableValue& arguments = engine::EncodableValue()) {
        return callChannel(window.engine()->messenger(), channel, method, arguments);
    }

    // Members are initialized in this order, whatever the constructor lists. The reason must be
    // read before keyPoster is moved into the keyboard service, and the trace must exist before
    // it.
    PlatformServices platform;
    std::string unavailableReason;
    std::ostringstream trace;
    AppDelegate delegate;
    AppKeyboardService keyboard;
    LaunchAtStartup launch;
    // Last, so it is destroyed before the services it points to.
    MainWindow window;
};

}  // namespace mivra::test
