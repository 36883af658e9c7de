#pragma once

#include "engine/engine.h"

namespace mivra {

class AppGlobalKeysService;
class Clipboard;
class FileSystemMonitoringService;
class HotKeyRegistrar;
class UpdateNotifier;
class WindowShell;

// Connects App to the host: the key-event and window channels, the hot-key registrar over the channel of the
// plug-in Runner registered, and the window shell over the engine's window. Called once by the entry point before
// configuration loading. Without the plug-in the hot key fails to register, which is reported; start-up goes on.
void installPlatformServices(engine::Engine& engine);

// The process's platform pieces; before installPlatformServices the window shell acts on no window and there is
// no hot-key registrar.
WindowShell& windowShell();
Clipboard& clipboard();
// The Show/Hide hot key's service; none before installPlatformServices.
AppGlobalKeysService* appGlobalKeysService();

// The catalog file watcher, made on first use.
FileSystemMonitoringService& fileSystemMonitoringService();

// The update state of the Update button.
UpdateNotifier& updateNotifier();
// Sets the update feed, starts the periodic checks and adds the listener that follows them.
void initAutoUpdater();

}  // namespace mivra
