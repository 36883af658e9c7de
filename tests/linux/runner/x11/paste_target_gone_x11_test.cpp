// The real Runner on a real X server and window manager, called up from one terminal with another one open beside
// it: when the terminal it came from is gone by the time Enter pastes a token (closed, or its window taken off the
// screen), nothing is pasted anywhere, the token is on the clipboard, and the window is up again with the error in
// its status bar; minimised, it is shown again and the token pasted there. Steps leave screenshots under the build
// folder (tests/paste_target_gone/).
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// How the terminal the window was called up from goes.
enum class Gone {
    closed,     // the window manager's close button: the terminal ends
    withdrawn,  // its window is taken off the screen; the terminal runs on
    iconified,  // minimised: it is still there, and going back to it shows it again
};

struct GoneCase {
    const char* name;
    Gone gone;
    bool pastedIntoA;    // the flow goes back to A and pastes there; otherwise it fails
    const char* logged;  // why it failed, as the log says
};

void PrintTo(const GoneCase& c, std::ostream* out) {
    *out << c.name;
}

class PasteTargetGoneX11 : public test::RunnerX11Test, public ::testing::WithParamInterface<GoneCase> {
protected:
    PasteTargetGoneX11() : RunnerX11Test("paste_target_gone") {}

    unsigned long terminalWindow(test::Xterm& terminal) {
        unsigned long window = 0;
        test::waitUntil([&] { return (window = terminal.window(m_x)) != 0; }, 10000);
        return window;
    }
    bool managed(unsigned long window) {
        for (unsigned long client : m_x.clientList())
            if (client == window) return true;
        return false;
    }
    // What the screen shows in the window's bottom strip, where the status bar is.
    QImage statusStrip(unsigned long window) {
        const test::ScreenRect r = test::screenRect(m_x, window);
        const int height = 40;
        XImage* image = XGetImage(m_x.get(), DefaultRootWindow(m_x.get()), r.x, r.y + r.height - height,
                                  unsigned(r.width), unsigned(height), AllPlanes, ZPixmap);
        QImage strip(r.width, height, QImage::Format_RGB32);
        if (!image) return strip;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < r.width; ++x) strip.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        return strip;
    }

    test::RunnerProcess m_runner;
};

TEST_P(PasteTargetGoneX11, NothingIsPastedUnlessTheTerminalIsStillThere) {
    const GoneCase& c = GetParam();
    const QByteArray path = (m_runner.home() + "/notes.txt").toUtf8();
    QByteArray content;
    for (int i = 0; i < 40; ++i) content += "line " + QByteArray::number(i) + " of plain words\n";
    content += "the quick brown zebrafox jumps over the lazy dog\n";
    ASSERT_TRUE(m_runner.writeFile(QString::fromUtf8(path), content));
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/catalog.json",
                                   R"({"rootCatalogItem":{"children":[{"children":[{"path":")" + path +
                                       R"(","type":"file"}],"title":"Logs","type":"label"}],"title":"root",)"
                                       R"("type":"label"},"version":"1.0.0"})"));
    ASSERT_TRUE(m_runner.writeFile(
        m_runner.configFolder() + "/extensions/tokenizer.config.json",
        R"({"associations":{")" + path + R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"}}})"));
    // The hints dismissed: their bubbles would cover the status bar.
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/general.json",
                                   R"({"hintsDto":{"showHideWindowShown":true,"tokenHotkeysShown":true}})"));

    // Two terminals below where the window opens: A, the one the window is called up from, and B beside it.
    QDir(m_runner.home()).mkpath("a");
    QDir(m_runner.home()).mkpath("b");
    test::Xterm a(m_runner.home() + "/a", "60x8+20+860");
    test::Xterm b(m_runner.home() + "/b", "60x8+800+860");
    const unsigned long aWindow = terminalWindow(a), bWindow = terminalWindow(b);
    ASSERT_NE(aWindow, 0u) << "xterm A did not come up";
    ASSERT_NE(bWindow, 0u) << "xterm B did not come up";

    ASSERT_TRUE(m_runner.start());
    ASSERT_NE(test::waitShown(m_x, m_runner, true), 0u) << "the window is not shown and active at start";
    ASSERT_TRUE(
        test::waitUntil([&] { return m_runner.log().count("sync for file complete with results") >= 1; }, 30000))
        << m_runner.log().toStdString();
    // B was used last but one, A last; the hot key is pressed there.
    ASSERT_TRUE(m_x.activate(bWindow));
    ASSERT_TRUE(m_x.activate(aWindow));
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    const unsigned long window = test::waitShown(m_x, m_runner, true);
    ASSERT_NE(window, 0u) << "the hot key did not bring the window up over A";

    // A search, its hit opened with the token there selected.
    test::pressKey(m_x, XK_f, {XK_Control_L});
    test::pressKey(m_x, XK_a, {XK_Control_L});
    test::typeText(m_x, "zebrafox");
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().count("zebrafox") > 0; }, 5000)) << "no search ran";
    QTest::qWait(800);  // the debounce, the search and the painted list
    const qsizetype opened = m_runner.log().count(" onSearchItemSelection: ");
    test::pressKey(m_x, XK_Down);
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().count(" onSearchItemSelection: ") > opened; }, 5000))
        << "Down opened no hit";
    QTest::qWait(800);  // the file loads and the hit's token is selected
    const QImage statusBefore = statusStrip(window);

    // A goes (or is minimised) while the window is up and has the keyboard.
    Display* display = m_x.get();
    if (c.gone == Gone::closed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = aWindow;
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // from a pager or the like: a user's request
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else if (c.gone == Gone::iconified) {
        // As ICCCM asks a manager to iconify a window (xdotool windowminimize does the same).
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = aWindow;
        event.xclient.message_type = XInternAtom(display, "WM_CHANGE_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = IconicState;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        // Withdrawn as ICCCM has it: unmapped, and the manager told.
        XUnmapWindow(display, aWindow);
        XEvent event{};
        event.xunmap.type = UnmapNotify;
        event.xunmap.event = DefaultRootWindow(display);
        event.xunmap.window = aWindow;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }
    XSync(display, False);
    if (c.gone == Gone::iconified)
        ASSERT_TRUE(test::waitUntil([&] { return !m_x.isViewable(aWindow); }, 5000)) << "A is still on the screen";
    else
        ASSERT_TRUE(test::waitUntil([&] { return !managed(aWindow); }, 5000)) << "A is still there";
    ASSERT_EQ(m_x.activeWindow(), window) << "the window lost the keyboard as A went";
    screenshot(std::string(c.name) + "_1_a_gone");

    test::pressKey(m_x, XK_Return);
    if (c.pastedIntoA) {
        // Shown again, the terminal may report that to its program before the paste.
        EXPECT_TRUE(test::waitUntil([&] { return a.receivedText().contains("zebrafox"); }, 5000))
            << "A received \"" << a.receivedText().toStdString() << "\"";
        EXPECT_TRUE(m_x.isViewable(aWindow));
        EXPECT_TRUE(test::waitHidden(m_x, m_runner));
        screenshot(std::string(c.name) + "_2_enter");
        EXPECT_EQ(b.receivedText(), "");
        EXPECT_EQ(m_runner.stop(), 0);
        return;
    }
    // The flow's two delays (300 ms each), then its end: the window up again, or the paste that went elsewhere.
    const QString failed = "Could not switch back to the previous window";
    test::waitUntil([&] { return m_runner.log().contains(failed) || !b.receivedText().isEmpty(); }, 5000);
    QTest::qWait(1000);  // a paste that went somewhere has arrived by now
    screenshot(std::string(c.name) + "_2_enter");
    EXPECT_TRUE(m_runner.log().contains(failed))
        << "the flow did not fail\n"
        << m_runner.log().split('\n').filter("paste_flow").join('\n').toStdString();
    EXPECT_TRUE(
        m_runner.log().contains(QString("The window to go back to (0x%1) %2").arg(aWindow, 0, 16).arg(c.logged)))
        << "the log does not say why";
    EXPECT_EQ(b.receivedText(), "") << "B, which was never the target, got the paste";
    // Taken off the screen, A's terminal may report that to its program, never the token.
    EXPECT_FALSE(a.receivedText().contains("zebrafox"));
    EXPECT_EQ(test::selectionText(m_x, "CLIPBOARD"), QString("zebrafox")) << "the token is not on the clipboard";
    const unsigned long shown = m_runner.managedWindow(m_x);
    ASSERT_NE(shown, 0u);
    EXPECT_TRUE(m_x.isViewable(shown));
    EXPECT_TRUE(test::waitUntil([&] { return m_x.activeWindow() == shown; }, 3000))
        << "the window is up but not active: the keyboard is on " << m_x.activeWindow() << " (B is " << bWindow << ")";
    EXPECT_NE(statusStrip(shown), statusBefore) << "the status bar shows no error";
    EXPECT_GT(m_runner.log().count("StatusBar _buildErrorsWidget()"), 0) << "no error in the status bar";
    EXPECT_EQ(m_runner.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, PasteTargetGoneX11,
                         ::testing::Values(GoneCase{"closed", Gone::closed, false, "is gone"},
                                           GoneCase{"withdrawn", Gone::withdrawn, false, "is no longer mapped"},
                                           GoneCase{"iconified", Gone::iconified, true, ""}),
                         [](const ::testing::TestParamInfo<GoneCase>& instance) {
                             return std::string(instance.param.name);
                         });

}  // namespace
}  // namespace mivra
