// Translucent windows only where a compositing manager blends them.
#include "ui/widgets/shared/window_translucency.h"

#include <QWidget>
#include <optional>

#include "services/compositing_manager.h"

namespace mivra {

bool windowsShowThrough() {
    // Off X11 (another platform, offscreen) the platform blends them itself.
    return compositingManagerRunning() != std::optional<bool>(false);
}

bool makeTranslucentWhereShownThrough(QWidget* window) {
    const bool translucent = windowsShowThrough();
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    return translucent;
}

}  // namespace mivra
