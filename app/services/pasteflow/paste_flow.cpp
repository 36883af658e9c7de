// A paste flow: its steps run in order on the chosen text; a failed step ends the run, reports its error, and the
// run is not counted.
#include "services/pasteflow/paste_flow.h"

#include "base/log/logging.h"

namespace mivra {

std::string toString(PasteFlowKey key) {
    switch (key) {
        case PasteFlowKey::copyFlow:
            return "PasteFlowKey.copyFlow";
        case PasteFlowKey::copyHideFlow:
            return "PasteFlowKey.copyHideFlow";
        case PasteFlowKey::copyHidePasteFlow:
            return "PasteFlowKey.copyHidePasteFlow";
        case PasteFlowKey::copyHidePasteRestoreFlow:
            return "PasteFlowKey.copyHidePasteRestoreFlow";
        case PasteFlowKey::copyHideSwitchPasteFlow:
            return "PasteFlowKey.copyHideSwitchPasteFlow";
        case PasteFlowKey::copyHideSwitchPasteRestoreFlow:
            return "PasteFlowKey.copyHideSwitchPasteRestoreFlow";
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return "PasteFlowKey.?";
}

// The steps are built once, before the first one starts, and the shared list keeps them alive
// until the last callback has run.
void PasteFlow::run(const QString& text, Callback<> done) {
    Logger::get("paste_flow_factory").fine(className() + ".run()");
    auto all = std::make_shared<std::vector<Step>>(steps(text));
    runFrom(std::move(all), 0, std::move(done));
}

// Starts the step at `index` and continues from its callback. With copy and hide, index 0 copies,
// index 1 hides, and index 2 equals the size, so the run is counted and `done` gets success.
void PasteFlow::runFrom(std::shared_ptr<std::vector<Step>> all, size_t index, Callback<> done) {
    if (index == all->size()) {
        // Counting is started, not awaited.
        count();
        if (done) done(Outcome<>::success());
        return;
    }
    // Holds the flow alive while a step waits, which the steps of hide() and restore() rely on
    // because they capture a plain `this`. It throws if the flow is not owned by a shared_ptr.
    auto self = shared_from_this();
    (*all)[index]([self, all, index, done = std::move(done)](Outcome<> outcome) mutable {
        if (!outcome.ok()) {
            std::string message = errorText(outcome.error());
            try {
                // Rethrowing is how the type behind an exception_ptr is found. A PasteFlowError
                // supplies its short user message; for other errors the full text set above stays.
                std::rethrow_exception(outcome.error());
            } catch (const PasteFlowError& e) {
                message = e.userMessage();
            } catch (...) {
            }
            Logger::get("paste_flow_factory")
                .severe(self->className() + ".run() failed", errorText(outcome.error()), errorStack(outcome.error()));
            // The window was hidden for the paste: bring it back so the user sees what went wrong.
            if (self->m_hidden) self->helper().showAfterFailure();
            if (self->m_context.reportFailure) self->m_context.reportFailure(message, errorText(outcome.error()));
            // Passed on last, since the lines above still read the error from `outcome`.
            if (done) done(std::move(outcome));
            return;
        }
        // `all` and `done` are moved out here, so a step must call its callback only once.
        self->runFrom(std::move(all), index + 1, std::move(done));
    });
}

// The step owns copies of the helper pointer and the text, so it does not depend on the caller's
// string.
PasteFlow::Step PasteFlow::copy(const QString& text) const {
    auto helper = m_context.helper;
    return [helper, text](Callback<> done) { helper->copyTextToClipboard(text, done); };
}

PasteFlow::Step PasteFlow::hide() {
    // Not awaited: the flow goes on at once.
    return [this](Callback<> done) {
        // Remembered so that a later failing step brings the window back.
        m_hidden = true;
        helper().hide();
        done(Outcome<>::success());
    };
}

PasteFlow::Step PasteFlow::delay(int64_t ms) const {
    auto helper = m_context.helper;
    return [helper, ms](Callback<> done) { helper->delay(ms, std::move(done)); };
}

PasteFlow::Step PasteFlow::reactivate() const {
    auto helper = m_context.helper;
    return [helper](Callback<> done) { helper->restorePreviousActiveWindow(std::move(done)); };
}

PasteFlow::Step PasteFlow::paste() const {
    auto helper = m_context.helper;
    return [helper](Callback<> done) { helper->paste(std::move(done)); };
}

PasteFlow::Step PasteFlow::restore() {
    return [this](Callback<> done) {
        helper().restoreWindow();
        // The window is on screen again, so a failure after this point has nothing to bring back.
        m_hidden = false;
        done(Outcome<>::success());
    };
}

}  // namespace mivra
