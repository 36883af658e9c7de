// Recording key combinations in Settings -> Hot Keys of the real Runner on a real X server and window manager: a
// plain letter is refused for the Show/Hide hot key (the old hot key keeps working and the letter keeps reaching
// other applications), the next capture works without reopening the settings, and recording the combination the
// hot key holds does not fire it. Steps leave screenshots under the build folder (tests/settings_hot_keys/).
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// The application menu's button, from the window's top left corner (the sidebar's toolbar leads with it).
const QPoint kMenuButton(254, 26);

class SettingsHotKeysX11 : public test::RunnerX11Test {
protected:
    SettingsHotKeysX11() : RunnerX11Test("settings_hot_keys") {}

    bool shown(bool active) { return test::waitShown(m_x, m_runner, active) != 0; }
    QString shortcutsFile() const {
        QFile file(m_runner.configFolder() + "/shortcuts.json");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    qsizetype logCount(const QString& text) const { return m_runner.log().count(text); }

    // Where the settings logged the capture field of `command` last: its centre in the window.
    std::optional<QPoint> fieldCentre(const QString& command) const {
        const QRegularExpression at("shortcutWidget\\(\\) field of " + QRegularExpression::escape(command) +
                                    " at (\\d+),(\\d+) size (\\d+)x(\\d+)");
        std::optional<QPoint> found;
        for (const QString& line : m_runner.log().split('\n')) {
            const QRegularExpressionMatch m = at.match(line);
            if (m.hasMatch())
                found = QPoint(m.captured(1).toInt() + m.captured(3).toInt() - 10,
                               m.captured(2).toInt() + m.captured(4).toInt() / 2);
        }
        return found;
    }
    // Double-clicks the field of `command` as a person does and waits until its capture runs.
    void startCapture(const QString& command) {
        const qsizetype before = logCount("capture started for " + command);
        std::optional<QPoint> centre;
        ASSERT_TRUE(test::waitUntil([&] { return (centre = fieldCentre(command)).has_value(); }, 5000))
            << "no field logged for " << command.toStdString();
        const test::ScreenRect r = test::screenRect(m_x, m_runner.managedWindow(m_x));
        test::movePointer(m_x, r.x + centre->x(), r.y + centre->y());
        QTest::qWait(50);
        for (int i = 0; i < 2; ++i) {
            if (i > 0) QTest::qWait(80);
            test::primaryButton(m_x, true);
            test::primaryButton(m_x, false);
        }
        ASSERT_TRUE(test::waitUntil([&] { return logCount("capture started for " + command) > before; }, 5000))
            << "the double click started no capture for " << command.toStdString();
        QTest::qWait(200);  // the hot key let go
    }
    void openHotKeySettings() {
        const unsigned long window = m_runner.managedWindow(m_x);
        XResizeWindow(m_x.get(), window, 800, 600);
        XSync(m_x.get(), False);
        ASSERT_TRUE(test::waitUntil([&] { return test::screenRect(m_x, window).width == 800; }, 5000));
        QTest::qWait(1000);  // the settings, the catalog and the first paint
        const test::ScreenRect r = test::screenRect(m_x, window);
        test::click(m_x, r.x + kMenuButton.x(), r.y + kMenuButton.y());
        QTest::qWait(400);
        test::pressKey(m_x, XK_Down);  // "Settings", the menu's first entry
        test::pressKey(m_x, XK_Return);
        ASSERT_TRUE(test::waitUntil([&] { return logCount("SettingsPage section General laid out") > 0; }, 5000));
        test::pressKey(m_x, XK_Down);
        test::pressKey(m_x, XK_Down);
        ASSERT_TRUE(test::waitUntil([&] { return logCount("SettingsPage section Hot Keys laid out") > 0; }, 5000))
            << m_runner.log().toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return fieldCentre("Show/Hide App").has_value(); }, 5000));
    }
    // Presses Ctrl+Alt+<key> until Runner logs the hot key (its grab may still be on its way).
    bool pressHotKey(KeySym key) {
        const qsizetype before = logCount(": onKeyDown+HotKey(");
        for (int attempt = 0; attempt < 10; ++attempt) {
            test::pressKey(m_x, key, {XK_Control_L, XK_Alt_L});
            if (test::waitUntil([&] { return logCount(": onKeyDown+HotKey(") > before; }, 1000)) return true;
        }
        return false;
    }

    test::RunnerProcess m_runner;
};

TEST_F(SettingsHotKeysX11, APlainLetterIsRefusedAndTheNextCapturesWork) {
    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(shown(true));
    ASSERT_NO_FATAL_FAILURE(openHotKeySettings());
    screenshot("1_hot_keys");

    // A plain letter for the system-wide hot key: refused, nothing saved.
    ASSERT_NO_FATAL_FAILURE(startCapture("Show/Hide App"));
    test::pressKey(m_x, XK_a);
    ASSERT_TRUE(test::waitUntil([&] { return logCount("capture ended for Show/Hide App") > 0; }, 5000));
    EXPECT_TRUE(test::waitUntil([&] { return logCount("refused") > 0; }, 2000)) << m_runner.log().toStdString();
    QTest::qWait(300);
    screenshot("2_letter_refused");
    EXPECT_FALSE(shortcutsFile().contains("globalCustomShortcuts")) << shortcutsFile().toStdString();

    // The letter still reaches other applications, and the old hot key still calls the window up.
    test::Xterm terminal(m_runner.home());
    unsigned long terminalWindow = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (terminalWindow = terminal.window(m_x)) != 0; }, 10000))
        << "xterm did not come up";
    ASSERT_TRUE(m_x.activate(terminalWindow));
    QTest::qWait(300);
    test::typeText(m_x, "banana");
    EXPECT_TRUE(test::waitUntil([&] { return terminal.receivedText() == "banana"; }, 5000))
        << "the terminal received \"" << terminal.receivedText().toStdString() << "\"";
    ASSERT_TRUE(pressHotKey(XK_v));
    ASSERT_TRUE(shown(true)) << "the old hot key did not call the window up";
    QTest::qWait(300);

    // Right after, without reopening the settings: a combination with modifiers is taken and works system-wide.
    ASSERT_NO_FATAL_FAILURE(startCapture("Show/Hide App"));
    test::pressKey(m_x, XK_b, {XK_Control_L, XK_Alt_L});
    ASSERT_TRUE(test::waitUntil([&] { return shortcutsFile().contains("\"keyCode\": 98"); }, 5000))
        << shortcutsFile().toStdString();
    QTest::qWait(300);
    screenshot("3_ctrl_alt_b_taken");
    ASSERT_TRUE(pressHotKey(XK_b));
    EXPECT_TRUE(test::waitHidden(m_x, m_runner)) << "Ctrl+Alt+B did not hide the window";
    QTest::qWait(500);
    ASSERT_TRUE(pressHotKey(XK_b));
    ASSERT_TRUE(shown(true)) << "Ctrl+Alt+B did not call the window up";
    QTest::qWait(300);

    // Recording the combination the hot key holds now, for another command: the hot key does not fire.
    const qsizetype toggles = logCount(": onKeyDown+HotKey(");
    ASSERT_NO_FATAL_FAILURE(startCapture("Search"));
    test::pressKey(m_x, XK_b, {XK_Control_L, XK_Alt_L});
    ASSERT_TRUE(test::waitUntil([&] { return shortcutsFile().contains("appWideCustomShortcuts"); }, 5000))
        << m_runner.log().toStdString();
    QTest::qWait(500);
    screenshot("4_hot_key_recorded_for_search");
    EXPECT_EQ(logCount(": onKeyDown+HotKey("), toggles) << "the hot key fired while it was recorded";
    EXPECT_TRUE(m_x.isViewable(m_runner.managedWindow(m_x))) << "the window went while the hot key was recorded";
    // The hot key is grabbed again once the capture ended.
    ASSERT_TRUE(pressHotKey(XK_b));
    EXPECT_TRUE(test::waitHidden(m_x, m_runner)) << "the hot key did not come back after the capture";

    EXPECT_EQ(m_runner.stop(), 0);
}

}  // namespace
}  // namespace mivra
