// The overlay pages in the real Runner on a real X server and window manager, at the default window size: each page
// opened the way a user opens it and closed each way it closes, after which the keyboard journey works at once,
// without a click: Ctrl+F, a word, Down opens its hit, Alt+Right moves the token selection and Enter pastes that
// token into the terminal that was active before. Steps leave screenshots under the build folder
// (tests/overlay_pages/).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRect>
#include <QTest>
#include <algorithm>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// The application menu's button, from the window's top left corner (the sidebar's toolbar leads with it).
const QPoint kMenuButton(254, 26);
// The token toolbar's "Add tokenizer" button, right of the file's one tokenizer toggle: its column, where it is at
// this window size under the results list of one hit (the searches here find one each), and how far above or below
// that it is looked for.
constexpr int kAddTokenizerX = 340;
constexpr int kAddTokenizerY = 111;
constexpr int kAddTokenizerSearch = 120;
// The search box.
const QPoint kSearchBox(530, 26);
// In the editor from the toolbar (untitled): the first built-in tokenizer, "Between whitespaces", the file's own.
const QPoint kWhitespaceRow(167, 85);
// The editor's buttons below its lists and preview, titled or not (its bottom is as far from the panel's).
const QPoint kSelectButton(370, 537);
const QPoint kCancelButton(428, 537);

enum class Page { settings, tokenizers, diagnostic, editorFromToolbar };
enum class Close { esc, ok, closeButton, cancel, select };

struct Case {
    const char* name;
    Page page;
    Close close;
    const char* word;   // searched after the page closed; its hit is opened
    const char* token;  // the token right of it, which Alt+Right selects and Enter pastes
};

class OverlayPagesX11 : public test::RunnerX11Test {
protected:
    OverlayPagesX11() : RunnerX11Test("overlay_pages") {}
    bool shownAndActive() { return test::waitShown(m_x, m_runner, true) != 0; }
    QRect inside() { return test::windowInside(m_x, m_runner.managedWindow(m_x)); }
    // A click at a point of the window, `at` from its top left corner.
    void clickAt(QPoint at) {
        const QPoint p = inside().topLeft() + at;
        test::movePointer(m_x, p.x(), p.y());
        QTest::qWait(50);
        test::primaryButton(m_x, true);
        QTest::qWait(30);
        test::primaryButton(m_x, false);
    }
    qsizetype logCount(const QString& line) { return m_runner.log().count(line); }
    // Waits until the overlay stack has `depth` pages, as the navigator logs it.
    bool overlayDepth(int depth) {
        const QString line = QStringLiteral("overlay depth ") + QString::number(depth);
        return test::waitUntil(
            [&] {
                const QStringList lines = m_runner.log().split('\n').filter("overlay depth ");
                return !lines.isEmpty() && lines.back().endsWith(line);
            },
            5000);
    }

    void openPage(Page page) {
        if (page == Page::editorFromToolbar) {
            // The token toolbar of the shown file: its tokenizer's toggle, then "Add tokenizer". The toolbar stands
            // between the results list and the viewer, whose heights follow the hits: the button is looked for
            // down its column (a click there elsewhere lands on a hit or a line of text, which the journey below
            // sets anew).
            // Outwards from where it is at this size, each click well apart from the one before in time: two near
            // ones on a token would be a double tap, which pastes it.
            const qsizetype pushed = logCount("overlay depth 1");
            for (int step = 0; step < 2 * kAddTokenizerSearch / 6; ++step) {
                const int y = kAddTokenizerY + (step % 2 ? -1 : 1) * ((step + 1) / 2) * 6;
                clickAt(QPoint(kAddTokenizerX, y));
                if (test::waitUntil([&] { return logCount("overlay depth 1") > pushed; }, 350)) return;
            }
        } else {
            // "Settings", "Tokenizers" and "Diagnostic" are the application menu's first three entries.
            clickAt(kMenuButton);
            QTest::qWait(400);
            const int downs = page == Page::settings ? 1 : page == Page::tokenizers ? 2 : 3;
            for (int i = 0; i < downs; ++i) test::pressKey(m_x, XK_Down);
            test::pressKey(m_x, XK_Return);
        }
    }

    void closePage(const Case& c) {
        const QRect panel(inside().width() / 20, inside().height() / 20, inside().width() * 9 / 10,
                          inside().height() * 9 / 10);
        switch (c.close) {
            case Close::esc:
                test::pressKey(m_x, XK_Escape);
                break;
            case Close::closeButton:
                // The title bar's close button: its right end, 4 inside the bar.
                clickAt(QPoint(panel.right() - 4 - 13, panel.top() + 4 + 13));
                break;
            case Close::ok:
                // Centred below the sections.
                clickAt(QPoint(panel.center().x(), panel.bottom() - 8 - 16 - 12));
                break;
            case Close::cancel:
            case Close::select:
                if (c.close == Close::select) {
                    // A built-in tokenizer's row first: "Select" acts on the selected one.
                    clickAt(kWhitespaceRow);
                    QTest::qWait(500);
                }
                clickAt(c.close == Close::select ? kSelectButton : kCancelButton);
                break;
        }
    }

    test::RunnerProcess m_runner;
};

TEST_F(OverlayPagesX11, AfterEachPageClosesTheKeysReachTheMainPageAtOnce) {
    const Case cases[] = {
        {"settings_esc", Page::settings, Close::esc, "amber", "first"},
        {"settings_ok", Page::settings, Close::ok, "birch", "second"},
        {"settings_close_button", Page::settings, Close::closeButton, "cedar", "third"},
        {"tokenizers_esc", Page::tokenizers, Close::esc, "dahlia", "fourth"},
        {"tokenizers_close_button", Page::tokenizers, Close::closeButton, "elder", "fifth"},
        {"tokenizers_cancel", Page::tokenizers, Close::cancel, "fennel", "sixth"},
        {"diagnostic_esc", Page::diagnostic, Close::esc, "ginger", "seventh"},
        {"diagnostic_close_button", Page::diagnostic, Close::closeButton, "hazel", "eighth"},
        {"editor_esc", Page::editorFromToolbar, Close::esc, "iris", "ninth"},
        {"editor_cancel", Page::editorFromToolbar, Close::cancel, "juniper", "tenth"},
        {"editor_select", Page::editorFromToolbar, Close::select, "kelp", "eleventh"},
    };
    QByteArray content;
    for (int i = 0; i < 40; ++i) content += "line " + QByteArray::number(i) + " of plain words\n";
    for (const Case& c : cases) content += QByteArray(c.word) + " " + c.token + " and more\n";
    const QByteArray path = (m_runner.home() + "/notes.txt").toUtf8();
    ASSERT_TRUE(m_runner.writeFile(QString::fromUtf8(path), content));
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/catalog.json",
                                   R"({"rootCatalogItem":{"children":[{"children":[{"path":")" + path +
                                       R"(","type":"file"}],"title":"Notes","type":"label"}],"title":"root",)"
                                       R"("type":"label"},"version":"1.0.0"})"));
    ASSERT_TRUE(m_runner.writeFile(
        m_runner.configFolder() + "/extensions/tokenizer.config.json",
        R"({"associations":{")" + path + R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"}}})"));

    test::Xterm terminal(m_runner.home());
    unsigned long terminalWindow = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (terminalWindow = terminal.window(m_x)) != 0; }, 10000))
        << "xterm did not come up";
    ASSERT_TRUE(m_x.activate(terminalWindow));
    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(shownAndActive()) << "the window is not shown and active at start";
    const unsigned long window = m_runner.managedWindow(m_x);
    XResizeWindow(m_x.get(), window, 800, 600);
    XSync(m_x.get(), False);
    ASSERT_TRUE(test::waitUntil([&] { return inside().size() == QSize(800, 600); }, 5000));
    ASSERT_TRUE(test::waitUntil([&] { return logCount("sync for file complete with results") >= 1; }, 30000))
        << m_runner.log().toStdString();
    QTest::qWait(1000);
    screenshot("00_start");

    // Where the keyboard journey stands: a word searched, its hit opened, the token right of it pasted.
    const auto openHit = [&](const char* word) -> bool {
        const qsizetype searches = logCount(word);
        test::pressKey(m_x, XK_f, {XK_Control_L});
        test::pressKey(m_x, XK_a, {XK_Control_L});
        test::typeText(m_x, word);
        if (!test::waitUntil([&] { return logCount(word) > searches; }, 3000)) return false;
        QTest::qWait(800);  // the debounce, the search and the painted list
        const qsizetype opened = logCount(" onSearchItemSelection: ");
        test::pressKey(m_x, XK_Down);
        if (!test::waitUntil([&] { return logCount(" onSearchItemSelection: ") > opened; }, 3000)) return false;
        QTest::qWait(800);  // the file loads, its tokens load and the hit's token is selected
        return true;
    };
    // The editor is opened from the shown file's token toolbar.
    ASSERT_TRUE(openHit("line")) << "no search before the first page";

    QStringList failed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const qsizetype pushed = logCount("overlay depth 1");
        openPage(c.page);
        if (!test::waitUntil([&] { return logCount("overlay depth 1") > pushed; }, 5000)) {
            why = "the page did not open";
        } else {
            QTest::qWait(800);
            screenshot(std::string(c.name) + "_1_open");
            closePage(c);
            if (!overlayDepth(0)) why = "the page did not close";
        }
        QTest::qWait(300);
        screenshot(std::string(c.name) + "_2_closed");
        const QString before = terminal.receivedText();
        if (why.isEmpty() && !openHit(c.word)) why = "Ctrl+F, the word and Down opened no hit";
        if (why.isEmpty()) {
            test::pressKey(m_x, XK_Right, {XK_Alt_L});
            QTest::qWait(300);
            screenshot(std::string(c.name) + "_3_moved");
            test::pressKey(m_x, XK_Return);
            if (!test::waitUntil([&] { return terminal.receivedText().size() > before.size(); }, 5000))
                why = "nothing reached the terminal";
            else if (terminal.receivedText().mid(before.size()) != c.token)
                why = "the terminal received \"" + terminal.receivedText().mid(before.size()) + "\"";
        }
        if (!why.isEmpty()) failed << QString(c.name) + ": " + why;
        // Back to the window for the next case: the paste hid it. A failed case may leave it up with the page open
        // and the keyboard anywhere: Esc closes the page, a click into the search box gives the keyboard back.
        if (!m_runner.managedWindow(m_x)) {
            ASSERT_TRUE(m_runner.pressHotKey(m_x));
            ASSERT_TRUE(shownAndActive()) << "the hot key did not bring the window back";
            QTest::qWait(300);
        } else if (!why.isEmpty()) {
            if (!overlayDepth(0)) test::pressKey(m_x, XK_Escape);
            clickAt(kSearchBox);
        }
    }
    EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString() << "\n"
                                  << m_runner.log().split('\n').filter("overlay depth").join('\n').toStdString();
    EXPECT_EQ(m_runner.stop(), 0);
}

}  // namespace
}  // namespace mivra
