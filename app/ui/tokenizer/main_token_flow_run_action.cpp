// The paste flows on a token or on the viewer selection: which flow, on which text, and the "Copied" notice after it.
#include "ui/tokenizer/main_token_flow_run_action.h"

#include <QCoreApplication>

#include "base/log/logging.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/model/viewer/dynamic_list_viewer_context.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {

namespace {

// Takes the text of a token or of the selection, gives it to a paste flow and shows a notice over
// the viewer when the flow succeeds. Both entry points receive their text through a callback and
// meet in _runFlowForText(), which picks the flow; the outcome travels back through the callbacks
// to the caller's done. The dependencies are functions that may be empty: no way to read text ends
// in quiet success, no flows in a failure. The text callbacks hold a bare pointer to the runner,
// which must outlive a pending read.
Logger& log() {
    return Logger::get("MainTokenFlowRunAction");
}

// Callers may pass no callback, and calling an empty std::function would throw.
void finish(const Callback<>& done, Outcome<> outcome) {
    if (done) done(std::move(outcome));
}

}  // namespace

MainTokenFlowRunAction::Deps MainTokenFlowRunAction::Deps::ofController(std::weak_ptr<TokensController> controller) {
    Deps deps;
    deps.textOfToken = [controller](const std::optional<LineRange>& token, TextCallback done) {
        // Locked only for the time of the call. A controller that is gone counts as a token
        // without text, which ends the run quietly and not as a failure.
        const std::shared_ptr<TokensController> c = controller.lock();
        if (!c) return done(Outcome<std::optional<QString>>::success(std::nullopt));
        // With the application object as context, both continuations run on its thread, whichever
        // thread ends the future.
        c->tokenSelectionDelegate()
            .getTextOfToken(token)
            .then(QCoreApplication::instance(),
                  [done](std::optional<QString> text) {
                      done(Outcome<std::optional<QString>>::success(std::move(text)));
                  })
            .onFailed(QCoreApplication::instance(),
                      [done] { done(Outcome<std::optional<QString>>::failure(std::current_exception())); });
    };
    deps.showViewerMessage = [controller](const QString& text) {
        const std::shared_ptr<TokensController> c = controller.lock();
        const std::shared_ptr<DynamicListViewerContext> context = c ? c->viewerContext() : nullptr;
        // The cast gives null both for a missing message controller and for one of another type;
        // like a missing controller or context, that gives false and shows nothing.
        auto* messages =
            context ? qobject_cast<OverlayMessageController*>(context->overlayMessageController.data()) : nullptr;
        if (!messages) return false;
        messages->showMessage(text);
        return true;
    };
    return deps;
}

MainTokenFlowRunAction::MainTokenFlowRunAction(Deps deps) : m_deps(std::move(deps)) {}

void MainTokenFlowRunAction::runFlowForToken(const std::optional<LineRange>& token,
                                             const std::optional<QString>& flowKey, Callback<> done) const {
    if (!m_deps.textOfToken) return finish(done, Outcome<>::success());
    // Copied so that the notice after the flow needs no runner: once the text has arrived and the
    // flow has started, the remaining callbacks use only their own captures.
    const Deps deps = m_deps;
    m_deps.textOfToken(token, [this, deps, token, flowKey, done](Outcome<std::optional<QString>> text) {
        if (!text.ok()) return finish(done, Outcome<>::failure(text.error()));
        // Only an absent text stops here. An empty string is a text and still goes through the
        // flow.
        if (!text.value()) {
            log().fine([&] {
                return "runFlowBasedOnBehaviorForTokenSpan() No text for clickedLineRange=" +
                       (token ? token->toString().toStdString() : std::string("null"));
            });
            return finish(done, Outcome<>::success());
        }
        _runFlowForText(flowKey, text.value(), [deps, done](Outcome<> ran) {
            // The notice's result is ignored: a run without a viewer to show it over is still a
            // success.
            if (ran.ok() && deps.showViewerMessage) deps.showViewerMessage(QString::fromLatin1(kCopiedMessage));
            finish(done, std::move(ran));
        });
    });
}

std::vector<SelectionFlowItem> MainTokenFlowRunAction::selectionFlowItems() const {
    std::vector<SelectionFlowItem> items;
    const PasteFlowFactory* factory = flows();
    if (!factory) return items;
    for (const FlowMenuItem& item : factory->getPasteFlowMenuItems())
        items.push_back({item.key, item.title, item.requiresAccessibility, item.icon.themeName, item.icon.glyph});
    return items;
}

void MainTokenFlowRunAction::runFlowForSelection(const std::optional<QString>& flowKey,
                                                 const std::function<void(TextCallback)>& selectedText,
                                                 bool showMessage, Callback<> done) const {
    if (!selectedText) return finish(done, Outcome<>::success());
    const Deps deps = m_deps;
    selectedText([this, deps, flowKey, showMessage, done](Outcome<std::optional<QString>> text) {
        // A failed read is passed on as it is, and no flow is looked up for it.
        if (!text.ok()) return finish(done, Outcome<>::failure(text.error()));
        _runFlowForText(flowKey, text.value(), [deps, showMessage, done](Outcome<> ran) {
            if (ran.ok() && showMessage && deps.showViewerMessage)
                deps.showViewerMessage(QString::fromLatin1(kCopiedMessage));
            finish(done, std::move(ran));
        });
    });
}

void MainTokenFlowRunAction::_runFlowForText(const std::optional<QString>& flowKey, const std::optional<QString>& text,
                                             Callback<> done) const {
    if (!text) return finish(done, Outcome<>::success());
    const PasteFlowFactory* flows = m_deps.flows ? m_deps.flows() : nullptr;
    if (!flows) return finish(done, Outcome<>::failure(Error("No paste flows are registered")));
    // An explicit key wins over the settings. Without one the settings are asked at this moment,
    // so a changed default counts from the next run, and the key may still be none when the
    // factory is asked.
    const std::optional<QString> key =
        flowKey ? flowKey : (m_deps.selectedPasteFlowKey ? m_deps.selectedPasteFlowKey() : std::nullopt);
    // Read anew for each run; without the dependency the permission counts as not granted.
    const bool granted = m_deps.accessibilityGranted && m_deps.accessibilityGranted();
    flows->getFlowOrDefault(key, granted)->run(*text, [done](Outcome<> ran) { finish(done, std::move(ran)); });
}

}  // namespace mivra
