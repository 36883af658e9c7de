// The one holder of the keyboard-command state (defaults, custom bindings of shortcuts.json, the Show/Hide hot
// key); it notifies after every change.
#include "services/shortcuts/shortcuts_notifier.h"

#include <QFileInfo>

#include "base/config/config_helper.h"
#include "base/config/json_fields.h"
#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/error_handler.h"
#include "services/hot_key_registrar.h"
#include "services/platform_exception.h"

namespace mivra {

using json = nlohmann::ordered_json;

namespace {

Logger& log() {
    return Logger::get("shortcuts");
}

// Gives text of the form "{combination: intent, combination: intent}" for the log, or "{}" for an
// empty map.
std::string bindingsText(const ShortcutMap& map) {
    std::string text = "{";
    bool first = true;
    for (const auto& [combination, intent] : map) {
        text += (first ? "" : ", ") + combination->toString() + ": " + intent->toString();
        first = false;
    }
    return text + "}";
}

// An earlier combination of the same command stays in the map; the file keeps the last one.
void rememberCustomShortcut(std::optional<OwnerShortcutsMap>& scope, const OwnerPtr& owner,
                            const KeyCombinationPtr& combination, const SerializableIntentPtr& intent) {
    // The scope is created with its first saved binding; until then it stays nullopt and `toJson`
    // leaves its section out of the file.
    if (!scope) scope.emplace();
    // An empty map is set only for an owner not yet present, because setting it again would drop
    // the bindings that owner already has.
    if (!scope->contains(owner->id)) scope->set(owner->id, ShortcutMap{});
    scope->find(owner->id)->set(combination, intent);
}

// The file groups bindings by owner but the registry takes one map per scope, so the groups are
// flattened here, with owners and their bindings added in the order they are stored.
void mergeInto(ShortcutMap& merged, const OwnerShortcutsMap& owners) {
    for (const auto& [ownerId, shortcuts] : owners)
        for (const auto& [combination, intent] : shortcuts) merged.set(combination, intent);
}

}  // namespace

// `globalKeys` may be null and `statusBarError` may be empty: both are checked before use. Without
// the service no hot key is registered, and the rest works as usual.
ShortcutsNotifier::ShortcutsNotifier(QString configPath, StatusBarError statusBarError,
                                     AppGlobalKeysService* globalKeys)
    : m_configPath(std::move(configPath)), m_statusBarError(std::move(statusBarError)), m_globalKeys(globalKeys) {
    build();
}

// Sets up the defaults before any file is read, so the state is usable right after construction.
// The custom bindings come later, through `readCustomShortcutsAndOverrideDefaults`.
void ShortcutsNotifier::build() {
    DefaultShortcutsMac defaults = DefaultShortcutsFactory::createForThisPlatform();
    m_shortcutRegistry = CommonShortcutRegistry::create();
    m_shortcutRegistry->registerDefaultShortcutsIfNotExists(false, applicationOwner(), defaults.appWideDefaults);
    m_shortcutRegistry->registerDefaultShortcutsIfNotExists(true, applicationOwner(), defaults.globalDefaults);
    // The state gets the address of the registry's live map, not a copy. Changes to the registry
    // show through it at once, and the address is good only as long as this registry exists, so
    // replacing the registry means setting both scopes again.
    m_state.appWide = {&m_shortcutRegistry->appWideShortcuts(), {}};
    m_state.global = {&m_shortcutRegistry->globalShortcuts(), {}};
    // These two sets are not registered, so custom bindings do not reach them. They are copied
    // into shared objects because `defaults` ends with this method.
    m_state.searchRecordsShortcuts = std::make_shared<const FixedShortcutMap>(defaults.searchRecordsShortcuts);
    m_state.catalogTreeShortcuts = std::make_shared<const FixedShortcutMap>(defaults.catalogTreeShortcuts);
    m_state.escToHide = m_shortcutsConfigDto.escToHide;
}

// The new state is in place before the listeners are told, so a listener that reads the state sees
// the change it was called for.
void ShortcutsNotifier::publish(ShortcutsState state) {
    m_state = std::move(state);
    notifyListeners();
}

// The context shares the registry, but its callback holds a plain `this`: actions may be added
// through it only while the notifier is alive.
std::shared_ptr<ExtensionShortcutRegistryContext> ShortcutsNotifier::contextFor(const OwnerPtr& owner) {
    return std::make_shared<ExtensionShortcutRegistryContext>(owner, m_shortcutRegistry,
                                                              [this](const ActionsMap& a) { addAppWideActions(a); });
}

// An action for an intent type that already has one replaces it, and the others stay: adding B and
// C to A and B leaves A, the new B, and C. The merge is done on a copy, which is then published as
// a new state.
void ShortcutsNotifier::addAppWideActions(const ActionsMap& actions) {
    ActionsMap merged = m_state.appWide.actions;
    for (const auto& [type, action] : actions) merged[type] = action;
    publish(m_state.copyWith(m_state.appWide.copyWith(std::nullopt, merged), std::nullopt, std::nullopt));
}

// Loads in a fixed order: read the file, override the registry, publish, then grab the hot key,
// which has to see the custom binding. Problems on the way are logged or shown, but `done` still
// receives success, so a bad file does not stop the start of the application.
void ShortcutsNotifier::readCustomShortcutsAndOverrideDefaults(Callback<> done) {
    try {
        const std::string text = ConfigHelper::readConfigContent(m_configPath);
        ShortcutSerializer serializer(m_shortcutRegistry);
        std::vector<std::string> skipped;
        // The assignment happens only after parsing has succeeded. If reading or parsing throws,
        // the DTO keeps its earlier value, which the steps below then use.
        m_shortcutsConfigDto = serializer.fromJson(parseJson(text), &skipped);
        log().fine([&] {
            return "_readCustomShortcuts() _shortcutsConfigDto: " + serializer.toJson(m_shortcutsConfigDto).dump();
        });
        if (!skipped.empty()) {
            // One bad entry must not cost the user the rest of the file: the others apply, the file is kept aside.
            std::string details = "Skipped entries of " + std::string(kFileName) + ":";
            for (const auto& entry : skipped) details += "\n" + entry;
            log().warning("_readCustomShortcuts() " + details);
            // The next write contains only what was understood, so `writeConfig` first has to put
            // the original file aside or the skipped entries would be lost.
            m_keepAsideBeforeWrite = true;
            if (m_statusBarError) m_statusBarError(kConfigErrorText, details);
        }
    } catch (const ConfigNotFoundError& e) {
        // Having no file is the normal case before the first save: it is logged as information,
        // nothing is shown to the user, and there is nothing to keep aside.
        log().info(std::string("_readCustomShortcuts() sorce catalog file nor present. default config will be used: ") +
                   e.what());
    } catch (...) {
        // Any other failure, such as broken JSON or a root that is not an object, is shown to the
        // user. The file stays as it is until the next save, which puts it aside first.
        auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log().severe("Could not read Config", error, stack);
        m_keepAsideBeforeWrite = true;
        if (m_statusBarError) m_statusBarError(kConfigErrorText, error + "\n" + stack);
    }
    // This also runs after a failed read. A scope that is nullopt is skipped, so its current
    // bindings remain in force.
    if (m_shortcutsConfigDto.appWideCustomShortcuts) {
        ShortcutMap merged;
        mergeInto(merged, *m_shortcutsConfigDto.appWideCustomShortcuts);
        m_shortcutRegistry->overwriteAppWideCustomShortCuts(merged);
    }
    if (m_shortcutsConfigDto.globalCustomShortcuts) {
        ShortcutMap merged;
        mergeInto(merged, *m_shortcutsConfigDto.globalCustomShortcuts);
        m_shortcutRegistry->overwriteGlobalCustomShortCuts(merged);
    }
    log().fine([&] {
        return "_readCustomShortcuts() \nappWideShortcuts: " + bindingsText(m_shortcutRegistry->appWideShortcuts()) +
               ",\n globalShortcuts: " + bindingsText(m_shortcutRegistry->globalShortcuts());
    });
    // The map addresses are the same as before, but their contents have changed. Publishing is
    // what tells the listeners to look again.
    publish(m_state.copyWith(m_state.appWide.copyWith(&m_shortcutRegistry->appWideShortcuts()),
                             m_state.global.copyWith(&m_shortcutRegistry->globalShortcuts()),
                             m_shortcutsConfigDto.escToHide));
    // A hot key another program holds is shown to the user; configuration loading goes on.
    registerHotKey([done](Outcome<>) {
        if (done) done(Outcome<>::success());
    });
}

namespace {

// The kinds differ in how they are reported: `noWindowSystem` is only logged, the other three also
// reach the status bar, and `other` alone is logged as severe.
enum class HotKeyFailure { noWindowSystem, noKeyCode, taken, other };

// The host answers NO_DISPLAY without an X11 display, NO_KEY_CODE when no layout of the keyboard has the key, and
// GRAB_FAILED when the X server refuses the grab (another program holds the combination). Anything else (a host
// without the plug-in, say) is a fault.
HotKeyFailure hotKeyFailureOf(const std::exception_ptr& error) {
    // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
    // null, so call this only for a failed outcome. A PlatformException with a code not listed
    // here falls through to `other`, like any foreign exception.
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException& e) {
        if (e.code() == "NO_DISPLAY") return HotKeyFailure::noWindowSystem;
        if (e.code() == kNoKeyCodeError) return HotKeyFailure::noKeyCode;
        if (e.code() == "GRAB_FAILED") return HotKeyFailure::taken;
    } catch (...) {
    }
    return HotKeyFailure::other;
}

}  // namespace

// Looks up the combination bound to "showHideApp" at the time of the call, so callers change the
// registry first. Having nothing to grab (no service, no binding, or a suspension) counts as
// success.
void ShortcutsNotifier::registerHotKey(Callback<> done) {
    KeyCombinationPtr combination = m_shortcutRegistry->getShortcutActivatorByIntentId("showHideApp");
    // A suspended hot key is grabbed again when the suspension ends, with the combination bound then.
    if (!m_globalKeys || !combination || hotKeySuspended()) {
        if (done) done(Outcome<>::success());
        return;
    }
    // The callback keeps the combination it asked for, so its messages name the right keys even if
    // the binding has changed by the time the answer comes. It also uses `this`, so the notifier
    // must still exist then.
    m_globalKeys->resetAndRegisterHideShowShortcut(combination, [this, combination, done](Outcome<> registered) {
        if (!registered.ok()) {
            const std::string error = errorText(registered.error());
            const std::string shown = ShortcutSerializer::asString(*combination).toStdString();
            switch (hotKeyFailureOf(registered.error())) {
                case HotKeyFailure::noWindowSystem:
                    // Headless or without X11: expected, and nothing the user could change here.
                    log().warning("The Show/Hide hot key " + shown + " is not available: " + error);
                    break;
                case HotKeyFailure::noKeyCode:
                    // The host keeps the hot key and grabs it once the user switches to a layout with that key.
                    log().warning("The Show/Hide hot key " + shown +
                                  " has no key on this keyboard's layouts: " + error);
                    if (m_statusBarError) m_statusBarError("Could not register the Show/Hide hot key " + shown, error);
                    break;
                case HotKeyFailure::taken:
                    // Another program holds the combination: the user picks another one.
                    log().warning("The Show/Hide hot key " + shown + " is held by another program: " + error);
                    if (m_statusBarError) m_statusBarError("Could not register the Show/Hide hot key " + shown, error);
                    break;
                case HotKeyFailure::other:
                    log().severe("Could not register the Show/Hide hot key", error, errorStack(registered.error()));
                    if (m_statusBarError) m_statusBarError("Could not register the Show/Hide hot key " + shown, error);
                    break;
            }
        }
        // The outcome is passed on unchanged after it has been reported.
        // `saveGlobalCustomShortcut` needs the failure to bring the old binding back, while
        // loading the configuration ignores it.
        if (done) done(registered);
    });
}

namespace {

// `repeats` is left out on purpose of the comparison: two bindings that differ only in whether
// they accept auto-repeat still react to the same first key press, so they count as a clash.
bool sameKeys(const KeyCombination& a, const KeyCombination& b) {
    return a.keyId() == b.keyId() && a.control() == b.control() && a.shift() == b.shift() && a.alt() == b.alt() &&
           a.meta() == b.meta();
}

}  // namespace

// Returns the text to show to the user, or nullopt when the combination is acceptable. An intent
// without a registry entry is not refused here; `saveCustomShortcut` deals with it beforehand. For
// a system-wide command, Shift with V is refused, while a function key alone passes this first
// check and goes on to the search for a clash.
std::optional<std::string> ShortcutsNotifier::refusalFor(const KeyCombination& combination,
                                                         const SerializableIntent& intent) const {
    RegistryEntryPtr entry = m_shortcutRegistry->getShortcutRegistryEntry(intent);
    if (!entry) return std::nullopt;
    // A key without Ctrl, Alt or Super (Shift alone types capitals) would be taken from every application.
    if (entry->isGlobal && !combination.meta() && !combination.control() && !combination.alt() &&
        !LogicalKeys::isFunctionKey(combination.keyId()))
        return std::string("System-wide keys need Ctrl, Alt or Super");
    // Only the command's own scope is searched, so a combination bound in the other scope is not
    // reported as a clash.
    const ShortcutMap& scope =
        entry->isGlobal ? m_shortcutRegistry->globalShortcuts() : m_shortcutRegistry->appWideShortcuts();
    for (const auto& [bound, other] : scope) {
        // The command's own bindings are passed over, so saving the keys it already has is not
        // refused as a clash with itself.
        if (other->serializeId() == intent.serializeId() || !sameKeys(*bound, combination)) continue;
        RegistryEntryPtr otherEntry = m_shortcutRegistry->getShortcutRegistryEntry(*other);
        // The user sees the title of the other command, or its id when the registry has no entry
        // for it.
        return "Used by \"" + (otherEntry ? otherEntry->commandTitle : other->serializeId()) + "\"";
    }
    return std::nullopt;
}

// Suspensions are counted, so independent callers can overlap. Only the step from 0 to 1 releases
// the key: after two suspensions, the first resume leaves 1 and does nothing, and the second grabs
// the key again. The count rises even without a service, which keeps each resume matched to its
// suspension.
void ShortcutsNotifier::suspendHotKey() {
    if (m_hotKeySuspensions++ > 0 || !m_globalKeys) return;
    log().fine("suspendHotKey()");
    m_globalKeys->suspend([](Outcome<> released) {
        if (!released.ok()) log().warning("suspendHotKey() the hot key was not let go: " + errorText(released.error()));
    });
}

// A call at zero is ignored before the decrement, so a surplus resume cannot push the count below
// zero. The key is grabbed only when the count returns to 0, with whatever combination is bound by
// then.
void ShortcutsNotifier::resumeHotKey() {
    if (m_hotKeySuspensions == 0 || --m_hotKeySuspensions > 0) return;
    log().fine("resumeHotKey()");
    registerHotKey(nullptr);
}

// Checks the request and then hands it to the method for the command's scope. Scope and owner come
// from the registry entry, not from the caller, so the binding is filed under the owner that
// registered the command.
void ShortcutsNotifier::saveCustomShortcut(const KeyCombinationPtr& combination, const SerializableIntentPtr& intent,
                                           Callback<> done) {
    log().fine("saveCustomShortcut() activator: " + combination->toString() + ", intent: " + intent->toString());
    RegistryEntryPtr entry = m_shortcutRegistry->getShortcutRegistryEntry(*intent);
    if (!entry) {
        log().warning("saveCustomShortcut() no entry found for intent: " + intent->toString());
        if (done) done(Outcome<>::success());
        return;
    }
    // The check comes before any change: on a refusal the registry, the file and the state are
    // untouched, and `done` receives the reason as an error.
    if (std::optional<std::string> refusal = refusalFor(*combination, *intent)) {
        log().info("saveCustomShortcut() refused " + combination->toString() + " for " + intent->toString() + ": " +
                   *refusal);
        if (done) done(Outcome<>::failure(Error(*refusal)));
        return;
    }
    if (entry->isGlobal)
        saveGlobalCustomShortcut(combination, intent, entry->owner, std::move(done));
    else
        saveAppWideCustomShortcut(combination, intent, entry->owner, std::move(done));
}

// The registry and the DTO must both change: the registry decides what is in force now, the DTO is
// what `writeConfig` saves. A failed write is reported by `writeConfig` itself, and the new
// binding still applies for this run.
void ShortcutsNotifier::saveAppWideCustomShortcut(const KeyCombinationPtr& combination,
                                                  const SerializableIntentPtr& intent, const OwnerPtr& owner,
                                                  Callback<> done) {
    log().fine("saveAppWideCustomShortcut() owner: " + owner->toString() + ", activator: " + combination->toString() +
               ", intent: " + intent->toString());
    m_shortcutRegistry->overwriteAppWideCustomShortCut(combination, intent);
    rememberCustomShortcut(m_shortcutsConfigDto.appWideCustomShortcuts, owner, combination, intent);
    writeConfig();
    publish(m_state.copyWith(m_state.appWide.copyWith(&m_shortcutRegistry->appWideShortcuts()), std::nullopt,
                             std::nullopt));
    if (done) done(Outcome<>::success());
}

// Does the same as the app-wide variant, and then has the hot key grabbed again. Since the answer
// arrives through a callback, the change is made first and undone if the grab fails.
void ShortcutsNotifier::saveGlobalCustomShortcut(const KeyCombinationPtr& combination,
                                                 const SerializableIntentPtr& intent, const OwnerPtr& owner,
                                                 Callback<> done) {
    log().fine("saveGlobalCustomShortcut() activator: " + combination->toString() + ", intent: " + intent->toString());
    // Both old values have to be taken before the registry and the DTO change. The whole scope is
    // copied because `rememberCustomShortcut` may create the scope or the owner: if there was
    // nothing custom before, putting nullopt back removes the section from the file again.
    const KeyCombinationPtr previous = m_shortcutRegistry->getShortcutActivatorByIntentId(intent->serializeId());
    const std::optional<OwnerShortcutsMap> previousCustom = m_shortcutsConfigDto.globalCustomShortcuts;
    m_shortcutRegistry->overwriteGlobalCustomShortCut(combination, intent);
    rememberCustomShortcut(m_shortcutsConfigDto.globalCustomShortcuts, owner, combination, intent);
    writeConfig();
    publish(
        m_state.copyWith(std::nullopt, m_state.global.copyWith(&m_shortcutRegistry->globalShortcuts()), std::nullopt));
    registerHotKey([this, combination, intent, previous, previousCustom, done](Outcome<> registered) {
        // A failure alone is not enough to undo the change. There must be an older combination, a
        // different object from the new one, and the new one must still be what "showHideApp" is
        // bound to. So saving another global command, or a newer re-binding made before the answer
        // came, is not rolled back.
        const bool refusedNewKey = !registered.ok() && previous && previous != combination &&
                                   m_shortcutRegistry->getShortcutActivatorByIntentId("showHideApp") == combination;
        if (!refusedNewKey) {
            if (done) done(registered);
            return;
        }
        // The system refused the new combination (another program holds it) and the old one is already released:
        // the old binding comes back, in memory, in the file and as the grabbed key, so the hot key keeps working.
        m_shortcutRegistry->overwriteGlobalCustomShortCut(previous, intent);
        m_shortcutsConfigDto.globalCustomShortcuts = previousCustom;
        writeConfig();
        publish(m_state.copyWith(std::nullopt, m_state.global.copyWith(&m_shortcutRegistry->globalShortcuts()),
                                 std::nullopt));
        // The caller gets the first failure whatever happens to the second grab, because the
        // combination it asked for was not accepted.
        registerHotKey([done, registered](Outcome<>) {
            if (done) done(registered);
        });
    });
}

// The value goes into the DTO, from which the file is written, and into the state, which listeners
// read. Setting only the state would let the next save write the old value back.
void ShortcutsNotifier::updateEscToHide(bool value) {
    m_shortcutsConfigDto.escToHide = value;
    publish(m_state.copyWith(std::nullopt, std::nullopt, value));
    writeConfig();
}

// Writes the whole file anew from the DTO instead of changing single entries. No exception leaves
// this method: a failure is logged, shown in the status bar and returned as false.
bool ShortcutsNotifier::writeConfig() {
    try {
        ShortcutSerializer serializer(m_shortcutRegistry);
        // The text is built before the disk is touched. `dump` throws on strings that are not
        // valid UTF-8, and in that case the existing file stays as it was.
        const std::string text = serializer.toJson(m_shortcutsConfigDto).dump(2);
        ConfigHelper::ensureFolderExists(QFileInfo(m_configPath).path());
        // The flag is cleared only after the old file has been put aside. If that step throws, the
        // write below is not reached and the flag stays set, so the next save tries again before
        // overwriting anything. Once it has worked, later saves overwrite the file directly.
        if (m_keepAsideBeforeWrite) {
            if (QFileInfo::exists(m_configPath)) ConfigHelper::keepAside(m_configPath);
            m_keepAsideBeforeWrite = false;
        }
        ConfigHelper::writeConfigContent(m_configPath, text);
        return true;
    } catch (...) {
        auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log().severe("Could not save shortcuts", error, stack);
        if (m_statusBarError) m_statusBarError(kConfigErrorText, std::nullopt);
        return false;
    }
}

}  // namespace mivra
