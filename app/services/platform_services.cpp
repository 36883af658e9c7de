/*
 * Holds the application's long-lived service objects and hands them out by reference or pointer.
 * The first accessor that needs it builds the shared Platform with its window shell and clipboard.
 * installPlatformServices then attaches the engine's messenger and window and builds the hot-key
 * parts on top of them. The file watcher, the update notifier and the update timer are separate
 * statics, made on first use and, like Platform, not destroyed at exit.
 */
#include "services/platform_services.h"

#include <memory>

#include "config/gcp_endpoints.h"
#include "services/clipboard.h"
#include "services/file_system_monitoring_service.h"
#include "services/hot_key_registrar.h"
#include "services/keyboard_platform_helper.h"
#include "services/update_service.h"
#include "services/window_shell.h"
#include "services/zv_window_manager.h"
#include "shortcuts/app_global_keys_service.h"

namespace mivra {
namespace {

// globalKeys is built on references to *registrar and *window, so both must outlive it. The two
// hot-key members stay null until an engine supplies a messenger.
struct Platform {
    std::unique_ptr<WidgetWindowShell> window = std::make_unique<WidgetWindowShell>(nullptr);
    std::unique_ptr<Clipboard> clipboard = Clipboard::createSystem();
    std::unique_ptr<ChannelHotKeyRegistrar> registrar;
    std::unique_ptr<AppGlobalKeysService> globalKeys;
};

Platform& platform() {
    static Platform* p = new Platform();  // kept to the end: callbacks may still reach it during exit
    return *p;
}

}  // namespace

void installPlatformServices(engine::Engine& engine) {
    Platform& p = platform();
    KeyBoardPlatformHelper::attach(engine.messenger());
    zvWindowManager().attach(engine.messenger());
    p.window->setWindow(engine.window());
    p.registrar = std::make_unique<ChannelHotKeyRegistrar>(engine.messenger());
    // Built last because it dereferences the registrar made one line above.
    p.globalKeys = std::make_unique<AppGlobalKeysService>(*p.registrar, *p.window);
}

WindowShell& windowShell() {
    return *platform().window;
}
Clipboard& clipboard() {
    return *platform().clipboard;
}
// The pointer is null until installation, so a caller has to test it before use.
AppGlobalKeysService* appGlobalKeysService() {
    return platform().globalKeys.get();
}

FileSystemMonitoringService& fileSystemMonitoringService() {
    // The catalog state attaches its view when it exists; until then there is nothing to watch.
    static FileSystemMonitoringService* service = new FileSystemMonitoringService(CatalogFilesView{});
    return *service;
}

UpdateNotifier& updateNotifier() {
    static UpdateNotifier* notifier = new UpdateNotifier(updateService());
    return *notifier;
}

void initAutoUpdater() {
    // The feed is set before the timer starts, so that no periodic check can begin without an
    // address.
    updateService().setFeedUrl(QUrl(Endpoints::endpoints().appCastUrl()));
    static AutoUpdaterTimer* timer = new AutoUpdaterTimer(updateService(), Scheduler::system());
    timer->start();
    // Each call adds another listener while the timer object is reused, so this function is meant
    // to run once.
    updateService().addListener(std::make_shared<UpdateListener>(updateNotifier()));
}

}  // namespace mivra
