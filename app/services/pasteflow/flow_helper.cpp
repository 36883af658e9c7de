// The steps the paste flows are made of; the copied text is never logged, and a paste the host could not post
// fails the step instead of passing for done.
#include "services/pasteflow/flow_helper.h"

#include "base/log/logging.h"
#include "services/keyboard_platform_helper.h"

namespace mivra {
namespace {
Logger& log() {
    return Logger::get("paste_flow_factory");
}
}  // namespace

FlowHelper::FlowHelper(FlowPlatform platform) : m_platform(std::move(platform)) {}

// Every failure on the way is turned into a PasteFlowError, so the user gets a readable message
// and the cause stays in the details.
void FlowHelper::copyTextToClipboard(const QString& text, const Callback<>& done) const {
    log().finer([&] { return "Copied to clipboard: " + std::to_string(text.size()) + " characters"; });
    try {
        // Thrown inside the try so that a missing clipboard takes the same failure path as a
        // setText() that throws.
        if (!m_platform.clipboard) throw Error("No clipboard is available");
        m_platform.clipboard->setText(text);
    } catch (const std::exception& e) {
        return done(Outcome<>::failure(PasteFlowError("Could not copy the text to the clipboard", e.what())));
    }
    // Kept outside the try: an exception thrown by `done` itself must not be caught above and lead
    // to a second call of `done`.
    done(Outcome<>::success());
}

void FlowHelper::hide() const {
    log().finer("Hide");
    // Without a window the step does nothing, and the flow still goes on.
    if (m_platform.window) m_platform.window->hide();
}

void FlowHelper::delay(int64_t ms, Callback<> done) const {
    // Runs `done` before returning and leaves the scheduler untouched, so the scheduler is needed
    // only for a positive wait.
    if (ms <= 0) return done(Outcome<>::success());
    m_platform.scheduler->schedule(ms, [done = std::move(done)] { done(Outcome<>::success()); });
}

void FlowHelper::restorePreviousActiveWindow(Callback<> done) const {
    m_platform.restorePreviousActiveWindow([done = std::move(done)](Outcome<> outcome) {
        if (outcome.ok()) return done(outcome);
        // The original error's text becomes the cause, while the fixed sentence is what the status
        // bar shows.
        done(Outcome<>::failure(
            PasteFlowError("Could not switch back to the previous window", errorText(outcome.error()))));
    });
}

void FlowHelper::paste(Callback<> done) const {
    m_platform.sendKeyEvent([done = std::move(done)](Outcome<engine::EncodableValue> answer) {
        if (!answer.ok())
            return done(Outcome<>::failure(
                PasteFlowError("Could not paste into the previous window", errorText(answer.error()))));
        log().finest([&] { return "Pasting result: " + describe(answer.value()); });
        const bool* posted = answer.value().getIf<bool>();
        // Only a bool true counts as posted; false, an empty answer or a value of another type
        // fails the step.
        if (!posted || !*posted)
            return done(Outcome<>::failure(
                PasteFlowError("Could not paste into the previous window", "the paste keystroke was not posted")));
        done(Outcome<>::success());
    });
}

void FlowHelper::restoreWindow() const {
    log().finer("restoreWindow()");
    if (m_platform.window) m_platform.window->show();
}

void FlowHelper::showAfterFailure() const {
    // A window already on screen is left alone, so it does not take the focus a second time.
    if (m_platform.window && !m_platform.window->isVisible()) {
        m_platform.window->show();
        m_platform.window->focus();
    }
}

}  // namespace mivra
