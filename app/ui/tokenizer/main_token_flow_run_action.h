#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/utils/outcome.h"
#include "ui/model/viewer/viewer_lines.h"
#include "ui/widgets/viewers/selection_flows.h"

namespace mivra {

class PasteFlowFactory;
class TokensController;

// Runs a paste flow on a token's text or on the viewer's selected text, choosing the flow and telling the user
// "Copied" over the main viewer; the main viewer reaches the flows through it. Stateless beyond what it reads
// through its dependencies.
class MainTokenFlowRunAction : public SelectionFlows {
public:
    struct Deps {
        std::function<const PasteFlowFactory*()> flows{};
        // The settings' default flow (they are loaded by the time a flow runs).
        std::function<std::optional<QString>()> selectedPasteFlowKey{};
        // The accessibility permission's current value: false while none is known.
        std::function<bool()> accessibilityGranted{};
        // The text of a token of the main controller; none without a token, viewer or line, or for an invalid range.
        std::function<void(const std::optional<LineRange>&, TextCallback)> textOfToken{};
        // Shows a notice over the main viewer; false when the main controller has no viewer.
        std::function<bool(const QString&)> showViewerMessage{};

        // `textOfToken` and `showViewerMessage` read from `controller`, given once where the runner is built; the
        // runner does not keep it alive (without it: no text, no viewer).
        static Deps ofController(std::weak_ptr<TokensController> controller);
    };

    explicit MainTokenFlowRunAction(Deps deps);

    const PasteFlowFactory* flows() const { return m_deps.flows ? m_deps.flows() : nullptr; }

    // The token's text through the flow of `flowKey` (none: the settings' default), then "Copied".
    void runFlowForToken(const std::optional<LineRange>& token, const std::optional<QString>& flowKey,
                         Callback<> done = nullptr) const;
    // The paste flows' menu entries, in registration order.
    std::vector<SelectionFlowItem> selectionFlowItems() const override;
    // The selection's text (read by `selectedText`) through the flow; "Copied" only with `showMessage`.
    void runFlowForSelection(const std::optional<QString>& flowKey,
                             const std::function<void(TextCallback)>& selectedText, bool showMessage = false,
                             Callback<> done = nullptr) const override;
    // No text: nothing. Otherwise the flow of the key (or the settings' default) for the current permission.
    void _runFlowForText(const std::optional<QString>& flowKey, const std::optional<QString>& text,
                         Callback<> done) const;

private:
    Deps m_deps;
};

}  // namespace mivra
