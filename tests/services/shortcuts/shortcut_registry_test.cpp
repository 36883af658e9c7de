/*
 * Follows shortcuts from their defaults to a key press: the scope a command lands in, what a
 * custom combination replaces, how an extension adds commands with their actions, and when a
 * combination accepts a key. App-wide and global bindings live in separate maps. A lookup by
 * intent id prefers the app-wide one, so a binding there hides a global default. Most tests start
 * from the application's own defaults and compare the intent ids in map order.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "services/fakes.h"
#include "services/shortcuts/shortcut_registry.h"

using namespace mivra;

namespace {

std::shared_ptr<CommonShortcutRegistry> withDefaults() {
    auto registry = CommonShortcutRegistry::create();
    auto defaults = DefaultShortcutsFactory::createForThisPlatform();
    // The flag picks the scope: false registers app-wide, true globally.
    registry->registerDefaultShortcutsIfNotExists(false, applicationOwner(), defaults.appWideDefaults);
    registry->registerDefaultShortcutsIfNotExists(true, applicationOwner(), defaults.globalDefaults);
    return registry;
}

// Keeps the order of the map, so comparing the result also checks the order of the bindings, not
// just which commands are bound.
std::vector<std::string> ids(const ShortcutMap& map) {
    std::vector<std::string> out;
    for (const auto& [c, i] : map) out.push_back(i->serializeId());
    return out;
}

}  // namespace

TEST(ShortcutRegistry, DefaultsLandInTheirScopesAndLookupsPreferAppWide) {
    auto registry = withDefaults();
    EXPECT_EQ(ids(registry->appWideShortcuts()), (std::vector<std::string>{"openInExtApp", "search"}));
    EXPECT_EQ(ids(registry->globalShortcuts()), (std::vector<std::string>{"showHideApp"}));

    auto showHide = registry->getShortcutActivatorByIntentId("showHideApp");
    ASSERT_TRUE(showHide);
    EXPECT_TRUE(showHide->meta() && showHide->alt() && !showHide->control() && !showHide->shift());
    EXPECT_EQ(showHide->keyId(), 'v');
    auto open = registry->getShortcutActivatorByIntentId("openInExtApp");
    EXPECT_TRUE(open->meta() && open->shift());
    EXPECT_EQ(open->keyId(), 'o');

    // These two ids have no binding among the defaults, so the lookup comes back empty rather than
    // failing.
    EXPECT_FALSE(registry->getIntentById("esc"));
    EXPECT_FALSE(registry->getIntentById("renameCatalogItem"));
    EXPECT_EQ(registry->getIntentById("search")->serializeId(), "search");
    // A freshly made intent finds the entry, so this lookup does not depend on passing the
    // registered object itself.
    EXPECT_TRUE(registry->getShortcutRegistryEntry(ShowHideAppIntent())->isGlobal);
    EXPECT_EQ(registry->getShortcutRegistryEntry(SearchIntent())->owner, applicationOwner());
}

// An empty request set leaves no entry for the owner, not an entry with an empty set, so
// `contains` tells whether an owner has registered anything.
TEST(ShortcutRegistry, EmptyRequestSetLogsAndCreatesNoOwnerSet) {
    test::VerboseLog log("shortcut_registry");
    auto registry = CommonShortcutRegistry::create();
    auto owner = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    registry->registerDefaultShortcutsIfNotExists(false, owner, {});
    EXPECT_FALSE(registry->appWideOwnerRegistryEntries().contains(owner));
    EXPECT_TRUE(
        log.contains("FINE: registerDefaultShortcutsIfNotExists() no shortcuts to register for owner: tokenizer"));
}

TEST(ShortcutRegistry, OverwriteMovesTheBindingAndKeepsTheEntryDefault) {
    auto registry = withDefaults();
    auto search = registry->getIntentById("search");
    auto oldCombo = registry->getShortcutActivatorByIntentId("search");
    // After the key come meta, shift, alt, control and, optionally, whether repeats are accepted;
    // this one is control with K.
    auto newCombo = makeCombination('k', false, false, false, true);
    registry->overwriteAppWideCustomShortCut(newCombo, search);
    EXPECT_EQ(registry->getShortcutActivatorByIntentId("search"), newCombo);
    EXPECT_FALSE(registry->appWideShortcuts().contains(oldCombo));
    // The entry still holds the original combination after the binding has moved, so the default
    // remains known.
    EXPECT_EQ(registry->getShortcutRegistryEntry(*search)->activator, oldCombo);
    EXPECT_EQ(ids(registry->appWideShortcuts()), (std::vector<std::string>{"openInExtApp", "search"}));

    // A combination equal to another command's keeps both bindings; the first bound one fires.
    auto likeOpen = makeCombination('o', false, true, false, true);
    registry->overwriteAppWideCustomShortCut(likeOpen, search);
    EXPECT_EQ(ids(registry->appWideShortcuts()), (std::vector<std::string>{"openInExtApp", "search"}));
    std::vector<std::string> fired;
    ActionsMap actions{
        {typeid(OpenFileInExtAppIntent),
         std::make_shared<IntentAction>([&](const Intent&) { fired.push_back("open"); })},
        {typeid(SearchIntent), std::make_shared<IntentAction>([&](const Intent&) { fired.push_back("search"); })}};
    LoggingActionDispatcher dispatcher("");
    EXPECT_TRUE(dispatcher.dispatch(registry->appWideShortcuts(), actions, Qt::Key_O,
                                    Qt::ControlModifier | Qt::ShiftModifier, false));
    EXPECT_EQ(fired, std::vector<std::string>{"open"});
}

// The command is global by default, but this call binds it app-wide. The lookup then returns the
// custom combination, while the global scope keeps its own binding on V: the override adds a
// binding and does not move the old one.
TEST(ShortcutRegistry, GlobalOverrideFromAppWideFileSectionBindsInAppWideScope) {
    auto registry = withDefaults();
    auto showHide = registry->getIntentById("showHideApp");
    auto custom = makeCombination('k', false, false, true, true);
    registry->overwriteAppWideCustomShortCut(custom, showHide);
    EXPECT_EQ(registry->getShortcutActivatorByIntentId("showHideApp"), custom);
    EXPECT_EQ(registry->global().getShortcutActivatorByIntentId("showHideApp")->keyId(), 'v');
}

TEST(ShortcutRegistry, RequestEqualityIsByObjectIdentity) {
    auto intent = std::make_shared<SearchIntent>();
    auto combo = makeCombination('f', false, false, false, true);
    ShortcutRegistryRequest a{intent, combo, nullptr, "Search"};
    ShortcutRegistryRequest b{intent, combo, nullptr, "Search"};
    // Same key and modifiers as `combo`, but a separate object, which is enough to make the
    // request differ.
    ShortcutRegistryRequest c{intent, makeCombination('f', false, false, false, true), nullptr, "Search"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == c);
    // `b` counts as a duplicate of `a` and is dropped, while `c` stays, so three requests leave
    // two.
    EXPECT_EQ(ShortcutRequestSet({a, b, c}).items().size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(a.toString().rfind("ZvShortcutRegistryEntry(intent: search, activator: ", 0), 0u);
}

TEST(ShortcutRegistry, ExtensionContextRegistersAndHandsActionsByType) {
    auto registry = withDefaults();
    auto owner = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    ActionsMap received;
    // The context puts the requests into the registry and hands their actions to this callback,
    // which keeps a copy for the checks below.
    ExtensionShortcutRegistryContext context(owner, registry, [&](const ActionsMap& a) { received = a; });
    auto move = std::make_shared<IntentAction>([](const Intent&) {});
    auto paste = std::make_shared<IntentAction>([](const Intent&) {});
    ShortcutRequestSet requests;
    // The order of this list matters: the ids expected below come out in the order in which the
    // requests were added.
    for (auto d : {Direction::up, Direction::down, Direction::right, Direction::left})
        requests.add({std::make_shared<TokenSelectionMoveIntent>(d),
                      makeCombination(d == Direction::up     ? LogicalKeys::kArrowUp
                                      : d == Direction::down ? LogicalKeys::kArrowDown
                                      : d == Direction::left ? LogicalKeys::kArrowLeft
                                                             : LogicalKeys::kArrowRight,
                                      false, false, true, false, true),
                      move, "Select Token"});
    requests.add({std::make_shared<ExecutePasteFlowIntent>(), makeCombination(LogicalKeys::kEnter), paste,
                  "Execute Paste Flow on a selected token"});
    context.registerAppWideDefaultExtensionShortcutsIfNotExists(requests);

    // The extension's bindings come after the defaults instead of replacing them.
    EXPECT_EQ(ids(registry->appWideShortcuts()),
              (std::vector<std::string>{"openInExtApp", "search", "tokenUp", "tokenDown", "tokenRight", "tokenLeft",
                                        "execFlow"}));
    EXPECT_EQ(registry->appWideOwnerRegistryEntries().find(owner)->items().size(), 5u);
    // Actions are keyed by intent type, not by request: the four moves share one type and one
    // action, so five requests give two entries.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.at(typeid(TokenSelectionMoveIntent)), move);
    EXPECT_EQ(received.at(typeid(ExecutePasteFlowIntent)), paste);
}

TEST(KeyCombination, MatchesModifiersExactlyAndRepeatsOnlyWhenAsked) {
    auto ctrlAltV = makeCombination('v', false, false, true, true);
    // The keypad flag is ignored, but shift, alt, control and meta must match exactly: an extra
    // shift is refused, and so is meta in place of control.
    EXPECT_TRUE(ctrlAltV->accepts(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier, false));
    EXPECT_FALSE(ctrlAltV->accepts(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, false));
    EXPECT_FALSE(ctrlAltV->accepts(Qt::Key_V, Qt::MetaModifier | Qt::AltModifier, false));
    // The last argument marks a repeated key press, refused here because this combination was made
    // without the repeat flag.
    EXPECT_FALSE(ctrlAltV->accepts(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, true));
    auto altUp = makeCombination(LogicalKeys::kArrowUp, false, false, true, false, true);
    EXPECT_TRUE(altUp->accepts(Qt::Key_Up, Qt::AltModifier, true));
    auto superEnter = makeCombination(LogicalKeys::kEnter, true);
    // Qt reports the keypad's Enter and the main Return as different keys; one combination has to
    // accept both.
    EXPECT_TRUE(superEnter->accepts(Qt::Key_Enter, Qt::MetaModifier, false));
    EXPECT_TRUE(superEnter->accepts(Qt::Key_Return, Qt::MetaModifier, false));
}
