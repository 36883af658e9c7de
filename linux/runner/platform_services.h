#pragma once

#include <memory>
#include <string>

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

}  // namespace mivra
