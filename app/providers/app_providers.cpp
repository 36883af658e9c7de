// The providers container's accessors and their makers: each object is made from the ones it depends on when the
// start-up builds it (start_up.cpp), and never destroyed, so late callbacks during shut-down still reach live objects.
#include "providers/app_providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include "base/config/basic_config.h"
#include "base/config/config_file.h"
#include "base/config/config_helper.h"
#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"
#include "core/background/work_pool.h"
#include "core/db/database_manager.h"
#include "core/db/range_repository.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/search_worker.h"
#include "core/error_handler.h"
#include "core/error_reporter.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/extension/extension_registry.h"
#include "core/extension/token_association_migration.h"
#include "core/status_bar_provider.h"
#include "engine/engine.h"
#include "providers/exit_signals.h"
#include "providers/provider_objects.h"
#include "services/clipboard.h"
#include "services/file_system_monitoring_service.h"
#include "services/keyboard_platform_helper.h"
#include "services/l10n/app_localizations.h"
#include "services/launch_at_startup_service.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/scheduler.h"
#include "services/shortcuts/app_global_keys_service.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/single_instance.h"
#include "services/statistic_service.h"
#include "services/update_service.h"
#include "services/view_model/accessibility_permission_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/hints_controller.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "services/zv_window_manager.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_retry_scheduler.h"
#include "sync/sync_service/sync_service.h"
#include "ui/shell/main_window_setup.h"
#include "ui/shell/root_view.h"
#include "ui/shell/tray_icon.h"
#include "ui/themes/theme_manager.h"
#include "ui/widget_window_shell.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {

namespace {

// Shorthand for the container that holds the slots. Lambdas below call it, or an accessor, when
// they run instead of capturing an object, so they see what the slot holds at that moment and may
// be installed before the object is made.
ProviderObjects& app() {
    return providerObjects();
}

}  // namespace

// The reporter is looked up only when an error is reported. That lets main() install the sinks as
// its very first step, before buildProcessBasics() has run.
void installErrorSinks() {
    ErrorHandler::setReportSink([](const std::string& error, const std::string& stack, const AdditionalData& data) {
        errorReporterService().reportError(error, stack, data);
    });
    logging::setFrameworkErrorSink(&ErrorHandler::handleFrameworkError);
}

// True means that this process may go on; main() ends it on false. The guard moves into the
// container on the successful path alone, so on both refusals it is destroyed on return. A
// repeated call finds the slot filled and returns true without claiming again.
bool claimSingleInstance() {
    ProviderObjects& p = app();
    if (p.singleInstance) return true;
    Logger& log = Logger::get("main");
    // The cleaned path stands for the folder: "/a//b/../c" and "/a/c" both become "/a/c", so two
    // spellings of one folder compete for the same lock. Symbolic links are not resolved by this.
    auto guard = std::make_unique<SingleInstance>(SingleInstance::defaultRuntimeFolder(),
                                                  QDir::cleanPath(basicConfig().getConfigsLocation()));
    // Filled by claim(). It is not a plain failure flag: the role `first` can come with a text
    // too, which means the claim succeeded but later starts cannot reach this process.
    std::string failure;
    switch (guard->claim(&failure)) {
        case SingleInstance::Role::later: {
            // The answer only picks the log line. This start gives way in both cases, since the
            // other process holds the folder even when it stays silent.
            const bool shown = guard->askFirstToShow(10000);
            if (shown)
                log.info("Mivra is already running for this configuration folder: its window is brought up");
            else
                log.warning("Mivra is already running for this configuration folder, but it did not answer");
            return false;
        }
        case SingleInstance::Role::alone:
            // Two processes on one configuration folder would overwrite each other's files and database.
            log.severe("No lock for this configuration folder could be made, not even in it; this start ends: " +
                       failure);
            return false;
        case SingleInstance::Role::first:
            if (!guard->passedOver().empty())
                log.info("The one-instance lock is " + logPath(guard->lockPath()) + ": " + guard->passedOver());
            if (!failure.empty()) log.warning("A later start cannot reach this one: " + failure);
            break;
    }
    // Only now is no other process writing this folder: what a killed writer left can go.
    try {
        // Must stay below the switch: both refusing roles have returned by now, so a start that
        // gives way never deletes the temporary file of a write that the running process still has
        // in progress.
        for (const QString& path :
             ConfigHelper::removeStaleTemporaryFiles(basicConfig().getConfigsLocation(), std::chrono::minutes(10)))
            log.info("Removed the temporary file of a write that never finished: " + logPath(path));
    } catch (const std::exception& e) {
        // Cleaning up is optional. The claim stands, and the start-up goes on with the old files
        // left in place.
        log.warning(std::string("Could not look for stale temporary files: ") + e.what());
    }
    // The claim comes before the window is built, so the handler reads the window on each request.
    // A request that arrives earlier is logged and has no other effect.
    guard->setShowRequestHandler([] {
        Logger::get("main").info("A later start asked for the window");
        if (QWidget* window = app().mainWindow) showAndFocus(window);
    });
    // Moving the unique_ptr leaves the guard itself at the same address, so the handler set above
    // stays in force. From here on the early return at the top answers further calls.
    p.singleInstance = std::move(guard);
    return true;
}

// The pattern of most accessors here: a slot, its name and a maker that reaches its dependencies
// through other accessors. A maker must not lead back to the slot it is filling; where two objects
// need each other, one side has to be looked up later, inside a lambda.
const GcpEndpoints& endpoints() {
    return built(app().endpoints, "endpoints",
                 [] { return std::make_unique<GcpEndpoints>(endpointsFromBuildAndEnvironment()); });
}

BasicConfig& basicConfig() {
    return built(app().basicConfig, "basicConfig", [] { return BasicConfig::getPlatformSpecificConfig(); });
}

// The report address is taken from endpoints() once, when the reporter is made.
GoogleCloudErrorReporterService& errorReporterService() {
    return built(app().errorReporter, "errorReporterService",
                 [] { return std::make_unique<GoogleCloudErrorReporterService>(endpoints().reportUrl()); });
}

DatabaseManager& dbManager() {
    // The folder locator gives both the file name and its full path. The search worker later takes
    // the path from this object, so both open the same database file.
    return built(app().db, "dbManager", [] {
        BasicConfig& folders = basicConfig();
        return std::make_unique<DatabaseManager>(folders.getDatabaseLocation(folders.databaseFileName()));
    });
}

std::shared_ptr<KeptMappingVfs> databaseMapping() {
    return built(app().databaseMapping, "databaseMapping", [] { return std::make_shared<KeptMappingVfs>(); });
}

std::shared_ptr<SearchWorker> searchWorker() {
    // Its thread, connections and warm-up wait for the start-up's turn after the first frame (a search typed before
    // starts it).
    return built(app().searchWorker, "searchWorker", [] {
        // The worker gets the path and not the DatabaseManager, because it reads through
        // connections of its own. prepareProcessEnd() therefore has to stop it separately before
        // the database is closed.
        auto worker = std::make_shared<SearchWorker>(dbManager().path(), SearchWorker::defaultShards(), nullptr,
                                                     SearchWorker::Start::later, databaseMapping());
        // A warm-up that finds the database damaged leads to the one rebuild of the run, as a search or a job does.
        worker->setDamageListener([](const std::exception_ptr& error, const std::string& message) {
            // Called for its side effect, the result is unused: the queue's maker is what hands
            // the sync service its rebuild steps through rebuildDatabaseWhenUnreadable(). Damage
            // can be found before anything else has asked for the queue, and then the rebuild
            // would not be set up yet.
            functionsQueue();
            syncService().rebuildUnreadableDatabase(error, message);
        });
        return worker;
    });
}

SearchItemsProvider& searchResultsProvider() {
    return built(app().searchResults, "searchResultsProvider", [] {
        // A search that finds the database unreadable leads to the same one rebuild of the run as a job that does.
        return std::make_unique<SearchItemsProvider>(searchWorker(),
                                                     [](const std::exception_ptr& error, const std::string& message) {
                                                         // Needed for the same reason as in the worker's
                                                         // damage listener: the rebuild steps are registered
                                                         // while the queue is made.
                                                         functionsQueue();
                                                         syncService().rebuildUnreadableDatabase(error, message);
                                                     });
    });
}

IsolateFunctionQueue& functionsQueue() {
    return built(app().queue, "functionsQueue", [] {
        // While this maker runs, the slot is still empty, so the code below uses the local `queue`
        // and not functionsQueue(). References to *queue stay valid after the return, because only
        // the owning pointer moves.
        auto queue = std::make_unique<IsolateFunctionQueue>(basicConfig().getLogLocation("app_log.log"));
        queue->addListeners([](const IsolateError& e) { ErrorHandler::handleError(e.message, e.stackTrace); });
        // syncService() may be called here because its own maker needs only the database. The step
        // after a rebuild has an order: the search worker learns first that the file was replaced,
        // then the full sync that fills the new database is queued.
        syncService().rebuildDatabaseWhenUnreadable(*queue, dbManager(), [] {
            searchWorker()->databaseReplaced();
            queueFullSyncOfCatalogs();
        });
        // The search thread makes ready for what a job wrote when it ends, instead of looking for changes while idle.
        queue->addListeners({}, {}, [](const IsolateTask&) { searchWorker()->databaseChanged(); });
        // A sync that failed on a full or failing disk is tried again, so the files it missed reach search once
        // the disk is usable again.
        app().syncRetry = std::make_unique<SyncRetryScheduler>(*queue, [] { queueFullSyncOfCatalogs(); });
        return queue;
    });
}

// Takes the queue's address, so the queue is made before the status bar state. The queue's maker
// must not ask for the status bar in turn.
StatusBarProvider& statusBarState() {
    return built(app().statusBar, "statusBarState",
                 [] { return std::make_unique<StatusBarProvider>(&functionsQueue()); });
}

// Returns a sink that looks up the status bar only when an error arrives. Configuration objects
// can thus be made and loaded without pulling in the status bar and, through it, the queue, the
// sync service and the database.
ConfigErrorSink configErrorSink() {
    return [](const std::string& message, std::optional<std::string> details) {
        statusBarState().addError(message, std::move(details));
    };
}

ExtensionPoints& extensionPoints() {
    return built(app().extensionPoints, "extensionPoints", [] { return std::make_unique<ExtensionPoints>(); });
}

ExtensionRegistry& extensionRegistry() {
    return built(app().extensionRegistry, "extensionRegistry",
                 [] { return std::make_unique<ExtensionRegistry>(extensionPoints()); });
}

// Makes a separate service on each call; extensionPersistenceService() below keeps one in its slot
// and returns that one every time.
std::shared_ptr<ExtensionPersistenceService> makeExtensionPersistenceService() {
    return std::make_shared<ExtensionPersistenceService>(
        basicConfig().getConfigsLocation(), [](const std::string& error, const std::string& stack) {
            // One failure goes two ways: the user sees the fixed message with the error and stack
            // as its details, and the error handler gets the original error and stack.
            statusBarState().addError(kConfigErrorMessage, error + "\n" + stack);
            ErrorHandler::handleError(error, stack);
        });
}

std::shared_ptr<ExtensionPersistenceService> extensionPersistenceService() {
    return built(app().extensionPersistence, "extensionPersistenceService",
                 [] { return makeExtensionPersistenceService(); });
}

LaunchAtStartupService& launchAtStartupService() {
    return built(app().launchAtStartup, "launchAtStartupService", [] {
        auto service = std::make_unique<LaunchAtStartupService>();
        // Both values come from the application object, so it has to exist, with its name set,
        // before this service is made. setup() runs before the service is handed out.
        service->setup(QCoreApplication::applicationName(), QCoreApplication::applicationFilePath());
        return service;
    });
}

ZvWindowManager& zvWindowManager() {
    return built(app().windowManager, "zvWindowManager", [] { return std::make_unique<ZvWindowManager>(); });
}

KeyBoardPlatformHelper& keyboardPlatformHelper() {
    return built(app().keyboard, "keyboardPlatformHelper", [] { return std::make_unique<KeyBoardPlatformHelper>(); });
}

// Goes through madeWhenFirstRead() where the neighbours use built(). The check is passed in as a
// function, so the keyboard helper is looked up when a permission check runs, not when the
// notifier is made.
AccessibilityPermissionNotifier& accessibilityPermissionProvider() {
    return madeWhenFirstRead(app().permissionNotifier, [] {
        return std::make_unique<AccessibilityPermissionNotifier>([](bool promptUser, Callback<bool> done) {
            keyboardPlatformHelper().hasAccessToKeyEvents(promptUser, std::move(done));
        });
    });
}

PermissionRefreshCallback& permissionRefreshCallback() {
    return built(app().permissionRefresh, "permissionRefreshCallback",
                 [] { return std::make_unique<PermissionRefreshCallback>(); });
}

Scheduler& systemScheduler() {
    return built(app().scheduler, "systemScheduler", [] { return Scheduler::createSystem(); });
}

WindowShell& windowShell() {
    return built(app().windowShell, "windowShell", [] { return std::make_unique<WidgetWindowShell>(nullptr); });
}

Clipboard& clipboard() {
    return built(app().clipboard, "clipboard", [] { return Clipboard::createSystem(); });
}

// Reads the slot and makes nothing, and it returns a pointer where the other accessors return
// references. The result is null as long as the slot is empty, so callers have to allow for that.
AppGlobalKeysService* appGlobalKeysService() {
    return app().globalKeys.get();
}

GeneralConfigVm& configGeneral() {
    return built(app().generalConfig, "configGeneral", [] {
        // The window manager is looked up when the tracking setting is passed on. load() comes
        // before the return, so no caller receives the object without loading having been asked
        // for.
        auto vm = std::make_unique<GeneralConfigVm>(basicConfig().getConfigsLocation("general.json"), configErrorSink(),
                                                    [](bool track) { zvWindowManager().setTrackActiveWindows(track); });
        vm->load();
        return vm;
    });
}

FileSystemMonitoringService& fileSystemMonitoringService() {
    // The catalog state attaches its view when it exists; until then there is nothing to watch.
    return built(app().fileWatcher, "fileSystemMonitoringService",
                 [] { return std::make_unique<FileSystemMonitoringService>(CatalogFilesView{}); });
}

StatisticService& statisticService() {
    return built(app().statistics, "statisticService", [] {
        StatisticService::Deps deps;
        deps.folder = basicConfig().getConfigsLocation();
        deps.reportUrl = endpoints().activeUserStatsUri;
        // A plain pointer is enough here: the scheduler sits in the container and outlives this
        // service, as neither is destroyed.
        deps.scheduler = &systemScheduler();
        return std::make_unique<StatisticService>(deps);
    });
}

ShortcutsNotifier& shortcutsNotifier() {
    return built(app().shortcuts, "shortcutsNotifier", [] {
        // The global keys pointer is read once, at this moment. If the slot is filled after the
        // notifier was made, the notifier was still constructed with null, so the order of these
        // two matters.
        return std::make_unique<ShortcutsNotifier>(
            basicConfig().getConfigsLocation(ShortcutsNotifier::kFileName),
            [](const std::string& message, std::optional<std::string> details) {
                statusBarState().addError(message, std::move(details));
            },
            appGlobalKeysService());
    });
}

// Depends on the database alone. Keep it so: the queue's maker calls this accessor, and a call
// back to functionsQueue() from here would close a circle.
SyncService& syncService() {
    return built(app().sync, "syncService", [] { return std::make_unique<SyncService>(dbManager()); });
}

SourceCatalogVm& sourceCatalogProvider() {
    return built(app().catalog, "sourceCatalogProvider", [] {
        SourceCatalogVm::Dependencies deps;
        deps.catalogPath = basicConfig().getConfigsLocation(QStringLiteral("catalog.json"));
        deps.catalogExtensionPoint = &extensionPoints().sourceCatalog;
        deps.syncService = &syncService();
        // Making the queue also makes the retry scheduler, so app().syncRetry is normally set
        // before the subscription below can fire.
        deps.queue = &functionsQueue();
        deps.errors = configErrorSink();
        // A function instead of a pointer, so that making the catalog does not also make the
        // search results and the search worker.
        deps.searchResults = [] { return &searchResultsProvider(); };
        // The tokenizer catalog and this one need each other. Each reaches the other through a
        // lambda, so neither maker calls the other. Null stands for "not read yet", which keeps an
        // unread tokenizer catalog from passing as an empty one.
        deps.tokenizerCatalog = []() -> std::shared_ptr<const TokenizerCatalogDto> {
            TokenizerCatalogPersistence& tokenizers = tokenizerCatalogPersistence();
            return tokenizers.isRead() ? tokenizers.tokenizerCatalogDto() : nullptr;
        };
        // The start-up's stage leaves the file for the turn after the window's first frame (startAfterFirstFrame);
        // made on first use, there is no frame to wait for.
        deps.readInConstructor = app().building != &app().catalog;
        auto catalog = std::make_unique<SourceCatalogVm>(std::move(deps));
        // A changed catalog is passed on to the retry scheduler. The slot is tested at each
        // notification, so a change without a scheduler is simply ignored.
        catalog->catalogFilesView().subscribe([] {
            if (app().syncRetry) app().syncRetry->catalogChanged();
        });
        return catalog;
    });
}

// Works in a fixed order: have the catalog read, let its pending writes end, take what the read
// found, then migrate. An exception from the migration itself is handled here and does not reach
// the caller; one from the steps before it does.
void runTokenAssociationMigration(std::optional<QString> appVersion, OwnerPtr owner) {
    SourceCatalogVm& catalog = sourceCatalogProvider();
    // The start-up can leave the catalog unread until after the first frame. The migration needs
    // its content now, so it reads it here in that case.
    if (!catalog.isRead()) catalog.read();
    catalog.waitUntilWritten();
    // On what the catalog's read found: a catalog.json it could not take was kept aside, and a second read would
    // fail on it again (or never end, on a FIFO).
    ConfigFileRead asRead = catalog.takeFileAsRead();
    // The read found none (or none it could take), and this run has saved the live tree since: that tree, taken
    // from memory, is the catalog to stamp.
    if (asRead.outcome != ConfigFileRead::Outcome::read && catalog.savedSinceRead() && catalog.state().srcCatalogDto)
        asRead = {ConfigFileRead::Outcome::read, encodeConfigJson(catalog.state().srcCatalogDto->toJson())};
    try {
        TokenAssociationMigration(extensionPersistenceService(), basicConfig().getConfigsLocation(),
                                  std::move(appVersion), std::move(owner),
                                  [&catalog](const QString& version) {
                                      // Stamps the live tree with the version as well. Otherwise a
                                      // later save, which is encoded from this tree, would write
                                      // the catalog back without it. With no tree in memory there
                                      // is nothing to stamp.
                                      if (const auto& tree = catalog.state().srcCatalogDto) tree->version = version;
                                  })
            .run(asRead);
    } catch (...) {
        // A migration that fails (a full disk, a legacy key of the wrong kind) leaves catalog.json unversioned, so
        // the next start tries again; this one goes on with the tokenizer catalog, the shortcuts and the sync.
        const auto [error, stack] = ErrorHandler::describe(std::current_exception());
        ErrorHandler::handleError(error, stack);
    }
}

TokenizerCatalogPersistence& tokenizerCatalogPersistence() {
    return built(app().tokenizerCatalog, "tokenizerCatalogPersistence", [] {
        // Made first and kept in a slot of its own, because the persistence object gets only a
        // plain pointer to it. The ranges use the same DatabaseManager as the sync service.
        app().tokenizerRanges =
            std::make_unique<RangeRepositoryManager>(dbManager(), schema::kRangesTable, schema::kSyncRecordsTable);
        return std::make_unique<TokenizerCatalogPersistence>(TokenizerCatalogPersistence::Dependencies{
            .persistence = [] { return extensionPoints().persistence(); },
            .syncService = &syncService(),
            .queue = &functionsQueue(),
            .ranges = app().tokenizerRanges.get(),
            .catalogFiles =
                [] { return std::shared_ptr<const CatalogFilesMap>(sourceCatalogProvider().allFilesMap()); },
            .reportError = [](const std::string& error,
                              const std::string& stack) { ErrorHandler::handleError(error, stack); }});
    });
}

// Runs after a database rebuild and when the retry scheduler asks for another try. While the
// catalog is unread it queues nothing and returns at once; the continuation starts the whole
// function again on the application object's thread.
void queueFullSyncOfCatalogs() {
    SourceCatalogVm& catalog = sourceCatalogProvider();
    if (!catalog.isRead()) {
        // Not against an unread catalog, which would count as an empty one: once the read has landed.
        catalog.ready().then(QCoreApplication::instance(),
                             [](const std::shared_ptr<SourceCatalogDto>&) { queueFullSyncOfCatalogs(); });
        return;
    }
    TokenizerCatalogPersistence& holder = tokenizerCatalogPersistence();
    // Unlike the source catalog, which is waited for, the tokenizer catalog is read on the spot.
    // syncAll() below then gets both catalogs in full, not one of them against an unread other.
    if (!holder.isRead()) holder.read(tokenizerOwner());
    syncService().syncAll(catalog.allFilesMap(), holder.tokenizerCatalogDto(), functionsQueue());
}

// The stats reporter asks for the owner through a lambda, so this may be called before or after
// the paste flows are made, and a new owner replaces the old one for later reports.
void setPasteFlowStatsOwner(OwnerPtr owner) {
    app().pasteFlowStatsOwner = std::move(owner);
}

PasteFlowFactory& pasteFlowFactory() {
    return built(app().pasteFlows, "pasteFlowFactory", [] {
        PasteFlowFactory::Deps deps;
        // FlowPlatform is filled by position: clipboard, window shell, scheduler, then the
        // function that sends the key event and the one that brings back the previously active
        // window. The last two look up their services when a flow calls them.
        deps.context.helper = std::make_shared<FlowHelper>(FlowPlatform{
            &clipboard(), &windowShell(), &systemScheduler(),
            [](Callback<engine::EncodableValue> done) { keyboardPlatformHelper().sendKeyEvent(std::move(done)); },
            [](Callback<> done) { zvWindowManager().restorePreviousActiveWindow(std::move(done)); }});
        PasteFlowStatsReporter::Deps stats;
        stats.owner = [] { return app().pasteFlowStatsOwner; };
        stats.statistic = &extensionPoints().statistic;
        stats.onError = [](std::exception_ptr error) { ErrorHandler::handleException(error); };
        deps.context.statsReporter = std::make_shared<PasteFlowStatsReporter>(std::move(stats));
        deps.context.reportFailure = [](const std::string& message, const std::string& details) {
            statusBarState().addError(message, details);
        };
        // Read from the general configuration on each call, so changed delays apply without making
        // the factory again. A configuration without this part yields the defaults. requireValue()
        // expects the configuration to hold a value by then.
        deps.switchPasteDelays = [] {
            const auto& part = configGeneral().requireValue()->pasteFlowCHPSwitch;
            return part ? *part : CopyHideSwitchPasteFlowConfigDto::kDefault();
        };
        // Same rule as above, for the separate part that holds the delays of the restoring flow;
        // one part may be set while the other falls back to its defaults.
        deps.switchPasteRestoreDelays = [] {
            const auto& part = configGeneral().requireValue()->pasteFlowCHPSwitchRestore;
            return part ? *part : CopyHideSwitchPasteRestoreFlowConfigDto::kDefault();
        };
        return PasteFlowFactory::_mac(std::move(deps));
    });
}

UpdateService& updateService() {
    return built(app().updates, "updateService",
                 [] { return std::make_unique<UpdateService>(QStringLiteral(MIVRA_VERSION)); });
}

UpdateNotifier& updateNotifier() {
    return built(app().updateState, "updateNotifier", [] { return std::make_unique<UpdateNotifier>(updateService()); });
}

// The lookup uses the fixed locale "en", whatever language the system is set to.
const AppLocalizations& appLocalizations() {
    return built(app().localizations, "appLocalizations", [] { return lookupAppLocalizations(QStringLiteral("en")); });
}

HintsControllerNotifier& hintsControllerProvider() {
    return built(app().hints, "hintsControllerProvider",
                 [] { return std::make_unique<HintsControllerNotifier>(configGeneral(), shortcutsNotifier()); });
}

AppTrayIcon& trayIcon() {
    return built(app().tray, "trayIcon", [] {
        AppTrayIcon::Handlers handlers;
        // The tray icon is made before the window, so a missing window has to count as not
        // focused. The short-circuit keeps isActiveWindow() from being called on null.
        handlers.isWindowFocused = [] { return app().mainWindow && app().mainWindow->isActiveWindow(); };
        handlers.showAndFocusWindow = [] {
            // Shown first, then focused: a hidden window cannot take the keyboard focus.
            windowShell().show();
            windowShell().focus();
        };
        handlers.hideWindow = [] { windowShell().hide(); };
        handlers.exitApp = [] { exitApp(0); };
        return std::make_unique<AppTrayIcon>(std::move(handlers));
    });
}

// With a root view the step is handed to it. Without one there is no frame to wait for, and the
// step is put off to the event loop instead.
void afterFirstFrame(std::function<void()> step) {
    if (RootView* root = app().rootView) {
        root->afterFirstFrame(std::move(step));
        return;
    }
    // A zero timer does not run the step inside this call but once control is back in the event
    // loop. The application object is the context, so the step runs on its thread and is dropped
    // if that object goes first.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(step));
}

// Steps run in the order they were added. One added after prepareProcessEnd() has gone through the
// list is kept but not run, and a step must not add another, since that would change the vector
// while it is being walked.
void addProcessEndStep(std::function<void()> step) {
    app().processEndSteps.push_back(std::move(step));
}

// Reads the slots directly and tests each one, never through the accessors: an end during the
// start-up finds some of them empty, and an accessor could make an object just to stop it.
void prepareProcessEnd() {
    ProviderObjects& p = app();
    if (p.processEnding) return;
    // Set before the first step runs, so a second call, even one made from within a step, returns
    // at once and nothing is stopped twice.
    p.processEnding = true;
    for (const auto& step : p.processEndSteps) {
        try {
            // Each step has its own try block, so one that throws is logged and the ones after it
            // still run.
            step();
        } catch (...) {
            Logger::get("main").warning("A step before the end of the process failed: " +
                                        ErrorHandler::describe(std::current_exception()).first);
        }
    }
    // From here on the objects stop, the latest made first. Pool tasks report to the objects below: none runs or
    // reports any more.
    WorkPool::shutdown();
    // Waits at most two seconds, so a stuck disk cannot hold up the exit for good. When the time
    // is over the end goes on with a warning.
    if (p.catalog && !p.catalog->waitUntilWritten(std::chrono::seconds(2)))
        Logger::get("main").warning("The catalog was still being written when the process ended");
    // What the user changed without a save (the sidebar width) reaches general.json now at the latest.
    if (p.generalConfig && p.generalConfig->hasValue()) p.generalConfig->writeConfig();
    // The search thread's read connections close too: the last connection to close removes the write-ahead log.
    if (p.searchWorker) p.searchWorker->stop();
    // An end during the start-up waits for the tables' set-up, and closes its connection.
    if (p.databaseSetUp.valid()) {
        // get() waits for the set-up and rethrows what it threw. The error is dropped, because
        // only the waiting matters here: the database must not be closed while its tables are
        // still being made.
        try {
            p.databaseSetUp.get();
        } catch (...) {
        }
    }
    // Closed last, after the pool, the search worker and the set-up have finished with the
    // database file.
    if (p.db) p.db->close();
}

// The tray's exit entry and a start that gives way to a running one both come through here, so the
// exit code is logged before the process ends.
void exitApp(int exitCode) {
    Logger::get("main").info("Exiting with code " + std::to_string(exitCode));
    endProcess(exitCode);
}

ThemeManager& themeManager() {
    return built(app().themes, "themeManager", [] { return std::make_unique<ThemeManager>(); });
}

OverlayNavigator& overlayNavigator() {
    return built(app().overlays, "overlayNavigator", [] { return std::make_unique<OverlayNavigator>(themeManager()); });
}

// Put together anew on each call from the two shared objects. The navigator was itself made with
// the same theme manager, so overlays and widgets follow one theme.
UiContext uiContext() {
    return {themeManager(), overlayNavigator()};
}

}  // namespace mivra
