#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "linux/runner/active_window_source.h"
#include "linux/runner/key_poster.h"

struct _XDisplay;

namespace mivra {

// An X display opened before the application object exists, closed when nothing takes it over.
using OpenedDisplay = std::unique_ptr<_XDisplay, void (*)(_XDisplay*)>;

// The window-system services Runner's channels act on.
struct PlatformServices {
    std::unique_ptr<KeyPoster> keyPoster;
    std::unique_ptr<ActiveWindowSource> windows;
    // Puts the native sides of App's plug-ins (the hot-key registrar) on the engine's registry, on the same
    // connection as the services above. Runs once the engine exists and before the channels open and App loads, so
    // App's first calls find them.
    std::function<void(engine::Engine&)> registerPlugins;
};

// X11 services on an X11 display (XWayland included), all on one connection. Headless (offscreen) or without a
// display, stand-ins that refuse every request and say why, and a hot-key plug-in that grabs nothing, so Runner
// starts anyway. `display`, when given, is the connection missingDisplay() opened: the services use it instead of
// opening one more (each opening waits for the server several times, which a busy machine makes slow).
PlatformServices createPlatformServices(OpenedDisplay display = OpenedDisplay(nullptr, nullptr));

// Why Qt would find no display to open, checked before the application object exists (Qt ends the process with an
// abort then). Nothing when a display is there, or when Qt is asked for another platform (offscreen, Wayland). The
// display it opened goes to `kept` when given, to be handed to createPlatformServices().
std::optional<std::string> missingDisplay(OpenedDisplay* kept = nullptr);

}  // namespace mivra
