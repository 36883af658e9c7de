#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/utils/change_notifier.h"
#include "base/utils/outcome.h"
#include "services/shortcuts/app_global_keys_service.h"
#include "services/shortcuts/shortcut_registry.h"
#include "services/shortcuts/shortcut_serializer.h"

namespace mivra {

struct ShortcutsScopeState {
    const ShortcutMap* shortcuts = nullptr;  // a live view of the scope's bindings
    ActionsMap actions;
    ShortcutsScopeState copyWith(std::optional<const ShortcutMap*> newShortcuts,
                                 std::optional<ActionsMap> newActions = std::nullopt) const {
        return {newShortcuts.value_or(shortcuts), newActions.value_or(actions)};
    }
};

struct ShortcutsState {
    ShortcutsScopeState appWide;
    ShortcutsScopeState global;
    std::shared_ptr<const FixedShortcutMap> searchRecordsShortcuts;
    std::shared_ptr<const FixedShortcutMap> catalogTreeShortcuts;
    bool escToHide = true;
    ShortcutsState copyWith(std::optional<ShortcutsScopeState> newAppWide, std::optional<ShortcutsScopeState> newGlobal,
                            std::optional<bool> newEscToHide) const {
        return {newAppWide.value_or(appWide), newGlobal.value_or(global), searchRecordsShortcuts, catalogTreeShortcuts,
                newEscToHide.value_or(escToHide)};
    }
};

// The one holder of the keyboard-command state: the registry with its defaults, the custom bindings of
// shortcuts.json and the Show/Hide hot key.
class ShortcutsNotifier : public ChangeNotifier {
public:
    using StatusBarError = std::function<void(const std::string& message, std::optional<std::string> details)>;
    static constexpr const char* kFileName = "shortcuts.json";
    static constexpr const char* kConfigErrorText = "Error while reading config file";

    // `configPath` is the path of shortcuts.json; `globalKeys` may be none (no hot key, as when headless).
    ShortcutsNotifier(QString configPath, StatusBarError statusBarError, AppGlobalKeysService* globalKeys);

    const ShortcutsState& state() const { return m_state; }
    const std::shared_ptr<CommonShortcutRegistry>& registry() const { return m_shortcutRegistry; }
    const ShortcutsConfigDto& config() const { return m_shortcutsConfigDto; }

    // Reads shortcuts.json, applies it, publishes and registers the hot key. A hot key that cannot be grabbed is
    // reported in the status bar; the read still completes, so the start-up goes on.
    void readCustomShortcutsAndOverrideDefaults(Callback<> done = nullptr);
    void addAppWideActions(const ActionsMap& actions);
    void saveCustomShortcut(const KeyCombinationPtr& combination, const SerializableIntentPtr& intent,
                            Callback<> done = nullptr);
    // Why `combination` cannot be bound to `intent`, or none when it can: a system-wide hot key needs Ctrl, Alt or
    // Super (F1 to F24 also alone), and no two commands of one scope share a combination. saveCustomShortcut
    // refuses the same.
    std::optional<std::string> refusalFor(const KeyCombination& combination, const SerializableIntent& intent) const;
    // While a key combination is being recorded the Show/Hide hot key is let go, so that pressing it reaches the
    // recording instead of toggling the window; resuming grabs the combination bound now. Calls nest.
    void suspendHotKey();
    void resumeHotKey();
    bool hotKeySuspended() const { return m_hotKeySuspensions > 0; }
    void updateEscToHide(bool value);
    bool writeConfig();

    KeyCombinationPtr getShortcutActivatorByIntentId(const std::string& intentId) const {
        return m_shortcutRegistry->getShortcutActivatorByIntentId(intentId);
    }
    RegistryEntryPtr getShortcutRegistryEntry(const SerializableIntent& intent) const {
        return m_shortcutRegistry->getShortcutRegistryEntry(intent);
    }
    // The context through which an extension registers its defaults and actions.
    std::shared_ptr<ExtensionShortcutRegistryContext> contextFor(const OwnerPtr& owner);

private:
    void build();
    void publish(ShortcutsState state);
    void saveAppWideCustomShortcut(const KeyCombinationPtr& c, const SerializableIntentPtr& i, const OwnerPtr& owner,
                                   Callback<> done);
    void saveGlobalCustomShortcut(const KeyCombinationPtr& c, const SerializableIntentPtr& i, const OwnerPtr& owner,
                                  Callback<> done);
    void registerHotKey(Callback<> done);

    QString m_configPath;
    StatusBarError m_statusBarError;
    AppGlobalKeysService* m_globalKeys;
    std::shared_ptr<CommonShortcutRegistry> m_shortcutRegistry;
    ShortcutsConfigDto m_shortcutsConfigDto = ShortcutsConfigDto::kDefault();
    ShortcutsState m_state;
    // The file on disk holds what this run could not read: copy it aside before the first rewrite.
    bool m_keepAsideBeforeWrite = false;
    int m_hotKeySuspensions = 0;
};

}  // namespace mivra
