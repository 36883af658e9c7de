#include "linux/runner/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <QSocketNotifier>
#include <QTimer>
#include <set>

namespace mivra {

namespace {

// Xlib's error handler is process-wide and its default ends the process. Errors on our connections (a window that
// vanished between an event and our request is normal) are counted here; others go to the handler before ours.
std::set<Display*> g_ownDisplays;
std::map<Display*, int> g_errorCounts;
XErrorHandler g_previousHandler = nullptr;

int countError(Display* display, XErrorEvent* event) {
    if (g_ownDisplays.count(display)) {
        ++g_errorCounts[display];
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

// The fatal-error handler is process-wide too, and the default one (Qt's ends in it) exits. For our connections it
// returns, which hands the display to its exit handler (X11Connection::connectionLost).
XIOErrorHandler g_previousIOHandler = nullptr;

int ignoreLostConnection(Display* display) {
    if (g_ownDisplays.count(display)) return 0;
    return g_previousIOHandler ? g_previousIOHandler(display) : 0;
}

void installErrorHandler() {
    XErrorHandler previous = XSetErrorHandler(countError);
    if (previous != countError) g_previousHandler = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(ignoreLostConnection);
    if (previousIO != ignoreLostConnection) g_previousIOHandler = previousIO;
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(std::string* failure) {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) {
        if (failure) *failure = "no X11 display (DISPLAY is not set)";
        return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (failure) *failure = std::string("the X11 display ") + name + " cannot be opened";
        return nullptr;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : m_display(display) {
    g_ownDisplays.insert(display);
    installErrorHandler();
    // Xlib's default ends the process on a broken connection (an XWayland that stopped, a server that ended); this
    // one is only a service of ours, so it stops serving instead.
    XSetIOErrorExitHandler(display, &X11Connection::connectionLost, this);
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Connection::processPendingEvents);
    m_root = DefaultRootWindow(display);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

// Called by Xlib inside the request that found the connection broken. Xlib marks the display dead, so the requests
// still issued on the way out return at once; nothing but XCloseDisplay is issued after this.
void X11Connection::connectionLost(Display*, void* connection) {
    auto* self = static_cast<X11Connection*>(connection);
    self->m_lost = true;
    // A closed socket stays readable: the notifier would fire for ever.
    self->m_notifier->setEnabled(false);
}

std::string X11Connection::unavailableReason() const {
    return m_lost ? "the connection to the X server was lost" : std::string();
}

X11Connection::~X11Connection() {
    // Closing flushes and syncs: the errors it brings back, or a connection found broken, are still ours to handle.
    XCloseDisplay(m_display);
    g_ownDisplays.erase(m_display);
    g_errorCounts.erase(m_display);
}

unsigned long X11Connection::atom(const char* name) {
    auto it = m_atoms.find(name);
    if (it != m_atoms.end()) return it->second;
    Atom atom = XInternAtom(m_display, name, False);
    m_atoms.emplace(name, atom);
    return atom;
}

int X11Connection::addEventHandler(EventHandler handler) {
    m_handlers.emplace(m_nextHandlerId, std::move(handler));
    return m_nextHandlerId++;
}

void X11Connection::removeEventHandler(int id) {
    m_handlers.erase(id);
}

void X11Connection::processPendingEvents() {
    // A handler that issues requests may queue more events; they are handled by this same loop.
    if (m_processing || m_lost) return;
    m_processing = true;
    while (!m_lost && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // A copy: a handler may remove itself.
        const auto handlers = m_handlers;
        for (const auto& [id, handler] : handlers) handler(event);
    }
    m_processing = false;
}

void X11Connection::schedulePendingEvents() {
    QTimer::singleShot(0, this, &X11Connection::processPendingEvents);
}

X11Connection::ErrorTrap::ErrorTrap(X11Connection& connection)
    : m_connection(connection), m_previousErrors(g_errorCounts[connection.m_display]) {
    XSync(connection.m_display, False);
    m_previousErrors = g_errorCounts[connection.m_display];
}

X11Connection::ErrorTrap::~ErrorTrap() {
    m_connection.schedulePendingEvents();
}

bool X11Connection::ErrorTrap::failed() {
    XSync(m_connection.m_display, False);
    // After a lost connection the requests went nowhere, with no error to count.
    return m_connection.m_lost || g_errorCounts[m_connection.m_display] != m_previousErrors;
}

}  // namespace mivra
