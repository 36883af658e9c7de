// The token shortcuts through the real registry and dispatcher: keys, repeats, titles, the shared move action, and
// keys that the actions decline while the main page does not have the keyboard.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "services/shortcuts/shortcuts_notifier.h"
#include "services/shortcuts/token_outline_default_shortcuts.h"

namespace mivra {
namespace {

// `calls` records what the actions do, in order. `active` is read through a callback at each key
// press, so a test can switch it without registering the commands again.
struct TokenShortcuts : ::testing::Test {
    QTemporaryDir dir;
    std::vector<std::string> calls;
    bool active = true;
    std::unique_ptr<ShortcutsNotifier> notifier;
    std::unique_ptr<TokenOutlineDefaultShortcutsAndActions> tokens;
    OwnerPtr owner = std::make_shared<const Owner>(Owner{"tokenizer", "Tokenizer"});

    void SetUp() override {
        // Without a status callback and a hot key service, only the app-wide part is at work. The
        // file is never read, so the defaults apply.
        notifier = std::make_unique<ShortcutsNotifier>(dir.filePath("shortcuts.json"), nullptr, nullptr);
        tokens = std::make_unique<TokenOutlineDefaultShortcutsAndActions>(TokenOutlineDefaultShortcutsAndActions::Deps{
            .moveSelection = [this](Direction d) { calls.push_back(toString(d)); },
            .focusSearchBox = [this] { calls.push_back("focus"); },
            .runFlowOnSelectedToken = [this] { calls.push_back("flow"); },
            .keysActive = [this] { return active; }});
        notifier->contextFor(owner)->registerAppWideDefaultExtensionShortcutsIfNotExists(
            tokens->getDefaultShortcutsAndActionEntries());
    }
    // Goes the way of a real key press: the shortcuts map leads from the combination to an intent
    // and the actions map from the intent's type to its action. False means that nothing matched
    // or that the action declined, so the key stays free for others.
    bool press(int key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
        const ShortcutsScopeState& appWide = notifier->state().appWide;
        return LoggingActionDispatcher().dispatch(*appWide.shortcuts, appWide.actions, key, modifiers, repeat);
    }
};

TEST_F(TokenShortcuts, FiveCommandsOfTheTokenizerOwnerWithTheirKeysAndTitles) {
    // Taken by value, because the request set is a temporary that ends with this statement.
    const auto requests = tokens->getDefaultShortcutsAndActionEntries().items();
    ASSERT_EQ(requests.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tokenUp", "Select Token Up"},
        {"tokenDown", "Select Token Down"},
        {"tokenRight", "Select Token Right"},
        {"tokenLeft", "Select Token Left"},
        {"execFlow", "Execute Paste Flow on a selected token"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(requests[i].intent->serializeId(), expected[i].first);
        EXPECT_EQ(requests[i].commandTitle, expected[i].second);
        const RegistryEntryPtr entry = notifier->getShortcutRegistryEntry(*requests[i].intent);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->owner, owner);
        EXPECT_TRUE(notifier->getShortcutActivatorByIntentId(expected[i].first));
    }
    // The four moves share one action; the flow has its own.
    EXPECT_EQ(requests[0].action, requests[3].action);
    EXPECT_NE(requests[0].action, requests[4].action);
}

// Each move calls two callbacks, first the selection and then the search box, while the flow calls
// one: two moves and one Enter make five calls. A held Enter is turned down because its
// combination does not allow repeats, and Down without Alt matches no combination.
TEST_F(TokenShortcuts, AltArrowsMoveWithRepeatsAndFocusTheSearchBoxEnterRunsOnce) {
    EXPECT_TRUE(press(Qt::Key_Down, Qt::AltModifier));
    EXPECT_TRUE(press(Qt::Key_Right, Qt::AltModifier, /*repeat*/ true));
    EXPECT_TRUE(press(Qt::Key_Return, Qt::NoModifier));
    EXPECT_FALSE(press(Qt::Key_Return, Qt::NoModifier, /*repeat*/ true));
    EXPECT_FALSE(press(Qt::Key_Down, Qt::NoModifier));
    EXPECT_EQ(calls, (std::vector<std::string>{"Direction.down", "focus", "Direction.right", "focus", "flow"}));
}

TEST_F(TokenShortcuts, KeysAreLetThroughWhileTheMainPageDoesNotHaveTheKeyboard) {
    // The combinations stay registered and still match; it is the actions that decline, so `press`
    // returns false and no callback runs.
    active = false;
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right})
        EXPECT_FALSE(press(key, Qt::AltModifier)) << key;
    EXPECT_FALSE(press(Qt::Key_Return, Qt::NoModifier));
    EXPECT_TRUE(calls.empty());
    // Switching back is enough for the same registration to work again.
    active = true;
    EXPECT_TRUE(press(Qt::Key_Up, Qt::AltModifier));
}

}  // namespace
}  // namespace mivra
