#pragma once

#include <functional>

#include "services/shortcuts/shortcut_registry.h"

namespace mivra {

// The token layer's keyboard commands: Alt+arrows move the token selection (with repeats), Enter runs the paste
// flow on the selected token (without). They act only while `keysActive` says the main page has the keyboard; a
// declined key keeps its usual meaning (a text field's Enter, an overlay page's arrows).
class TokenOutlineDefaultShortcutsAndActions {
public:
    struct Deps {
        std::function<void(Direction)> moveSelection{};
        // After every move, whatever it did.
        std::function<void()> focusSearchBox{};
        // Starts the flow on the selected token without waiting.
        std::function<void()> runFlowOnSelectedToken{};
        std::function<bool()> keysActive{};
    };

    explicit TokenOutlineDefaultShortcutsAndActions(Deps deps);

    // Up, down, right, left, then the flow; each with its intent, key, action and command title.
    ShortcutRequestSet getDefaultShortcutsAndActionEntries() const;
    // The one action of every move request: it acts on the direction its intent carries.
    const IntentActionPtr& tokenSelectionMoveIntentAction() const { return m_moveAction; }
    const IntentActionPtr& executePasteFlowIntentAction() const { return m_flowAction; }

private:
    Deps m_deps;
    IntentActionPtr m_moveAction;
    IntentActionPtr m_flowAction;
};

}  // namespace mivra
