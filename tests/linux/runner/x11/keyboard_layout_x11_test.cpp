// The Show/Hide hot key of the real Runner while the keyboard layout changes under it (setxkbmap, as a desktop's
// layout switcher does): the hot key follows the key labelled V in the layout now chosen. Keys are pressed as a
// keyboard sends them, by their physical key codes, so a key means the same place on the keyboard in every layout.
// The layout the server had is set back after each test.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

#include <X11/XKBlib.h>

namespace mivra {
namespace {

// What setxkbmap -query says of the server's layout now, to set it back.
QStringList currentLayout() {
    QProcess query;
    query.start("setxkbmap", {"-query"});
    query.waitForFinished();
    QStringList arguments;
    for (const QString& line : QString::fromUtf8(query.readAllStandardOutput()).split('\n')) {
        const QString name = line.section(':', 0, 0).trimmed();
        const QString value = line.section(':', 1).trimmed();
        if ((name == "layout" || name == "variant" || name == "rules" || name == "model") && !value.isEmpty())
            arguments << "-" + name << value;
    }
    return arguments;
}

bool setLayout(const QStringList& arguments) {
    return QProcess::execute("setxkbmap", arguments) == 0;
}

// The key code that types `symbol` in the map the server has now, read on a connection of its own (a connection
// keeps the map it read first).
KeyCode keyCodeNow(KeySym symbol) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XCloseDisplay(display);
    return code;
}

class KeyboardLayoutX11 : public test::RunnerX11Test {
protected:
    KeyboardLayoutX11() : RunnerX11Test("keyboard_layout") {}
    void SetUp() override {
        RunnerX11Test::SetUp();
        if (HasFatalFailure()) return;
        m_layoutBefore = currentLayout();
        ASSERT_FALSE(m_layoutBefore.isEmpty()) << "setxkbmap -query says nothing";
        m_control = keyCodeNow(XK_Control_L);
        m_alt = keyCodeNow(XK_Alt_L);
        ASSERT_NE(m_control, 0);
        ASSERT_NE(m_alt, 0);
    }
    void TearDown() override {
        XkbLockGroup(m_x.get(), XkbUseCoreKbd, 0);
        XSync(m_x.get(), False);
        EXPECT_TRUE(setLayout(m_layoutBefore));
    }

    qsizetype hotKeyPresses() { return m_runner.log().count(": onKeyDown+HotKey("); }
    // Ctrl+Alt and the key with code `key`, as the keyboard sends them.
    void pressCtrlAlt(KeyCode key) {
        for (KeyCode code : {m_control, m_alt, key}) m_x.fakeKey(code, true);
        for (KeyCode code : {key, m_alt, m_control}) m_x.fakeKey(code, false);
    }
    // Presses Ctrl+Alt+`key` until Runner receives it as the hot key (the new layout reaches it a moment after
    // setxkbmap returns); false when it never does.
    bool hotKeyOn(KeyCode key) {
        const qsizetype before = hotKeyPresses();
        for (int attempt = 0; attempt < 10 && m_runner.running(); ++attempt) {
            pressCtrlAlt(key);
            if (test::waitUntil([&] { return hotKeyPresses() > before; }, 1000)) return true;
        }
        return false;
    }
    // Ctrl+Alt+`key` is no hot key: Runner receives nothing in a second and a half.
    bool notHotKeyOn(KeyCode key) {
        const qsizetype before = hotKeyPresses();
        pressCtrlAlt(key);
        QTest::qWait(1500);
        return hotKeyPresses() == before;
    }
    bool shown() { return test::waitShown(m_x, m_runner) != 0; }
    bool hidden() { return test::waitHidden(m_x, m_runner); }

    test::RunnerProcess m_runner;
    QStringList m_layoutBefore;
    KeyCode m_control = 0, m_alt = 0;
};

// us, then Dvorak (where V lies on the key that types a full stop in us, and the key of the us V types K), then us
// again: each time the key labelled V is the hot key and the other one is not.
TEST_F(KeyboardLayoutX11, TheHotKeyMovesToTheKeyLabelledVWhenTheLayoutChanges) {
    ASSERT_TRUE(setLayout({"-layout", "us"}));
    const KeyCode usV = keyCodeNow(XK_v);
    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(shown()) << "the window is not shown at start";
    ASSERT_TRUE(hotKeyOn(usV)) << "Ctrl+Alt+V never reached Runner in the us layout";
    EXPECT_TRUE(hidden());

    ASSERT_TRUE(setLayout({"-layout", "us", "-variant", "dvorak"}));
    const KeyCode dvorakV = keyCodeNow(XK_v);
    ASSERT_NE(dvorakV, 0);
    ASSERT_NE(dvorakV, usV) << "Dvorak puts V elsewhere";
    EXPECT_TRUE(hotKeyOn(dvorakV)) << "the key labelled V in Dvorak is no hot key\n" << m_runner.log().toStdString();
    EXPECT_TRUE(shown()) << "the hot key did not show the window";
    EXPECT_TRUE(notHotKeyOn(usV)) << "Ctrl+Alt+K (the us V's key) still is the hot key in Dvorak";

    ASSERT_TRUE(setLayout({"-layout", "us"}));
    EXPECT_TRUE(hotKeyOn(usV)) << "back in us, Ctrl+Alt+V is no hot key";
    EXPECT_TRUE(hidden());
    EXPECT_TRUE(notHotKeyOn(dvorakV)) << "the Dvorak V's key is still the hot key in us";
    EXPECT_EQ(m_runner.stop(), 0);
}

// A layout without V (Russian alone) at start: the log says the key is missing, not that another program holds it.
// Russian with us beside it: the hot key works on the key labelled V, in either group, without a restart.
TEST_F(KeyboardLayoutX11, AKeyNoLayoutHasWorksOnceALayoutWithItIsChosen) {
    ASSERT_TRUE(setLayout({"-layout", "ru"}));
    ASSERT_EQ(keyCodeNow(XK_v), 0) << "the Russian layout alone types no Latin v";
    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(shown()) << "the window is not shown at start";
    EXPECT_TRUE(test::waitUntil(
        [&] { return m_runner.log().contains("The Show/Hide hot key Ctrl + Alt + V has no key on this keyboard"); },
        30000))
        << m_runner.log().toStdString();
    EXPECT_FALSE(m_runner.log().contains("held by another program")) << m_runner.log().toStdString();

    ASSERT_TRUE(setLayout({"-layout", "us,ru"}));
    const KeyCode v = keyCodeNow(XK_v);
    ASSERT_NE(v, 0);
    EXPECT_TRUE(hotKeyOn(v)) << "with us beside ru, Ctrl+Alt+V is no hot key\n" << m_runner.log().toStdString();
    EXPECT_TRUE(hidden());
    // The Russian group active: the same key, labelled М there, is still the hot key.
    XkbLockGroup(m_x.get(), XkbUseCoreKbd, 1);
    XSync(m_x.get(), False);
    EXPECT_TRUE(hotKeyOn(v)) << "with the Russian group active, the key of V is no hot key";
    EXPECT_TRUE(shown());
    EXPECT_EQ(m_runner.stop(), 0);
}

}  // namespace
}  // namespace mivra
