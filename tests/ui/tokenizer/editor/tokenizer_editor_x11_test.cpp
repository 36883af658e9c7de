// The tokenizer editor in the real Runner on a real X server and window manager, at the default window size: the
// application menu opens it, a right click on the custom tokenizer's row opens the row's menu, and "Remove" takes the
// tokenizer out of the extension file. Each step leaves a screenshot under the build folder (tests/tokenizer_editor/).
#include <gtest/gtest.h>

#include <QFile>
#include <QRect>
#include <QTest>
#include <algorithm>
#include <optional>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// The application menu's button, from the window's top left corner.
const QPoint kMenuButton(254, 26);

class TokenizerEditorX11 : public test::RunnerX11Test {
protected:
    TokenizerEditorX11() : RunnerX11Test("tokenizer_editor") {}
    void move(QPoint at) {
        XTestFakeMotionEvent(m_x.get(), -1, at.x(), at.y(), CurrentTime);
        XSync(m_x.get(), False);
    }
    void click(QPoint at, unsigned button) {
        move(at);
        QTest::qWait(30);
        XTestFakeButtonEvent(m_x.get(), button, True, CurrentTime);
        XSync(m_x.get(), False);
        QTest::qWait(30);
        XTestFakeButtonEvent(m_x.get(), button, False, CurrentTime);
        XSync(m_x.get(), False);
    }
    // The popups on the screen now (menus: shown windows the window manager does not manage), tallest first.
    std::vector<QRect> popups() {
        Display* display = m_x.get();
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<QRect> shown;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return shown;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
                a.width > 20 && a.height > 20)
                shown.emplace_back(a.x, a.y, a.width, a.height);
        }
        if (children) XFree(children);
        std::sort(shown.begin(), shown.end(), [](const QRect& a, const QRect& b) { return a.height() > b.height(); });
        return shown;
    }
    QByteArray tokenizerConfig() const {
        QFile file(m_runner.configFolder() + "/extensions/tokenizer.config.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    test::RunnerProcess m_runner;
};

TEST_F(TokenizerEditorX11, RemoveACustomTokenizerFromItsRowMenu) {
    ASSERT_TRUE(m_runner.writeFile(
        m_runner.configFolder() + "/extensions/tokenizer.config.json",
        R"({"customTokenizers":[{"tokenKey":"string_splitter_mine0001","tokenizerProcKey":"string_splitter",)"
        R"("title":"Mine, split at commas","params":{"splitters":[","]}}]})"));
    ASSERT_TRUE(m_runner.start());
    const unsigned long window = test::waitShown(m_x, m_runner);
    ASSERT_TRUE(window) << "the window is not shown";
    // The default window size.
    XResizeWindow(m_x.get(), window, 800, 600);
    XSync(m_x.get(), False);
    ASSERT_TRUE(test::waitUntil([&] { return test::windowInside(m_x, window).size() == QSize(800, 600); }, 5000));
    QTest::qWait(1500);  // the settings, the catalog and the first paint
    const QRect inside = test::windowInside(m_x, window);
    screenshot("01_start");

    // The application menu: its button leads the sidebar's toolbar; "Tokenizers" is its second entry.
    click(inside.topLeft() + kMenuButton, 1);
    ASSERT_TRUE(test::waitUntil([&] { return !popups().empty(); }, 3000)) << "the application menu did not open";
    QTest::qWait(200);
    screenshot("02_app_menu");
    test::pressKey(m_x, XK_Down);
    test::pressKey(m_x, XK_Down);
    test::pressKey(m_x, XK_Return);
    ASSERT_TRUE(test::waitUntil([&] { return popups().empty(); }, 3000));
    QTest::qWait(800);
    screenshot("03_editor");

    // The editor's panel: 90 % of the window, centred, with its title bar. The lists take its left two fifths; the
    // custom section is the last one, so the first row from the bottom whose right click opens a menu of three entries
    // (Add, Edit, Remove; 30 high each) is the custom tokenizer's. A built-in row's menu has one entry; any other menu
    // (a scroll bar's, say) is closed again.
    const QRect panel(inside.x() + inside.width() / 20, inside.y() + inside.height() / 20, inside.width() * 9 / 10,
                      inside.height() * 9 / 10);
    const int x = panel.x() + panel.width() / 5;
    std::optional<QRect> menu;
    // A popup that a click opened: one that was not on the screen before it (a row's hover details may be).
    const auto opened = [&](const std::vector<QRect>& before) -> std::optional<QRect> {
        for (const QRect& r : popups()) {
            if (std::find(before.begin(), before.end(), r) == before.end()) return r;
        }
        return std::nullopt;
    };
    for (int y = panel.bottom() - 60; y > panel.top() + 40 && !menu; y -= 6) {
        const std::vector<QRect> before = popups();
        click(QPoint(x, y), 3);
        if (!test::waitUntil([&] { return opened(before).has_value(); }, 150)) continue;
        const QRect popup = *opened(before);
        if (popup.height() >= 3 * 30 && popup.height() < 4 * 30 + 20) {
            menu = popup;
        } else {
            screenshot("04_other_menu");
            test::pressKey(m_x, XK_Escape);
            ASSERT_TRUE(test::waitUntil([&] { return !opened(before); }, 2000));
        }
    }
    ASSERT_TRUE(menu) << "no row opened the menu of a custom tokenizer";
    QTest::qWait(200);
    screenshot("04_row_menu");
    // "Remove" is the last entry.
    test::pressKey(m_x, XK_Up);
    test::pressKey(m_x, XK_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !tokenizerConfig().contains("string_splitter_mine0001"); }, 5000))
        << "the tokenizer is still in the extension file:\n"
        << tokenizerConfig().toStdString();
    QTest::qWait(500);
    screenshot("05_removed");
    EXPECT_EQ(m_runner.stop(), 0);
}

}  // namespace
}  // namespace mivra
