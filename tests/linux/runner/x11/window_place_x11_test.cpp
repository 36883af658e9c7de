// The real Runner's window keeps its place across hide and show: moved by the user, hidden with Esc and with the
// window manager's close button, called up again with the hot key, its frame is where the user left it, as the X
// server reports it. Under each window manager Xvfb can run here and under none, each on an X server of the test's
// own. Steps leave screenshots under the build folder (tests/window_place/).
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// How the user moves the window.
enum class Move {
    drag,     // the pointer drags the frame's title bar
    request,  // a program asks for the place (as xdotool windowmove and wmctrl do, or a desktop without a manager)
};

struct PlaceCase {
    const char* name;
    const char* windowManager;  // empty: none
    Move move;
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowPlaceX11 : public ::testing::TestWithParam<PlaceCase> {
protected:
    bool managed() const { return *GetParam().windowManager != 0; }

    // Runner's client window, shown now; 0 while it is not.
    unsigned long shownWindow() {
        if (managed()) {
            const unsigned long window = m_runner.managedWindow(*m_x);
            return window && m_x->isViewable(window) ? window : 0;
        }
        Display* display = m_x->get();
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        unsigned long found = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            const auto pid = m_x->property(children[i], "_NET_WM_PID");
            if (pid.empty() || pid.front() != static_cast<unsigned long>(m_runner.pid())) continue;
            XWindowAttributes attributes{};
            // The main window, not the tray's or a tooltip's.
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                attributes.width >= 300 && !attributes.override_redirect)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    unsigned long waitShown() {
        unsigned long window = 0;
        test::waitUntil([&] { return (window = shownWindow()) != 0; }, 10000);
        return window;
    }
    bool waitHidden() {
        return test::waitUntil([&] { return shownWindow() == 0; }, 10000);
    }
    // The window the user sees move: the manager's frame around the client (the root's child that holds it).
    QPoint framePlace(unsigned long client) {
        Display* display = m_x->get();
        const Window root = DefaultRootWindow(display);
        Window window = client;
        for (;;) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return {};
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            window = parent;
        }
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes)) return {};
        return {attributes.x, attributes.y};
    }
    // Moves the frame's top-left to about `to`, the case's way.
    void move(unsigned long client, QPoint to) {
        Display* display = m_x->get();
        if (GetParam().move == Move::request) {
            XMoveWindow(display, client, to.x(), to.y());
            XSync(display, False);
            return;
        }
        const QPoint from = framePlace(client);
        const auto extents = m_x->property(client, "_NET_FRAME_EXTENTS", 4);
        const int top = extents.size() == 4 && extents[2] > 4 ? int(extents[2]) : 16;
        // Into the title bar, left of the middle, where the title's buttons are not.
        const QPoint grip(from.x() + 200, from.y() + top / 2);
        test::movePointer(*m_x, grip.x(), grip.y());
        QTest::qWait(100);
        test::primaryButton(*m_x, true);
        for (int step = 1; step <= 20; ++step) {
            test::movePointer(*m_x, grip.x() + (to.x() - from.x()) * step / 20,
                              grip.y() + (to.y() - from.y()) * step / 20);
            QTest::qWait(20);
        }
        QTest::qWait(100);
        test::primaryButton(*m_x, false);
        // Away from the frame, so that nothing under the pointer changes the next steps.
        test::movePointer(*m_x, 1200, 20);
    }
    // What the window manager's close button does; without a manager, the message it would send.
    void closeButton(unsigned long client) {
        Display* display = m_x->get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.format = 32;
        event.xclient.window = client;
        if (managed()) {
            event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = 2;  // from a pager or the like: a user's request
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
        } else {
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, client, False, NoEventMask, &event);
        }
        XSync(display, False);
    }
    void screenshot(const std::string& step) {
        test::saveScreen(*m_x, test::buildDir() + "/tests/window_place/" + GetParam().name + "_" +
                                   QString::fromStdString(step) + ".png");
    }

    std::optional<test::PrivateDesktop> m_desktop;
    std::optional<test::TestDisplay> m_x;
    test::RunnerProcess m_runner;
};

TEST_P(WindowPlaceX11, TheFrameShowsAgainWhereTheUserMovedIt) {
    const PlaceCase& c = GetParam();
    if (managed() && QStandardPaths::findExecutable(c.windowManager).isEmpty())
        GTEST_SKIP() << c.windowManager << " is not installed (scripts/setup test installs it)";
    m_desktop.emplace(c.windowManager);
    ASSERT_TRUE(m_desktop->failure().isEmpty()) << m_desktop->failure().toStdString();
    m_x.emplace();
    ASSERT_TRUE(m_x->get());
    // The hints dismissed: nothing but the window itself changes from one showing to the next.
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/general.json",
                                   R"({"hintsDto":{"showHideWindowShown":true,"tokenHotkeysShown":true}})"));
    ASSERT_TRUE(m_runner.start());
    unsigned long window = waitShown();
    ASSERT_NE(window, 0u) << "the window is not shown at start";
    QTest::qWait(1000);  // placed, framed and painted
    const QPoint first = framePlace(window);

    move(window, QPoint(300, 150));
    QPoint moved;
    ASSERT_TRUE(test::waitUntil([&] { return (moved = framePlace(window)) != first; }, 5000))
        << "the window did not move from " << first.x() << "," << first.y();
    QTest::qWait(500);  // the manager's last configure reached Runner
    moved = framePlace(window);
    screenshot("1_moved");

    // The close button first: moved by a program, the window may not have the keyboard yet; called up by the hot
    // key it has.
    for (const char* way : {"close button", "Esc", "close button", "Esc"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "Esc") {
            test::pressKey(*m_x, XK_Escape);
        } else {
            closeButton(window);
        }
        ASSERT_TRUE(waitHidden()) << "not hidden";
        ASSERT_TRUE(m_runner.pressHotKey(*m_x));
        window = waitShown();
        ASSERT_NE(window, 0u) << "not shown again";
        QTest::qWait(500);
        screenshot(std::string("2_shown_after_") + way);
        const QPoint place = framePlace(window);
        EXPECT_EQ(place, moved) << "moved to " << moved.x() << "," << moved.y() << ", shown at " << place.x() << ","
                                << place.y() << " (first at " << first.x() << "," << first.y() << ")";
    }
    EXPECT_EQ(m_runner.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowPlaceX11,
                         ::testing::Values(PlaceCase{"openboxDrag", "openbox", Move::drag},
                                           PlaceCase{"openboxRequest", "openbox", Move::request},
                                           PlaceCase{"icewmDrag", "icewm", Move::drag},
                                           PlaceCase{"icewmRequest", "icewm", Move::request},
                                           PlaceCase{"fluxboxDrag", "fluxbox", Move::drag},
                                           PlaceCase{"fluxboxRequest", "fluxbox", Move::request},
                                           PlaceCase{"noneRequest", "", Move::request}),
                         [](const ::testing::TestParamInfo<PlaceCase>& instance) {
                             return std::string(instance.param.name);
                         });

}  // namespace
}  // namespace mivra
