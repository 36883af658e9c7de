#pragma once

#include <iostream>
#include <memory>

#include "engine/method_channel.h"
#include "linux/runner/key_poster.h"

namespace mivra {

// Runner's keyboard automation behind the channel "zelvo/key_event": posts the paste and window-switch keystrokes
// and answers whether keystrokes can be posted at all.
class AppKeyboardService {
public:
    // Trace lines (while the debug switch is on) go to `trace`.
    explicit AppKeyboardService(std::unique_ptr<KeyPoster> poster, std::ostream& trace = std::cout);

    // The channel handler; replies exactly once.
    void handleKeyEvent(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    bool isDebugMode() const { return m_isDebugMode; }

private:
    std::optional<std::string> performPasteAction();
    std::optional<std::string> performWindowSwitch();
    bool checkAccessibilityPermissions(bool promptUser) const;

    std::unique_ptr<KeyPoster> m_poster;
    std::ostream& m_trace;
    // One service per process, so this is the process-wide trace switch: the last call that carried it decides.
    bool m_isDebugMode = false;
};

}  // namespace mivra
