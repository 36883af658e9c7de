#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Xlib's types, without its macros (None, Bool, Status...) leaking into Qt and test code.
struct _XDisplay;
union _XEvent;
class QSocketNotifier;

namespace mivra {

// Runner's one connection to the X server, separate from Qt's: selecting input on the root window through Qt's
// connection would replace Qt's own event mask. Every X11 service of Runner (hot-key grabs, key posting, the
// active window) shares it and checks its requests with an X11ErrorTrap on it. Events are read from a socket
// notifier on the main thread and handed to every handler.
class X11Connection : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const _XEvent& event)>;

    // Opens `displayName`, or the display named by DISPLAY. Returns nothing, with the reason in `failure`, when
    // there is none.
    static std::shared_ptr<X11Connection> open(std::string* failure, const char* displayName = nullptr);
    // Takes over `display`, already open (it closes it when it ends).
    static std::shared_ptr<X11Connection> adopt(_XDisplay* display);
    ~X11Connection() override;

    _XDisplay* display() const { return m_display; }
    unsigned long root() const { return m_root; }
    bool hasXTest() const { return m_hasXTest; }
    // The server went away (or the connection broke). Xlib would end the process; here the connection only stops
    // serving: its users report themselves unavailable and issue no more requests.
    bool lost() const { return m_lost; }
    // Empty while the connection serves; otherwise why it does not.
    std::string unavailableReason() const;
    unsigned long atom(const char* name);

    // Every event read from the connection goes to every handler. Returns the id that removes it.
    int addEventHandler(EventHandler handler);
    void removeEventHandler(int id);
    // Hands the events Xlib has already queued to the handlers. Requests that wait for a reply read events into
    // that queue without waking the socket notifier, so this runs after them from the event loop.
    void processPendingEvents();
    void schedulePendingEvents();

private:
    explicit X11Connection(_XDisplay* display);
    static void connectionLost(_XDisplay* display, void* connection);

    _XDisplay* m_display;
    QSocketNotifier* m_notifier = nullptr;
    bool m_lost = false;
    unsigned long m_root = 0;
    bool m_hasXTest = false;
    std::map<std::string, unsigned long> m_atoms;
    std::map<int, EventHandler> m_handlers;
    int m_nextHandlerId = 1;
    bool m_processing = false;
};

}  // namespace mivra
