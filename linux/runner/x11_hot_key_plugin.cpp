#include "linux/runner/x11_hot_key_plugin.h"

#include <QGuiApplication>
#include <QTimer>
#include <QtGlobal>
#include <stdexcept>

#include "engine/engine_application.h"

// X11 last: its macros (None, KeyPress, Bool, ...) would break Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace mivra {
namespace {

// Event reading runs from the event loop; whatever it throws goes where the engine sends uncaught exceptions.
template <typename F>
auto guarded(F function) {
    return [function = std::move(function)]() mutable noexcept {
        try {
            function();
        } catch (...) {
            engine::handleUncaughtException(std::current_exception());
        }
    };
}

// Errors of the requests between install and XSync land here instead of ending the process.
int g_lastError = 0;
int recordError(Display*, XErrorEvent* event) {
    g_lastError = event->error_code;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display) {
        XSync(m_display, False);
        g_lastError = 0;
        m_previous = XSetErrorHandler(recordError);
    }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    // Waits for the server's answers and returns the first error code (0: none).
    int sync() {
        XSync(m_display, False);
        return g_lastError;
    }

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

// Xlib's fatal-error handler is process-wide and the default one (Qt's ends in it) exits. For our connection it
// returns, which hands the display to its exit handler (X11HotKeyGrabber::connectionLost); other connections keep
// whatever handler was there before.
std::set<Display*> g_ownDisplays;
XIOErrorHandler g_previousIOHandler = nullptr;

int ignoreOwnLostConnection(Display* display) {
    if (g_ownDisplays.count(display)) return 0;
    return g_previousIOHandler ? g_previousIOHandler(display) : 0;
}

unsigned toMask(unsigned modifiers) {
    unsigned mask = 0;
    // The file's Command is Ctrl here, its Control is Super.
    if (modifiers & X11HotKeyGrabber::kMeta) mask |= ControlMask;
    if (modifiers & X11HotKeyGrabber::kControl) mask |= Mod4Mask;
    if (modifiers & X11HotKeyGrabber::kAlt) mask |= Mod1Mask;
    if (modifiers & X11HotKeyGrabber::kShift) mask |= ShiftMask;
    return mask;
}

}  // namespace

std::unique_ptr<X11HotKeyGrabber> X11HotKeyGrabber::open(const char* displayName) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return nullptr;
    return std::unique_ptr<X11HotKeyGrabber>(new X11HotKeyGrabber(display));
}

X11HotKeyGrabber::X11HotKeyGrabber(Display* display) : m_display(display) {
    g_ownDisplays.insert(display);
    XIOErrorHandler previous = XSetIOErrorHandler(ignoreOwnLostConnection);
    if (previous != ignoreOwnLostConnection) g_previousIOHandler = previous;
    XSetIOErrorExitHandler(display, &X11HotKeyGrabber::connectionLost, this);
    // Held keys then repeat as presses without releases in between, which processEvents() drops.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    m_detectableAutoRepeat = supported;
    if (XModifierKeymap* map = XGetModifierMapping(m_display)) {
        const KeyCode numLock = XKeysymToKeycode(m_display, XK_Num_Lock);
        for (int modifier = 0; modifier < 8 && numLock; ++modifier)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) m_numLockMask = 1u << modifier;
        XFreeModifiermap(map);
    }
    if (!m_numLockMask) m_numLockMask = Mod2Mask;
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     guarded([this] { processEvents(); }));
}

X11HotKeyGrabber::~X11HotKeyGrabber() {
    m_notifier.reset();
    ungrabAll();
    XCloseDisplay(m_display);
    g_ownDisplays.erase(m_display);
}

// Called by Xlib inside the request that found the connection broken; Xlib marks the display dead, so requests issued
// after it return at once.
void X11HotKeyGrabber::connectionLost(Display*, void* grabber) {
    auto* self = static_cast<X11HotKeyGrabber*>(grabber);
    self->m_lost = true;
    // A closed socket stays readable: the notifier would fire for ever.
    if (self->m_notifier) self->m_notifier->setEnabled(false);
    self->m_held.clear();
}

unsigned X11HotKeyGrabber::lockVariantMask() const {
    return LockMask | m_numLockMask;
}

void X11HotKeyGrabber::grab(int id, unsigned long keysym, unsigned modifiers) {
    if (m_lost) throw std::runtime_error("The connection to the X server was lost");
    const KeyCode keycode = keysym ? XKeysymToKeycode(m_display, keysym) : 0;
    // Grabbing key code 0 would mean AnyKey: every key of the keyboard.
    if (keycode == 0) throw std::runtime_error("The key has no key code on this keyboard");
    const unsigned mask = toMask(modifiers);
    const Window root = DefaultRootWindow(m_display);
    const unsigned variants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    ErrorTrap trap(m_display);
    for (unsigned variant : variants)
        XGrabKey(m_display, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    if (const int error = trap.sync()) {
        for (unsigned variant : variants) XUngrabKey(m_display, keycode, mask | variant, root);
        trap.sync();
        throw std::runtime_error(error == BadAccess
                                     ? "The key combination is already taken by another program"
                                     : "The X server refused the key grab (error " + std::to_string(error) + ")");
    }
    m_grabs[id] = {keycode, mask};
    // Events may already wait in Xlib's queue, where the socket notifier cannot see them.
    QTimer::singleShot(0, m_notifier.get(), guarded([this] { processEvents(); }));
}

void X11HotKeyGrabber::ungrabAll() {
    if (m_lost) {
        m_grabs.clear();
        return;
    }
    const Window root = DefaultRootWindow(m_display);
    const unsigned variants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    ErrorTrap trap(m_display);
    for (const auto& [id, grab] : m_grabs)
        for (unsigned variant : variants) XUngrabKey(m_display, grab.keycode, grab.mask | variant, root);
    trap.sync();
    m_grabs.clear();
    m_held.clear();
}

void X11HotKeyGrabber::processEvents() {
    while (!m_lost && XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const unsigned state = event.xkey.state & ~lockVariantMask() & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (const auto& [id, grab] : m_grabs) {
            if (int(event.xkey.keycode) != grab.keycode) continue;
            // A release counts whatever modifiers are still down: users let go of them in any order.
            if (event.type == KeyRelease ? !m_held.count(id) : state != grab.mask) continue;
            if (event.type == KeyRelease) {
                // Without detectable auto-repeat a held key sends release+press pairs with one time stamp. With it,
                // such a pair is two real presses (as automation tools send them) and both count.
                if (!m_detectableAutoRepeat && XEventsQueued(m_display, QueuedAfterReading)) {
                    XEvent next;
                    XPeekEvent(m_display, &next);
                    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                        next.xkey.time == event.xkey.time) {
                        XNextEvent(m_display, &next);
                        break;
                    }
                }
                m_held.erase(id);
                if (m_handler) m_handler(id, false);
            } else if (m_held.insert(id).second) {
                if (m_handler) m_handler(id, true);
            }
            break;
        }
    }
}

X11HotKeyPlugin::X11HotKeyPlugin(engine::BinaryMessenger* messenger, std::unique_ptr<X11HotKeyGrabber> grabber)
    : m_channel(messenger, kName), m_events(messenger, std::string(kName) + "/events"), m_grabber(std::move(grabber)) {
    m_channel.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
        handle(call, std::move(r));
    });
    if (m_grabber)
        m_grabber->setEventHandler([this](int id, bool pressed) {
            auto it = m_identifiers.find(id);
            if (it == m_identifiers.end()) return;
            m_events.invokeMethod(pressed ? "onKeyDown" : "onKeyUp", engine::EncodableMap{{"identifier", it->second}});
        });
}

X11HotKeyPlugin::~X11HotKeyPlugin() {
    m_channel.setMethodCallHandler(nullptr);
}

unsigned long X11HotKeyPlugin::keysymOf(int64_t key) {
    constexpr int64_t kPlaneSpecial = int64_t(1) << 32;
    const bool character = key >= 0 && key <= 0x10FFFF;
    if (character) {
        // Latin-1 keysyms equal their code points; every other character has a Unicode keysym.
        if ((key >= 0x20 && key <= 0x7E) || (key >= 0xA0 && key <= 0xFF)) return (unsigned long)key;
        return 0x01000000UL + (unsigned long)key;
    }
    // The keys the capture field produces that type no character (Fn has no keysym).
    static const std::map<int64_t, unsigned long> kNamed{
        {0x08, XK_BackSpace}, {0x09, XK_Tab},   {0x0D, XK_Return}, {0x1B, XK_Escape},  {0x7F, XK_Delete},
        {0x301, XK_Down},     {0x302, XK_Left}, {0x303, XK_Right}, {0x304, XK_Up},     {0x305, XK_End},
        {0x306, XK_Home},     {0x307, XK_Next}, {0x308, XK_Prior}, {0x407, XK_Insert}, {0x104, XK_Caps_Lock},
        {0x801, XK_F1},       {0x802, XK_F2},   {0x803, XK_F3},    {0x804, XK_F4},     {0x805, XK_F5},
        {0x806, XK_F6},       {0x807, XK_F7},   {0x808, XK_F8},    {0x809, XK_F9},     {0x80A, XK_F10},
        {0x80B, XK_F11},      {0x80C, XK_F12},
    };
    auto it = kNamed.find(key - kPlaneSpecial);
    return it == kNamed.end() ? 0 : it->second;
}

void X11HotKeyPlugin::registerWith(engine::Engine& engine) {
    if (engine.plugins()->find(kName)) return;
    // Headless runs (tests, benchmarks) must not grab keys of a display the user works on.
    const QString platform = QGuiApplication::platformName();
    const bool headless = platform == "offscreen" || platform == "minimal";
    auto grabber = headless ? nullptr : X11HotKeyGrabber::open();
    if (!grabber) qWarning("No X11 display: the Show/Hide hot key is not available");
    engine.plugins()->add(std::make_unique<X11HotKeyPlugin>(engine.messenger(), std::move(grabber)));
}

void X11HotKeyPlugin::handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method == "unregisterAll") {
        if (m_grabber) m_grabber->ungrabAll();
        m_identifiers.clear();
        return result->success(true);
    }
    if (call.method != "register") return result->notImplemented();
    const auto* identifier = call.arguments.find("identifier");
    const auto* key = call.arguments.find("key");
    const auto* modifiers = call.arguments.find("modifiers");
    if (!identifier || !identifier->is<std::string>() || !key || !key->is<int64_t>() || !modifiers ||
        !modifiers->is<engine::EncodableList>())
        return result->error("INVALID_ARGUMENT", "Expected {identifier, key, modifiers}");
    if (!m_grabber) return result->error("NO_DISPLAY", "No X11 display to grab keys on");
    unsigned bits = 0;
    for (const auto& m : *modifiers->getIf<engine::EncodableList>()) {
        const std::string* name = m.getIf<std::string>();
        if (!name) continue;
        if (*name == "control") bits |= X11HotKeyGrabber::kControl;
        if (*name == "shift") bits |= X11HotKeyGrabber::kShift;
        if (*name == "alt") bits |= X11HotKeyGrabber::kAlt;
        if (*name == "meta") bits |= X11HotKeyGrabber::kMeta;
    }
    const int id = m_nextId++;
    try {
        m_grabber->grab(id, keysymOf(*key->getIf<int64_t>()), bits);
    } catch (const std::exception& e) {
        return result->error("GRAB_FAILED", e.what());
    }
    m_identifiers[id] = *identifier->getIf<std::string>();
    result->success(true);
}

}  // namespace mivra
