/*
 * Runs a chosen text through a list of asynchronous steps, where each step's callback starts the
 * next. The base class drives the run and supplies the steps, while the derived flows decide which
 * steps to use, in what order, and which counter a completed run raises. The helper performs the
 * steps on the platform and the reporter stores the count; both come in through a shared context.
 * A flow must be owned by a shared_ptr before it is run, because the run keeps the flow alive
 * through its own pointer.
 */
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/config/settings_dto.h"
#include "services/pasteflow/flow_helper.h"
#include "services/pasteflow/paste_flow_stats_reporter.h"

namespace mivra {

// Index order binds the settings page's cards.
enum class PasteFlowKey {
    copyFlow,
    copyHideFlow,
    copyHidePasteFlow,
    copyHidePasteRestoreFlow,
    copyHideSwitchPasteFlow,
    copyHideSwitchPasteRestoreFlow
};
std::string toString(PasteFlowKey key);  // "PasteFlowKey.copyFlow"

// What a paste flow needs besides its delays.
struct PasteFlowContext {
    // Shared because steps hold their own copy; it must not be null, as the flows use it
    // unchecked.
    std::shared_ptr<const FlowHelper> helper;
    // Must not be null either: every completed run ends in a count.
    std::shared_ptr<PasteFlowStatsReporter> statsReporter;
    // A failed run, for the status bar (message, details).
    std::function<void(const std::string&, const std::string&)> reportFailure;
};

// A sequence of steps on a chosen text. `done` gets the error of a failed step; a failed run is not counted.
class PasteFlow : public std::enable_shared_from_this<PasteFlow> {
public:
    explicit PasteFlow(PasteFlowContext context) : m_context(std::move(context)) {}
    virtual ~PasteFlow() = default;
    virtual std::string className() const = 0;
    void run(const QString& text, Callback<> done = nullptr);

protected:
    using Step = std::function<void(Callback<>)>;
    // Called once at the start of each run; it only builds the steps and performs none of them.
    virtual std::vector<Step> steps(const QString& text) = 0;
    // Called after the last step succeeded and before the caller's `done`.
    virtual void count() = 0;
    const FlowHelper& helper() const { return *m_context.helper; }
    PasteFlowStatsReporter& stats() const { return *m_context.statsReporter; }
    Step copy(const QString& text) const;
    // Not const, unlike copy() or paste(), because its step changes m_hidden.
    Step hide();
    Step delay(int64_t ms) const;
    Step reactivate() const;
    Step paste() const;
    Step restore();
    // Copy, hide, wait, re-activate the previous window, wait, paste.
    std::vector<Step> switchAndPaste(const QString& text, int64_t delayBeforeSwitching, int64_t delayBeforePasting) {
        // The text is copied first so that it is on the clipboard when the keystroke goes out.
        // With delays of 100 and 50, the run waits 100 ms after hiding and 50 ms after the
        // previous window is active again.
        return {copy(text), hide(), delay(delayBeforeSwitching), reactivate(), delay(delayBeforePasting), paste()};
    }

private:
    void runFrom(std::shared_ptr<std::vector<Step>> steps, size_t index, Callback<> done);
    PasteFlowContext m_context;
    // True from the hide step until the restore step; it stays true in flows without a restore.
    bool m_hidden = false;
};

class CopyFlow final : public PasteFlow {
public:
    using PasteFlow::PasteFlow;
    std::string className() const override { return "CopyFlow"; }

protected:
    std::vector<Step> steps(const QString& text) override { return {copy(text)}; }
    void count() override { stats().recordCopyOnly(); }
};

class CopyHideFlow final : public PasteFlow {
public:
    using PasteFlow::PasteFlow;
    std::string className() const override { return "CopyHideFlow"; }

protected:
    std::vector<Step> steps(const QString& text) override { return {copy(text), hide()}; }
    void count() override { stats().recordCopyHide(); }
};

class CopyHideSwitchPasteFlow final : public PasteFlow {
public:
    // The delays are copied in, so a settings change affects flows created later, not this one.
    CopyHideSwitchPasteFlow(PasteFlowContext context, CopyHideSwitchPasteFlowConfigDto config)
        : PasteFlow(std::move(context)), m_config(config) {}
    std::string className() const override { return "CopyHideSwitchPasteFlow"; }
    const CopyHideSwitchPasteFlowConfigDto& config() const { return m_config; }

protected:
    std::vector<Step> steps(const QString& text) override {
        return switchAndPaste(text, m_config.delayBeforeSwitchingWindow, m_config.delayBeforePasting);
    }
    // Shares the "copyHidePasteCount" counter name, which leaves out the switch.
    void count() override { stats().recordCopyHidePaste(); }

private:
    CopyHideSwitchPasteFlowConfigDto m_config;
};

class CopyHideSwitchPasteRestoreFlow final : public PasteFlow {
public:
    CopyHideSwitchPasteRestoreFlow(PasteFlowContext context, CopyHideSwitchPasteRestoreFlowConfigDto config)
        : PasteFlow(std::move(context)), m_config(config) {}
    std::string className() const override { return "CopyHideSwitchPasteRestoreFlow"; }
    const CopyHideSwitchPasteRestoreFlowConfigDto& config() const { return m_config; }

protected:
    std::vector<Step> steps(const QString& text) override {
        // The six shared steps are followed by a wait and the restore, eight in all. If the paste
        // fails, the last two never run, and the failure path shows the window instead.
        auto all = switchAndPaste(text, m_config.delayBeforeSwitchingWindow, m_config.delayBeforePasting);
        all.push_back(delay(m_config.delayBeforeRestoringWindow));
        all.push_back(restore());
        return all;
    }
    void count() override { stats().recordCopyHidePasteRestore(); }

private:
    CopyHideSwitchPasteRestoreFlowConfigDto m_config;
};

}  // namespace mivra
