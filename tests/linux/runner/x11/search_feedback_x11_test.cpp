// What the search box of the real Runner tells a user who types a term without a word in it (an emoji the index keeps
// out of words) and then a real word: the first is said where the hits would be, the status bar shows no error, and
// the word's hits show. Screenshots under the build folder (tests/search_feedback/).
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

class SearchFeedbackX11 : public test::RunnerX11Test {
protected:
    SearchFeedbackX11() : RunnerX11Test("search_feedback") {}

    // Types one character that no key of the layout gives, as an input method would: a free key code is given its
    // key symbol for the press, then freed again.
    void typeCharacter(char32_t c) {
        Display* display = m_x.get();
        int min = 0, max = 0, perKey = 0;
        XDisplayKeycodes(display, &min, &max);
        KeySym* symbols = XGetKeyboardMapping(display, KeyCode(min), max - min + 1, &perKey);
        KeyCode spare = 0;
        for (int code = max; code >= min && !spare; --code) {
            bool free = true;
            for (int i = 0; i < perKey; ++i) free = free && symbols[(code - min) * perKey + i] == NoSymbol;
            if (free) spare = KeyCode(code);
        }
        XFree(symbols);
        ASSERT_NE(spare, 0) << "no free key code";
        KeySym symbol = 0x01000000 | KeySym(c);
        XChangeKeyboardMapping(display, spare, 1, &symbol, 1);
        XSync(display, False);
        QTest::qWait(300);  // the client reads the new mapping
        m_x.fakeKey(spare, true);
        m_x.fakeKey(spare, false);
        QTest::qWait(300);
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, spare, 1, &none, 1);
        XSync(display, False);
    }
    // The strong red of an error's text in the window's status bar (its lowest 40 rows), as the screen shows it.
    int redPixelsInStatusBar(unsigned long window) {
        const QRect inside = test::windowInside(m_x, window);
        const QString path = QDir::tempPath() + "/mivra_search_feedback_screen.png";
        if (!test::saveScreen(m_x, path)) return -1;
        const QImage screen(path);
        QFile::remove(path);
        int red = 0;
        for (int y = std::max(inside.top(), inside.bottom() - 40); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++red;
            }
        return red;
    }

    test::RunnerProcess m_runner;
};

TEST_F(SearchFeedbackX11, AnEmojiSaysNothingToSearchForWithoutAnErrorAndTheNextWordFindsItsHits) {
    const QByteArray path = (m_runner.home() + "/notes.txt").toUtf8();
    ASSERT_TRUE(m_runner.writeFile(QString::fromUtf8(path), "the zebrafox line\nanother zebrafox here\n"));
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/catalog.json",
                                   R"({"rootCatalogItem":{"children":[{"children":[{"path":")" + path +
                                       R"(","type":"file"}],"title":"Logs","type":"label"}],"title":"root",)"
                                       R"("type":"label"},"version":"1.0.0"})"));
    ASSERT_TRUE(m_runner.start());
    const unsigned long window = test::waitShown(m_x, m_runner, true);
    ASSERT_NE(window, 0u) << "the window is not shown and active at start";
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().contains("sync for file complete with results"); }, 30000))
        << m_runner.log().toStdString();
    QTest::qWait(300);
    ASSERT_EQ(redPixelsInStatusBar(window), 0) << "an error shows before anything was typed";

    test::pressKey(m_x, XK_f, {XK_Control_L});
    typeCharacter(U'\U0001F600');
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().contains("search() searchTerm=\U0001F600"); }, 5000))
        << "no search ran for the emoji\n"
        << m_runner.log().toStdString();
    QTest::qWait(800);  // the debounce, the search and the painted panel
    screenshot("01_emoji");
    EXPECT_FALSE(m_runner.log().contains("StatusBar _buildErrorsWidget()")) << "the status bar shows an error";
    EXPECT_FALSE(m_runner.log().contains("search() failed"));
    EXPECT_EQ(redPixelsInStatusBar(window), 0) << "the status bar shows an error";

    test::pressKey(m_x, XK_a, {XK_Control_L});
    test::typeText(m_x, "zebrafox");
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_runner.log().contains("loaded state set isLoading = false, searchTerm=zebrafox"); }, 5000))
        << "no hits were published for the word\n"
        << m_runner.log().toStdString();
    QTest::qWait(800);
    screenshot("02_word");
    const QStringList published = m_runner.log().split('\n').filter("loaded state set isLoading = false, searchTerm=");
    ASSERT_FALSE(published.isEmpty());
    EXPECT_TRUE(published.back().contains("searchTerm=zebrafox,selectedItem=null,itemsCount=1"))
        << published.back().toStdString();
    EXPECT_FALSE(m_runner.log().contains("StatusBar _buildErrorsWidget()")) << "the status bar shows an error";
    EXPECT_EQ(redPixelsInStatusBar(window), 0) << "the status bar shows an error";
}

}  // namespace
}  // namespace mivra
