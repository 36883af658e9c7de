#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/utils/outcome.h"

namespace mivra {

// A flow the viewer's selection can go through, as its menus show it.
struct SelectionFlowItem {
    QString key;
    QString title;
    bool requiresAccessibility = false;
    // A named icon of the desktop theme, or a glyph of the application's icon font.
    QString iconThemeName;
    char32_t iconGlyph = 0;
};

// What the main viewer does with its selection, in the viewer's own terms: the flows its menus offer and running one
// on the selected text. Whoever owns the flows implements it; the viewer knows nothing of where they come from.
class SelectionFlows {
public:
    using TextCallback = Callback<std::optional<QString>>;

    // The notice the viewer shows over itself after a flow ran.
    static constexpr const char* kCopiedMessage = "Copied";

    virtual ~SelectionFlows() = default;

    // Every flow, in the order it was registered.
    virtual std::vector<SelectionFlowItem> selectionFlowItems() const = 0;
    // The selection's text (read by `selectedText`) through the flow of `flowKey` (none: the default one); the
    // notice only with `showMessage`.
    virtual void runFlowForSelection(const std::optional<QString>& flowKey,
                                     const std::function<void(TextCallback)>& selectedText, bool showMessage = false,
                                     Callback<> done = nullptr) const = 0;
};

}  // namespace mivra
