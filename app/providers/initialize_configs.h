#pragma once

#include <QFuture>

namespace mivra {

// Configuration loading: the extension store, the catalog watcher, the status bar, the settings (saved again with the
// first-run flag cleared), the error auto-report flag and the activation of the extensions. Completes when the
// extensions are active; a failure there ends it and reaches the global error handler.
QFuture<void> initializeConfigs();

}  // namespace mivra
