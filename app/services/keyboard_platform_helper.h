#pragma once

#include <memory>

#include "base/utils/outcome.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "services/platform_exception.h"

namespace mivra {

// The app side of "zelvo/key_event": the paste keystroke and the check whether the host may post keystrokes.
class KeyBoardPlatformHelper {
public:
    static constexpr const char* kChannelName = "zelvo/key_event";

    // The messenger the channel runs on; none: every call fails as a missing handler.
    void attach(engine::BinaryMessenger* messenger);

    // A host error answers false (logged); a missing handler or an answer that is no bool fails.
    void hasAccessToKeyEvents(bool promptUser, Callback<bool> done);
    // The host's answer (true once the keystroke was posted), or null after a host error (logged). A missing handler
    // fails.
    void sendKeyEvent(Callback<engine::EncodableValue> done);

private:
    std::unique_ptr<engine::MethodChannel> m_channel;
};

// Text of a channel value for log lines ("true", "null", ...).
std::string describe(const engine::EncodableValue& value);

}  // namespace mivra
