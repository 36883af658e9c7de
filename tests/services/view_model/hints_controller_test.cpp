/*
 * Checks the hints built from the loaded settings and the registered shortcuts: which ones appear,
 * in what order and with what text, and how dismissing one lasts. The fixture keeps both sources
 * in one temporary folder. A test registers commands, loads the settings and builds a notifier
 * over the two, whose controller carries the current list and takes dismissals. A dismissal goes
 * through the settings to disk, where a second settings object can read it back.
 */
#include "services/view_model/hints_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/shortcuts/intents.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"

using namespace mivra;

namespace {

struct Hints : ::testing::Test {
    // Declared first so that the folder exists before the members below take paths in it and is
    // removed only after they are gone.
    QTemporaryDir dir;
    GeneralConfigVm settings{dir.filePath("general.json"), [](const std::string&, std::optional<std::string>) {}};
    ShortcutsNotifier shortcuts{dir.filePath("shortcuts.json"), {}, nullptr};
    OwnerPtr tokenizer = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});

    // The token extension's commands; `withExecFlow` false leaves the paste command without a combination.
    void registerTokenCommands(bool withExecFlow) {
        ShortcutRequestSet requests;
        auto action = std::make_shared<IntentAction>([](const Intent&) {});
        const std::pair<Direction, int64_t> moves[] = {{Direction::up, LogicalKeys::kArrowUp},
                                                       {Direction::down, LogicalKeys::kArrowDown},
                                                       {Direction::left, LogicalKeys::kArrowLeft},
                                                       {Direction::right, LogicalKeys::kArrowRight}};
        // Each arrow is registered with the third and the fifth flag set. The expected hint text
        // is built with the third flag alone, so the fifth must not show in it.
        for (auto [direction, key] : moves)
            requests.add({std::make_shared<TokenSelectionMoveIntent>(direction),
                          makeCombination(key, false, false, true, false, true), action, "Move"});
        if (withExecFlow)
            requests.add(
                {std::make_shared<ExecutePasteFlowIntent>(), makeCombination(LogicalKeys::kEnter), action, "Paste"});
        shortcuts.contextFor(tokenizer)->registerAppWideDefaultExtensionShortcutsIfNotExists(requests);
        shortcuts.readCustomShortcutsAndOverrideDefaults();
    }
    std::vector<HintId> ids(const HintsController& c) {
        std::vector<HintId> out;
        for (const auto& h : c.hints) out.push_back(h.id);
        return out;
    }
};

TEST_F(Hints, NoHintsUntilTheSettingsAreLoadedThenBothInOrder) {
    registerTokenCommands(true);
    HintsControllerNotifier hints(settings, shortcuts);
    EXPECT_TRUE(hints.controller().hints.empty());
    hints.controller().onDismiss(HintId::showHideWindow);  // does nothing while loading

    settings.load();
    // The notifier was built before the load, so the list must follow the settings by itself; the
    // controller is fetched again after the load.
    const HintsController& c = hints.controller();
    ASSERT_EQ(ids(c), (std::vector<HintId>{HintId::showHideWindow, HintId::tokenHotkeys}));
    const QString showHide = ShortcutSerializer::asString(*shortcuts.getShortcutActivatorByIntentId("showHideApp"));
    EXPECT_EQ(c.hints[0].text, "Use the tray icon or " + showHide + " to open/hide this app anytime.");
    const QString up = ShortcutSerializer::asString(*makeCombination(LogicalKeys::kArrowUp, false, false, true));
    const QString down = ShortcutSerializer::asString(*makeCombination(LogicalKeys::kArrowDown, false, false, true));
    const QString left = ShortcutSerializer::asString(*makeCombination(LogicalKeys::kArrowLeft, false, false, true));
    const QString right = ShortcutSerializer::asString(*makeCombination(LogicalKeys::kArrowRight, false, false, true));
    const QString enter = ShortcutSerializer::asString(*makeCombination(LogicalKeys::kEnter));
    // The text names the keys as down, up, left, right, while they were registered as up, down,
    // left, right: each key is found by its command, not by its position.
    EXPECT_EQ(c.hints[1].text, "Use " + down + ", " + up + ", " + left + ", or " + right +
                                   " to move the token selection and press " + enter +
                                   " to execute the paste behavior.");
}

TEST_F(Hints, TheTokenHintNeedsAllFiveCommands) {
    registerTokenCommands(false);
    settings.load();
    HintsControllerNotifier hints(settings, shortcuts);
    EXPECT_EQ(ids(hints.controller()), (std::vector<HintId>{HintId::showHideWindow}));
    EXPECT_FALSE(buildTokenHintMessage(shortcuts).has_value());
    // The hint is still marked as not shown, so it is the paste command without a combination that
    // keeps it out of the list, not an earlier dismissal.
    EXPECT_FALSE(settings.requireValue()->hintsDto->tokenHotkeysShown);
}

TEST_F(Hints, DismissingOneKeepsTheOtherAndIsSaved) {
    registerTokenCommands(true);
    settings.load();
    HintsControllerNotifier hints(settings, shortcuts);
    hints.controller().onDismiss(HintId::showHideWindow);
    EXPECT_EQ(ids(hints.controller()), (std::vector<HintId>{HintId::tokenHotkeys}));

    // A second object over the same file sees only what reached the disk, so it tells a saved
    // dismissal from one held in memory.
    GeneralConfigVm reread(dir.filePath("general.json"), [](const std::string&, std::optional<std::string>) {});
    reread.load();
    EXPECT_TRUE(reread.requireValue()->hintsDto->showHideWindowShown);
    EXPECT_FALSE(reread.requireValue()->hintsDto->tokenHotkeysShown);

    hints.controller().onDismiss(HintId::tokenHotkeys);
    EXPECT_TRUE(hints.controller().hints.empty());
}

}  // namespace
