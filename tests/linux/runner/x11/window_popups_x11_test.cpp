// The real Runner at its default window size (800 x 600) on a real X server and window manager: context menus opened
// near each corner of the window, the viewer toolbar's text-size panel and the theme-mode menu lie inside it, as the X
// server reports their windows; the theme-mode button's tint follows the pointer; and the window shows again
// where it was hidden. Steps leave screenshots under the build folder (tests/window_popups/).
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <algorithm>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

class WindowPopupsX11 : public test::RunnerX11Test {
protected:
    WindowPopupsX11() : RunnerX11Test("window_popups") {}
    // Runner's shown, managed window.
    unsigned long shownWindow() { return test::waitShown(m_x, m_runner); }
    // The menus Runner shows now: its viewable override-redirect windows but tooltips.
    std::vector<test::ScreenRect> shownMenus() {
        Display* display = m_x.get();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<test::ScreenRect> menus;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return menus;
        const unsigned long tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                !attributes.override_redirect)
                continue;
            const auto pid = m_x.property(children[i], "_NET_WM_PID");
            const auto types = m_x.property(children[i], "_NET_WM_WINDOW_TYPE", 8);
            if (pid.empty() || pid.front() != static_cast<unsigned long>(m_runner.pid())) continue;
            // Qt types a menu as a drop-down or a pop-up menu; tooltips are no menus.
            if (std::find(types.begin(), types.end(), tooltip) != types.end() || attributes.width <= 1) continue;
            menus.push_back(test::screenRect(m_x, children[i]));
        }
        if (children) XFree(children);
        return menus;
    }
    // What the screen shows in a rectangle.
    QImage screenArea(int screenX, int screenY, int width, int height) {
        XImage* image = XGetImage(m_x.get(), DefaultRootWindow(m_x.get()), screenX, screenY, unsigned(width),
                                  unsigned(height), AllPlanes, ZPixmap);
        QImage area(width, height, QImage::Format_RGB32);
        if (!image) return area;
        for (int y = 0; y < height; ++y)
            for (int px = 0; px < width; ++px) area.setPixel(px, y, QRgb(XGetPixel(image, px, y)) | 0xFF000000u);
        XDestroyImage(image);
        return area;
    }
    void rightClick(int screenX, int screenY) {
        test::movePointer(m_x, screenX, screenY);
        XTestFakeButtonEvent(m_x.get(), 3, True, CurrentTime);
        XTestFakeButtonEvent(m_x.get(), 3, False, CurrentTime);
        XSync(m_x.get(), False);
    }

    test::RunnerProcess m_runner;
};

bool inside(const test::ScreenRect& inner, const test::ScreenRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string describe(const test::ScreenRect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

TEST_F(WindowPopupsX11, ContextMenusNearEachCornerOfTheWindowLieInsideIt) {
    // Enough files for the sidebar's rows to reach the window's bottom, each long enough to fill the viewer.
    QByteArray children;
    QByteArray content;
    // Lines that reach past the viewer's right edge: a word near it can be selected.
    for (int line = 0; line < 200; ++line)
        content += "line " + QByteArray::number(line) + QByteArray(" words to select").repeated(10) + "\n";
    for (int i = 0; i < 40; ++i) {
        const QByteArray path = (m_runner.home() + QString("/file%1.txt").arg(i, 2, 10, QChar('0'))).toUtf8();
        ASSERT_TRUE(m_runner.writeFile(QString::fromUtf8(path), content));
        children += QByteArray(children.isEmpty() ? "" : ",") + R"({"path":")" + path + R"(","type":"file"})";
    }
    ASSERT_TRUE(m_runner.writeFile(
        m_runner.configFolder() + "/catalog.json",
        R"({"rootCatalogItem":{"children":[)" + children + R"(],"title":"root","type":"label"},"version":"1.0.0"})"));
    // The hints dismissed: their bubbles would cover the sidebar's lower rows.
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/general.json",
                                   R"({"hintsDto":{"showHideWindowShown":true,"tokenHotkeysShown":true}})"));
    ASSERT_TRUE(m_runner.start());
    const unsigned long window = shownWindow();
    ASSERT_NE(window, 0u) << "the window is not shown at start";
    // The catalog read and indexed; the sidebar's rows are made over a few turns.
    test::waitUntil([&] { return m_runner.log().count("sync for file complete with results") >= 40; }, 30000);
    QTest::qWait(1000);
    const test::ScreenRect w = test::screenRect(m_x, window);
    ASSERT_EQ(w.width, 800);
    ASSERT_EQ(w.height, 600);

    // A file opened in the viewer, which fills the right of the window below its toolbar.
    test::click(m_x, w.x + 60, w.y + 54);
    QTest::qWait(1000);
    screenshot("opened");

    // The viewer toolbar's text-size panel, wider than the room right of its button.
    test::click(m_x, w.x + 508, w.y + 68);
    std::vector<test::ScreenRect> panels;
    ASSERT_TRUE(test::waitUntil([&] { return !(panels = shownMenus()).empty(); }, 5000)) << "no text-size panel";
    QTest::qWait(200);
    screenshot("text_size_panel");
    for (const test::ScreenRect& panel : shownMenus())
        EXPECT_TRUE(inside(panel, w)) << "panel " << describe(panel) << " outside the window " << describe(w);
    test::pressKey(m_x, XK_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return shownMenus().empty(); }, 5000));

    const struct {
        const char* name;
        int x, y;  // in the window
    } corners[] = {
        {"top_left", 40, 54},        // a sidebar row
        {"bottom_left", 40, 560},    // a sidebar row near the bottom
        {"top_right", 730, 140},     // the viewer's text, below its toolbar
        {"bottom_right", 730, 560},  // the viewer's text near the bottom
    };
    for (const auto& corner : corners) {
        SCOPED_TRACE(corner.name);
        // In the viewer a word is selected first: the menu then holds the selection's entries too.
        if (corner.x > 400) {
            QTest::qWait(300);
            test::click(m_x, w.x + corner.x, w.y + corner.y);
            test::click(m_x, w.x + corner.x, w.y + corner.y);
            QTest::qWait(300);
        }
        rightClick(w.x + corner.x, w.y + corner.y);
        std::vector<test::ScreenRect> menus;
        const bool opened = test::waitUntil([&] { return !(menus = shownMenus()).empty(); }, 5000);
        if (!opened) screenshot(std::string("no_menu_") + corner.name);
        ASSERT_TRUE(opened) << "no menu opened";
        QTest::qWait(200);
        menus = shownMenus();
        screenshot(std::string("menu_") + corner.name);
        for (const test::ScreenRect& menu : menus)
            EXPECT_TRUE(inside(menu, w)) << "menu " << describe(menu) << " outside the window " << describe(w);
        test::pressKey(m_x, XK_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return shownMenus().empty(); }, 5000));
    }
}

// The theme-mode button's menu opens inside the window, and closed by Esc with the pointer gone elsewhere, the
// button's hover tint goes with the pointer, as the X server shows it.
TEST_F(WindowPopupsX11, AMenuButtonsHoverTintFollowsThePointerAfterItsMenuCloses) {
    ASSERT_TRUE(m_runner.start());
    const unsigned long window = shownWindow();
    ASSERT_NE(window, 0u) << "the window is not shown at start";
    QTest::qWait(1000);
    const test::ScreenRect w = test::screenRect(m_x, window);
    // The theme-mode button at the right end of the search row.
    const int bx = w.x + w.width - 30, by = w.y + 8, size = 30;
    test::movePointer(m_x, w.x + 400, w.y + 400);
    QTest::qWait(300);
    const QImage untinted = screenArea(bx, by, size, size);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        test::click(m_x, bx + size / 2, by + size / 2);
        ASSERT_TRUE(test::waitUntil([&] { return !shownMenus().empty(); }, 5000)) << "the theme menu did not open";
        QTest::qWait(200);
        if (round == 0) screenshot("theme_menu_open");
        for (const test::ScreenRect& menu : shownMenus())
            EXPECT_TRUE(inside(menu, w)) << "menu " << describe(menu) << " outside the window " << describe(w);
        test::movePointer(m_x, w.x + 400, w.y + 400);
        QTest::qWait(200);
        test::pressKey(m_x, XK_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return shownMenus().empty(); }, 5000));
        QTest::qWait(400);
        screenshot("theme_menu_closed_" + std::to_string(round));
        EXPECT_EQ(screenArea(bx, by, size, size), untinted) << "the button keeps its hover tint";
    }
}

// Hidden by the hot key or by the window manager's close button, the window shows again (by the hot key) where it
// was.
TEST_F(WindowPopupsX11, TheWindowShowsAgainWhereItWasHidden) {
    // Another application's window on the screen, active at the start, as when Mivra is called up over it.
    test::TestWindow target("Target");
    ASSERT_NE(target.id(), 0u);
    ASSERT_TRUE(m_x.activate(target.id()));
    ASSERT_TRUE(m_runner.start());
    unsigned long window = shownWindow();
    ASSERT_NE(window, 0u) << "the window is not shown at start";
    QTest::qWait(500);
    const test::ScreenRect before = test::screenRect(m_x, window);
    for (const char* way : {"close button", "hot key", "close button"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "hot key") {
            ASSERT_TRUE(m_runner.pressHotKey(m_x));
        } else {
            // What the window manager sends for its close button.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(m_x.get(), "_NET_CLOSE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = 2;  // from a pager or the like: a user's request
            XSendEvent(m_x.get(), DefaultRootWindow(m_x.get()), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
            XSync(m_x.get(), False);
        }
        ASSERT_TRUE(test::waitHidden(m_x, m_runner)) << "not hidden";
        ASSERT_TRUE(m_runner.pressHotKey(m_x));
        window = shownWindow();
        ASSERT_NE(window, 0u);
        QTest::qWait(500);
        const test::ScreenRect after = test::screenRect(m_x, window);
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y) << "it jumped from y " << before.y << " to y " << after.y;
    }
}

}  // namespace
}  // namespace mivra
