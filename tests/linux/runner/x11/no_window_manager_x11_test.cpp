// The real Runner on a desktop without a window manager: an X server of the test's own with nothing but Runner and
// two plain X clients on it. Nobody writes _NET_ACTIVE_WINDOW or hands the focus on there; Runner works from the X
// input focus itself. The focus is set the way such desktops set it, by a program (XSetInputFocus), and the pointer
// rests over the other client, where the keyboard would go if the focus fell to the root window.
#include <gtest/gtest.h>

#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// An X server of the test's own, without a window manager; the test process and what it starts use it.
class BareServer {
public:
    BareServer() {
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted() || !test::waitUntil([&] { return m_server.canReadLine(); }, 10000)) return;
        m_display = ":" + m_server.readLine().trimmed();
        m_previous = qgetenv("DISPLAY");
        qputenv("DISPLAY", m_display);
    }
    ~BareServer() {
        if (!m_display.isEmpty()) qputenv("DISPLAY", m_previous);
        m_server.kill();
        m_server.waitForFinished();
    }
    bool up() const { return !m_display.isEmpty(); }

private:
    QProcess m_server;
    QByteArray m_display, m_previous;
};

class NoWindowManagerX11 : public ::testing::Test {
protected:
    // The top-level window (a child of the root) that holds `window`.
    unsigned long topLevel(unsigned long window) {
        const Window root = DefaultRootWindow(m_x->get());
        while (window && window != root && window != PointerRoot) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_x->get(), window, &rootReturn, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == root) return window;
            window = parent;
        }
        return window;
    }
    // Runner's main window: its viewable top-level window of a window's size; 0 while none is shown.
    unsigned long runnerWindow() {
        Display* display = m_x->get();
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        unsigned long found = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            const auto pid = m_x->property(children[i], "_NET_WM_PID");
            if (pid.empty() || pid.front() != static_cast<unsigned long>(m_runner->pid())) continue;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                attributes.width >= 300)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    unsigned long focusedTopLevel() {
        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus(m_x->get(), &focus, &revertTo);
        return focus == PointerRoot ? PointerRoot : topLevel(focus);
    }
    // Runner's window is on the screen and has the keyboard.
    bool shownWithFocus() {
        return test::waitUntil(
            [&] {
                const unsigned long window = runnerWindow();
                return window && focusedTopLevel() == window;
            },
            10000);
    }
    bool hidden() {
        return test::waitUntil([&] { return runnerWindow() == 0; }, 10000);
    }
    bool focusBackOn(unsigned long window) {
        return test::waitUntil([&] { return focusedTopLevel() == window; }, 5000);
    }

    BareServer m_server;
    std::optional<test::TestDisplay> m_x;
    std::optional<test::RunnerProcess> m_runner;
};

// The hot key calls the window up over the window a program gave the focus to, and a second press hides it again;
// Esc hides it too. Each time the focus goes back to that window, not to the one under the pointer; the paste of
// a token lands there as well.
TEST_F(NoWindowManagerX11, TheFocusedWindowIsTheOneToGoBackToAndTheHotKeyHidesTheWindow) {
    ASSERT_TRUE(m_server.up()) << "Xvfb did not start";
    m_x.emplace();
    ASSERT_TRUE(m_x->get());
    ASSERT_EQ(m_x->rootWindowProperty("_NET_SUPPORTING_WM_CHECK"), 0u) << "no window manager may run here";
    Display* display = m_x->get();

    m_runner.emplace();
    const QByteArray path = (m_runner->home() + "/notes.txt").toUtf8();
    QByteArray content;
    for (int i = 0; i < 50; ++i) content += "line " + QByteArray::number(i) + " of plain words\n";
    content += "the quick brown zebrafox jumps over the lazy dog\n";
    ASSERT_TRUE(m_runner->writeFile(QString::fromUtf8(path), content));
    ASSERT_TRUE(m_runner->writeFile(m_runner->configFolder() + "/catalog.json",
                                    R"({"rootCatalogItem":{"children":[{"children":[{"path":")" + path +
                                        R"(","type":"file"}],"title":"Logs","type":"label"}],"title":"root",)"
                                        R"("type":"label"},"version":"1.0.0"})"));
    ASSERT_TRUE(m_runner->writeFile(
        m_runner->configFolder() + "/extensions/tokenizer.config.json",
        R"({"associations":{")" + path + R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"}}})"));

    // Beside Runner's window, which opens at the top left: the target above, the other client below it.
    test::TestWindow target("Target");
    test::TestWindow other("Other");
    ASSERT_NE(target.id(), 0u);
    ASSERT_NE(other.id(), 0u);
    XMoveWindow(display, target.id(), 1250, 60);
    XMoveWindow(display, other.id(), 1250, 500);
    XSync(display, False);

    ASSERT_TRUE(m_runner->start());
    ASSERT_TRUE(test::waitUntil([&] { return runnerWindow() != 0; }, 10000)) << "the window is not shown at start";
    ASSERT_TRUE(
        test::waitUntil([&] { return m_runner->log().count("sync for file complete with results") >= 1; }, 30000))
        << m_runner->log().toStdString();
    const unsigned long window = runnerWindow();
    test::movePointer(*m_x, 1250 + 160, 500 + 100);
    // A program gives the target the focus, after Runner's window took it at its start.
    XSetInputFocus(display, target.id(), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(focusBackOn(target.id()));

    // Mapped but without the focus: one press gives it the focus, the next one hides it.
    ASSERT_TRUE(m_runner->pressHotKey(*m_x));
    ASSERT_TRUE(shownWithFocus()) << "the hot key did not give the window the focus (focus on " << focusedTopLevel()
                                  << ", window " << window << ")";
    ASSERT_TRUE(m_runner->pressHotKey(*m_x));
    EXPECT_TRUE(hidden()) << "the second press did not hide the window";
    EXPECT_TRUE(focusBackOn(target.id()))
        << "the focus went to " << focusedTopLevel() << ", not to the target " << target.id();

    ASSERT_TRUE(m_runner->pressHotKey(*m_x));
    ASSERT_TRUE(shownWithFocus()) << "the hot key did not bring the hidden window up with the focus";
    test::pressKey(*m_x, XK_Escape);
    EXPECT_TRUE(hidden()) << "Esc did not hide the window";
    EXPECT_TRUE(focusBackOn(target.id())) << "after Esc the focus went to " << focusedTopLevel();

    // A program gives the target the focus while the window is hidden, later than any event Qt's connection saw:
    // the window called up takes the focus all the same (it asks with the hot key's time).
    XSetInputFocus(display, target.id(), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(m_runner->pressHotKey(*m_x));
    ASSERT_TRUE(shownWithFocus()) << "the window called up did not get the focus (focus on " << focusedTopLevel()
                                  << ")";

    // The paste: a search's hit, its token pasted with Enter into the window that had the focus.
    test::pressKey(*m_x, XK_f, {XK_Control_L});
    test::pressKey(*m_x, XK_a, {XK_Control_L});
    test::typeText(*m_x, "zebrafox");
    ASSERT_TRUE(test::waitUntil([&] { return m_runner->log().count("zebrafox") > 0; }, 5000)) << "no search ran";
    QTest::qWait(800);  // the debounce, the search and the painted list
    const qsizetype opened = m_runner->log().count(" onSearchItemSelection: ");
    test::pressKey(*m_x, XK_Down);
    ASSERT_TRUE(test::waitUntil([&] { return m_runner->log().count(" onSearchItemSelection: ") > opened; }, 5000))
        << "Down opened no hit";
    QTest::qWait(800);  // the file loads and the hit's token is selected
    // A hot-key press made before Runner's grab was in place reached the target as Ctrl+Alt+V, which it took for a
    // paste of its own: only the pastes after Enter count.
    const std::size_t targetBefore = target.pastes().size(), otherBefore = other.pastes().size();
    test::pressKey(*m_x, XK_Return);
    ASSERT_TRUE(test::waitUntil([&] { return target.pastes().size() > targetBefore; }, 5000))
        << "nothing was pasted into the window that had the focus (the other one got "
        << other.pastes().size() - otherBefore << ")\n"
        << m_runner->log().toStdString();
    EXPECT_EQ(target.pastes().back().text, "zebrafox");
    EXPECT_EQ(other.pastes().size(), otherBefore) << "the window under the pointer got the paste";
    EXPECT_TRUE(hidden());
    EXPECT_EQ(focusedTopLevel(), target.id());
    EXPECT_EQ(m_runner->stop(), 0);
}

}  // namespace
}  // namespace mivra
