#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/utils/change_notifier.h"

namespace mivra {

class GeneralConfigVm;
class ShortcutsNotifier;

// The one-time tips of the main page, in the order they are shown.
enum class HintId { showHideWindow, tokenHotkeys };

struct OverlayHintEntry {
    HintId id;
    QString text;
};

struct HintsController {
    std::vector<OverlayHintEntry> hints;
    std::function<void(HintId)> onDismiss = [](HintId) {};
};

// The token-keys hint, or nothing when one of the five token commands has no combination.
std::optional<QString> buildTokenHintMessage(const ShortcutsNotifier& shortcuts);

// Follows the settings and the shortcut state and keeps the hints controller up to date. A dismissed hint is saved
// in the settings, whose change drops it from the controller.
class HintsControllerNotifier : public ChangeNotifier {
    Q_OBJECT
public:
    HintsControllerNotifier(GeneralConfigVm& settings, ShortcutsNotifier& shortcuts, QObject* parent = nullptr);
    const HintsController& controller() const { return m_controller; }

private:
    void recompute();

    GeneralConfigVm& m_settings;
    ShortcutsNotifier& m_shortcuts;
    HintsController m_controller;
};

}  // namespace mivra
