// Runner's X11 services against a real X server and window manager: two other applications' windows, Runner's own
// window, previous-window tracking, re-activation and posted keystrokes.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include "linux/runner/host_test_support.h"
#include "linux/runner/platform_services.h"
#include "linux/runner/x11/x11_active_window_source.h"
#include "linux/runner/x11/x11_key_poster.h"
#include "support/test_support.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "linux/runner/x11/x11_test_processes.h"

using namespace mivra;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodChannel;
using engine::MethodResponse;
using test::TestDisplay;

namespace {

// Holds a key down through XTest until it goes out of scope, also when an assertion ends the test early.
class HeldKey {
public:
    HeldKey(TestDisplay& x, KeyCode code) : m_x(x), m_code(code) { m_x.fakeKey(m_code, true); }
    ~HeldKey() { release(); }
    void release() {
        if (m_down) m_x.fakeKey(m_code, false);
        m_down = false;
    }

private:
    TestDisplay& m_x;
    KeyCode m_code;
    bool m_down = true;
};

// Replaces the server's keyboard mapping until it goes out of scope.
class KeyboardMappingChange {
public:
    KeyboardMappingChange(Display* display, const std::function<void(KeySym&)>& change) : m_display(display) {
        XDisplayKeycodes(display, &m_min, &m_max);
        KeySym* symbols = XGetKeyboardMapping(display, m_min, m_max - m_min + 1, &m_perKey);
        m_original.assign(symbols, symbols + (m_max - m_min + 1) * m_perKey);
        XFree(symbols);
        std::vector<KeySym> changed = m_original;
        for (KeySym& symbol : changed) change(symbol);
        apply(changed);
    }
    ~KeyboardMappingChange() { apply(m_original); }

private:
    void apply(std::vector<KeySym>& symbols) {
        XChangeKeyboardMapping(m_display, m_min, m_perKey, symbols.data(), m_max - m_min + 1);
        XSync(m_display, False);
    }
    Display* m_display;
    int m_min = 0, m_max = 0, m_perKey = 0;
    std::vector<KeySym> m_original;
};

using test::TestWindow;

// An X server of the test's own (Xvfb with `extraArguments`), for what must not happen to the shared one.
class PrivateServer {
public:
    explicit PrivateServer(const QStringList& extraArguments = {}) {
        m_server.start("Xvfb", QStringList{"-displayfd", "1"} + extraArguments +
                                   QStringList{"-screen", "0", "320x240x24", "-nolisten", "tcp"});
        if (m_server.waitForStarted() && test::waitUntil([&] { return m_server.canReadLine(); }, 10000))
            m_display = ":" + m_server.readLine().trimmed();
    }
    ~PrivateServer() { stop(); }
    void stop() {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.kill();
        m_server.waitForFinished();
    }
    const QByteArray& display() const { return m_display; }
    // A connection of the code under test to this server.
    std::shared_ptr<X11Connection> connect(std::string* failure) const {
        if (m_display.isEmpty()) {
            *failure = "the private X server did not start";
            return nullptr;
        }
        const QByteArray ourDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", m_display);
        auto connection = X11Connection::open(failure);
        qputenv("DISPLAY", ourDisplay);
        return connection;
    }

private:
    QProcess m_server;
    QByteArray m_display;
};

class HostX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
    }

    MethodResponse call(MainWindow& window, const char* channel, const char* method,
                        const EncodableValue& arguments = {}) {
        return test::callChannel(window.engine()->messenger(), channel, method, arguments);
    }

    TestDisplay m_x;
};

const EncodableMap paste{{"keyName", "paste"}, {"isDebugMode", false}};

}  // namespace

TEST_F(HostX11, TracksThePreviousWindowRestoresItAndPastesIntoIt) {
    // Each window is focused as it appears; both are up before the first is made active again.
    TestWindow first("MivraTestFirst");
    ASSERT_TRUE(first.waitFor("focus-in"));
    TestWindow second("MivraTestSecond");
    ASSERT_TRUE(second.waitFor("focus-in"));

    test::RealHost host(false);
    ASSERT_EQ(host.unavailableReason, "");
    MainWindow& runner = host.window;
    runner.resize(400, 300);
    runner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&runner));
    const unsigned long runnerId = runner.winId();

    // Active when tracking starts: not remembered. Tracking starts only after the window manager has placed and
    // focused Runner's new window, which may hand the focus around as it does.
    ASSERT_TRUE(m_x.activate(first.id()));
    ASSERT_TRUE(test::waitUntil([&] { return first.count("focus-in") == 2; }));
    host.delegate.awakeFromNib();
    // Window managers write the property again with the value it has: no activation either.
    m_x.rewriteActiveWindow();
    QTest::qWait(100);
    EXPECT_EQ(call(runner, "mivra/window_manager", "getPreviousAppName").result, EncodableValue("None"));
    ASSERT_TRUE(m_x.activate(runnerId));
    QTest::qWait(100);
    EXPECT_EQ(call(runner, "mivra/window_manager", "getPreviousAppName").result, EncodableValue("None"));
    EXPECT_EQ(call(runner, "mivra/window_manager", "restorePreviousApp").result, EncodableValue(false));

    // One application, then Runner's own window: the one before Runner's is remembered.
    auto previousName = [&] { return call(runner, "mivra/window_manager", "getPreviousAppName").result; };
    ASSERT_TRUE(m_x.activate(second.id()));
    ASSERT_TRUE(test::waitUntil([&] { return previousName() == EncodableValue("MivraTestSecond"); }));
    ASSERT_TRUE(m_x.activate(runnerId));
    QTest::qWait(100);
    EXPECT_EQ(previousName(), EncodableValue("MivraTestSecond"));

    auto restored = call(runner, "mivra/window_manager", "restorePreviousApp");
    ASSERT_TRUE(restored.isSuccess()) << restored.errorCode << " " << restored.errorMessage;
    EXPECT_EQ(restored.result, EncodableValue("Activated previous app: MivraTestSecond"));
    EXPECT_EQ(m_x.activeWindow(), second.id());
    // Twice in a row: the same window, already active.
    EXPECT_EQ(call(runner, "mivra/window_manager", "restorePreviousApp").result,
              EncodableValue("Activated previous app: MivraTestSecond"));
    ASSERT_TRUE(second.waitFor("focus-in"));

    // The hot key's Ctrl is still held: the paste arrives as Shift+Insert alone (state: Shift only), and Ctrl is
    // held again after it.
    const KeyCode control = m_x.keyCode(XK_Control_L);
    HeldKey heldControl(m_x, control);
    second.clear();
    auto pasted = call(runner, "zelvo/key_event", "sendKeyEvent", paste);
    ASSERT_TRUE(pasted.isSuccess()) << pasted.errorMessage;
    EXPECT_EQ(pasted.result, EncodableValue(true));
    const QString insert = QString::number(m_x.keyCode(XK_Insert));
    ASSERT_TRUE(second.waitFor("release " + insert + " 1 Insert"));
    EXPECT_TRUE(second.keyPresses().contains("press " + insert + " 1 Insert"))
        << second.keyPresses().join(", ").toStdString();
    EXPECT_EQ(second.keyPresses().filter(" Insert").size(), 1);
    EXPECT_TRUE(m_x.isDown(control));
    heldControl.release();
    EXPECT_FALSE(m_x.isDown(m_x.keyCode(XK_Shift_L)));

    auto access = call(runner, "zelvo/key_event", "hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}});
    EXPECT_EQ(access.result, EncodableValue(true));

    // The remembered window goes away while Runner is in front: the restore fails, naming it.
    ASSERT_TRUE(m_x.activate(runnerId));
    QTest::qWait(100);
    const unsigned long secondId = second.id();
    second.close();
    ASSERT_TRUE(test::waitUntil([&] { return !m_x.exists(secondId); }));
    auto failed = call(runner, "mivra/window_manager", "restorePreviousApp");
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.errorCode, "ACTIVATION_FAILED");
    EXPECT_EQ(failed.errorMessage, "Failed to activate app 'MivraTestSecond'");
    EXPECT_EQ(failed.errorDetails, EncodableValue("mivratestsecond"));
}

TEST_F(HostX11, DescribesOtherWindowsDocksAndOwnWindows) {
    std::string failure;
    auto connection = X11Connection::open(&failure);
    ASSERT_TRUE(connection) << failure;
    X11ActiveWindowSource source(connection);
    TestWindow normal("MivraTestNormal");
    TestWindow dock("MivraTestDock", {"--dock"});
    QWidget own;
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));

    auto described = source.describeWindow(normal.id());
    ASSERT_TRUE(described);
    EXPECT_EQ(described->name, "MivraTestNormal");
    EXPECT_EQ(described->identifier, std::optional<std::string>("mivratestnormal"));
    EXPECT_TRUE(described->regular);
    EXPECT_FALSE(described->ownWindow);

    auto docked = source.describeWindow(dock.id());
    ASSERT_TRUE(docked);
    EXPECT_FALSE(docked->regular);

    auto ours = source.describeWindow(own.winId());
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->ownWindow);

    // Without an application class the title names it, as UTF-8 whatever the encoding of the property.
    TestWindow titled("Café Crème", {"--title-only"});
    auto byTitle = source.describeWindow(titled.id());
    ASSERT_TRUE(byTitle);
    EXPECT_EQ(byTitle->name, "Café Crème");
    EXPECT_EQ(byTitle->identifier, std::nullopt);

    const unsigned long gone = normal.id();
    normal.close();
    EXPECT_TRUE(test::waitUntil([&] { return !source.describeWindow(gone); }));
}

TEST_F(HostX11, PasteUsesThePhysicalKeyWhenTheMappingHasNoInsert) {
    TestWindow target("MivraTestNoInsert");
    ASSERT_TRUE(m_x.activate(target.id()));
    ASSERT_TRUE(target.waitFor("focus-in"));

    // A mapping without Insert: its key means Help for the duration of the test.
    Display* display = m_x.get();
    KeyboardMappingChange noInsert(display, [](KeySym& symbol) {
        if (symbol == XK_Insert) symbol = XK_Help;
    });
    ASSERT_EQ(XKeysymToKeycode(display, XK_Insert), 0) << "the mapping did not change";

    test::RealHost host;
    auto pasted = host.call("zelvo/key_event", "sendKeyEvent", paste);
    ASSERT_TRUE(pasted.isSuccess()) << pasted.errorMessage;
    ASSERT_TRUE(target.waitFor("release 118 1 Help")) << target.keyPresses().join(", ").toStdString();
    EXPECT_TRUE(target.keyPresses().contains("press 118 1 Help"));
}

// The window manager leaves a window it does not manage (never mapped) alone: that is a failed activation, not a
// request that merely went out.
TEST_F(HostX11, ActivationTheWindowManagerDoesNotCarryOutFails) {
    std::string failure;
    auto connection = X11Connection::open(&failure);
    ASSERT_TRUE(connection) << failure;
    X11ActiveWindowSource source(connection);
    Display* display = m_x.get();
    const Window unmapped = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XSync(display, False);

    ActivatedWindow window;
    window.id = unmapped;
    std::optional<bool> activated;
    source.activate(window, [&](bool result) { activated = result; });
    ASSERT_TRUE(test::waitUntil([&] { return activated.has_value(); }, 5000));
    EXPECT_FALSE(*activated);
    EXPECT_NE(m_x.activeWindow(), unmapped);
    XDestroyWindow(display, unmapped);
    XSync(display, False);
}

// The server goes away unnoticed and Runner then quits: closing the connection finds it broken, which must not end
// the process through the handler meant for other connections.
TEST_F(HostX11, ConnectionFoundBrokenWhileClosingIsNotFatal) {
    PrivateServer server;
    std::string failure;
    auto connection = server.connect(&failure);
    ASSERT_TRUE(connection) << failure;
    // No event loop runs from here on, so nothing reads the connection before it is closed.
    server.stop();
    connection.reset();
    SUCCEED() << "still running";
}

// A server without XTest: no access, and a paste request is an error rather than a success that posted nothing.
TEST_F(HostX11, ServerWithoutXTestRefusesKeystrokes) {
    PrivateServer server({"-extension", "XTEST"});
    std::string failure;
    auto connection = server.connect(&failure);
    ASSERT_TRUE(connection) << failure;
    EXPECT_FALSE(connection->hasXTest());

    std::ostringstream trace;
    AppKeyboardService keyboard(std::make_unique<X11KeyPoster>(std::move(connection)), trace);
    MainWindow runner(MainWindow::Services{nullptr, &keyboard, nullptr});
    runner.awakeFromNib();
    auto pasted = call(runner, "zelvo/key_event", "sendKeyEvent", paste);
    EXPECT_EQ(pasted.errorCode, "UNAVAILABLE");
    EXPECT_EQ(pasted.errorMessage, "Key event not posted: the X server has no XTest extension");
    auto access = call(runner, "zelvo/key_event", "hasAccessToKeyEvents", EncodableMap{{"isDebugMode", false}});
    EXPECT_EQ(access.result, EncodableValue(false));
}

// The X server goes away under Runner (an XWayland that stops, say): Xlib's default would end the whole program.
// The services stop instead, and every channel call says why.
TEST_F(HostX11, LostServerDisablesTheServicesInsteadOfEndingTheProcess) {
    PrivateServer server;
    std::string failure;
    auto connection = server.connect(&failure);
    ASSERT_TRUE(connection) << failure;
    std::ostringstream trace;
    AppDelegate delegate(std::make_unique<X11ActiveWindowSource>(connection));
    delegate.awakeFromNib();
    AppKeyboardService keyboard(std::make_unique<X11KeyPoster>(connection), trace);
    MainWindow runner(MainWindow::Services{&delegate, &keyboard, nullptr});
    runner.awakeFromNib();
    const EncodableMap access{{"isDebugMode", false}};
    ASSERT_EQ(call(runner, "zelvo/key_event", "hasAccessToKeyEvents", access).result, EncodableValue(true));

    server.stop();
    // The closed socket wakes the connection's event reading, which finds it broken.
    ASSERT_TRUE(test::waitUntil([&] { return connection->lost(); }));
    EXPECT_EQ(call(runner, "zelvo/key_event", "hasAccessToKeyEvents", access).result, EncodableValue(false));
    auto pasted = call(runner, "zelvo/key_event", "sendKeyEvent", paste);
    EXPECT_EQ(pasted.errorCode, "UNAVAILABLE");
    EXPECT_EQ(pasted.errorMessage, "Key event not posted: the connection to the X server was lost");
    auto restored = call(runner, "mivra/window_manager", "restorePreviousApp");
    EXPECT_EQ(restored.errorCode, "UNAVAILABLE");
    EXPECT_EQ(restored.errorMessage, "Previous window not restored: the connection to the X server was lost");
    // The event loop goes on, and the connection closes safely at the end.
    QTest::qWait(100);
    EXPECT_TRUE(connection->lost());
}

// The display Runner checks for before its application object exists is the one its X11 services use afterwards
// (opening one more waits for the server several times at start): on the checked display's server they end with
// it, whatever DISPLAY names by then.
TEST_F(HostX11, ServicesUseTheDisplayCheckedAtStart) {
    PrivateServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "the private X server did not start";
    const QByteArray ourDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.display());
    OpenedDisplay checked(nullptr, nullptr);
    const std::optional<std::string> missing = missingDisplay(&checked);
    qputenv("DISPLAY", ourDisplay);
    ASSERT_FALSE(missing) << *missing;
    ASSERT_TRUE(checked);

    PlatformServices services = createPlatformServices(std::move(checked));
    KeyPoster& poster = *services.keyPoster;
    EXPECT_EQ(poster.unavailableReason(), "");
    server.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !poster.unavailableReason().empty(); }));
    EXPECT_EQ(poster.unavailableReason(), "the connection to the X server was lost");
}
