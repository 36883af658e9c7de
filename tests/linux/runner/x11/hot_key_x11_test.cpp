// The Show/Hide hot key for real: grabs on the X server, key presses posted through XTest.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <QWidget>

#include "base/utils/error.h"

#include "linux/runner/main_window.h"
#include "linux/runner/platform_services.h"
#include "linux/runner/x11/x11_hot_key_plugin.h"
#include "services/hot_key_registrar.h"
#include "services/shortcuts/app_global_keys_service.h"
#include "support/test_support.h"
#include "ui/widget_window_shell.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace mivra;

namespace {

// A second client: posts key events and holds grabs of its own.
class OtherClient {
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), down, CurrentTime);
        XFlush(m_display);
    }
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) key(k, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
    }
    void holdAndRepeat() {
        XAutoRepeatOn(m_display);
        XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, 200, 40);
        XFlush(m_display);
    }
    void grab(KeySym sym, unsigned mask) {
        XGrabKey(m_display, XKeysymToKeycode(m_display, sym), mask, DefaultRootWindow(m_display), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// Counts the toggles, so that an even number of repeats cannot hide behind the final state.
class CountingShell final : public WindowShell {
public:
    explicit CountingShell(QWidget* window) : m_shell(window) {}
    bool isVisible() const override { return m_shell.isVisible(); }
    void show() override {
        ++toggles;
        m_shell.show();
    }
    void hide() override {
        ++toggles;
        m_shell.hide();
    }
    void focus() override { m_shell.focus(); }
    int toggles = 0;

private:
    WidgetWindowShell m_shell;
};

struct HotKeyX11 : ::testing::Test {
    std::shared_ptr<X11Connection> connection;
    engine::BinaryMessenger messenger;
    std::unique_ptr<X11HotKeyPlugin> plugin;
    std::unique_ptr<ChannelHotKeyRegistrar> registrar;
    QWidget window;
    CountingShell shell{&window};
    std::unique_ptr<AppGlobalKeysService> keys;
    OtherClient other;

    void SetUp() override {
        std::string failure;
        connection = X11Connection::open(&failure);
        ASSERT_TRUE(connection) << failure;
        auto grabber = std::make_unique<X11HotKeyGrabber>(connection);
        ASSERT_TRUE(other.ok());
        plugin = std::make_unique<X11HotKeyPlugin>(&messenger, std::move(grabber));
        registrar = std::make_unique<ChannelHotKeyRegistrar>(&messenger);
        keys = std::make_unique<AppGlobalKeysService>(*registrar, shell);
        window.resize(200, 100);
        window.show();
        ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    }
    Outcome<> registerCombination(const KeyCombinationPtr& combination) {
        std::optional<Outcome<>> result;
        keys->resetAndRegisterHideShowShortcut(combination, [&](Outcome<> o) { result = o; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(Outcome<>::failure(Error("no answer")));
    }
    // Gives the server and our connection time to deliver whatever the other client posted.
    void settle() {
        test::waitUntil([] { return false; }, 300);
    }
};

}  // namespace

TEST_F(HotKeyX11, PostedCtrlAltVTogglesTheWindowAlsoWithNumLock) {
    ASSERT_TRUE(registerCombination(makeCombination('v', false, false, /*alt*/ true, /*meta*/ true)).ok());
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    ASSERT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));

    // Num Lock on: the grab's lock variants still match.
    other.chord({XK_Num_Lock});
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    EXPECT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));
    other.chord({XK_Num_Lock});

    // Modifiers let go before the key: the next press toggles all the same.
    other.key(XK_Control_L, true);
    other.key(XK_Alt_L, true);
    other.key(XK_v, true);
    other.key(XK_Alt_L, false);
    other.key(XK_Control_L, false);
    other.key(XK_v, false);
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    ASSERT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));

    // Another combination does nothing.
    other.chord({XK_Control_L, XK_v});
    settle();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(HotKeyX11, AHeldHotKeyTogglesOnce) {
    ASSERT_TRUE(registerCombination(makeCombination('v', false, false, true, true)).ok());
    other.key(XK_Control_L, true);
    other.key(XK_Alt_L, true);
    // Held past the server's repeat delay, the key repeats by itself.
    other.key(XK_v, true);
    other.holdAndRepeat();
    test::waitUntil([] { return false; }, 1500);
    other.key(XK_v, false);
    other.key(XK_Alt_L, false);
    other.key(XK_Control_L, false);
    ASSERT_TRUE(test::waitUntil([&] { return shell.toggles > 0; }));
    settle();
    EXPECT_EQ(shell.toggles, 1);
    EXPECT_FALSE(window.isVisible());
    // A fresh press after the release toggles again.
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    EXPECT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
}

TEST_F(HotKeyX11, TwoPressesInOneMillisecondToggleTwice) {
    ASSERT_TRUE(registerCombination(makeCombination('v', false, false, true, true)).ok());
    // A release and the next press with one time stamp are two presses when the server reports repeats itself.
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    ASSERT_TRUE(test::waitUntil([&] { return shell.toggles == 2; }));
    settle();
    EXPECT_EQ(shell.toggles, 2);
    EXPECT_TRUE(window.isVisible());
}

// The connection is shared: another service whose event handler throws must not stop the hot key.
TEST_F(HotKeyX11, AnotherHandlerThatThrowsLeavesTheHotKeyWorking) {
    ASSERT_TRUE(registerCombination(makeCombination('v', false, false, true, true)).ok());
    int thrown = 0;
    connection->addEventHandler([&](const _XEvent&) {
        ++thrown;
        throw std::runtime_error("another service failed");
    });
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    ASSERT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    EXPECT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    EXPECT_GE(thrown, 2);
}

TEST_F(HotKeyX11, GrabsTheServerRefusesAndKeysWithoutKeyCodeFail) {
    other.grab(XK_k, ControlMask | Mod1Mask);
    Outcome<> taken = registerCombination(makeCombination('k', false, false, true, true));
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(errorText(taken.error()).find("already taken"), std::string::npos) << errorText(taken.error());

    Outcome<> noKey = registerCombination(makeCombination(0x4E2D, false, false, true, true));
    ASSERT_FALSE(noKey.ok());
    EXPECT_NE(errorText(noKey.error()).find("no key code"), std::string::npos) << errorText(noKey.error());

    // A refused registration leaves no grab behind: a good one still works afterwards.
    ASSERT_TRUE(registerCombination(makeCombination('v', false, false, true, true)).ok());
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    EXPECT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));
}

// Runner's start-up registers the plug-in on a real display: App's registrar on the engine's messenger grabs for real.
TEST(HotKeyX11Runner, ThePlugInRunnerRegistersGrabsOnTheDisplay) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    MainWindow window(MainWindow::Services{nullptr, nullptr, nullptr, createPlatformServices().registerPlugins});
    window.awakeFromNib();
    ChannelHotKeyRegistrar registrar(window.engine()->messenger());
    int presses = 0;
    std::optional<Outcome<>> registered;
    registrar.registerHotKey(
        HotKey{"show-hide", 'v', {HotKeyModifier::alt, HotKeyModifier::meta}, HotKeyScope::system},
        [&](const HotKey&) { ++presses; }, nullptr, [&](Outcome<> o) { registered = o; });
    ASSERT_TRUE(test::waitUntil([&] { return registered.has_value(); }));
    ASSERT_TRUE(registered->ok()) << errorText(registered->error());
    other.chord({XK_Control_L, XK_Alt_L, XK_v});
    EXPECT_TRUE(test::waitUntil([&] { return presses == 1; }));
    std::optional<Outcome<>> cleared;
    registrar.unregisterAll([&](Outcome<> o) { cleared = o; });
    ASSERT_TRUE(test::waitUntil([&] { return cleared.has_value(); }));
    EXPECT_TRUE(cleared->ok());
}

namespace {

// The X server goes away under the grabber (an XWayland that stops, say): Xlib's default would end the program.
TEST(HotKeyX11LostServer, ALostServerStopsTheGrabsInsteadOfEndingTheProcess) {
    QProcess server;
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return server.canReadLine(); }, 10000));
    const QByteArray display = ":" + server.readLine().trimmed();
    std::string failure;
    auto connection = X11Connection::open(&failure, display.constData());
    ASSERT_TRUE(connection) << failure;
    auto grabber = std::make_unique<X11HotKeyGrabber>(connection);
    grabber->grab(1, XK_v, X11HotKeyGrabber::kMeta | X11HotKeyGrabber::kAlt);

    server.kill();
    server.waitForFinished();
    // The closed socket wakes the connection's event reading, which finds it broken.
    ASSERT_TRUE(test::waitUntil([&] { return grabber->lost(); }));
    EXPECT_THROW(grabber->grab(2, XK_v, X11HotKeyGrabber::kMeta), std::runtime_error);
    grabber->ungrabAll();
    QTest::qWait(50);
    grabber.reset();
    connection.reset();  // closing the dead connection is safe too
}

}  // namespace
