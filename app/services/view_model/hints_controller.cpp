// The hints shown on the main page, recomputed whenever the settings or the shortcuts change; a dismissed hint is
// saved in the settings and stays away.

#include "services/view_model/hints_controller.h"

#include "services/shortcuts/intents.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"

namespace mivra {
namespace {

// Builds the hint list anew on each change signal from either source and then notifies its own
// listeners. Dismissing does not edit the list: it marks the hint as shown in the settings, and
// their change signal leads back into recompute, which leaves the hint out. Until the settings are
// loaded, the list is empty and dismissing does nothing.
std::optional<QString> combinationText(const ShortcutsNotifier& shortcuts, const char* intentId) {
    KeyCombinationPtr combination = shortcuts.getShortcutActivatorByIntentId(intentId);
    if (!combination) return std::nullopt;
    return ShortcutSerializer::asString(*combination);
}

}  // namespace

std::optional<QString> buildTokenHintMessage(const ShortcutsNotifier& shortcuts) {
    const auto down = combinationText(shortcuts, "tokenDown");
    const auto up = combinationText(shortcuts, "tokenUp");
    const auto left = combinationText(shortcuts, "tokenLeft");
    const auto right = combinationText(shortcuts, "tokenRight");
    const auto execFlow = combinationText(shortcuts, "execFlow");
    // The sentence names all five keys, so a single missing combination drops the whole hint.
    if (!down || !up || !left || !right || !execFlow) return std::nullopt;
    return "Use " + *down + ", " + *up + ", " + *left + ", or " + *right + " to move the token selection and press " +
           *execFlow + " to execute the paste behavior.";
}

HintsControllerNotifier::HintsControllerNotifier(GeneralConfigVm& settings, ShortcutsNotifier& shortcuts,
                                                 QObject* parent)
    : ChangeNotifier(parent), m_settings(settings), m_shortcuts(shortcuts) {
    connect(&settings, &ChangeNotifier::changed, this, &HintsControllerNotifier::recompute);
    connect(&shortcuts, &ChangeNotifier::changed, this, &HintsControllerNotifier::recompute);
    // The signals report later changes only; this call covers settings and shortcuts that are
    // already loaded.
    recompute();
}

void HintsControllerNotifier::recompute() {
    HintsController next;
    if (m_settings.hasValue()) {
        const HintsDto& shown = *m_settings.requireValue()->hintsDto;
        if (!shown.showHideWindowShown) {
            const auto showHide = combinationText(m_shortcuts, "showHideApp");
            // Unlike the token hint, this one survives a missing shortcut, because the tray icon
            // works without it; only the wording gets shorter.
            next.hints.push_back({HintId::showHideWindow,
                                  showHide ? "Use the tray icon or " + *showHide + " to open/hide this app anytime."
                                           : QStringLiteral("Use the tray icon to open/hide this app anytime.")});
        }
        if (!shown.tokenHotkeysShown) {
            if (auto text = buildTokenHintMessage(m_shortcuts)) next.hints.push_back({HintId::tokenHotkeys, *text});
        }
        // The callback captures the settings and not this notifier, so a copy of the controller
        // can outlive the notifier, though not the settings.
        GeneralConfigVm* settings = &m_settings;
        next.onDismiss = [settings](HintId id) {
            settings->updateConfigAndSave([id](const SettingsDto& s) {
                // The published record is shared and read-only, so the flag is set on a copy,
                // which then goes into a new settings record.
                auto hints = std::make_shared<HintsDto>(*s.hintsDto);
                (id == HintId::tokenHotkeys ? hints->tokenHotkeysShown : hints->showHideWindowShown) = true;
                return s.copyWith({.hintsDto = hints});
            });
        };
    }
    // Readers of controller() see the old list until the new one is complete.
    m_controller = std::move(next);
    notifyListeners();
}

}  // namespace mivra
