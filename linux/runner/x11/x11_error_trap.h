#pragma once

struct _XDisplay;

namespace mivra {

class X11Connection;

// Collects the X errors of the requests issued on one connection while it lives, instead of Xlib's default of
// ending the process. `failed` and `errorCode` sync with the server first, so every request issued before them has
// been answered.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(X11Connection& connection);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // An X error came back, or the connection is lost (its requests went nowhere, with no error to count).
    bool failed();
    // The code of the last X error since the trap was set (BadAccess, BadWindow ...); 0 when there was none.
    int errorCode();

    // Xlib's error handlers are process-wide. A watched display's errors are counted for its traps and its broken
    // connection goes to its exit handler; other displays (Qt's own) keep the handlers that were there before.
    static void watch(_XDisplay* display);
    static void unwatch(_XDisplay* display);

private:
    X11Connection& m_connection;
    int m_previousErrors = 0;
};

}  // namespace mivra
