#pragma once

#include <vector>

#include "support/test_support.h"

// Last: Xlib's macros would clash with Qt's headers. Include this header after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace mivra::test {

// The test's own view of the server, independent of the code under test.
class TestDisplay {
public:
    TestDisplay() : m_display(XOpenDisplay(nullptr)) {}
    ~TestDisplay() {
        if (m_display) XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }

    // The 32-bit items of a window's property (at most `maxItems`); empty when it has none or is gone.
    std::vector<unsigned long> property(unsigned long window, const char* name, long maxItems = 1) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        ignoringErrors([&] {
            XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, maxItems, False,
                               AnyPropertyType, &type, &format, &count, &remaining, &data);
        });
        if (data && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            items.assign(longs, longs + count);
        }
        if (data) XFree(data);
        return items;
    }
    unsigned long rootWindowProperty(const char* name) {
        auto items = property(DefaultRootWindow(m_display), name);
        return items.empty() ? 0 : items.front();
    }
    // The windows the window manager manages now.
    std::vector<unsigned long> clientList() { return property(DefaultRootWindow(m_display), "_NET_CLIENT_LIST", 4096); }
    // Whether the server shows `window` now: mapped, with every ancestor mapped.
    bool isViewable(unsigned long window) {
        XWindowAttributes attributes{};
        const bool found = !ignoringErrors([&] { XGetWindowAttributes(m_display, window, &attributes); });
        return found && attributes.map_state == IsViewable;
    }
    // Waits (at most 10 s) until an EWMH window manager has announced itself on the root window.
    bool waitForWindowManager() {
        return waitUntil([&] { return rootWindowProperty("_NET_SUPPORTING_WM_CHECK") != 0; }, 10000);
    }
    unsigned long activeWindow() { return rootWindowProperty("_NET_ACTIVE_WINDOW"); }
    void rewriteActiveWindow() {
        const unsigned long active = activeWindow();
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
        XSync(m_display, False);
    }

    // Asks the window manager to activate `window` as a pager would, and waits until it did.
    bool activate(unsigned long window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(m_display);
        return test::waitUntil([&] { return activeWindow() == window; });
    }

    KeyCode keyCode(KeySym symbol) { return XKeysymToKeycode(m_display, symbol); }
    void fakeKey(KeyCode code, bool down) {
        XTestFakeKeyEvent(m_display, code, down, CurrentTime);
        XSync(m_display, False);
    }
    bool isDown(KeyCode code) {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        return keys[code / 8] & (1 << (code % 8));
    }
    // Whether the server still has `window` (its client may be gone while the server has not cleaned up yet).
    bool exists(unsigned long window) {
        XWindowAttributes attributes;
        return !ignoringErrors([&] { XGetWindowAttributes(m_display, window, &attributes); });
    }

private:
    // Runs `requests` with X errors (a window that is gone) caught instead of ending the test; returns whether
    // there was one.
    template <typename F>
    bool ignoringErrors(F requests) {
        static bool failed;
        failed = false;
        XSync(m_display, False);
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            failed = true;
            return 0;
        });
        requests();
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return failed;
    }

    Display* m_display;
};

}  // namespace mivra::test
