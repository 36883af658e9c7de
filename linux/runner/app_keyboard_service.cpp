// The "zelvo/key_event" channel's service: posts paste and window-switch keystrokes, replying once per call.
#include "linux/runner/app_keyboard_service.h"

namespace mivra {

using engine::EncodableValue;

namespace {

const bool* boolArgument(const EncodableValue& arguments, const char* key) {
    const EncodableValue* value = arguments.find(key);
    return value ? value->getIf<bool>() : nullptr;
}

}  // namespace

AppKeyboardService::AppKeyboardService(std::unique_ptr<KeyPoster> poster, std::ostream& trace)
    : m_poster(std::move(poster)), m_trace(trace) {}

void AppKeyboardService::handleKeyEvent(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    const EncodableValue& arguments = call.arguments;
    if (call.method == "sendKeyEvent") {
        const EncodableValue* keyValue = arguments.find("keyName");
        const std::string* keyName = keyValue ? keyValue->getIf<std::string>() : nullptr;
        const bool* debug = boolArgument(arguments, "isDebugMode");
        if (!keyName || !debug) {
            result->error("UNAVAILABLE", "Key event not handled");
            return;
        }
        m_isDebugMode = *debug;
        if (m_isDebugMode) m_trace << "sendKeyEvent: keyName=" << *keyName << ", isDebugMode=true" << std::endl;
        std::optional<std::string> failure;
        if (*keyName == "paste")
            failure = performPasteAction();
        else if (*keyName == "windowSwitch")
            failure = performWindowSwitch();
        else {
            result->error("UNAVAILABLE", "Key event not handled");
            return;
        }
        // A keystroke that was not posted must not look like a paste that happened.
        if (failure)
            result->error("UNAVAILABLE", "Key event not posted: " + *failure);
        else
            result->success(true);
    } else if (call.method == "hasAccessToKeyEvents") {
        const bool* debug = boolArgument(arguments, "isDebugMode");
        if (!debug) {
            result->error("UNAVAILABLE", "hasAccessToKeyEvents not handled");
            return;
        }
        m_isDebugMode = *debug;
        const bool* prompt = boolArgument(arguments, "promptUser");
        result->success(checkAccessibilityPermissions(prompt && *prompt));
    } else {
        result->notImplemented();
    }
}

std::optional<std::string> AppKeyboardService::performPasteAction() {
    auto failure = m_poster->post(KeyPoster::Keystroke::paste);
    if (!failure && m_isDebugMode) m_trace << "executed Paste Key event.." << std::endl;
    return failure;
}

std::optional<std::string> AppKeyboardService::performWindowSwitch() {
    auto failure = m_poster->post(KeyPoster::Keystroke::windowSwitch);
    if (!failure && m_isDebugMode) m_trace << "executed Windows Switch Key event.." << std::endl;
    return failure;
}

// X11 has no per-program trust to grant, so there is nothing to prompt for: access is there when keystrokes can be
// posted at all.
bool AppKeyboardService::checkAccessibilityPermissions(bool /*promptUser*/) const {
    return m_poster->unavailableReason().empty();
}

}  // namespace mivra
