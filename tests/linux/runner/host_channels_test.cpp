// The protocol of Runner's three channels, driven through real channels with fake window-system services.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <sstream>

#include "linux/runner/app_delegate.h"
#include "linux/runner/app_keyboard_service.h"
#include "linux/runner/host_test_support.h"
#include "linux/runner/launch_at_startup.h"
#include "linux/runner/main_window.h"
#include "linux/runner/platform_services.h"
#include "support/test_support.h"

using namespace mivra;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodChannel;
using engine::MethodResponse;

namespace {

// Checks the replies and side effects of the three channels by calling them through a real
// MainWindow and its engine messenger. The fixture puts fake key and window services under the
// real AppDelegate and AppKeyboardService; tests set the fakes' fields to provoke a failure and
// read back what they recorded. Tables of cases run in order on one window, so a case sees the
// state left by those before it. The last two tests leave the fakes aside and use the process's
// own platform services and the Runner program itself.
class FakeKeyPoster : public KeyPoster {
public:
    std::string reason;                  // unavailable when set
    std::optional<std::string> failure;  // post fails with it when set
    std::vector<Keystroke> posted;

    std::string unavailableReason() const override { return reason; }
    std::optional<std::string> post(Keystroke keystroke) override {
        // The reason wins over the failure when both are set. Neither path records the keystroke,
        // so posted holds successful posts alone.
        if (!reason.empty()) return reason;
        if (failure) return failure;
        posted.push_back(keystroke);
        return std::nullopt;
    }
};

class FakeWindows : public ActiveWindowSource {
public:
    std::string reason;
    // Decides the outcome of later activations; a test may flip it between two calls.
    bool activationSucceeds = true;
    std::vector<uint64_t> activated;
    // Empty while nobody tracks, which a test reads to see that tracking is really off.
    Listener listener;

    std::string unavailableReason() const override { return reason; }
    void setListener(Listener l) override { listener = std::move(l); }
    void activate(const ActivatedWindow& window, ActivationCallback done) override {
        // Recorded before the outcome is known, so failed attempts appear in the list too.
        activated.push_back(window.id);
        // Answers synchronously, before activate() returns.
        done(activationSucceeds);
    }
    // Plays the window system reporting a newly active window. Without a listener the report is
    // dropped.
    void becomeActive(ActivatedWindow window) {
        if (listener) listener(window);
    }
};

// Leaves ownWindow and regular at their defaults; tests that need an own or a non-regular window
// change the field afterwards.
ActivatedWindow window(uint64_t id, std::string name, std::optional<std::string> identifier = {}) {
    ActivatedWindow w;
    w.id = id;
    w.name = std::move(name);
    w.identifier = std::move(identifier);
    return w;
}

// The expected reply of one call.
struct Reply {
    MethodResponse::Kind kind;
    EncodableValue value;  // the result, or the error details
    std::string code;
    std::string message;
};
// Without an argument this expects a null result, which differs from ok(true) and ok(false).
Reply ok(EncodableValue value = EncodableValue()) {
    return {MethodResponse::Kind::success, std::move(value), {}, {}};
}
// Details left out are still compared: the reply must then carry null details.
Reply failed(std::string code, std::string message, EncodableValue details = EncodableValue()) {
    return {MethodResponse::Kind::error, std::move(details), std::move(code), std::move(message)};
}
Reply notImplemented() {
    return {MethodResponse::Kind::notImplemented, {}, {}, {}};
}

struct Case {
    std::string method;
    EncodableValue arguments;
    Reply expected;
};

// Owns the services and the window built on them. The two raw fake pointers stay usable as long as
// the services that took the fakes over.
class HostChannels : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the folder the remaining setup is skipped, and so is the test body.
        ASSERT_TRUE(m_config.isValid());
        // Set before any service exists, so that the autostart entry lands in the temporary folder
        // and not in the user's own configuration.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        auto poster = std::make_unique<FakeKeyPoster>();
        auto windows = std::make_unique<FakeWindows>();
        // Taken before the moves below, which leave the unique pointers empty.
        m_poster = poster.get();
        m_windows = windows.get();
        m_delegate = std::make_unique<AppDelegate>(std::move(windows));
        // Starts the tracking of active windows, which sets the listener in the fake.
        m_delegate->awakeFromNib();
        m_keyboard = std::make_unique<AppKeyboardService>(std::move(poster), m_trace);
        m_launch = std::make_unique<LaunchAtStartup>("Mivra", "/opt/mivra/Runner");
        m_window =
            std::make_unique<MainWindow>(MainWindow::Services{m_delegate.get(), m_keyboard.get(), m_launch.get()});
        m_window->awakeFromNib();
    }
    // Later tests in this process must not inherit a path whose folder is removed with m_config.
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    // Takes the window as a parameter so that a test can also call one it built itself, such as
    // the window without a delegate.
    static MethodResponse callOn(MainWindow& window, const std::string& channel, const std::string& method,
                                 const EncodableValue& arguments) {
        return test::callChannel(window.engine()->messenger(), channel, method, arguments);
    }
    MethodResponse call(const std::string& channel, const std::string& method, const EncodableValue& arguments = {}) {
        return callOn(*m_window, channel, method, arguments);
    }

    static void expectReply(const MethodResponse& response, const Reply& expected, const std::string& what) {
        SCOPED_TRACE(what);
        // A different kind ends this helper at once, since the other fields would mean nothing. It
        // does not end the test, so the next cases still run. For a method that is not implemented
        // the kind is all that is compared.
        ASSERT_EQ(response.kind, expected.kind) << response.errorCode << " " << response.errorMessage;
        if (response.isSuccess()) {
            EXPECT_EQ(response.result, expected.value);
        }
        if (response.isError()) {
            EXPECT_EQ(response.errorCode, expected.code);
            EXPECT_EQ(response.errorMessage, expected.message);
            EXPECT_EQ(response.errorDetails, expected.value);
        }
    }
    // Labels a mismatch with channel, zero-based index and method, for example "launch_at_startup
    // case 2: launchAtStartupSetEnabled", since one method appears in many rows.
    void runCases(const std::string& channel, const std::vector<Case>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            expectReply(call(channel, cases[i].method, cases[i].arguments), cases[i].expected,
                        channel + " case " + std::to_string(i) + ": " + cases[i].method);
        }
    }

    // The spaces and quotes in the name are deliberate test input: paths built from the
    // configuration home have to survive them. Declared first, so the folder is removed after the
    // services are gone.
    QTemporaryDir m_config{QDir::tempPath() + "/mivra config \"home\"-XXXXXX"};
    // Must stay above m_keyboard, which is built on it, so that it is destroyed later.
    std::ostringstream m_trace;
    FakeKeyPoster* m_poster = nullptr;
    FakeWindows* m_windows = nullptr;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AppKeyboardService> m_keyboard;
    std::unique_ptr<LaunchAtStartup> m_launch;
    // Declared last and so destroyed first, while the services it points to still exist.
    std::unique_ptr<MainWindow> m_window;
};

const char* keyEvent = "zelvo/key_event";
const char* windowManager = "mivra/window_manager";
const char* launchAtStartup = "launch_at_startup";

// A null argument leaves its entry out of the map, which is how the tables write a missing
// argument: keyArgs("paste", {}) holds keyName alone.
EncodableMap keyArgs(EncodableValue keyName, EncodableValue debug) {
    EncodableMap map;
    if (!keyName.isNull()) map["keyName"] = std::move(keyName);
    if (!debug.isNull()) map["isDebugMode"] = std::move(debug);
    return map;
}

}  // namespace

TEST_F(HostChannels, KeyEventMethodsWithGoodMistypedAndMissingArguments) {
    const Reply notHandled = failed("UNAVAILABLE", "Key event not handled");
    const Reply accessNotHandled = failed("UNAVAILABLE", "hasAccessToKeyEvents not handled");
    // Types are matched strictly: 1 and "true" do not pass for a bool, nor does a list for a map.
    // The exception is promptUser, which may be absent or mistyped without changing the answer.
    runCases(keyEvent,
             {
                 {"sendKeyEvent", keyArgs("paste", false), ok(true)},
                 {"sendKeyEvent", keyArgs("windowSwitch", false), ok(true)},
                 {"sendKeyEvent", keyArgs("paste", {}), notHandled},
                 {"sendKeyEvent", keyArgs({}, false), notHandled},
                 {"sendKeyEvent", keyArgs("paste", 1), notHandled},
                 {"sendKeyEvent", keyArgs("paste", "true"), notHandled},
                 {"sendKeyEvent", keyArgs(9, false), notHandled},
                 {"sendKeyEvent", keyArgs("copy", false), notHandled},
                 {"sendKeyEvent", "paste", notHandled},
                 {"sendKeyEvent", EncodableValue(), notHandled},
                 {"sendKeyEvent", EncodableList{"paste", false}, notHandled},
                 {"hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}}, ok(true)},
                 {"hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}, {"promptUser", true}}, ok(true)},
                 {"hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}, {"promptUser", "yes"}}, ok(true)},
                 {"hasAccessToKeyEvents", EncodableMap{{"promptUser", true}}, accessNotHandled},
                 {"hasAccessToKeyEvents", EncodableMap{{"isDebugMode", 0}}, accessNotHandled},
                 {"hasAccessToKeyEvents", EncodableValue(), accessNotHandled},
                 // Unknown methods are not implemented here as on the other channels.
                 {"pressKey", keyArgs("paste", false), notImplemented()},
             });
    // Only the two good calls posted anything, in order.
    EXPECT_EQ(m_poster->posted, (std::vector{KeyPoster::Keystroke::paste, KeyPoster::Keystroke::windowSwitch}));
    // Still empty, so none of the refused calls, such as the one with "true", switched tracing on.
    EXPECT_EQ(m_trace.str(), "");
}

// Two effects are separated here: the flag is taken from each well-typed call, even one whose key
// is then refused, and the trace has one line for the request and a second for a keystroke that
// was posted.
TEST_F(HostChannels, DebugSwitchTracesAndIsStoredBeforeAnUnknownKeyIsRefused) {
    expectReply(call(keyEvent, "sendKeyEvent", keyArgs("paste", true)), ok(true), "paste");
    expectReply(call(keyEvent, "sendKeyEvent", keyArgs("windowSwitch", true)), ok(true), "switch");
    EXPECT_EQ(m_trace.str(),
              "sendKeyEvent: keyName=paste, isDebugMode=true\nexecuted Paste Key event..\n"
              "sendKeyEvent: keyName=windowSwitch, isDebugMode=true\nexecuted Windows Switch Key event..\n");

    // Empties the stream, so the comparison at the end sees just what follows.
    m_trace.str("");
    expectReply(call(keyEvent, "sendKeyEvent", keyArgs("copy", false)), failed("UNAVAILABLE", "Key event not handled"),
                "unknown key");
    // The flag was true after the two calls above, so false proves that the refused call stored
    // its value.
    EXPECT_FALSE(m_keyboard->isDebugMode());
    // The access query stores the flag as well: it goes from false back to true without any
    // keystroke.
    expectReply(call(keyEvent, "hasAccessToKeyEvents", EncodableMap{{"isDebugMode", true}}), ok(true), "access");
    EXPECT_TRUE(m_keyboard->isDebugMode());
    expectReply(call(keyEvent, "sendKeyEvent", keyArgs("copy", true)), failed("UNAVAILABLE", "Key event not handled"),
                "unknown key traced");
    // The request is traced, but there is no "executed" line for a key that was refused.
    EXPECT_EQ(m_trace.str(), "sendKeyEvent: keyName=copy, isDebugMode=true\n");
}

// A keystroke that was not posted is an error, never a success the paste flow would count.
TEST_F(HostChannels, KeystrokeThatIsNotPostedIsAnError) {
    // The service is available here but the post itself fails, so the trace stops after the
    // request line.
    m_poster->failure = "the X server refused the key events";
    expectReply(call(keyEvent, "sendKeyEvent", keyArgs("paste", true)),
                failed("UNAVAILABLE", "Key event not posted: the X server refused the key events"), "refused");
    EXPECT_EQ(m_trace.str(), "sendKeyEvent: keyName=paste, isDebugMode=true\n");

    // The earlier failure is still set; the reply has to name the missing extension instead.
    m_poster->reason = "the X server has no XTest extension";
    expectReply(call(keyEvent, "sendKeyEvent", keyArgs("windowSwitch", false)),
                failed("UNAVAILABLE", "Key event not posted: the X server has no XTest extension"), "no XTest");
    // Missing access is a successful reply with false, not an error, even when a prompt is asked
    // for.
    expectReply(call(keyEvent, "hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}, {"promptUser", true}}),
                ok(false), "no access without XTest");
    EXPECT_TRUE(m_poster->posted.empty());
}

// Feeds in four kinds of window: a regular one, Runner's own, a non-regular one and one without a
// name. The second and third must not replace the remembered window.
TEST_F(HostChannels, WindowManagerRemembersTheLastRegularOtherWindow) {
    // Nothing became active since the start.
    runCases(windowManager, {{"restorePreviousApp", EncodableValue(), ok(false)},
                             {"getPreviousAppName", EncodableValue(), ok("None")}});
    EXPECT_TRUE(m_windows->activated.empty());

    m_windows->becomeActive(window(7, "Editor", "editor"));
    ActivatedWindow own = window(8, "Mivra", "Runner");
    // Coming to the front itself must not make Runner its own previous window.
    own.ownWindow = true;
    m_windows->becomeActive(own);
    ActivatedWindow dock = window(9, "Panel", "panel");
    dock.regular = false;
    m_windows->becomeActive(dock);
    runCases(windowManager, {
                                {"getPreviousAppName", EncodableValue(), ok("Editor")},
                                {"restorePreviousApp", EncodableValue(), ok("Activated previous app: Editor")},
                                // Arguments are ignored, and a restore keeps the window remembered.
                                {"restorePreviousApp", EncodableMap{{"x", 1}}, ok("Activated previous app: Editor")},
                                {"getPreviousAppName", 5, ok("Editor")},
                                {"minimize", EncodableValue(), notImplemented()},
                            });
    // Window 7 twice, once for each restore; windows 8 and 9 were never targets.
    EXPECT_EQ(m_windows->activated, (std::vector<uint64_t>{7, 7}));

    // The error carries the window's identifier as details, next to the name in the message.
    m_windows->activationSucceeds = false;
    expectReply(call(windowManager, "restorePreviousApp"),
                failed("ACTIVATION_FAILED", "Failed to activate app 'Editor'", "editor"), "vanished");
    // This window is remembered despite its empty name. The name query answers "None" for it, a
    // restore calls it 'Unknown', and the details are null as there is no identifier.
    m_windows->becomeActive(window(10, "", std::nullopt));
    runCases(windowManager, {{"getPreviousAppName", EncodableValue(), ok("None")},
                             {"restorePreviousApp", EncodableValue(),
                              failed("ACTIVATION_FAILED", "Failed to activate app 'Unknown'", EncodableValue())}});
    m_windows->activationSucceeds = true;
    // A restore works without a name, since the fake is handed the window itself and records its
    // id.
    expectReply(call(windowManager, "restorePreviousApp"), ok("Activated previous app: Unknown"), "no name");
}

// Hidden by the program (a paste flow, Esc), the window goes back to the window that was active before it, not to
// the one the window manager hands the focus to as it goes; shown again, the latest activation counts.
TEST_F(HostChannels, WhileHiddenTheWindowGoesBackToTheOneBeforeIt) {
    m_windows->becomeActive(window(7, "Editor", "editor"));
    m_window->show();
    ActivatedWindow own = window(8, "Mivra", "Runner");
    own.ownWindow = true;
    m_windows->becomeActive(own);
    // From here on the target is held at the window that was active before, until the next show().
    m_window->hide();
    // The manager gives the focus to the next window: the one remembered was closed meanwhile.
    m_windows->becomeActive(window(11, "Terminal", "terminal"));
    runCases(windowManager, {{"getPreviousAppName", EncodableValue(), ok("Editor")},
                             {"restorePreviousApp", EncodableValue(), ok("Activated previous app: Editor")}});
    // A failed activation does not fall back to the terminal: the reply is an error about the
    // editor.
    m_windows->activationSucceeds = false;
    expectReply(call(windowManager, "restorePreviousApp"),
                failed("ACTIVATION_FAILED", "Failed to activate app 'Editor'", "editor"), "gone");
    // One successful and one failed attempt, both on window 7.
    EXPECT_EQ(m_windows->activated, (std::vector<uint64_t>{7, 7}));

    // Called up over the terminal, then hidden again: the terminal is the one to go back to.
    m_windows->activationSucceeds = true;
    // No window is reported between the two calls. The terminal, reported while Runner was hidden,
    // was therefore noted all along and becomes the target with the show.
    m_window->show();
    m_window->hide();
    expectReply(call(windowManager, "restorePreviousApp"), ok("Activated previous app: Terminal"), "after a show");
}

TEST_F(HostChannels, SetTrackingEnabledTakesABoolOrAMapAndSwitchesTracking) {
    const Reply invalid = failed("INVALID_ARGUMENT", "Expected boolean 'enabled'");
    // Gives the first case something to forget: switching tracking off must turn the name from
    // "Editor" to "None".
    m_windows->becomeActive(window(7, "Editor"));
    // The reply true acknowledges the call and is not the new state: switching off answers true as
    // well. The valid cases end with tracking off, so a mistyped call that switched it on would
    // show below.
    runCases(windowManager, {
                                {"setTrackingEnabled", false, ok(true)},
                                {"getPreviousAppName", EncodableValue(), ok("None")},
                                {"setTrackingEnabled", EncodableMap{{"enabled", true}}, ok(true)},
                                {"setTrackingEnabled", EncodableMap{{"enabled", false}}, ok(true)},
                                {"setTrackingEnabled", EncodableMap{{"on", true}}, invalid},
                                {"setTrackingEnabled", EncodableMap{{"enabled", "true"}}, invalid},
                                {"setTrackingEnabled", 1, invalid},
                                {"setTrackingEnabled", "true", invalid},
                                {"setTrackingEnabled", EncodableValue(), invalid},
                            });
    // Off: activations are no longer reported, and the mistyped calls changed nothing.
    EXPECT_FALSE(m_delegate->isTrackingEnabled());
    EXPECT_FALSE(m_delegate->isTrackingActive());
    // The listener itself is withdrawn, so the window source has nobody left to report to.
    EXPECT_FALSE(m_windows->listener);
    expectReply(call(windowManager, "restorePreviousApp"), ok(false), "forgotten");

    // The bare bool form works for switching on too. The editor does not come back; a new
    // activation is needed before there is a name again.
    expectReply(call(windowManager, "setTrackingEnabled", true), ok(true), "on again");
    EXPECT_TRUE(m_delegate->isTrackingActive());
    m_windows->becomeActive(window(11, "Terminal"));
    expectReply(call(windowManager, "getPreviousAppName"), ok("Terminal"), "tracked again");

    // Ending the application stops tracking and forgets the window, but leaves the enabled setting
    // alone: enabled and active are separate states.
    m_delegate->applicationWillTerminate();
    EXPECT_TRUE(m_delegate->isTrackingEnabled());
    EXPECT_FALSE(m_delegate->isTrackingActive());
    expectReply(call(windowManager, "getPreviousAppName"), ok("None"), "stopped");
}

TEST_F(HostChannels, WindowManagerWithoutDelegateRefusesEveryCall) {
    // A second window beside the fixture's, sharing its keyboard and launch services but with no
    // delegate.
    MainWindow bare(MainWindow::Services{nullptr, m_keyboard.get(), m_launch.get()});
    bare.awakeFromNib();
    // Even "minimize", which is otherwise not implemented, gets this error, so the delegate is
    // checked before the method name. The argument true is valid for setTrackingEnabled and cannot
    // be the cause of the refusal.
    for (const char* method : {"restorePreviousApp", "getPreviousAppName", "setTrackingEnabled", "minimize"})
        expectReply(callOn(bare, windowManager, method, true),
                    failed("NO_APP_DELEGATE", "Could not access AppDelegate"), method);
}

TEST_F(HostChannels, LaunchAtStartupMethodsWithGoodMistypedAndMissingArguments) {
    const Reply invalid = failed("INVALID_ARGUMENT", "Expected {'setEnabledValue': true|false}");
    // The desktop entry whose presence on disk is compared with what the channel answers.
    const QString entry = m_config.path() + "/autostart/mivra.desktop";
    // Unlike setTrackingEnabled, this setter refuses a bare bool and takes the map form alone. The
    // rows before the last query are all refused, so the setting must still be off and no entry
    // written.
    runCases(launchAtStartup, {
                                  {"launchAtStartupIsEnabled", EncodableValue(), ok(false)},
                                  {"launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", "true"}}, invalid},
                                  {"launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", 1}}, invalid},
                                  {"launchAtStartupSetEnabled", EncodableMap{{"enabled", true}}, invalid},
                                  {"launchAtStartupSetEnabled", true, invalid},
                                  {"launchAtStartupSetEnabled", EncodableValue(), invalid},
                                  {"launchAtStartupIsEnabled", EncodableValue(), ok(false)},
                              });
    EXPECT_FALSE(QFile::exists(entry));

    // Switching on and off answers with a null result. The mistyped "false" in between must leave
    // the setting on, and switching off twice is no error.
    runCases(launchAtStartup, {
                                  {"launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", true}}, ok()},
                                  {"launchAtStartupIsEnabled", "ignored", ok(true)},
                                  {"launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", "false"}}, invalid},
                                  {"launchAtStartupIsEnabled", EncodableValue(), ok(true)},
                                  {"launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", false}}, ok()},
                                  {"launchAtStartupIsEnabled", EncodableValue(), ok(false)},
                                  {"launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", false}}, ok()},
                                  {"launchAtStart", EncodableValue(), notImplemented()},
                              });
    EXPECT_FALSE(QFile::exists(entry));

    // A file where the autostart folder should be: the system's reason comes back as the error.
    ASSERT_TRUE(QDir(m_config.path() + "/autostart").removeRecursively());
    // A plain file under the folder's name keeps the folder from being created, so writing the
    // entry has to fail.
    QFile blocker(m_config.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto response = call(launchAtStartup, "launchAtStartupSetEnabled", EncodableMap{{"setEnabledValue", true}});
    // Stops here on a success, since the error fields checked next would then be meaningless.
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.errorCode, "LAUNCH_AT_STARTUP_ERROR");
    // The text comes from the system and can vary, so it only has to be non-empty.
    EXPECT_NE(response.errorMessage, "");
    expectReply(call(launchAtStartup, "launchAtStartupIsEnabled"), ok(false), "still off");
}

// The process lives on in the tray: closing its only window does not end the event loop.
TEST_F(HostChannels, ClosingTheWindowDoesNotEndTheProcess) {
    // The timer fires once the event loop runs. exit() called before exec() would have no effect,
    // so the whole sequence is started from inside the loop.
    QTimer::singleShot(0, [&] {
        m_window->show();
        // The window is open for 50 ms, then closed; the loop gets another 200 ms to end by itself
        // before exit(7) ends it. The 7 tells the two endings apart.
        QTimer::singleShot(50, [&] {
            m_window->close();
            QTimer::singleShot(200, [] { QCoreApplication::exit(7); });
        });
    });
    // A quit on the last window closed would end the loop with 0 before that.
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_FALSE(m_window->isVisible());
}

// Headless (this test runs offscreen) Runner's channels still answer, with errors that say why.
TEST(HostWithoutX11, ChannelsAnswerWithClearErrors) {
    // Built on the services this process really gets, with tracking started as by default.
    test::RealHost host;
    EXPECT_EQ(host.unavailableReason, "no window system (running headless)");
    auto callOn = [&](const char* channel, const char* method, EncodableValue arguments) {
        return host.call(channel, method, arguments);
    };
    auto paste = callOn(keyEvent, "sendKeyEvent", keyArgs("paste", false));
    EXPECT_EQ(paste.errorCode, "UNAVAILABLE");
    EXPECT_EQ(paste.errorMessage, "Key event not posted: no window system (running headless)");
    // As with a missing extension, the query succeeds and answers false, while the keystroke above
    // is an error.
    auto access = callOn(keyEvent, "hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}});
    ASSERT_TRUE(access.isSuccess());
    EXPECT_EQ(access.result, EncodableValue(false));
    // An error here, although nothing is remembered either; with an available window source the
    // same call answers false.
    auto restore = callOn(windowManager, "restorePreviousApp", EncodableValue());
    EXPECT_EQ(restore.errorCode, "UNAVAILABLE");
    EXPECT_EQ(restore.errorMessage, "Previous window not restored: no window system (running headless)");
    // The name query needs no window system and still answers.
    auto name = callOn(windowManager, "getPreviousAppName", EncodableValue());
    EXPECT_EQ(name.result, EncodableValue("None"));
}

TEST(HostWithoutX11, RunnerStartsWithoutADisplay) {
    QProcess runner;
    QProcessEnvironment environment = test::runnerEnvironment();
    // Both variables are removed so that the child finds no display even when the tests run on a
    // desktop; the offscreen platform set next does not need one.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    runner.setProcessEnvironment(environment);
    // The child's output goes straight to the test's own, where a start-up failure can be read.
    runner.setProcessChannelMode(QProcess::ForwardedChannels);
    runner.start(test::buildDir() + "/bin/Runner", {});
    ASSERT_TRUE(runner.waitForStarted());
    // Still running into its event loop a while later: neither a crash nor an early exit.
    EXPECT_FALSE(runner.waitForFinished(1500)) << "exit code " << runner.exitCode();
    // The process is meant to be running still, so it is ended by force and then waited for,
    // before the QProcess object goes away.
    runner.kill();
    runner.waitForFinished();
}
