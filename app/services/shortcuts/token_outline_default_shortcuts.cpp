// The default token shortcuts and the actions behind them.
#include "services/shortcuts/token_outline_default_shortcuts.h"

#include "base/log/logging.h"

namespace mivra {

// Builds the two actions once, so getDefaultShortcutsAndActionEntries() can hand out the same
// shared pointers on each call. The lambdas hold copies of the callbacks, not a pointer to this
// object, so an action that outlives it still works.
TokenOutlineDefaultShortcutsAndActions::TokenOutlineDefaultShortcutsAndActions(Deps deps) : m_deps(std::move(deps)) {
    const Deps& d = m_deps;
    // Without a keysActive callback the commands count as active.
    auto active = [keysActive = d.keysActive](const Intent&) { return !keysActive || keysActive(); };
    m_moveAction = std::make_shared<const IntentAction>(
        [move = d.moveSelection, focus = d.focusSearchBox](const Intent& intent) {
            // An intent of another type is ignored altogether: neither the selection nor the focus
            // changes.
            const auto* moveIntent = dynamic_cast<const TokenSelectionMoveIntent*>(&intent);
            if (!moveIntent) return;
            if (move) move(moveIntent->direction());
            if (focus) focus();
        },
        active);
    m_flowAction = std::make_shared<const IntentAction>(
        [run = d.runFlowOnSelectedToken](const Intent&) {
            Logger::get("TokenOutlineDefaultShortcutsAndActions").fine("ExecutePasteFlowIntent onInvoke()");
            if (run) run();
        },
        active);
}

ShortcutRequestSet TokenOutlineDefaultShortcutsAndActions::getDefaultShortcutsAndActionEntries() const {
    using namespace LogicalKeys;
    // Sets only the alt and repeats flags, so holding an arrow keeps moving the selection.
    auto altArrow = [](int64_t key) {
        return makeCombination(key, false, false, /*alt*/ true, false, /*repeats*/ true);
    };
    ShortcutRequestSet requests;
    requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::up), altArrow(kArrowUp), m_moveAction,
                  "Select Token Up"});
    requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::down), altArrow(kArrowDown), m_moveAction,
                  "Select Token Down"});
    requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::right), altArrow(kArrowRight), m_moveAction,
                  "Select Token Right"});
    requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::left), altArrow(kArrowLeft), m_moveAction,
                  "Select Token Left"});
    // A plain Enter, with no modifier. Its action ignores the intent it is given, since there is
    // nothing to choose.
    requests.add({std::make_shared<ExecutePasteFlowIntent>(), makeCombination(kEnter), m_flowAction,
                  "Execute Paste Flow on a selected token"});
    return requests;
}

}  // namespace mivra
