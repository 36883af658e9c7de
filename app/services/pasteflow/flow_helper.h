#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "base/utils/outcome.h"
#include "engine/encodable_value.h"
#include "services/clipboard.h"
#include "services/scheduler.h"
#include "services/window_shell.h"

namespace mivra {

// A step that failed in a way the user must learn about; `userMessage` goes to the status bar.
class PasteFlowError : public Error {
public:
    PasteFlowError(std::string userMessage, const std::string& cause)
        : Error(userMessage + ": " + cause, cause), m_userMessage(std::move(userMessage)) {}
    const std::string& userMessage() const { return m_userMessage; }

private:
    std::string m_userMessage;
};

// What the flows act on. The two host calls default to the channels' app side.
struct FlowPlatform {
    Clipboard* clipboard = nullptr;
    WindowShell* window = nullptr;
    Scheduler* scheduler = nullptr;
    std::function<void(Callback<engine::EncodableValue>)> sendKeyEvent;  // the paste keystroke; required
    std::function<void(Callback<>)> restorePreviousActiveWindow;         // the window manager's; required
};

// The steps the paste flows are made of (logger "paste_flow_factory").
class FlowHelper {
public:
    explicit FlowHelper(FlowPlatform platform);

    // The text itself is never logged, only its length.
    void copyTextToClipboard(const QString& text, const Callback<>& done) const;
    void hide() const;
    // No wait at all for 0 or less.
    void delay(int64_t ms, Callback<> done) const;
    void restorePreviousActiveWindow(Callback<> done) const;
    // Fails when the host could not post the keystroke, so that nothing claims a paste that did not happen.
    void paste(Callback<> done) const;
    void restoreWindow() const;
    void showAfterFailure() const;

private:
    FlowPlatform m_platform;
};

}  // namespace mivra
