// The active window (_NET_ACTIVE_WINDOW) and what its properties say, and re-activation through the window manager.
#include "linux/runner/x11/x11_active_window_source.h"
#include "linux/runner/x11/x11_error_trap.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <QTimer>
#include <climits>

namespace mivra {

namespace {

// One property's value; Xlib hands 32-bit items back as longs.
struct Property {
    Atom type = 0;
    int format = 0;
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> items;
};

std::optional<Property> readProperty(Display* display, Window window, Atom property, Atom type, long maxItems) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, maxItems, False, type, &actualType, &format, &count,
                           &remaining, &data) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (actualType == 0 || !data) return std::nullopt;
    Property result;
    result.type = actualType;
    result.format = format;
    if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        result.items.assign(longs, longs + count);
    } else if (format == 8) {
        result.bytes.assign(data, data + count);
    }
    return result;
}

// A text property as UTF-8. STRING is Latin-1 (ICCCM); COMPOUND_TEXT and the like go through Xlib's converter.
std::string utf8Text(Display* display, const Property& property, Atom utf8String) {
    if (property.type == utf8String) return std::string(property.bytes.begin(), property.bytes.end());
    std::string text;
    if (property.type == XA_STRING) {
        for (unsigned char c : property.bytes) {
            if (c < 0x80) {
                text += static_cast<char>(c);
            } else {
                text += static_cast<char>(0xC0 | (c >> 6));
                text += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return text;
    }
    std::vector<unsigned char> bytes = property.bytes;
    bytes.push_back(0);
    XTextProperty value{bytes.data(), property.type, property.format, bytes.size() - 1};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &value, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) text = list[0];
        XFreeStringList(list);
    }
    return text;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

X11ActiveWindowSource::X11ActiveWindowSource(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {
    Display* display = m_connection->display();
    // The root's property changes are watched from the start: a pending activation needs them even while
    // nobody listens for activations.
    XSelectInput(display, m_connection->root(), PropertyChangeMask);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m_timeWindow = XCreateWindow(display, m_connection->root(), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
    XFlush(display);
    m_eventHandler = m_connection->addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

X11ActiveWindowSource::~X11ActiveWindowSource() {
    m_connection->removeEventHandler(m_eventHandler);
    auto pending = std::move(m_pending);
    for (auto& activation : pending) activation.done(false);
    XDestroyWindow(m_connection->display(), m_timeWindow);
    XFlush(m_connection->display());
}

void X11ActiveWindowSource::setListener(Listener listener) {
    // The window already active when listening starts is not an activation.
    if (listener) m_lastActive = activeWindow();
    m_listener = std::move(listener);
}

void X11ActiveWindowSource::handleEvent(const XEvent& event) {
    // Every key press this connection sees is a hot key: its only key events come from the passive grabs.
    if (event.type == KeyPress) return hotKeyPressed(event.xkey.time);
    if (event.type != PropertyNotify) return;
    const XPropertyEvent& property = event.xproperty;
    if (property.window == m_connection->root() && property.atom == m_connection->atom("_NET_ACTIVE_WINDOW"))
        activeWindowChanged();
}

void X11ActiveWindowSource::activeWindowChanged() {
    const uint64_t active = activeWindow();
    finishPending(active, false);
    // Window managers also rewrite the property with the value it has, and pass through None while the focus
    // moves; only a change to another window is an activation.
    if (active == 0 || active == m_lastActive) return;
    m_lastActive = active;
    if (!m_listener) return;
    // A window that is gone by now is not worth remembering.
    if (auto window = describeWindow(active)) m_listener(*window);
}

void X11ActiveWindowSource::hotKeyPressed(unsigned long time) {
    if (m_connection->lost()) return;
    Display* display = m_connection->display();
    {
        // Qt asks for the focus with the last time stamp its own connection saw, which is older than the press seen
        // here and may be older than a focus change another program made since: the server would ignore the
        // request. A property event carrying the press's time reaches Qt's connection before the window's show
        // that the press leads to, and Qt takes its time from it.
        X11ErrorTrap trap(*m_connection);
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->handle()) continue;
            XEvent stamp{};
            stamp.xproperty.type = PropertyNotify;
            stamp.xproperty.window = window->winId();
            stamp.xproperty.atom = m_connection->atom("_MIVRA_TIME_STAMP");
            stamp.xproperty.time = time;
            stamp.xproperty.state = PropertyNewValue;
            XSendEvent(display, stamp.xproperty.window, False, PropertyChangeMask, &stamp);
        }
        XFlush(display);
    }
    // Without a window manager no activation is announced: the window the keyboard goes to as the hot key calls
    // this one up is the one to go back to.
    if (!m_listener || hasWindowManager()) return;
    if (auto window = focusedWindow(); window && !window->ownWindow) m_listener(*window);
}

bool X11ActiveWindowSource::hasWindowManager() {
    if (m_connection->lost()) return false;
    X11ErrorTrap trap(*m_connection);
    Display* display = m_connection->display();
    const Atom check = m_connection->atom("_NET_SUPPORTING_WM_CHECK");
    auto named = readProperty(display, m_connection->root(), check, XA_WINDOW, 1);
    if (!named || named->items.empty()) return false;
    // A manager that ended leaves the root's property behind, naming a window that is gone.
    auto self = readProperty(display, named->items.front(), check, XA_WINDOW, 1);
    return !trap.failed() && self && !self->items.empty() && self->items.front() == named->items.front();
}

uint64_t X11ActiveWindowSource::topLevelOf(uint64_t window) {
    Display* display = m_connection->display();
    const Window root = m_connection->root();
    uint64_t named = 0, childOfRoot = 0;
    for (Window current = window; current && current != root;) {
        // A reparenting manager's frame has no class of its own; the application's window inside it has.
        if (readProperty(display, current, XA_WM_CLASS, XA_STRING, 1)) named = current;
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) childOfRoot = current;
        current = parent;
    }
    return named ? named : childOfRoot ? childOfRoot : window;
}

std::optional<ActivatedWindow> X11ActiveWindowSource::focusedWindow() {
    if (m_connection->lost()) return std::nullopt;
    Display* display = m_connection->display();
    const Window root = m_connection->root();
    X11ErrorTrap trap(*m_connection);
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    bool followsPointer = false;
    if (focus == PointerRoot || focus == root) {
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned buttons = 0;
        XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons);
        focus = child;
        followsPointer = true;
    }
    if (focus == 0 || trap.failed()) return std::nullopt;
    std::optional<ActivatedWindow> window = describeWindow(topLevelOf(focus));
    if (window) window->followsPointer = followsPointer;
    return window;
}

bool X11ActiveWindowSource::focusFellToNoWindow() {
    if (!unavailableReason().empty() || hasWindowManager()) return false;
    Display* display = m_connection->display();
    X11ErrorTrap trap(*m_connection);
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    if (trap.failed()) return false;
    // Our window's unmap reverts the focus to its parent, the root window.
    if (focus == 0 || focus == m_connection->root()) return true;
    // Or it is still ours for as long as the server has not seen the unmap Qt has sent.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle() && !window->isVisible() && topLevelOf(focus) == window->winId()) return true;
    return false;
}

std::optional<bool> X11ActiveWindowSource::isOwnWindowActive() {
    if (!unavailableReason().empty()) return std::nullopt;
    // Without a window manager nobody writes _NET_ACTIVE_WINDOW: the window with the keyboard is the active one.
    if (!hasWindowManager()) {
        const std::optional<ActivatedWindow> focused = focusedWindow();
        return focused && focused->ownWindow;
    }
    const uint64_t active = activeWindow();
    if (!active) return false;
    const std::optional<ActivatedWindow> window = describeWindow(active);
    return window && window->ownWindow;
}

uint64_t X11ActiveWindowSource::activeWindow() {
    if (m_connection->lost()) return 0;
    X11ErrorTrap trap(*m_connection);
    auto property = readProperty(m_connection->display(), m_connection->root(),
                                 m_connection->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
    if (trap.failed() || !property || property->items.empty()) return 0;
    return property->items.front();
}

std::optional<ActivatedWindow> X11ActiveWindowSource::describeWindow(uint64_t id) {
    if (m_connection->lost()) return std::nullopt;
    // This process's own top-level windows are known without asking the server, which would take some fifteen
    // round trips (each a wait for the server on a busy machine): the window's own activation at every show,
    // the first one before its first frame, costs none. Only windows already made are asked for their id.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle() && window->winId() == id) {
            ActivatedWindow own;
            own.id = id;
            own.ownWindow = true;
            return own;
        }
    }
    Display* display = m_connection->display();
    const Window window = id;
    X11ErrorTrap trap(*m_connection);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || trap.failed()) return std::nullopt;

    ActivatedWindow described;
    described.id = id;

    auto pid = readProperty(display, window, m_connection->atom("_NET_WM_PID"), XA_CARDINAL, 1);
    if (pid && !pid->items.empty() && pid->items.front() == static_cast<unsigned long>(getpid())) {
        // Process ids are per machine.
        auto machine = readProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 256);
        described.ownWindow = !machine || std::string(machine->bytes.begin(), machine->bytes.end()) == hostName();
    }

    // The first type this program knows decides; docks, desktops, panels, menus and the like are not applications
    // a paste should go back to.
    if (auto types = readProperty(display, window, m_connection->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32)) {
        const Atom normal = m_connection->atom("_NET_WM_WINDOW_TYPE_NORMAL");
        const Atom dialog = m_connection->atom("_NET_WM_WINDOW_TYPE_DIALOG");
        for (unsigned long type : types->items) {
            char* name = XGetAtomName(display, type);
            const bool known = name && std::string_view(name).starts_with("_NET_WM_WINDOW_TYPE_");
            if (name) XFree(name);
            if (!known) continue;
            described.regular = type == normal || type == dialog;
            break;
        }
    }

    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        if (hint.res_name) {
            if (*hint.res_name) described.identifier = hint.res_name;
            XFree(hint.res_name);
        }
        if (hint.res_class) {
            described.name = hint.res_class;
            XFree(hint.res_class);
        }
    }
    if (described.name.empty()) {
        const Atom utf8String = m_connection->atom("UTF8_STRING");
        if (auto title = readProperty(display, window, m_connection->atom("_NET_WM_NAME"), utf8String, 1024))
            described.name = utf8Text(display, *title, utf8String);
        if (described.name.empty())
            if (auto title = readProperty(display, window, XA_WM_NAME, AnyPropertyType, 1024))
                described.name = utf8Text(display, *title, utf8String);
    }
    if (trap.failed()) return std::nullopt;
    return described;
}

void X11ActiveWindowSource::activate(const ActivatedWindow& window, ActivationCallback done) {
    if (m_connection->lost()) {
        done(false);
        return;
    }
    Display* display = m_connection->display();
    const bool manager = hasWindowManager();
    if (!manager && window.followsPointer) {
        // The keyboard followed the pointer before: it does so again, whichever window the pointer is over now.
        X11ErrorTrap trap(*m_connection);
        XSetInputFocus(display, PointerRoot, RevertToPointerRoot, serverTime());
        done(!trap.failed());
        return;
    }
    // A window that is gone, or whose id now belongs to another application, cannot be given the focus back; nor
    // can one its application took off the screen. Asked of the server now: the window manager would only ignore
    // the request, and the paste after it would go to whichever window it gave the focus to instead.
    auto current = describeWindow(window.id);
    if (!current || current->identifier != window.identifier) {
        qWarning("The window to go back to (0x%lx) is gone: it is not activated",
                 static_cast<unsigned long>(window.id));
        done(false);
        return;
    }
    if (!isShownOrIconic(window.id)) {
        qWarning("The window to go back to (0x%lx) is no longer mapped: it is not activated",
                 static_cast<unsigned long>(window.id));
        done(false);
        return;
    }
    // A manager that ended may have left its last _NET_ACTIVE_WINDOW behind.
    if (manager && activeWindow() == window.id) {
        done(true);
        return;
    }
    const Window target = window.id;
    const Atom activeAtom = m_connection->atom("_NET_ACTIVE_WINDOW");
    const unsigned long time = serverTime();

    bool managerActivates = false;
    if (auto supported =
            manager ? readProperty(display, m_connection->root(), m_connection->atom("_NET_SUPPORTED"), XA_ATOM, 1024)
                    : std::nullopt) {
        for (unsigned long atom : supported->items) managerActivates = managerActivates || atom == activeAtom;
    }
    X11ErrorTrap trap(*m_connection);
    if (!managerActivates) {
        // Without an EWMH window manager nobody else would do it.
        XRaiseWindow(display, target);
        XSetInputFocus(display, target, RevertToParent, time);
        done(!trap.failed());
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = activeAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, i.e. on the user's behalf
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = 0;
    XSendEvent(display, m_connection->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    if (trap.failed()) {
        done(false);
        return;
    }
    // The window manager may refuse (focus-stealing prevention); only its change of _NET_ACTIVE_WINDOW counts.
    m_pending.push_back({window.id, std::move(done), QDeadlineTimer(activationTimeoutMs)});
    QTimer::singleShot(activationTimeoutMs + 1, this, [this] { finishPending(activeWindow(), true); });
}

bool X11ActiveWindowSource::isShownOrIconic(uint64_t id) {
    Display* display = m_connection->display();
    X11ErrorTrap trap(*m_connection);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, id, &attributes) || trap.failed()) return false;
    // Viewable, or mapped in a frame the manager unmapped (on another desktop): the manager shows it again.
    if (attributes.map_state != IsUnmapped) return true;
    // Unmapped: iconified (the manager maps it again when it activates it), or withdrawn by its application.
    const Atom wmState = m_connection->atom("WM_STATE");
    auto state = readProperty(display, id, wmState, wmState, 1);
    return !trap.failed() && state && !state->items.empty() && state->items.front() == IconicState;
}

void X11ActiveWindowSource::finishPending(uint64_t activeWindow, bool expiredOnly) {
    std::vector<std::pair<ActivationCallback, bool>> finished;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->window == activeWindow || (expiredOnly && it->deadline.hasExpired())) {
            finished.emplace_back(std::move(it->done), it->window == activeWindow);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [done, activated] : finished) done(activated);
}

// A time stamp from the server itself: a zero-length append to our own window's property comes back as a
// PropertyNotify carrying the server's current time. The server sends that event before its answer to the sync, so
// it is queued once XSync returns; waiting for the event itself would wait for ever on a lost connection.
unsigned long X11ActiveWindowSource::serverTime() {
    Display* display = m_connection->display();
    const Atom atom = m_connection->atom("_MIVRA_TIME_STAMP");
    XChangeProperty(display, m_timeWindow, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(display, False);
    XEvent event;
    const bool stamped = XCheckWindowEvent(display, m_timeWindow, PropertyChangeMask, &event);
    m_connection->schedulePendingEvents();
    return stamped ? event.xproperty.time : CurrentTime;
}

}  // namespace mivra
