#pragma once

#include <QKeyEvent>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/extension/owner.h"
#include "services/shortcuts/intents.h"
#include "services/shortcuts/key_combination.h"
#include "services/shortcuts/ordered_map.h"

namespace mivra {

// Carries out intents of one type. Shared so that requests can compare actions by identity. An action may decline a
// key press (`isEnabled` false): the binding then lets the key through, so it keeps its usual meaning where it is.
struct IntentAction {
    using Invoke = std::function<void(const Intent&)>;
    using IsEnabled = std::function<bool(const Intent&)>;
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F, const Intent&>>>
    IntentAction(F run) : invoke(std::move(run)) {}  // NOLINT: a plain function is an always-enabled action
    IntentAction(Invoke run, IsEnabled enabledFor) : invoke(std::move(run)), isEnabled(std::move(enabledFor)) {}

    void operator()(const Intent& intent) const { invoke(intent); }
    bool enabled(const Intent& intent) const { return !isEnabled || isEnabled(intent); }

    Invoke invoke;
    IsEnabled isEnabled;
};
using IntentActionPtr = std::shared_ptr<const IntentAction>;
using ActionsMap = std::unordered_map<std::type_index, IntentActionPtr>;

using ShortcutMap = InsertionOrderedMap<KeyCombinationPtr, SerializableIntentPtr>;
using FixedShortcutMap = InsertionOrderedMap<KeyCombinationPtr, IntentPtr>;

struct ShortcutRegistryRequest {
    SerializableIntentPtr intent;
    KeyCombinationPtr activator;
    IntentActionPtr action;  // only extension requests carry one
    std::string commandTitle;

    // Same intent, activator and action objects and an equal title.
    bool operator==(const ShortcutRegistryRequest& other) const {
        return intent == other.intent && activator == other.activator && action == other.action &&
               commandTitle == other.commandTitle;
    }
    size_t hash() const;
    std::string toString() const;
};

// An ordered set of requests (equal requests are kept once).
class ShortcutRequestSet {
public:
    ShortcutRequestSet() = default;
    ShortcutRequestSet(std::initializer_list<ShortcutRegistryRequest> requests) {
        for (const auto& r : requests) add(r);
    }
    bool add(const ShortcutRegistryRequest& request);
    const std::vector<ShortcutRegistryRequest>& items() const { return m_items; }
    bool empty() const { return m_items.empty(); }
    std::string toString() const;

private:
    std::vector<ShortcutRegistryRequest> m_items;
};

// A registered binding. Its activator stays the default after the user re-binds the intent.
struct ShortcutRegistryEntryInternal : ShortcutRegistryRequest {
    OwnerPtr owner;
    bool isGlobal = false;
};
using RegistryEntryPtr = std::shared_ptr<const ShortcutRegistryEntryInternal>;

// The registered commands of one owner, in registration order (equal entries kept once).
class RegistryEntrySet {
public:
    void add(const RegistryEntryPtr& entry);
    const std::vector<RegistryEntryPtr>& items() const { return m_items; }

private:
    std::vector<RegistryEntryPtr> m_items;
};

// One scope's bindings and registrations.
class ZvShortcutRegistry {
public:
    void _registerDefaultShortcutsIfNotExists(const ShortcutRequestSet& requests, const OwnerPtr& owner, bool isGlobal);
    void overwriteWithCustomShortCuts(const ShortcutMap& custom);
    void overwriteWithCustomShortCut(const KeyCombinationPtr& combination, const SerializableIntentPtr& intent);

    KeyCombinationPtr getShortcutActivatorByIntentId(const std::string& intentId) const;
    RegistryEntryPtr getShortcutRegistryEntry(const SerializableIntent& intent) const;

    // Live views: later changes show through them.
    const ShortcutMap& shortcuts() const { return m_shortcuts; }
    const InsertionOrderedMap<std::string, RegistryEntryPtr>& intentId2registryEntries() const {
        return m_intentId2registryEntries;
    }
    const InsertionOrderedMap<OwnerPtr, RegistryEntrySet>& owner2shortcutListMap() const {
        return m_owner2shortcutListMap;
    }

private:
    ShortcutMap m_shortcuts;
    InsertionOrderedMap<std::string, KeyCombinationPtr> m_intentId2activator;
    InsertionOrderedMap<OwnerPtr, RegistryEntrySet> m_owner2shortcutListMap;
    InsertionOrderedMap<std::string, RegistryEntryPtr> m_intentId2registryEntries;
};

// The app-wide and the global scope.
class CommonShortcutRegistry {
public:
    static std::shared_ptr<CommonShortcutRegistry> create();

    void registerDefaultShortcutsIfNotExists(bool isGlobal, const OwnerPtr& owner, const ShortcutRequestSet& requests);
    void overwriteAppWideCustomShortCuts(const ShortcutMap& custom) { m_appWide.overwriteWithCustomShortCuts(custom); }
    void overwriteGlobalCustomShortCuts(const ShortcutMap& custom) { m_global.overwriteWithCustomShortCuts(custom); }
    void overwriteAppWideCustomShortCut(const KeyCombinationPtr& c, const SerializableIntentPtr& i) {
        m_appWide.overwriteWithCustomShortCut(c, i);
    }
    void overwriteGlobalCustomShortCut(const KeyCombinationPtr& c, const SerializableIntentPtr& i) {
        m_global.overwriteWithCustomShortCut(c, i);
    }

    // App-wide scope first, then global.
    KeyCombinationPtr getShortcutActivatorByIntentId(const std::string& intentId) const;
    RegistryEntryPtr getShortcutRegistryEntry(const SerializableIntent& intent) const;
    SerializableIntentPtr getIntentById(const std::string& intentId) const;

    const ShortcutMap& appWideShortcuts() const { return m_appWide.shortcuts(); }
    const ShortcutMap& globalShortcuts() const { return m_global.shortcuts(); }
    const InsertionOrderedMap<OwnerPtr, RegistryEntrySet>& appWideOwnerRegistryEntries() const {
        return m_appWide.owner2shortcutListMap();
    }
    const InsertionOrderedMap<OwnerPtr, RegistryEntrySet>& globalOwnerRegistryEntries() const {
        return m_global.owner2shortcutListMap();
    }
    const ZvShortcutRegistry& appWide() const { return m_appWide; }
    const ZvShortcutRegistry& global() const { return m_global; }

private:
    ZvShortcutRegistry m_appWide;
    ZvShortcutRegistry m_global;
};

// The application's defaults; every call of the factory makes new combination and intent objects.
struct DefaultShortcutsMac {
    ShortcutRequestSet appWideDefaults;
    FixedShortcutMap searchRecordsShortcuts;
    FixedShortcutMap catalogTreeShortcuts;
    ShortcutRequestSet globalDefaults;
};

class DefaultShortcutsFactory {
public:
    static DefaultShortcutsMac createForThisPlatform();
};

// What an extension receives to register its shortcuts and their actions.
class ExtensionShortcutRegistryContext {
public:
    using AddActions = std::function<void(const ActionsMap&)>;
    ExtensionShortcutRegistryContext(OwnerPtr owner, std::shared_ptr<CommonShortcutRegistry> registry,
                                     AddActions addAppWideActions)
        : m_owner(std::move(owner)),
          m_registry(std::move(registry)),
          m_addAppWideActions(std::move(addAppWideActions)) {}

    const OwnerPtr& owner() const { return m_owner; }
    const std::shared_ptr<CommonShortcutRegistry>& registry() const { return m_registry; }

    void registerAppWideDefaultExtensionShortcutsIfNotExists(const ShortcutRequestSet& requests);

private:
    OwnerPtr m_owner;
    std::shared_ptr<CommonShortcutRegistry> m_registry;
    AddActions m_addAppWideActions;
};

// Ctrl+Enter (the file's Command+Enter), no repeats.
KeyCombinationPtr getSendAiRequestShortcut();

// Runs the action of the first binding that accepts the key press, in the map's order, like the toolkit's default
// dispatcher. Returns whether an action ran.
class LoggingActionDispatcher {
public:
    explicit LoggingActionDispatcher(std::string prefix = {}) : m_prefix(std::move(prefix)) {}

    template <typename IntentPointer>
    bool dispatch(const InsertionOrderedMap<KeyCombinationPtr, IntentPointer>& bindings, const ActionsMap& actions,
                  int qtKey, Qt::KeyboardModifiers modifiers, bool isAutoRepeat) const {
        for (const auto& [combination, intent] : bindings) {
            if (!combination->accepts(qtKey, modifiers, isAutoRepeat)) continue;
            // The first accepting binding decides, even when no action carries its intent out.
            auto it = actions.find(intent->type());
            if (it == actions.end() || !it->second || !it->second->enabled(*intent)) return false;
            invoke(*it->second, *intent);
            return true;
        }
        return false;
    }

private:
    void invoke(const IntentAction& action, const Intent& intent) const;
    std::string m_prefix;
};

}  // namespace mivra
