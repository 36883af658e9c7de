#pragma once

#include <optional>

namespace mivra {

// Whether a compositing manager runs on the X screen the application shows on (the owner of the selection
// "_NET_WM_CM_S<screen>"): without one a translucent window shows black wherever it paints nothing. Nothing when the
// application does not run on X11.
std::optional<bool> compositingManagerRunning();

}  // namespace mivra
