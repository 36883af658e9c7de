#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"
#include "linux/runner/active_window_source.h"
#include "linux/runner/key_poster.h"

namespace mivra {

// The window-system services Runner's channels act on.
struct PlatformServices {
    std::unique_ptr<KeyPoster> keyPoster;
    std::unique_ptr<ActiveWindowSource> windows;
};

// X11 services on an X11 display (XWayland included). Headless (offscreen) or without a display, stand-ins that
// refuse every request and say why, so Runner starts anyway.
PlatformServices createPlatformServices();

// Puts the native sides of App's plug-ins (the hot-key registrar) on the engine's registry. Runs once the engine
// exists and before the channels open and App loads, so App's first calls find them.
void registerPlugins(engine::Engine& engine);

}  // namespace mivra
