// The keyboard commands: intents, the actions that carry them out, and the default and custom bindings.
#include "services/shortcuts/shortcut_registry.h"

#include <sstream>

#include "base/log/logging.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("shortcut_registry");
}

std::string pointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

}  // namespace

std::string toString(Direction direction) {
    switch (direction) {
        case Direction::up:
            return "Direction.up";
        case Direction::down:
            return "Direction.down";
        case Direction::right:
            return "Direction.right";
        case Direction::left:
            return "Direction.left";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new direction lacks a case.
    return "Direction.?";
}

std::string toString(HorizontalDirection direction) {
    return direction == HorizontalDirection::left ? "HorizontalDirection.left" : "HorizontalDirection.right";
}

// Pointers are hashed by address and only the title by content. Two requests with the same key in
// separate KeyCombination objects therefore normally hash differently, in line with combinations
// having identity only. Multiplying by 31 makes the order of the fields count.
size_t ShortcutRegistryRequest::hash() const {
    size_t h = std::hash<const void*>()(intent.get());
    h = h * 31 + std::hash<const void*>()(activator.get());
    h = h * 31 + std::hash<const void*>()(action.get());
    return h * 31 + std::hash<std::string>()(commandTitle);
}

// Tolerates a missing intent, activator or action, since default requests are created without an
// action and still get logged.
std::string ShortcutRegistryRequest::toString() const {
    return "ZvShortcutRegistryEntry(intent: " + (intent ? intent->toString() : "null") +
           ", activator: " + (activator ? activator->toString() : "null") + ", commandTitle: " + commandTitle +
           ", action: " + (action ? "Action@" + pointerText(action.get()) : "null") + ")";
}

// Keeps insertion order and returns false when an equal request is already present. The linear
// scan suits the short lists registered here.
bool ShortcutRequestSet::add(const ShortcutRegistryRequest& request) {
    for (const auto& r : m_items)
        if (r == request) return false;
    m_items.push_back(request);
    return true;
}

std::string ShortcutRequestSet::toString() const {
    std::string text = "{";
    for (size_t i = 0; i < m_items.size(); ++i) text += (i ? ", " : "") + m_items[i].toString();
    return text + "}";
}

// The cast limits the comparison to the request part, so owner and isGlobal do not make an entry
// distinct. On a match the earlier entry stays and the new one is not added.
void RegistryEntrySet::add(const RegistryEntryPtr& entry) {
    for (const auto& e : m_items)
        if (static_cast<const ShortcutRegistryRequest&>(*e) == *entry) return;
    m_items.push_back(entry);
}

// Binds each request's key if that combination object is not bound yet, then records who
// registered it. The bindings, the id lookup and the owner's list must change together, because
// the lookups below each read only one of them.
void ZvShortcutRegistry::_registerDefaultShortcutsIfNotExists(const ShortcutRequestSet& requests, const OwnerPtr& owner,
                                                              bool isGlobal) {
    if (requests.empty()) {
        log().fine(
            [&] { return "registerDefaultShortcutsIfNotExists() no shortcuts to register for owner: " + owner->id; });
        return;
    }
    // The owner's set is created once, so a later registration by the same owner adds to it
    // instead of replacing it.
    if (!m_owner2shortcutListMap.contains(owner)) m_owner2shortcutListMap.set(owner, RegistryEntrySet{});
    for (const auto& request : requests.items()) {
        const std::string id = request.intent->serializeId();
        if (!m_shortcuts.contains(request.activator)) {
            m_shortcuts.set(request.activator, request.intent);
            m_intentId2activator.set(id, request.activator);
        }
        // An entry is made even when the key was already bound. The latest registration of an id
        // thus supplies the title and action that getShortcutRegistryEntry returns.
        auto entry = std::make_shared<ShortcutRegistryEntryInternal>();
        // Copies only the request fields into the base part; owner and scope are filled in
        // separately.
        static_cast<ShortcutRegistryRequest&>(*entry) = request;
        entry->owner = owner;
        entry->isGlobal = isGlobal;
        m_intentId2registryEntries.set(id, entry);
        // The lookup cannot return null here, as the owner was inserted before the loop.
        m_owner2shortcutListMap.find(owner)->add(entry);
    }
}

// Moves each command to its custom key. If "search" is on combination A and the custom map holds B
// for it, A is erased, B is appended and the id then leads to B. Registry entries are left alone,
// so their activator field still shows the key they were registered with.
void ZvShortcutRegistry::overwriteWithCustomShortCuts(const ShortcutMap& custom) {
    for (const auto& [combination, intent] : custom) {
        const std::string id = intent->serializeId();
        // `old` points into m_intentId2activator, so it has to be used before the set() at the end
        // of the loop body overwrites that value.
        if (const KeyCombinationPtr* old = m_intentId2activator.find(id)) m_shortcuts.erase(*old);
        // A new binding comes last; erase first so that a re-used combination object moves too.
        m_shortcuts.erase(combination);
        m_shortcuts.set(combination, intent);
        m_intentId2activator.set(id, combination);
    }
}

// Goes through a map of one entry so that a single change follows exactly the same steps as a full
// load.
void ZvShortcutRegistry::overwriteWithCustomShortCut(const KeyCombinationPtr& combination,
                                                     const SerializableIntentPtr& intent) {
    ShortcutMap one;
    one.set(combination, intent);
    overwriteWithCustomShortCuts(one);
}

// Gives the key in force now, custom or default, or null for an id with no binding.
KeyCombinationPtr ZvShortcutRegistry::getShortcutActivatorByIntentId(const std::string& intentId) const {
    const KeyCombinationPtr* found = m_intentId2activator.find(intentId);
    return found ? *found : nullptr;
}

// Looks up by serializeId, so a freshly made intent finds the entry registered with another object
// of the same command.
RegistryEntryPtr ZvShortcutRegistry::getShortcutRegistryEntry(const SerializableIntent& intent) const {
    const RegistryEntryPtr* found = m_intentId2registryEntries.find(intent.serializeId());
    return found ? *found : nullptr;
}

std::shared_ptr<CommonShortcutRegistry> CommonShortcutRegistry::create() {
    return std::make_shared<CommonShortcutRegistry>();
}

void CommonShortcutRegistry::registerDefaultShortcutsIfNotExists(bool isGlobal, const OwnerPtr& owner,
                                                                 const ShortcutRequestSet& requests) {
    (isGlobal ? m_global : m_appWide)._registerDefaultShortcutsIfNotExists(requests, owner, isGlobal);
}

// The app-wide scope wins when both know the id; the global one is asked only after a miss. The
// entry and intent lookups below use the same order.
KeyCombinationPtr CommonShortcutRegistry::getShortcutActivatorByIntentId(const std::string& intentId) const {
    if (auto c = m_appWide.getShortcutActivatorByIntentId(intentId)) return c;
    return m_global.getShortcutActivatorByIntentId(intentId);
}

RegistryEntryPtr CommonShortcutRegistry::getShortcutRegistryEntry(const SerializableIntent& intent) const {
    if (auto e = m_appWide.getShortcutRegistryEntry(intent)) return e;
    return m_global.getShortcutRegistryEntry(intent);
}

// Turns an id back into the intent object of its latest registration, or null when neither scope
// has an entry for it.
SerializableIntentPtr CommonShortcutRegistry::getIntentById(const std::string& intentId) const {
    for (const ZvShortcutRegistry* scope : {&m_appWide, &m_global})
        if (const RegistryEntryPtr* entry = scope->intentId2registryEntries().find(intentId)) return (*entry)->intent;
    return nullptr;
}

// Every call creates new KeyCombination objects. As combinations are compared by identity, the
// keys of one result do not match those of another, so code that needs to find a binding must keep
// the result it registered.
DefaultShortcutsMac DefaultShortcutsFactory::createForThisPlatform() {
    using namespace LogicalKeys;
    DefaultShortcutsMac d;
    // `meta` is Ctrl on Linux, so this is Ctrl+Shift+O. The null is the action, which the registry
    // accepts as absent.
    d.appWideDefaults.add({std::make_shared<OpenFileInExtAppIntent>(),
                           makeCombination('o', false, /*shift*/ true, false, /*meta*/ true), nullptr,
                           "Open File In External App"});
    d.appWideDefaults.add({std::make_shared<SearchIntent>(), makeCombination('f', false, false, false, /*meta*/ true),
                           nullptr, "Search"});
    // These two local maps hold intents without an id, so they bypass the request sets and cannot
    // be re-bound by id.
    d.searchRecordsShortcuts.set(makeCombination(kArrowDown),
                                 std::make_shared<SearchRecordSelectionMoveIntent>(Direction::down));
    d.searchRecordsShortcuts.set(makeCombination(kArrowUp),
                                 std::make_shared<SearchRecordSelectionMoveIntent>(Direction::up));
    d.catalogTreeShortcuts.set(makeCombination(kArrowLeft), std::make_shared<CatalogItemCollapseIntent>());
    d.catalogTreeShortcuts.set(makeCombination(kArrowRight), std::make_shared<CatalogItemExpandIntent>());
    d.catalogTreeShortcuts.set(makeCombination(kArrowUp), std::make_shared<ArrowUpIntent>());
    d.catalogTreeShortcuts.set(makeCombination(kArrowDown), std::make_shared<ArrowDownIntent>());
    // Ctrl+Alt+V, kept in the global set apart from the app-wide ones.
    d.globalDefaults.add({std::make_shared<ShowHideAppIntent>(),
                          makeCombination('v', false, false, /*alt*/ true, /*meta*/ true), nullptr, "Show/Hide App"});
    return d;
}

// Registers the keys first and then passes on the actions that belong to them, so a command's
// binding is in place before its action is announced.
void ExtensionShortcutRegistryContext::registerAppWideDefaultExtensionShortcutsIfNotExists(
    const ShortcutRequestSet& requests) {
    log().fine([&] {
        return "registerAppWideDefaultExtensionShortcutsIfNotExists() owner: " + m_owner->id +
               ", shortcutsAndActionEntries: " + requests.toString();
    });
    m_registry->registerDefaultShortcutsIfNotExists(false, m_owner, requests);
    ActionsMap actions;
    // Actions are keyed by intent type, not by id. If two requests share a type, as two token
    // moves do, the later action replaces the earlier; requests without an action are skipped.
    for (const auto& request : requests.items())
        if (request.action) actions[request.intent->type()] = request.action;
    // The callback is optional, but when set it is called even with an empty map.
    if (m_addAppWideActions) m_addAppWideActions(actions);
}

// Ctrl+Enter, as a new object on each call. The keypad's Enter triggers it too, because fromQtKey
// maps both keys to kEnter.
KeyCombinationPtr getSendAiRequestShortcut() {
    return makeCombination(LogicalKeys::kEnter, false, false, false, /*meta*/ true);
}

void LoggingActionDispatcher::invoke(const IntentAction& action, const Intent& intent) const {
    // Logged before the call, so the line precedes anything the action logs and is there even if
    // the action throws.
    Logger::get("shortcut_registry").finest([&] { return m_prefix + "Action invoked: " + intent.toString(); });
    action(intent);
}

}  // namespace mivra
