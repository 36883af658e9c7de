#pragma once

// The holder of every process-wide object, for the files of this folder only (the rest of the application gets the
// objects through the accessors of app_providers.h and the *_values.h headers, or through its constructors).
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/extension/owner.h"

class QWidget;

namespace mivra {

class AccessibilityPermissionNotifier;
class AccessibilityPermissionSource;
class AppGlobalKeysService;
class AppLocalizations;
class AppTrayIcon;
class AutoUpdaterTimer;
class BasicConfig;
class ChannelHotKeyRegistrar;
class Clipboard;
class CurrentBytePositionController;
class DatabaseManager;
class ExtensionPersistenceService;
class ExtensionPoints;
class ExtensionRegistry;
class FileRepositoryManager;
class FileSystemMonitoringService;
class GcpEndpoints;
class GeneralConfigVm;
class GlobalStateKey;
class GoogleCloudErrorReporterService;
class HintsControllerNotifier;
class IsolateFunctionQueue;
class KeyBoardPlatformHelper;
class LaunchAtStartupService;
class MainTokenFlowRunAction;
class OverlayNavigator;
class PageLoader;
class PasteFlowFactory;
class PermissionRefreshCallback;
class RangeRepositoryManager;
class RootView;
class Scheduler;
class SearchItemsProvider;
class SearchRepository;
class SearchWorker;
class ShortcutsNotifier;
class SingleInstance;
class SourceCatalogVm;
class StatisticService;
class StatusBarProvider;
class SyncRetryScheduler;
class SyncService;
class TextViewerModelSyncedWithSourceCatalog;
class ThemeManager;
class TokenOutlineTarget;
class TokenOutlineUiPlugin;
class TokenizerCatalogPersistence;
class TokenizerProcessorsRegistry;
class TokensController;
class UpdateNotifier;
class UpdateService;
class WidgetWindowShell;
class ZvWindowManager;

// Made on first use of each accessor and kept for the process; `make` runs once.
template <typename T, typename Make>
T& kept(std::unique_ptr<T>& slot, Make&& make) {
    if (!slot) slot = make();
    return *slot;
}

// Every process-wide object, in the start-up order (the numbers of app_providers.h). Each is made from the ones
// above it, which its maker passes to its constructor. Never destroyed: destroying the queue would wait for the
// running job, and late callbacks of the event loop may still reach the others; prepareProcessEnd ends their work,
// the latest first.
struct ProviderObjects {
    // 0. to 1.
    std::unique_ptr<SingleInstance> singleInstance;
    std::unique_ptr<GcpEndpoints> endpoints;
    std::unique_ptr<BasicConfig> basicConfig;
    std::unique_ptr<GoogleCloudErrorReporterService> errorReporter;
    std::unique_ptr<QString> appVersion;
    // 2. The database, its repositories and the search over it.
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<RangeRepositoryManager> ranges;
    std::unique_ptr<FileRepositoryManager> files;
    std::unique_ptr<SearchRepository> searchRepository;
    std::shared_ptr<SearchWorker> searchWorker;
    std::unique_ptr<SearchItemsProvider> searchResults;
    // 3. to 5.
    std::unique_ptr<IsolateFunctionQueue> queue;
    std::unique_ptr<SyncRetryScheduler> syncRetry;
    std::unique_ptr<StatusBarProvider> statusBar;
    std::unique_ptr<ExtensionPoints> extensionPoints;
    std::unique_ptr<ExtensionRegistry> extensionRegistry;
    std::shared_ptr<ExtensionPersistenceService> extensionPersistence;
    // 6. The platform.
    std::unique_ptr<ZvWindowManager> windowManager;
    std::unique_ptr<KeyBoardPlatformHelper> keyboard;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<WidgetWindowShell> windowShell;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<ChannelHotKeyRegistrar> hotKeyRegistrar;
    std::unique_ptr<AppGlobalKeysService> globalKeys;
    std::unique_ptr<LaunchAtStartupService> launchAtStartup;
    std::unique_ptr<AccessibilityPermissionNotifier> permissionNotifier;
    std::unique_ptr<PermissionRefreshCallback> permissionRefresh;
    // 7. to 11.
    std::unique_ptr<GeneralConfigVm> generalConfig;
    std::unique_ptr<FileSystemMonitoringService> fileWatcher;
    std::unique_ptr<StatisticService> statistics;
    std::unique_ptr<ShortcutsNotifier> shortcuts;
    std::unique_ptr<SyncService> sync;
    std::unique_ptr<SourceCatalogVm> catalog;
    std::unique_ptr<RangeRepositoryManager> tokenizerRanges;
    std::unique_ptr<const TokenizerProcessorsRegistry> tokenizerProcessors;
    std::unique_ptr<TokenizerCatalogPersistence> tokenizerCatalog;
    // 12. to 13.
    OwnerPtr pasteFlowStatsOwner;
    std::unique_ptr<PasteFlowFactory> pasteFlows;
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<UpdateNotifier> updateState;
    std::unique_ptr<AutoUpdaterTimer> updateTimer;
    // 14. to 15.
    std::unique_ptr<AppLocalizations> localizations;
    std::unique_ptr<HintsControllerNotifier> hints;
    std::unique_ptr<AppTrayIcon> tray;
    QPointer<QWidget> mainWindow;
    QPointer<RootView> rootView;
    std::unique_ptr<ThemeManager> themes;
    std::unique_ptr<OverlayNavigator> overlays;
    // The pages' and views' values.
    std::unique_ptr<PageLoader> diagnosticRows;
    std::unique_ptr<AccessibilityPermissionSource> pasteFlowPermission;
    std::unique_ptr<CurrentBytePositionController> bytePosition;
    std::unique_ptr<GlobalStateKey> mainPageKey;
    std::unique_ptr<GlobalStateKey> searchBoxKey;
    // 16. The main viewer and the token layer.
    std::unique_ptr<TextViewerModelSyncedWithSourceCatalog> viewerModel;
    std::shared_ptr<TokensController> tokenController;
    std::shared_ptr<TokenOutlineTarget> tokenOutlineTarget;
    std::unique_ptr<MainTokenFlowRunAction> flowRunner;
    std::shared_ptr<TokenOutlineUiPlugin> tokenPlugin;
    OwnerPtr tokenizerOwner;
    // The end of the process.
    std::vector<std::function<void()>> processEndSteps;
    bool processEnding = false;
};

ProviderObjects& providerObjects();

}  // namespace mivra
