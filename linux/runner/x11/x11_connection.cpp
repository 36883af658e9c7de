// Runner's connection to the X server: opened once, shared by every X11 service, never fatal when the server goes.
#include "linux/runner/x11/x11_connection.h"

#include <QSocketNotifier>
#include <QTimer>

#include "engine/uncaught_exception.h"
#include "linux/runner/x11/x11_error_trap.h"

// X11 last: its macros (None, Bool, Status ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace mivra {

std::shared_ptr<X11Connection> X11Connection::open(std::string* failure, const char* displayName) {
    const char* name = displayName ? displayName : getenv("DISPLAY");
    if (!name || !*name) {
        if (failure) *failure = "no X11 display (DISPLAY is not set)";
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    if (!display) {
        if (failure) *failure = std::string("the X11 display ") + name + " cannot be opened";
        return nullptr;
    }
    return adopt(display);
}

std::shared_ptr<X11Connection> X11Connection::adopt(Display* display) {
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : m_display(display) {
    X11ErrorTrap::watch(display);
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
    X11ErrorTrap::unwatch(m_display);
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
        for (const auto& [id, handler] : handlers) {
            // What a handler throws goes where the engine sends uncaught exceptions; the other handlers and the
            // later events are still served.
            try {
                handler(event);
            } catch (...) {
                engine::handleUncaughtException(std::current_exception());
            }
        }
    }
    m_processing = false;
}

void X11Connection::schedulePendingEvents() {
    QTimer::singleShot(0, this, &X11Connection::processPendingEvents);
}

}  // namespace mivra
