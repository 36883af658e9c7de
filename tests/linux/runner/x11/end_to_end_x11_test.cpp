// A user's road through the real Runner on a real X server and window manager, with a home of its own: the window
// comes up with the catalog, a search finds a word, its hit opens the file at the word with the token there
// selected, the hot key calls the window up over another application and Enter pastes the token into that
// application, which is active again after it; Esc hides the window and SIGINT ends the process cleanly. Each step
// leaves a screenshot under the build folder (tests/end_to_end/).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

class EndToEndX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
    }

    void screenshot(const char* step) {
        EXPECT_TRUE(test::saveScreen(m_x, test::buildDir() + "/tests/end_to_end/" + step + ".png")) << step;
    }
    // Runner's window is on the screen (and the window manager's active one, when `active`).
    bool shown(bool active) {
        return test::waitUntil(
            [&] {
                const unsigned long window = m_runner.managedWindow(m_x);
                return window && m_x.isViewable(window) && (!active || m_x.activeWindow() == window);
            },
            10000);
    }
    bool hidden() {
        return test::waitUntil([&] { return m_runner.managedWindow(m_x) == 0; }, 10000);
    }

    test::TestDisplay m_x;
    test::RunnerProcess m_runner;
};

TEST_F(EndToEndX11, SearchOpenAHitAndPasteItsTokenIntoTheActiveApplication) {
    const QString notes = m_runner.home() + "/notes.txt";
    QByteArray content;
    for (int i = 0; i < 200; ++i) content += "line " + QByteArray::number(i) + " of plain words to scroll past\n";
    content += "the quick brown zebrafox jumps over the lazy dog\n";
    for (int i = 200; i < 260; ++i) content += "line " + QByteArray::number(i) + " after it\n";
    ASSERT_TRUE(m_runner.writeFile(notes, content));
    ASSERT_TRUE(m_runner.writeFile(
        m_runner.configFolder() + "/catalog.json",
        R"({"rootCatalogItem":{"children":[{"children":[{"path":")" + notes.toUtf8() +
            R"(","type":"file"}],"title":"Logs","type":"label"}],"title":"root","type":"label"},"version":"1.0.0"})"));
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/extensions/tokenizer.config.json",
                                   R"({"associations":{")" + notes.toUtf8() +
                                       R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"}}})"));

    test::TestWindow target("Target");
    const unsigned long targetWindow = target.id();
    ASSERT_NE(targetWindow, 0u);
    ASSERT_TRUE(m_x.activate(targetWindow));

    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(shown(true)) << "the window is not shown and active at start";
    // The search index is built in the background after start.
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().contains("sync for file complete with results"); }, 30000))
        << m_runner.log().toStdString();
    screenshot("01_start");

    test::pressKey(m_x, XK_f, {XK_Control_L});
    test::typeText(m_x, "zebrafox");
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().contains("zebrafox"); }, 5000))
        << "no search ran for the typed word";
    QTest::qWait(800);  // the debounce, the search and the painted list
    screenshot("02_hits");

    test::pressKey(m_x, XK_Down);
    test::pressKey(m_x, XK_Return);
    QTest::qWait(800);
    screenshot("03_hit_opened");

    // Another application is active; the hot key calls Mivra up over it, Enter pastes the selected token there.
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(hidden()) << "the hot key did not hide the window";
    ASSERT_TRUE(m_x.activate(targetWindow));
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(shown(true)) << "the hot key did not bring the window up";
    QTest::qWait(300);  // its first paint after mapping
    screenshot("04_called_up");
    test::pressKey(m_x, XK_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !target.pastes().empty(); }, 5000))
        << "nothing was pasted into the active application\n"
        << m_runner.log().toStdString();
    EXPECT_EQ(target.pastes().back().text, "zebrafox");
    EXPECT_TRUE(test::waitUntil([&] { return m_x.activeWindow() == targetWindow; }, 5000))
        << "the application pasted into is not active again";
    screenshot("05_pasted");

    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(shown(true));
    test::pressKey(m_x, XK_Escape);
    EXPECT_TRUE(hidden()) << "Esc did not hide the window";

    EXPECT_EQ(m_runner.stop(), 0);
    QFile general(m_runner.configFolder() + "/general.json");
    ASSERT_TRUE(general.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    QJsonDocument::fromJson(general.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << "general.json is damaged: " << error.errorString().toStdString();
}

}  // namespace
}  // namespace mivra
