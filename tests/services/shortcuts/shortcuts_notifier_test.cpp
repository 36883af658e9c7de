/*
 * Runs `ShortcutsNotifier` against a real file in a temporary folder, with fakes for the window
 * and the hot key registrar. A start registers the default commands, reads the file over them and
 * hands the Show/Hide combination to `AppGlobalKeysService`, which registers it with the system.
 * Saving changes the state in memory, rewrites the file and renews the hot key where needed. The
 * tests follow these steps through bad files, failed writes, refused keys, late answers from the
 * registrar and suspension while a combination is recorded.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/fakes.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "support/log_capture.h"

using namespace mivra;

namespace {

// The order of the members matters: `window` keeps a pointer to `events`, `keys` is built from
// `registrar` and `window`, and `notifier` gets the address of `keys`. Being declared after them,
// `notifier` is destroyed before what it uses.
struct Notifier : ::testing::Test {
    QTemporaryDir dir;
    std::vector<std::string> events;
    test::FakeWindowShell window{&events};
    test::FakeHotKeyRegistrar registrar;
    int ids = 0;
    // The ids count up over the whole test, across restarts too, so "id-1" and "id-2" tell which
    // registration is in force.
    AppGlobalKeysService keys{registrar, window, [this] { return "id-" + std::to_string(++ids); }};
    std::vector<std::pair<std::string, std::optional<std::string>>> statusErrors;
    std::unique_ptr<ShortcutsNotifier> notifier;
    OwnerPtr tokenizer = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});

    QString path() const { return dir.filePath("config/shortcuts.json"); }
    void writeFile(const QByteArray& text) {
        QDir().mkpath(dir.filePath("config"));
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A missing file reads as empty, so use `QFile::exists` where the difference matters.
    QByteArray readFile(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Can be called again within a test to imitate a restart: the notifier is new, while `keys`,
    // `registrar` and the file live on. The extension's commands have to be registered before the
    // file is read, or their entries in it would find no command.
    void start(bool withTokenCommands = true) {
        notifier = std::make_unique<ShortcutsNotifier>(
            path(), [this](const std::string& m, std::optional<std::string> d) { statusErrors.emplace_back(m, d); },
            &keys);
        if (withTokenCommands) {
            ShortcutRequestSet requests;
            requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::up),
                          makeCombination(LogicalKeys::kArrowUp, false, false, true, false, true),
                          std::make_shared<IntentAction>([](const Intent&) {}), "Select Token Up"});
            notifier->contextFor(tokenizer)->registerAppWideDefaultExtensionShortcutsIfNotExists(requests);
        }
        bool done = false;
        // The callback writes to a local variable, so it has to run before `start` returns.
        // Success is expected even with a broken file or a refused hot key, since neither stops
        // loading.
        notifier->readCustomShortcutsAndOverrideDefaults([&](Outcome<> o) { done = o.ok(); });
        ASSERT_TRUE(done);
    }
    std::vector<HotKeyModifier> modifiers() const { return registrar.registrations.at(0).hotKey.modifiers; }
};

}  // namespace

TEST_F(Notifier, WithoutAFileTheDefaultsApplyAndTheHotKeyToggles) {
    start();
    EXPECT_TRUE(statusErrors.empty());
    EXPECT_TRUE(notifier->state().escToHide);
    // Two built-in app-wide commands, "search" and "openInExtApp", plus the token command added by
    // `start`.
    EXPECT_EQ(notifier->state().appWide.shortcuts->size(), 3u);
    EXPECT_EQ(notifier->state().appWide.actions.count(typeid(TokenSelectionMoveIntent)), 1u);
    EXPECT_EQ(notifier->state().searchRecordsShortcuts->size(), 2u);
    ASSERT_EQ(registrar.registrations.size(), 1u);
    const HotKey& hotKey = registrar.registrations[0].hotKey;
    EXPECT_EQ(hotKey.identifier, "id-1");
    EXPECT_EQ(hotKey.key, 'v');
    // The list is compared in order, so alt has to come before meta.
    EXPECT_EQ(hotKey.modifiers, (std::vector<HotKeyModifier>{HotKeyModifier::alt, HotKeyModifier::meta}));
    EXPECT_EQ(hotKey.scope, HotKeyScope::system);

    // The first press hides the window; the second shows it and then gives it the focus.
    registrar.press();
    registrar.press();
    EXPECT_EQ(events, (std::vector<std::string>{"hide", "show", "focus"}));
    // Reading alone must not create a file; only a change writes one.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(Notifier, SavesRebindAndRewriteTheFile) {
    start();
    notifier->saveCustomShortcut(makeCombination('k', false, false, true, true),
                                 notifier->registry()->getIntentById("showHideApp"));
    ASSERT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.registrations[0].hotKey.key, 'k');
    EXPECT_EQ(registrar.registrations[0].hotKey.identifier, "id-2");
    // Each registration first clears the previous one, so the start and the save make one call
    // each.
    EXPECT_EQ(registrar.unregisterCalls, 2);
    notifier->saveCustomShortcut(makeCombination(LogicalKeys::kArrowUp, true, false, false, false),
                                 notifier->registry()->getIntentById("tokenUp"));
    notifier->updateEscToHide(false);
    EXPECT_FALSE(notifier->state().escToHide);
    // Only commands the user has changed are written. "search" and the other defaults are left
    // out, and so is "reps", because the new token combination was made without repeats.
    EXPECT_EQ(readFile(path()).toStdString(), R"({
  "appWideCustomShortcuts": {
    "tokenizer": {
      "tokenUp": {
        "key": "Arrow Up",
        "keyCode": 4294968068,
        "control": true
      }
    }
  },
  "globalCustomShortcuts": {
    "mivra": {
      "showHideApp": {
        "key": "K",
        "keyCode": 107,
        "meta": true,
        "alt": true
      }
    }
  },
  "escToHide": false
})");

    // The next start reads it back.
    registrar.registrations.clear();
    // With the registrar's list emptied, the 'k' found below can only come from this second start
    // reading the file.
    start();
    EXPECT_FALSE(notifier->state().escToHide);
    EXPECT_EQ(registrar.registrations.at(0).hotKey.key, 'k');
    EXPECT_TRUE(notifier->getShortcutActivatorByIntentId("tokenUp")->control());
}

// "showHideApp" is by default a system-wide command, yet an app-wide entry for it is honoured: the
// hot key becomes Ctrl + J, while the global scope of the registry keeps 'v'.
TEST_F(Notifier, AShowHideBindingInTheAppWideSectionWinsForTheHotKey) {
    writeFile(R"({"appWideCustomShortcuts": {"mivra": {"showHideApp": {"key": "J", "keyCode": 106, "meta": true}}}})");
    start();
    EXPECT_EQ(registrar.registrations.at(0).hotKey.key, 'j');
    EXPECT_EQ(modifiers(), std::vector<HotKeyModifier>{HotKeyModifier::meta});
    EXPECT_EQ(notifier->registry()->global().getShortcutActivatorByIntentId("showHideApp")->keyId(), 'v');
}

TEST_F(Notifier, UnreadableFileShowsTheErrorKeepsDefaultsAndIsKeptAsideBeforeRewrite) {
    // Text that does not parse at all, so no entry can be saved from it, unlike the file with a
    // single bad entry in the next test.
    writeFile("{ not json");
    start();
    ASSERT_EQ(statusErrors.size(), 1u);
    EXPECT_EQ(statusErrors[0].first, "Error while reading config file");
    EXPECT_TRUE(statusErrors[0].second.has_value());
    EXPECT_EQ(registrar.registrations.at(0).hotKey.key, 'v');
    // Loading leaves the broken file as it was. The copy is made only when the first change is
    // about to overwrite it.
    EXPECT_EQ(readFile(path()), "{ not json");

    notifier->updateEscToHide(false);
    EXPECT_EQ(readFile(path() + ".unreadable"), "{ not json");
    EXPECT_EQ(readFile(path()), "{\n  \"escToHide\": false\n}");
}

TEST_F(Notifier, ABadEntryIsSkippedTheOthersKeptAndTheFileKeptAside) {
    // "openInExtApp" has a "key" but no "keyCode", which alone identifies a key, so this entry is
    // dropped and its neighbours are applied.
    const QByteArray original = R"({
  "appWideCustomShortcuts": {"mivra": {"search": {"key": "G", "keyCode": 103, "meta": true}, "openInExtApp": {"key": "P"}}},
  "globalCustomShortcuts": {"mivra": {"showHideApp": {"key": "K", "keyCode": 107, "meta": true, "alt": true}}}
})";
    writeFile(original);
    start();
    ASSERT_EQ(statusErrors.size(), 1u);
    EXPECT_EQ(statusErrors[0].first, "Error while reading config file");
    EXPECT_NE(statusErrors[0].second->find("appWideCustomShortcuts.mivra.openInExtApp"), std::string::npos);
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("search")->keyId(), 'g');
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("openInExtApp")->keyId(), 'o');  // the default stays
    EXPECT_EQ(registrar.registrations.at(0).hotKey.key, 'k');

    // True is already the value in force, but the call still rewrites the file, which is what
    // triggers the copy. The full original goes aside because the rewrite is made from the entries
    // that could be read.
    notifier->updateEscToHide(true);
    EXPECT_EQ(readFile(path() + ".unreadable"), original);
    const std::string rewritten = readFile(path()).toStdString();
    EXPECT_NE(rewritten.find("\"search\""), std::string::npos);
    EXPECT_NE(rewritten.find("\"showHideApp\""), std::string::npos);
}

TEST_F(Notifier, WriteFailureShowsTheErrorWithoutDetails) {
    writeFile("{}");
    start();
    QFile::remove(path());
    // Replacing the folder with a plain file makes the write fail for every user; removed
    // permissions would not stop root.
    QDir(dir.filePath("config")).removeRecursively();
    QFile blocker(dir.filePath("config"));  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    notifier->updateEscToHide(false);
    ASSERT_EQ(statusErrors.size(), 1u);
    EXPECT_EQ(statusErrors[0].first, "Error while reading config file");
    EXPECT_FALSE(statusErrors[0].second.has_value());
    EXPECT_FALSE(notifier->state().escToHide);  // the change stays in memory
}

// A combination another program holds, a key no layout of the keyboard has and a start without a window system are
// expected: a warning line, and the status bar only where the user can do something (choose another combination or
// layout). Anything else stays an error.
TEST_F(Notifier, AHotKeyTheSystemRefusesIsReportedAndLoadingGoesOn) {
    // `logged` is the start of the expected log line, with its level, and `shown` tells whether
    // the status bar gets a message as well.
    struct Case {
        const char* code;
        const char* logged;
        bool shown;
    };
    const Case cases[] = {
        {"GRAB_FAILED", "WARNING: The Show/Hide hot key Ctrl + Alt + V is held by another program: ", true},
        {"NO_DISPLAY", "WARNING: The Show/Hide hot key Ctrl + Alt + V is not available: ", false},
        {"NO_KEY_CODE", "WARNING: The Show/Hide hot key Ctrl + Alt + V has no key on this keyboard's layouts: ", true},
        {"SOMETHING_ELSE", "SEVERE: Could not register the Show/Hide hot key", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        statusErrors.clear();
        registrar.refuse = true;
        registrar.refuseCode = c.code;
        // Has to exist before `start`, which does the logging, and is renewed in each round so
        // that the counts do not add up.
        test::LogCapture log("shortcuts");
        start();
        EXPECT_EQ(log.countStartingWith(c.logged), 1u);
        // Also makes sure that an expected refusal does not log an error on top of its warning.
        EXPECT_EQ(log.countStartingWith("SEVERE: "), std::string(c.logged).starts_with("SEVERE") ? 1u : 0u);
        ASSERT_EQ(statusErrors.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            // The status bar has one text for all codes shown; the cause appears only in the log.
            EXPECT_EQ(statusErrors[0].first, "Could not register the Show/Hide hot key Ctrl + Alt + V");
        }
    }
}

// Registering first asks for the old key to be released and goes on when the answer comes. Here
// both answers are held back, so the request for 'j' is made while the one for 'k' still waits.
// The overtaken request reports success too, but its key must not stay registered.
TEST_F(Notifier, OnlyTheLatestOfTwoOverlappingRegistrationsHoldsAKey) {
    registrar.deferUnregisterAnswers = true;
    std::vector<bool> completed;
    for (char key : {'k', 'j'})
        keys.resetAndRegisterHideShowShortcut(makeCombination(key, false, false, true, true),
                                              [&](Outcome<> o) { completed.push_back(o.ok()); });
    registrar.answerUnregisters();
    EXPECT_EQ(completed, (std::vector<bool>{true, true}));
    ASSERT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.registrations[0].hotKey.key, 'j');
}

TEST_F(Notifier, SavingAnUnregisteredIntentDoesNothing) {
    start(false);
    auto tokenUp = std::make_shared<TokenSelectionMoveIntent>(Direction::up);
    // The intent is valid but was never registered, so the save has nothing to bind and must not
    // create a file.
    notifier->saveCustomShortcut(makeCombination('x'), tokenUp);
    EXPECT_FALSE(QFile::exists(path()));
    // Token entries read before the extension registered its commands are skipped with a warning only.
    writeFile(R"({"appWideCustomShortcuts": {"tokenizer": {"tokenUp": {"keyCode": 120}}}})");
    start(false);
    // An unknown command differs from a malformed entry, which would show an error here.
    EXPECT_TRUE(statusErrors.empty());
    EXPECT_FALSE(notifier->getShortcutActivatorByIntentId("tokenUp"));
}

// What the settings may bind: a system-wide hot key needs Ctrl, Alt or Super (an F key may stand alone), app-wide
// commands may keep single keys, and no two commands of one scope share a combination.
TEST_F(Notifier, RefusedCombinationsAreNotBoundNorSaved) {
    start();
    // An empty `refusal` means that the combination is allowed.
    struct Case {
        const char* name;
        const char* command;
        KeyCombinationPtr combination;  // flags: control (Super), shift, alt, meta (Ctrl)
        std::optional<std::string> refusal;
    };
    const std::string needsModifier = "System-wide keys need Ctrl, Alt or Super";
    // The clashes rely on the defaults: "openInExtApp" on Ctrl + Shift + O and "tokenUp" on Alt +
    // Up. The latter is bound with repeats but asked for without, so the repeat flag does not make
    // two combinations different. The loop at the end picks cases by index, so a new case is best
    // added after the ones it uses.
    const std::vector<Case> cases = {
        {"plain letter", "showHideApp", makeCombination('a'), needsModifier},
        {"Shift and a letter", "showHideApp", makeCombination('a', false, true), needsModifier},
        {"Shift and Escape", "showHideApp", makeCombination(LogicalKeys::kEscape, false, true), needsModifier},
        {"F5 alone", "showHideApp", makeCombination(LogicalKeys::kPlaneSpecial + 0x805), std::nullopt},
        {"F24 alone", "showHideApp", makeCombination(LogicalKeys::kF24), std::nullopt},
        {"Ctrl+Alt+B", "showHideApp", makeCombination('b', false, false, true, true), std::nullopt},
        {"Super and a letter", "showHideApp", makeCombination('b', true), std::nullopt},
        {"held by another app-wide command", "search", makeCombination('o', false, true, false, true),
         "Used by \"Open File In External App\""},
        {"held by an extension's command", "search", makeCombination(LogicalKeys::kArrowUp, false, false, true, false),
         "Used by \"Select Token Up\""},
        {"the command's own combination", "search", makeCombination('f', false, false, false, true), std::nullopt},
        {"an app-wide single key", "search", makeCombination('a'), std::nullopt},
        // The scopes are apart: the hot key's combination inside the window is another scope's.
        {"the hot key's combination for an app-wide command", "search", makeCombination('v', false, false, true, true),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SerializableIntentPtr intent = notifier->registry()->getIntentById(c.command);
        ASSERT_TRUE(intent);
        // Asking binds nothing, so the cases do not influence each other and all run against the
        // defaults.
        EXPECT_EQ(notifier->refusalFor(*c.combination, *intent), c.refusal);
    }

    // saveCustomShortcut refuses the same: the old binding stays, in memory, on the X server and on disk.
    for (const Case& c : {cases[0], cases[7]}) {
        // One refusal of each kind: a missing modifier for the system-wide key and a clash between
        // app-wide commands.
        SCOPED_TRACE(c.name);
        const SerializableIntentPtr intent = notifier->registry()->getIntentById(c.command);
        const KeyCombinationPtr before = notifier->getShortcutActivatorByIntentId(c.command);
        // Optional, so that a callback that never ran can be told from one that reported a
        // failure.
        std::optional<Outcome<>> saved;
        notifier->saveCustomShortcut(c.combination, intent, [&](Outcome<> o) { saved = o; });
        ASSERT_TRUE(saved.has_value());
        ASSERT_FALSE(saved->ok());
        EXPECT_EQ(errorText(saved->error()), *c.refusal);
        EXPECT_EQ(notifier->getShortcutActivatorByIntentId(c.command), before);
    }
    ASSERT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.registrations[0].hotKey.key, 'v');
    EXPECT_FALSE(QFile::exists(path()));
}

// While a combination is recorded the hot key is let go; it is grabbed again when the last recording ends, with
// the combination bound then.
TEST_F(Notifier, ASuspendedHotKeyIsLetGoAndGrabbedAgainAfterwards) {
    start();
    ASSERT_EQ(registrar.registrations.size(), 1u);
    // Suspensions are counted. The first releases the key, the second only raises the count to
    // two, and the key returns when the second resume brings it back to zero.
    notifier->suspendHotKey();
    EXPECT_TRUE(registrar.registrations.empty());
    notifier->suspendHotKey();
    notifier->resumeHotKey();
    EXPECT_TRUE(registrar.registrations.empty()) << "one recording still runs";
    notifier->resumeHotKey();
    ASSERT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.registrations[0].hotKey.key, 'v');
    registrar.press();
    EXPECT_EQ(events, (std::vector<std::string>{"hide"}));
    // A resume without a suspension changes nothing.
    notifier->resumeHotKey();
    // The count must not drop below zero, or a later suspension would fail to release the key.
    EXPECT_EQ(registrar.registrations.size(), 1u);

    // A recording ends, then its combination is saved: the new one is grabbed, the old one is gone.
    notifier->suspendHotKey();
    notifier->resumeHotKey();
    notifier->saveCustomShortcut(makeCombination('b', false, false, true, true),
                                 notifier->registry()->getIntentById("showHideApp"));
    ASSERT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.registrations[0].hotKey.key, 'b');

    // An answer that comes late from the host cannot bring the hot key back while a recording runs.
    notifier->suspendHotKey();
    // Switched on only now, so the suspension just above was answered at once and the release made
    // by the coming resume stays open.
    registrar.deferUnregisterAnswers = true;
    notifier->resumeHotKey();
    notifier->suspendHotKey();
    // The answer belongs to the resume that the second suspension has overtaken, so it must not
    // lead to a registration.
    registrar.answerUnregisters();
    EXPECT_TRUE(registrar.registrations.empty());
    notifier->resumeHotKey();
    // Answers are still held back, so the last resume registers 'b' only once this one is given.
    registrar.answerUnregisters();
    ASSERT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.registrations[0].hotKey.key, 'b');
}
