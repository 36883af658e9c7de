// A tiny X11 client for the host's X11 tests: one top-level window that reports its id, its focus and every key
// event on stdout, one line each. Ctrl+V and Shift+Insert ask for the clipboard's text, as an editor would, and
// report it as "pasted <CLOCK_MONOTONIC microseconds> <text with \n and \\ escaped>".
//   x11_test_window NAME [--dock | --title-only]
//   x11_test_window --terminal-reader FILE
// --title-only: no WM_CLASS, and NAME (UTF-8) as a Latin-1 WM_NAME, the way older programs name their windows.
// --terminal-reader: no window; the program inside a terminal (xterm -e) that puts its terminal in raw mode and
// appends "ready", then a "received <microseconds> <escaped text>" line for every read, to FILE.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

long long monotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

int readTerminal(const char* path) {
    std::FILE* out = std::fopen(path, "a");
    if (!out) return 3;
    termios raw{};
    if (tcgetattr(0, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    std::fprintf(out, "ready\n");
    std::fflush(out);
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(0, buffer, sizeof buffer);
        if (count <= 0) return 0;
        std::fprintf(out, "received %lld %s\n", monotonicUs(), escaped(std::string(buffer, size_t(count))).c_str());
        std::fflush(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME [--dock | --title-only] | --terminal-reader FILE\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--terminal-reader") == 0) return argc > 2 ? readTerminal(argv[2]) : 2;
    const bool dock = argc > 2 && std::strcmp(argv[2], "--dock") == 0;
    const bool titleOnly = argc > 2 && std::strcmp(argv[2], "--title-only") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;

    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 320, 200, 0, 0,
                                              WhitePixel(display, DefaultScreen(display)));
    std::string name = argv[1];
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    XClassHint hint{lower.data(), name.data()};
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    std::string titleBytes = name;
    if (titleOnly) {
        // UTF-8 to Latin-1: two-byte sequences only, which is all a test title needs.
        titleBytes.clear();
        for (size_t i = 0; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c >= 0xC0 && i + 1 < name.size())
                titleBytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(name[++i]) & 0x3F));
            else
                titleBytes += static_cast<char>(c);
        }
    }
    XTextProperty title;
    char* titleText = titleBytes.data();
    XStringListToTextProperty(&titleText, 1, &title);
    XSetWMProperties(display, window, &title, &title, argv, argc, nullptr, &wmHints, titleOnly ? nullptr : &hint);
    XFree(title.value);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (dock) {
        const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom target = XInternAtom(display, "X11_TEST_WINDOW_PASTE", False);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("window %lu\n", window);
    std::fflush(stdout);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case KeyPress:
            case KeyRelease: {
                const KeySym symbol = XLookupKeysym(&event.xkey, 0);
                const char* symbolName = symbol ? XKeysymToString(symbol) : nullptr;
                std::printf("%s %u %u %s\n", event.type == KeyPress ? "press" : "release", event.xkey.keycode,
                            event.xkey.state, symbolName ? symbolName : "none");
                const bool ctrlV = (event.xkey.state & ControlMask) && (symbol == XK_v || symbol == XK_V);
                const bool shiftInsert = (event.xkey.state & ShiftMask) && symbol == XK_Insert;
                if (event.type == KeyPress && (ctrlV || shiftInsert))
                    XConvertSelection(display, clipboard, utf8, target, window, event.xkey.time);
                break;
            }
            case SelectionNotify: {
                std::string text;
                if (event.xselection.property != None) {
                    Atom type = None;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(display, window, target, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                           &count, &after, &data) == Success &&
                        data) {
                        text.assign(reinterpret_cast<const char*>(data), count);
                        XFree(data);
                    }
                }
                std::printf("pasted %lld %s\n", monotonicUs(), escaped(text).c_str());
                break;
            }
            case FocusIn:
                std::printf("focus-in\n");
                break;
            case FocusOut:
                std::printf("focus-out\n");
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                break;
            default:
                break;
        }
        std::fflush(stdout);
    }
}
