/*
 * Opens the settings page section by section and checks that what is typed, clicked or pressed
 * reaches the settings, the JSON file and the launch-at-startup host. The fixture wires the page
 * to an in-memory messenger, on which a fake host answers the startup calls; one test swaps in a
 * real host and looks at the autostart entry on disk. Startup answers arrive asynchronously, so
 * tests wait for them before reading the toggle. Keyboard tests send keys to whichever widget has
 * the focus, which makes the focus path itself part of the check.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "engine/method_channel.h"
#include "linux/runner/host_test_support.h"
#include "providers/app_providers.h"
#include "services/launch_at_startup_service.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "settings_test_support.h"
#include "support/test_support.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/widgets/shared/focusable_navigable_action_detector.h"
#include "ui/widgets/shared/input_components.h"

using namespace mivra;
using engine::EncodableValue;

namespace {

// The host's side of "launch_at_startup" as a test sets it up: a login item held in memory.
struct FakeLaunchChannel {
    // The handler captures this, so the object has to stay at its address while the channel can
    // call it. Each call is recorded by name before it is answered, including queries that end in
    // an error, so tests can count what was sent.
    explicit FakeLaunchChannel(engine::BinaryMessenger* messenger) : channel(messenger, "launch_at_startup") {
        channel.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
            calls.push_back(call.method);
            if (call.method == "launchAtStartupIsEnabled") {
                // The error takes precedence over the empty success when both flags are set.
                if (queryError) return r->error("LAUNCH_AT_STARTUP_ERROR", "status unavailable");
                if (answerWithoutValue) return r->success();
                return r->success(enabled);
            }
            if (call.method == "launchAtStartupSetEnabled") {
                const bool* value = call.arguments.find("setEnabledValue")->getIf<bool>();
                enabled = *value;
                return r->success();
            }
            r->notImplemented();
        });
    }
    engine::MethodChannel channel;
    std::vector<std::string> calls;
    bool enabled = false;
    bool queryError = false;
    bool answerWithoutValue = false;
};

// Declaration order matters: the messenger exists before the fake host registers on it, and the
// page comes after the objects it is given pointers to, so it is destroyed before them.
struct Page : ::testing::Test {
    test::SettingsFile file;
    engine::BinaryMessenger messenger;
    FakeLaunchChannel host{&messenger};
    LaunchAtStartupService launch;
    std::unique_ptr<PasteFlowFactory> flows = PasteFlowFactory::_mac({});
    test::FakePermission permission;
    QTemporaryDir dir;
    std::unique_ptr<ShortcutsNotifier> shortcuts;
    std::unique_ptr<SettingsPage> page;
    int closed = 0;

    void SetUp() override { launch.attach(&messenger); }
    // The shortcut state the hot-key section shows: one extension command beside the application's own.
    void withShortcuts() {
        shortcuts = std::make_unique<ShortcutsNotifier>(dir.filePath("shortcuts.json"), nullptr, nullptr);
        ShortcutRequestSet requests;
        requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::up),
                      makeCombination(LogicalKeys::kArrowUp, false, false, true, false),
                      std::make_shared<IntentAction>([](const Intent&) {}), "Select Token Up"});
        shortcuts->contextFor(std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"}))
            ->registerAppWideDefaultExtensionShortcutsIfNotExists(requests);
        // Comes after the extension's defaults are registered, so that custom shortcuts are
        // applied over a complete set. The path lies in this test's own temporary directory, which
        // keeps a user's real shortcuts out.
        shortcuts->readCustomShortcutsAndOverrideDefaults();
    }
    // Replaces any page opened before, so a test can call it again to see how a new page reads the
    // current state. Pointers to widgets of the old page are invalid afterwards.
    void open(ConfigSection section) {
        SettingsPage::Params params;
        params.initialSection = section;
        params.shortcuts = shortcuts.get();
        params.settings = &file.settings();
        params.launchAtStartup = &launch;
        params.pasteFlows = flows.get();
        params.permission = &permission;
        params.close = [this] { ++closed; };
        page = std::make_unique<SettingsPage>(uiContext(), std::move(params));
        page->resize(900, 600);
        page->show();
        // QApplication::focusWidget() reports a widget only in the active window, and the keyboard
        // tests send their keys there.
        QApplication::setActiveWindow(page.get());
    }
    LaunchAtStartupToggle* toggle() const { return page->findChild<LaunchAtStartupToggle*>(); }
    // True once the toggle exists and its query has been answered, whether with a value or an
    // error. Callers assert it before touching the button, which may be missing until then.
    bool waitForAnswer() {
        return test::waitUntil([&] { return toggle() && !toggle()->isAsking(); });
    }
};

}  // namespace

// Feeds one text after another into the paragraph length field and checks the message, the saved
// value and the number of changes. Decimal and 0x forms are accepted with surrounding white space
// and a sign; the value must then lie within 80 to 10000.
TEST_F(Page, ParagraphLengthFieldTable) {
    struct Case {
        const char* typed;
        const char* message;           // empty: none shown
        std::optional<int64_t> saved;  // none: nothing saved
    };
    const QString range = QString::fromUtf8("Allowed Range 80\u201310000");
    // Some rows need working out. "+0x7D0" is 2000, the value already stored, so it is valid yet
    // saves nothing. "08" is read as decimal 8 and "-0x10" as -16, both numbers outside the range.
    // The twenty nines do not fit 64 bits and count as invalid, as do Arabic-Indic digits and
    // exponents.
    const Case cases[] = {
        {"0x100", "", 256},
        {" 500 ", "", 500},
        {"-5", "range", {}},
        {"abc", "Invalid number", {}},
        {"79", "range", {}},
        {"10001", "range", {}},
        {"80", "", 80},
        {"10000", "", 10000},
        {"", "Invalid number", {}},
        {"0X1f4", "", 500},
        {"+0x7D0", "", {}},
        {"08", "range", {}},
        {"1e3", "Invalid number", {}},
        {"0x", "Invalid number", {}},
        {"- 5", "Invalid number", {}},
        {"5 00", "Invalid number", {}},
        {"99999999999999999999", "Invalid number", {}},
        {"-0x10", "range", {}},
        {"\t9000\n", "", 9000},
        {"\u0663\u0660\u0660", "Invalid number", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Puts the length back to 2000 before each row, so a value saved by one row cannot make
        // the next one look unchanged.
        file.settings().updateConfigAndSave([](const SettingsDto& s) {
            return s.copyWith({.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(
                                   s.textViewerConfigDto->copyWith({.paragraphMaxLength = 2000}))});
        });
        open(ConfigSection::textViewerAdvanced);
        ASSERT_EQ(page->paragraphField()->text(), "2000");
        // Taken after the reset above, which may itself count as a change.
        const int before = file.changes;
        page->paragraphField()->setText(QString::fromUtf8(c.typed));
        // The word "range" in the table stands for the full message, which holds an en dash and is
        // written once.
        const QString expected = QString(c.message) == "range" ? range : QString::fromUtf8(c.message);
        // isHidden() tells whether the label itself was hidden, independent of its parents, and a
        // hidden label counts as no message whatever text it still holds.
        EXPECT_EQ(page->paragraphMessage()->isHidden() ? QString() : page->paragraphMessage()->text(), expected);
        if (c.saved) {
            EXPECT_EQ(file.changes, before + 1);
            EXPECT_EQ(file.current().textViewerConfigDto->paragraphMaxLength, *c.saved);
            EXPECT_EQ(file.file()["textViewerConfigDto"]["paragraphMaxLength"], *c.saved);
            // The field keeps what was typed.
            EXPECT_EQ(page->paragraphField()->text(), QString::fromUtf8(c.typed));
        } else {
            // A rejected text must leave both the counter and the stored 2000 alone.
            EXPECT_EQ(file.changes, before);
            EXPECT_EQ(file.current().textViewerConfigDto->paragraphMaxLength, 2000);
        }
    }
}

// Typing 2500 passes through 2, 25, 250 and 2500. The first two lie below 80 and are not saved,
// the last two are, so the list holds 250 and 2500. Clearing the field leaves an invalid empty
// text and saves nothing either.
TEST_F(Page, TypingSavesEveryValidIntermediateValue) {
    open(ConfigSection::textViewerAdvanced);
    std::vector<int64_t> saved;
    QObject::connect(&file.settings(), &GeneralConfigVm::changed,
                     [&] { saved.push_back(file.current().textViewerConfigDto->paragraphMaxLength); });
    page->paragraphField()->clear();
    QTest::keyClicks(page->paragraphField(), "2500");
    // Compared before the update that follows, which fires the same signal and would add 4000 to
    // the list.
    EXPECT_EQ(saved, (std::vector<int64_t>{250, 2500}));
    // A value saved elsewhere replaces the field's text.
    file.settings().updateConfigAndSave([](const SettingsDto& s) {
        return s.copyWith({.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(
                               s.textViewerConfigDto->copyWith({.paragraphMaxLength = 4000}))});
    });
    EXPECT_EQ(page->paragraphField()->text(), "4000");
}

// Moves through the menu with the arrow keys and checks that the selected section changes with the
// focus, without Return being pressed. It then selects by mouse and checks that OK runs the close
// callback once.
TEST_F(Page, SectionMenuFollowsTheFocusAndOkCloses) {
    open(ConfigSection::pasteFlow);
    EXPECT_EQ(page->selected(), ConfigSection::pasteFlow);
    page->menuEntry(ConfigSection::pasteFlow)->setFocus();
    const std::vector<ConfigSection> down = {ConfigSection::hotKeys, ConfigSection::textViewerAdvanced};
    // No shortcut state given: the hot-key section is an empty box, the menu still moves through it.
    for (ConfigSection expected : down) {
        // The key goes to the widget focused at that moment, so the second step works only if the
        // first moved the focus to the next entry.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(page->selected(), expected);
    }
    // The last Down reached the advanced section, so its field must now exist; the general
    // section's box is checked the same way after the way back up.
    EXPECT_TRUE(page->paragraphField());
    for (ConfigSection expected : {ConfigSection::hotKeys, ConfigSection::pasteFlow, ConfigSection::general}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(page->selected(), expected);
    }
    EXPECT_TRUE(page->trackActiveWindowsBox());
    QTest::mouseClick(page->menuEntry(ConfigSection::hotKeys), Qt::LeftButton);
    EXPECT_EQ(page->selected(), ConfigSection::hotKeys);
    QTest::mouseClick(page->okButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}

// With every section's own controls (the hot keys' tree and search field, the paragraph field) beside the menu, Up
// and Down move between the sections only; a field clicked takes the keyboard, and a click on an entry takes it back.
TEST_F(Page, SectionMenuArrowsStayInTheMenuUntilAClickMovesOn) {
    withShortcuts();
    open(ConfigSection::general);
    page->menuEntry(ConfigSection::general)->setFocus();
    // Presses one key and requires both the selection and the keyboard focus to be on the expected
    // entry. Checking the focus as well catches an arrow that selects the right section but slips
    // into its controls.
    const auto press = [&](Qt::Key key, ConfigSection expected) {
        SCOPED_TRACE(configSectionTitle(expected).toStdString());
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(page->selected(), expected);
        EXPECT_EQ(QApplication::focusWidget(), page->menuEntry(expected));
    };
    // Down to the last section and once more (it stays), then Up to the first and once more.
    for (ConfigSection s : {ConfigSection::pasteFlow, ConfigSection::hotKeys, ConfigSection::textViewerAdvanced,
                            ConfigSection::textViewerAdvanced})
        press(Qt::Key_Down, s);
    for (ConfigSection s :
         {ConfigSection::hotKeys, ConfigSection::pasteFlow, ConfigSection::general, ConfigSection::general})
        press(Qt::Key_Up, s);

    press(Qt::Key_Down, ConfigSection::pasteFlow);
    press(Qt::Key_Down, ConfigSection::hotKeys);
    // Looked up after the hot-key section is selected, and within the content area, so it belongs
    // to the section now shown.
    QLineEdit* search = page->content()->findChild<QLineEdit*>();
    ASSERT_TRUE(search) << "the hot-key section has no search field";
    QTest::mouseClick(search, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::mouseClick(page->menuEntry(ConfigSection::textViewerAdvanced), Qt::LeftButton);
    EXPECT_EQ(page->selected(), ConfigSection::textViewerAdvanced);
    EXPECT_EQ(QApplication::focusWidget(), page->menuEntry(ConfigSection::textViewerAdvanced));
    QTest::mouseClick(page->paragraphField(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), page->paragraphField());
    // The entry's own label takes the click too.
    QTest::mouseClick(
        static_cast<FocusableNavigableActionDetectorBase*>(page->menuEntry(ConfigSection::hotKeys))->child(),
        Qt::LeftButton);
    EXPECT_EQ(page->selected(), ConfigSection::hotKeys);
    EXPECT_EQ(QApplication::focusWidget(), page->menuEntry(ConfigSection::hotKeys));
    // The arrows have to work again after the focus went to two fields and came back by a click on
    // a label.
    press(Qt::Key_Up, ConfigSection::pasteFlow);
    press(Qt::Key_Down, ConfigSection::hotKeys);
    press(Qt::Key_Down, ConfigSection::textViewerAdvanced);
}

// Both options start switched on, so one click each must store false, in memory and in the file,
// without OK being pressed.
TEST_F(Page, GeneralCheckBoxesSaveAtOnce) {
    open(ConfigSection::general);
    EXPECT_TRUE(page->trackActiveWindowsBox()->toolTip().startsWith("When enabled, the app restores focus"));
    QTest::mouseClick(page->trackActiveWindowsBox()->checkBox(), Qt::LeftButton);
    EXPECT_FALSE(file.current().generalDto->trackActiveWindows);
    EXPECT_EQ(file.file()["generalDto"]["trackActiveWindows"], false);
    ASSERT_FALSE(file.trackSink.empty());
    EXPECT_FALSE(file.trackSink.back());  // handed to the window-tracking switch
    QTest::mouseClick(page->autoReportingBox()->checkBox(), Qt::LeftButton);
    EXPECT_FALSE(file.current().errorReportingDto->allowAutoReporting);
    EXPECT_EQ(file.file()["errorReportingDto"]["allowAutoReporting"], false);
}

// Follows the toggle through a normal switch, a change made behind the page's back, and two kinds
// of failed query.
TEST_F(Page, LaunchToggleAgainstTheChannel) {
    open(ConfigSection::general);
    ASSERT_TRUE(waitForAnswer());
    ASSERT_TRUE(toggle()->button());
    EXPECT_EQ(toggle()->button()->text(), "Enable");
    QTest::mouseClick(toggle()->button(), Qt::LeftButton);
    // Setting the value takes a round trip through the channel, during which the button may be
    // absent, so the condition checks for it before reading its text.
    ASSERT_TRUE(test::waitUntil([&] { return toggle()->button() && toggle()->button()->text() == "Disable"; }));
    EXPECT_TRUE(host.enabled);
    // Switching asks first and sends the change once.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "launchAtStartupSetEnabled"), 1);

    // Changed outside the application: a new page shows it.
    host.enabled = false;
    // The toggle reads the host's state when a page is built, so the outside change is checked on
    // a new page.
    open(ConfigSection::general);
    ASSERT_TRUE(waitForAnswer());
    EXPECT_EQ(toggle()->button()->text(), "Enable");

    // The first pass makes the host answer with an error, the second with a success that carries
    // no value. Both must end in an error label and no button, since the state is unknown and
    // there is nothing sensible to switch.
    for (bool withoutValue : {false, true}) {
        host.queryError = !withoutValue;
        host.answerWithoutValue = withoutValue;
        open(ConfigSection::general);
        ASSERT_TRUE(waitForAnswer());
        EXPECT_EQ(toggle()->button(), nullptr);
        ASSERT_TRUE(toggle()->errorLabel());
        EXPECT_TRUE(toggle()->errorLabel()->text().startsWith("Error: "))
            << toggle()->errorLabel()->text().toStdString();
    }
}

// Runs the toggle against the real host code: enabling must write a desktop entry, disabling must
// remove it.
TEST_F(Page, LaunchToggleWritesAndRemovesTheRealAutostartEntry) {
    QTemporaryDir config;
    // Set before the host is created, so the entry goes to the temporary directory and the user's
    // own autostart folder is left alone.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = config.path() + "/autostart/mivra.desktop";
    {
        test::RealHost runner(false);
        // Moves the service from the fixture's messenger to the real host's, so the fake host
        // takes no part in this test.
        launch.attach(runner.window.engine()->messenger());
        open(ConfigSection::general);
        ASSERT_TRUE(waitForAnswer());
        EXPECT_EQ(toggle()->button()->text(), "Enable");
        QTest::mouseClick(toggle()->button(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return toggle()->button() && toggle()->button()->text() == "Disable"; }));
        ASSERT_TRUE(QFile::exists(entry));
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_TRUE(text.contains("Type=Application"));
        // The program path is expected in quotes, the form the desktop entry format uses for
        // arguments with special characters such as spaces.
        EXPECT_TRUE(text.contains("Exec=\"/opt/mivra/Runner\""));
        QTest::mouseClick(toggle()->button(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return toggle()->button() && toggle()->button()->text() == "Enable"; }));
        EXPECT_FALSE(QFile::exists(entry));
        // The page and then the service let go of the host's messenger before the block ends and
        // the host is destroyed.
        page.reset();
        launch.attach(nullptr);
    }
    qunsetenv("XDG_CONFIG_HOME");
}

// The setup asks for the current state and changes it only on a first run with the login item off.
// A first run with it already on sends no change, and a later run leaves it off, so a user's
// choice to disable it holds.
TEST_F(Page, FirstStartSwitchesLaunchAtLoginOnOnlyOnce) {
    struct Case {
        bool firstRun;
        bool enabledBefore;
        bool enabledAfter;
        int setCalls;
    };
    for (const Case& c : {Case{true, false, true, 1}, Case{true, true, true, 0}, Case{false, false, false, 0}}) {
        // The calls pile up across cases, so they are cleared to let setCalls count this case
        // alone.
        host.calls.clear();
        host.enabled = c.enabledBefore;
        bool done = false;
        std::vector<std::string> errors;
        setupLaunchAtStartupOnFirstStart(
            launch, c.firstRun, [&](const std::string& e, const std::string&) { errors.push_back(e); },
            [&] { done = true; });
        // The callbacks write to locals of this loop pass, so the wait also keeps those locals
        // alive until the setup has finished.
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        EXPECT_EQ(host.enabled, c.enabledAfter);
        EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "launchAtStartupSetEnabled"), c.setCalls);
        EXPECT_TRUE(errors.empty());
    }
    // A failure is reported and the start goes on.
    host.queryError = true;
    bool done = false;
    std::vector<std::string> errors;
    setupLaunchAtStartupOnFirstStart(
        launch, true, [&](const std::string& e, const std::string&) { errors.push_back(e); }, [&] { done = true; });
    // The completion callback must run even though the query failed, otherwise the start would
    // hang on the login item.
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    ASSERT_EQ(errors.size(), 1u);
    // The host's own error message has to survive into the reported text, whatever is put around
    // it.
    EXPECT_NE(errors[0].find("status unavailable"), std::string::npos);
}
