// The settings page in the real Runner on a real X server and window manager, at the default window size (800 x
// 600): opened from the application menu, each section in turn (the menu's Down key), each laid out inside the
// overlay, nothing past its right edge. The page logs each section's geometry once it is laid out; steps leave
// screenshots under the build folder (tests/settings_800x600/).
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// The application menu's button, from the window's top left corner (the sidebar's toolbar leads with it).
const QPoint kMenuButton(254, 26);

class SettingsX11 : public test::RunnerX11Test {
protected:
    SettingsX11() : RunnerX11Test("settings_800x600") {}
};

TEST_F(SettingsX11, EverySectionFitsTheOverlayOfTheDefaultWindow) {
    test::TestDisplay& x = m_x;
    test::RunnerProcess runner;
    ASSERT_TRUE(runner.start());
    const unsigned long window = test::waitShown(x, runner, true);
    ASSERT_TRUE(window) << "the window is not shown and active";
    XResizeWindow(x.get(), window, 800, 600);
    XSync(x.get(), False);
    test::ScreenRect inside;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            inside = test::screenRect(x, window);
            return inside.width == 800 && inside.height == 600;
        },
        5000));
    QTest::qWait(1500);  // the settings, the catalog and the first paint
    // "SettingsPage section <title> laid out: content right <x>, visible right <x>, window <w> x <h>"
    static const QRegularExpression laidOut(
        "SettingsPage section (.+) laid out: content right (-?\\d+), visible right (-?\\d+), window (\\d+) x (\\d+)");
    const auto sections = [&] {
        std::vector<QRegularExpressionMatch> found;
        for (const QString& line : runner.log().split('\n')) {
            const QRegularExpressionMatch m = laidOut.match(line);
            if (m.hasMatch()) found.push_back(m);
        }
        return found;
    };

    test::movePointer(x, inside.x + kMenuButton.x(), inside.y + kMenuButton.y());
    QTest::qWait(50);
    test::primaryButton(x, true);
    test::primaryButton(x, false);
    QTest::qWait(400);
    test::pressKey(x, XK_Down);  // "Settings", the menu's first entry
    test::pressKey(x, XK_Return);
    const char* titles[] = {"General", "Paste Flow", "Hot Keys", "Text Viewer Advanced Settings"};
    for (size_t i = 0; i < std::size(titles); ++i) {
        SCOPED_TRACE(titles[i]);
        if (i > 0) test::pressKey(x, XK_Down);
        ASSERT_TRUE(test::waitUntil([&] { return sections().size() > i; }, 5000))
            << "no geometry logged for the section\n"
            << runner.log().toStdString();
        QTest::qWait(500);
        screenshot(std::to_string(i + 1) + "_" + QString(titles[i]).replace(' ', '_').toStdString());
        const QRegularExpressionMatch m = sections()[i];
        EXPECT_EQ(m.captured(1), titles[i]);
        EXPECT_EQ(m.captured(4).toInt(), 800);
        EXPECT_EQ(m.captured(5).toInt(), 600);
        // The section's widgets end inside the part of the page that is shown, which ends inside the window.
        EXPECT_LE(m.captured(2).toInt(), m.captured(3).toInt()) << m.captured(0).toStdString();
        EXPECT_LE(m.captured(3).toInt(), 800) << m.captured(0).toStdString();
    }
    EXPECT_EQ(runner.stop(), 0);
}

}  // namespace
}  // namespace mivra
