// The process-wide Xlib error handlers, and the trap that turns the errors of one connection into answers.
#include "linux/runner/x11/x11_error_trap.h"

#include <map>

#include "linux/runner/x11/x11_connection.h"

// X11 last: its macros (None, Bool, Status ...) would break Qt's headers.
#include <X11/Xlib.h>

namespace mivra {

namespace {

struct Errors {
    int count = 0;
    int lastCode = 0;
};

// Xlib's default handler ends the process. Errors on our connections (a window that vanished between an event and
// our request is normal) are counted here; others go to the handler before ours.
std::map<Display*, Errors> g_errors;
XErrorHandler g_previousHandler = nullptr;

int countError(Display* display, XErrorEvent* event) {
    auto it = g_errors.find(display);
    if (it == g_errors.end()) return g_previousHandler ? g_previousHandler(display, event) : 0;
    ++it->second.count;
    it->second.lastCode = event->error_code;
    return 0;
}

// The default fatal-error handler (Qt's ends in it) exits. For our connections it returns, which hands the display
// to its exit handler (X11Connection::connectionLost).
XIOErrorHandler g_previousIOHandler = nullptr;

int ignoreLostConnection(Display* display) {
    if (g_errors.count(display)) return 0;
    return g_previousIOHandler ? g_previousIOHandler(display) : 0;
}

}  // namespace

void X11ErrorTrap::watch(Display* display) {
    g_errors[display];
    XErrorHandler previous = XSetErrorHandler(countError);
    if (previous != countError) g_previousHandler = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(ignoreLostConnection);
    if (previousIO != ignoreLostConnection) g_previousIOHandler = previousIO;
}

void X11ErrorTrap::unwatch(Display* display) {
    g_errors.erase(display);
}

X11ErrorTrap::X11ErrorTrap(X11Connection& connection) : m_connection(connection) {
    // Errors of requests issued before the trap are not its own.
    XSync(connection.display(), False);
    m_previousErrors = g_errors[connection.display()].count;
}

X11ErrorTrap::~X11ErrorTrap() {
    // The syncs may have read events into Xlib's queue, where the socket notifier cannot see them.
    m_connection.schedulePendingEvents();
}

bool X11ErrorTrap::failed() {
    return errorCode() != 0 || m_connection.lost();
}

int X11ErrorTrap::errorCode() {
    XSync(m_connection.display(), False);
    const Errors& errors = g_errors[m_connection.display()];
    return errors.count != m_previousErrors ? errors.lastCode : 0;
}

}  // namespace mivra
