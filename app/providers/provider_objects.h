#pragma once

// The holder of every process-wide object, for the files of this folder only (the rest of the application gets the
// objects through the accessors of app_providers.h and the *_values.h headers, or through its constructors).
#include <QPointer>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "core/extension/owner.h"

class QWidget;

namespace mivra {

class AccessibilityPermissionNotifier;
class AccessibilityPermissionSource;
class AppGlobalKeysService;
class AppLocalizations;
class KeptMappingVfs;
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

// What an accessor does with an object that the start-up (providers/start_up.h) has not built yet.
enum class Unbuilt {
    // The application: the start-up's order is wrong. The read is logged and the process aborts, so a wrong order
    // shows on the first start instead of making an object where nobody planned it.
    fail,
    // Tests, which build only what they use, and whatever is still reached after a start-up step failed: the object
    // is made then, from the ones it needs.
    makeOnFirstUse,
};

// Ends the process (logged) unless `slot`, read as `name`, may be made now: the start-up's current step builds it,
// or empty slots are made on first use.
void requireBuildable(const void* slot, const char* name);

// The object of `slot`, made when first read, by design: only for an object whose making is itself an action that
// a user's step brings about (the permission holder asks the host when it is made), never for the start-up's order.
// What `make` reads must be built already.
template <typename T, typename Make>
T& madeWhenFirstRead(std::unique_ptr<T>& slot, Make&& make) {
    if (!slot) slot = make();
    return *slot;
}

// The object an accessor reads; `make` builds it, once: by the start-up's step for it, or on first use (Unbuilt).
// A shared object comes as its pointer, which its readers keep; any other as a reference.
template <typename Slot, typename Make>
decltype(auto) built(Slot& slot, const char* name, Make&& make) {
    if (!slot) {
        requireBuildable(&slot, name);
        slot = make();
    }
    if constexpr (requires { slot.use_count(); })
        return std::as_const(slot);
    else
        return *slot;
}

struct ProviderObjects {
    // Before the log (buildProcessBasics), then the one-instance lock (claimSingleInstance).
    std::unique_ptr<BasicConfig> basicConfig;
    std::unique_ptr<GcpEndpoints> endpoints;
    std::unique_ptr<GoogleCloudErrorReporterService> errorReporter;
    std::unique_ptr<SingleInstance> singleInstance;
    // Before the window (buildBeforeWindow): the tray, the strings, the database, the sync, the search, the platform.
    std::unique_ptr<AppTrayIcon> tray;
    std::unique_ptr<AppLocalizations> localizations;
    std::unique_ptr<DatabaseManager> db;
    // The set-up of `db`'s tables, on a thread and a connection of its own until the first object that reads the
    // database (providers/start_up.cpp); `db` itself is opened after it.
    std::future<std::unique_ptr<DatabaseManager>> databaseSetUp;
    std::unique_ptr<SyncService> sync;
    // The VFS the search thread's connections read data.db through (one mapping of it, kept across commits).
    std::shared_ptr<KeptMappingVfs> databaseMapping;
    std::shared_ptr<SearchWorker> searchWorker;
    std::unique_ptr<SearchItemsProvider> searchResults;
    std::unique_ptr<KeyBoardPlatformHelper> keyboard;
    std::unique_ptr<ZvWindowManager> windowManager;
    std::unique_ptr<WidgetWindowShell> windowShell;
    std::unique_ptr<ChannelHotKeyRegistrar> hotKeyRegistrar;
    std::unique_ptr<AppGlobalKeysService> globalKeys;
    std::unique_ptr<LaunchAtStartupService> launchAtStartup;
    // The window (buildWindow): the window, every object its content reads, the root view.
    std::unique_ptr<PermissionRefreshCallback> permissionRefresh;
    QPointer<QWidget> mainWindow;
    std::unique_ptr<IsolateFunctionQueue> queue;
    std::unique_ptr<SyncRetryScheduler> syncRetry;
    std::unique_ptr<StatusBarProvider> statusBar;
    std::unique_ptr<GeneralConfigVm> generalConfig;
    std::unique_ptr<ThemeManager> themes;
    std::unique_ptr<OverlayNavigator> overlays;
    std::unique_ptr<ExtensionPoints> extensionPoints;
    std::unique_ptr<ExtensionRegistry> extensionRegistry;
    std::shared_ptr<ExtensionPersistenceService> extensionPersistence;
    std::unique_ptr<SourceCatalogVm> catalog;
    std::unique_ptr<ShortcutsNotifier> shortcuts;
    std::unique_ptr<HintsControllerNotifier> hints;
    std::unique_ptr<CurrentBytePositionController> bytePosition;
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<UpdateNotifier> updateState;
    std::unique_ptr<GlobalStateKey> mainPageKey;
    std::unique_ptr<GlobalStateKey> searchBoxKey;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<StatisticService> statistics;
    std::unique_ptr<FileSystemMonitoringService> fileWatcher;
    std::unique_ptr<RangeRepositoryManager> tokenizerRanges;
    std::unique_ptr<TokenizerCatalogPersistence> tokenizerCatalog;
    std::unique_ptr<PasteFlowFactory> pasteFlows;
    std::unique_ptr<QString> appVersion;
    std::unique_ptr<RangeRepositoryManager> ranges;
    std::unique_ptr<FileRepositoryManager> files;
    std::unique_ptr<SearchRepository> searchRepository;
    std::unique_ptr<const TokenizerProcessorsRegistry> tokenizerProcessors;
    std::unique_ptr<TextViewerModelSyncedWithSourceCatalog> viewerModel;
    std::shared_ptr<TokensController> tokenController;
    std::shared_ptr<TokenOutlineTarget> tokenOutlineTarget;
    std::unique_ptr<MainTokenFlowRunAction> flowRunner;
    std::shared_ptr<TokenOutlineUiPlugin> tokenPlugin;
    std::unique_ptr<PageLoader> diagnosticRows;
    QPointer<RootView> rootView;
    // Made when first read (madeWhenFirstRead): the permission holder asks the host whether it may post key events
    // when it is made, which a plain start never does; the paste-flow section's view of it comes with the first
    // settings page.
    std::unique_ptr<AccessibilityPermissionNotifier> permissionNotifier;
    std::unique_ptr<AccessibilityPermissionSource> pasteFlowPermission;
    // After the first frame (startAfterFirstFrame): the updater's timer; the owners set when the tokenizer extension
    // is activated.
    std::unique_ptr<AutoUpdaterTimer> updateTimer;
    OwnerPtr pasteFlowStatsOwner;
    OwnerPtr tokenizerOwner;
    // The end of the process.
    std::vector<std::function<void()>> processEndSteps;
    bool processEnding = false;
    // The start-up: the slot its current step builds, and what an accessor does with an empty one.
    const void* building = nullptr;
    Unbuilt unbuilt = Unbuilt::fail;
};

ProviderObjects& providerObjects();

}  // namespace mivra
