#pragma once

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "core/utils/outcome.h"
#include "services/platform_exception.h"

namespace mivra {

// The app side of "zelvo/key_event": the paste keystroke and the check whether the host may post keystrokes.
class KeyBoardPlatformHelper {
public:
    static constexpr const char* kChannelName = "zelvo/key_event";

    // The messenger the channel runs on; set once at start-up (tests attach their own).
    static void attach(engine::BinaryMessenger* messenger);

    // A host error answers false (logged); a missing handler or an answer that is no bool fails.
    static void hasAccessToKeyEvents(bool promptUser, Callback<bool> done);
    // The host's answer (true once the keystroke was posted), or null after a host error (logged). A missing handler
    // fails.
    static void sendKeyEvent(Callback<engine::EncodableValue> done);

private:
    static std::unique_ptr<engine::MethodChannel>& channel();
};

// Text of a channel value for log lines ("true", "null", ...).
std::string describe(const engine::EncodableValue& value);

}  // namespace mivra
