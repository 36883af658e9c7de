// Chooses the window-system services: the X11 ones on one shared connection, or stand-ins that say why not.
#include "linux/runner/platform_services.h"

#include <QGuiApplication>

#include "linux/runner/x11/x11_active_window_source.h"
#include "linux/runner/x11/x11_hot_key_plugin.h"
#include "linux/runner/x11/x11_key_poster.h"

// Last: Xlib's macros (None, Status) clash with Qt's names.
#include <X11/Xlib.h>

namespace mivra {

namespace {

// Stands in for the X11 poster. The reason must not be empty, because an empty one reads as
// "keystrokes can be posted" to the permission check.
class UnavailableKeyPoster : public KeyPoster {
public:
    explicit UnavailableKeyPoster(std::string reason) : m_reason(std::move(reason)) {}
    std::string unavailableReason() const override { return m_reason; }
    std::optional<std::string> post(Keystroke) override { return m_reason; }

private:
    std::string m_reason;
};

class UnavailableActiveWindowSource : public ActiveWindowSource {
public:
    explicit UnavailableActiveWindowSource(std::string reason) : m_reason(std::move(reason)) {}
    std::string unavailableReason() const override { return m_reason; }
    void setListener(Listener) override {}
    // Answers before returning, so a caller waiting on the callback is not left without a reply.
    void activate(const ActivatedWindow&, ActivationCallback done) override { done(false); }

private:
    std::string m_reason;
};

}  // namespace

// Needs the application object, since the platform name is read from it. A `display` that is not
// released to the connection is closed when this returns.
PlatformServices createPlatformServices(OpenedDisplay display) {
    std::string failure;
    std::shared_ptr<X11Connection> connection;
    const QString platform = QGuiApplication::platformName();
    // Headless runs (tests, benchmarks) must not grab keys of a display the user works on.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        failure = "no window system (running headless)";
    else if (display)
        connection = X11Connection::adopt(display.release());
    else
        connection = X11Connection::open(&failure);
    // Holds its own share of the connection, which may be null here, so both returns below can
    // hand out the same function.
    auto registerPlugins = [connection](engine::Engine& engine) { X11HotKeyPlugin::registerWith(engine, connection); };
    if (!connection)
        return {std::make_unique<UnavailableKeyPoster>(failure),
                std::make_unique<UnavailableActiveWindowSource>(failure), registerPlugins};
    return {std::make_unique<X11KeyPoster>(connection), std::make_unique<X11ActiveWindowSource>(connection),
            registerPlugins};
}

std::optional<std::string> missingDisplay(OpenedDisplay* kept) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // "xcb" goes on to the check below, while "offscreen" returns here with nothing opened.
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return std::nullopt;
    // Reached with a platform set only when it is xcb, which is still checked in a Wayland
    // session.
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return std::nullopt;
    if (Display* display = XOpenDisplay(nullptr)) {
        OpenedDisplay opened(display, [](Display* d) { XCloseDisplay(d); });
        // The move brings the closing function along, replacing the null one the caller's empty
        // holder started with. Without `kept`, the display closes at the end of this block.
        if (kept) *kept = std::move(opened);
        return std::nullopt;
    }
    const QByteArray name = qgetenv("DISPLAY");
    return name.isEmpty() ? std::string("no display to show the window on: DISPLAY is not set")
                          : "no display to show the window on: cannot open display \"" + name.toStdString() + "\"";
}

}  // namespace mivra
