#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/config/config_file.h"
#include "core/extension/owner.h"
#include "sync/sync_service/sync_job_args.h"
#include "ui/widgets/shared/ui_context.h"

namespace mivra {

namespace engine {
class Engine;
}

class AccessibilityPermissionNotifier;
class AppGlobalKeysService;
class BytePositionController;
class MainTokenFlowRunAction;
class TextViewerModelSyncedWithSourceCatalog;
class TokenOutlineUiPlugin;
class TokensController;
class TextViewerWithToolbar;
class PermissionRefreshCallback;
class AppTrayIcon;
class RootView;
class BasicConfig;
class Clipboard;
class DatabaseManager;
class KeptMappingVfs;
class ExtensionPersistenceService;
class ExtensionPoints;
class ExtensionRegistry;
class FileSystemMonitoringService;
class AppLocalizations;
class GcpEndpoints;
class GeneralConfigVm;
class HintsControllerNotifier;
class GoogleCloudErrorReporterService;
class IsolateFunctionQueue;
class KeyBoardPlatformHelper;
class LaunchAtStartupService;
class OverlayNavigator;
class PasteFlowFactory;
class SearchItemsProvider;
class SingleInstance;
class SearchWorker;
class Scheduler;
class ShortcutsNotifier;
class SourceCatalogVm;
class StatisticService;
class StatusBarProvider;
class SyncService;
class ThemeManager;
class TokenizerCatalogPersistence;
class UpdateNotifier;
class UpdateService;
class WindowShell;
class ZvWindowManager;

// The providers container's accessors: each reads one process-wide object (ProviderObjects, in provider_objects.h)
// and holds its maker, which makes it from the objects it needs and passes them to its constructor. The start-up
// (start_up.h) builds them all on the UI thread, in its order, through these makers; in the application, reading an
// object before that stops the process, in tests it is made on first use. Each is kept for the whole process (never
// destroyed: the process ends inside a callback of the event loop, with widgets still holding them;
// prepareProcessEnd ends their work, the latest first). The modules below never call these accessors; they get
// what they need through their constructors. Only the entry point, this folder and the tests do. The numbers are
// the groups of the objects, not the start-up's order.

// Wires the error handler to its report sink (the error reporter below) and logging to the error handler. The entry
// point calls it first; the test main too.
void installErrorSinks();

// 0. One running Mivra per configuration folder (the user's runtime folder holds the lock, else a private folder of
// ours, else the configuration folder). True when this process goes on: it is the first. False when another process
// runs for the same folder (it was asked to bring its window up), or when no lock can be made at all (logged): this
// one ends, never running unguarded. From then on a later start shows the
// window (the start-up error's, when the start failed).
bool claimSingleInstance();

// 1. The back end's addresses, folders and the error reporter.
const GcpEndpoints& endpoints();
BasicConfig& basicConfig();
GoogleCloudErrorReporterService& errorReporterService();
// 2. data.db in the cache folder (opened by the entry point); the search thread with read connections of its own to
// it, and the search results over that thread (made by the entry point before the first view, never disposed).
DatabaseManager& dbManager();
std::shared_ptr<KeptMappingVfs> databaseMapping();
std::shared_ptr<SearchWorker> searchWorker();
SearchItemsProvider& searchResultsProvider();
// 3. The serial background job queue; its failures reach the global error handler.
IsolateFunctionQueue& functionsQueue();
// 4. The status-bar state, following functionsQueue from its first job on; configuration failures as its errors.
StatusBarProvider& statusBarState();
ConfigErrorSink configErrorSink();
// 5. The extension points and the registry over them; the per-owner extension store over the configuration folder
// (a file it cannot use is shown in the status bar and passed to the global error handler).
ExtensionPoints& extensionPoints();
ExtensionRegistry& extensionRegistry();
std::shared_ptr<ExtensionPersistenceService> extensionPersistenceService();
// A new store over the configuration folder, reporting the same way.
std::shared_ptr<ExtensionPersistenceService> makeExtensionPersistenceService();
// 6. The platform: the host's window channel, the window shell, the clipboard, the Show/Hide hot key's service.
// The start-up connects them to the host once, before the window; before it the window shell acts on no window and
// there is no hot-key service. Without the host's plug-in the hot key fails to register, which is reported;
// start-up goes on.
ZvWindowManager& zvWindowManager();
KeyBoardPlatformHelper& keyboardPlatformHelper();
// The QTimer-based scheduler of the UI thread.
Scheduler& systemScheduler();
WindowShell& windowShell();
Clipboard& clipboard();
AppGlobalKeysService* appGlobalKeysService();
// The app side of the host's "launch_at_startup" channel (attached by the start-up).
LaunchAtStartupService& launchAtStartupService();
// Whether the host may post key events (asked over the key-event channel when first read: made then, not by the
// start-up), and the hook the main
// window's focus gain calls to ask again; the viewer that shows the paste flows registers it.
AccessibilityPermissionNotifier& accessibilityPermissionProvider();
PermissionRefreshCallback& permissionRefreshCallback();
// 7. The general settings (general.json), loaded when built.
GeneralConfigVm& configGeneral();
// 8. The watcher of the catalogued files; it follows the catalog holder (11) once configuration loading attaches it.
FileSystemMonitoringService& fileSystemMonitoringService();
// 9. Statistics over the configuration folder and the back end's report address.
StatisticService& statisticService();
// 10. The shortcut state over shortcuts.json (with the hot-key service, when installed by then).
ShortcutsNotifier& shortcutsNotifier();
// 11. The sync service over dbManager; the catalog holder over catalog.json, the catalog extension point, the sync
// service and the queue (its first load runs when it is made); the tokenizer catalog holder over them and the
// extension store.
SyncService& syncService();
SourceCatalogVm& sourceCatalogProvider();
TokenizerCatalogPersistence& tokenizerCatalogPersistence();
// Moves the tokenizer keys of an older catalog.json into the tokenizer extension's file, once, after the catalog's
// pending saves are on disk, on the text the catalog's read found (none when that read failed); the version it
// stamps on catalog.json goes into the catalog held in memory too, so the next save keeps it. A failure reaches the
// error handler and the activation goes on.
void runTokenAssociationMigration(std::optional<QString> appVersion, OwnerPtr owner);
// The start-up's full sync: the tokenizer catalog (read now when no extension has read it yet), then every
// catalogued file and the search-index check. Returns at once; before the catalog is read, it is queued when the
// read lands.
void queueFullSyncOfCatalogs();
// 12. The paste-flow factory over the platform, the settings (read when a flow is created; they must be loaded) and
// the statistics; failed runs show in the status bar. Runs are counted under the owner set here, the token
// extension's, once it is activated; runs before that are not counted.
PasteFlowFactory& pasteFlowFactory();
void setPasteFlowStatsOwner(OwnerPtr owner);
// 13. Updates: the service and the Update button's state (the start-up sets the feed and starts the periodic checks
// after the first frame).
UpdateService& updateService();
UpdateNotifier& updateNotifier();
// 14. The application's strings (English only); the main page's hints over the settings and the shortcut state.
const AppLocalizations& appLocalizations();
HintsControllerNotifier& hintsControllerProvider();
// 15. The shell over the host's window: the tray icon and its menu (shown by the start-up; without a tray on the
// desktop it is logged once and the rest works). The window's set-up and the root view are the start-up's.
AppTrayIcon& trayIcon();
// Work that waits for the window's first frame with the home view (RootView::afterFirstFrame): with a large catalog
// the catalog's rows, the watcher and the sync would otherwise keep the window blank. Without a root view, at the
// next turn.
void afterFirstFrame(std::function<void()> step);
// Every normal end of the process ("Exit App", "Exit", the interrupt and terminate signals) goes through here:
// pending configuration writes end (at most 2 s), the settings held in memory are written, the database is closed,
// then the log, then the process ends with `exitCode`.
[[noreturn]] void exitApp(int exitCode);
// The steps before the log is closed; also run by the signals' exit. Runs the steps added below first, then the
// rest; running it again does nothing.
void prepareProcessEnd();
// Adds a step that runs on the UI thread before the process ends normally, before the settings are written: what a
// view holds without saving (the sidebar width the user dragged, say) goes into the settings held in memory here and
// reaches general.json with them. Steps run in the order added; one that throws is logged and the others still run.
void addProcessEndStep(std::function<void()> step);
// 14. The UI's state: the theme in force and the navigator of the overlays over the main window (the QApplication
// must exist when they are built), passed into the widgets that use them; uiContext() holds both.
ThemeManager& themeManager();
OverlayNavigator& overlayNavigator();
UiContext uiContext();

// 16. The main viewer and the token layer: providers/token_layer_values.h.

}  // namespace mivra
