// The start-up's stages: every process-wide object built here, in order, and the start-up's own steps between them.
#include "providers/start_up.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <future>

#include "base/config/app_files_helper.h"
#include "base/config/basic_config.h"
#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/search/search_worker.h"
#include "core/error_handler.h"
#include "engine/engine.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "providers/initialize_configs.h"
#include "providers/main_page_values.h"
#include "providers/provider_objects.h"
#include "providers/settings_values.h"
#include "providers/token_layer_values.h"
#include "providers/viewer_values.h"
#include "services/hot_key_registrar.h"
#include "services/keyboard_platform_helper.h"
#include "services/launch_at_startup_service.h"
#include "services/shortcuts/app_global_keys_service.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/update_service.h"
#include "services/view_model/accessibility_permission_notifier.h"
#include "services/view_model/source_catalog_vm.h"
#include "services/zv_window_manager.h"
#include "ui/shell/main_window_setup.h"
#include "ui/shell/root_view.h"
#include "ui/shell/start_up_error_view.h"
#include "ui/shell/tray_icon.h"
#include "ui/widget_window_shell.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {
namespace {

ProviderObjects& objects() {
    return providerObjects();
}

// Builds the object of `slot` through its accessor `read`, whose maker makes it from objects built before it;
// reading one that is not built yet stops the process (requireBuildable).
template <typename Slot, typename Read>
void build(Slot& slot, Read&& read) {
    struct Building {
        explicit Building(const void* slot) { objects().building = slot; }
        ~Building() { objects().building = nullptr; }
    } building(&slot);
    read();
}

// The database's set-up writes and syncs the new file several times (a fresh cache folder, a disk busy with other
// writes: tens of ms of waiting) while nothing before the first reader of the database needs it: it runs on a
// thread of its own beside the platform, the window and their first objects, on a connection of that thread (a
// connection serves only the thread that opened it). A failure comes out of waitForDatabaseSetUp(), in the stage
// that waits.
void startDatabaseSetUp(const DatabaseManager& db) {
    objects().databaseSetUp = std::async(std::launch::async, [path = db.path()] {
        auto setUp = std::make_unique<DatabaseManager>(path);
        setUpDatabase(*setUp);
        return setUp;
    });
}

// The UI thread's connection opens once the tables are there, before the set-up's closes: closing the last
// connection would fold the write-ahead log into the file and remove it, only for the next one to make it again.
void waitForDatabaseSetUp() {
    auto& setUp = objects().databaseSetUp;
    if (!setUp.valid()) return;
    const std::unique_ptr<DatabaseManager> done = setUp.get();
    objects().db->db();
}

// Runs a stage; when one of its steps throws, the objects it did not reach are made when first read from then on
// (the start-up error's window, the tray and the signals may still reach some), and the error goes on. Those may
// read the database: its set-up ends first (its own failure, if any, is not the one reported then).
template <typename Stage>
void runStage(Stage&& stage) {
    try {
        stage();
    } catch (...) {
        try {
            waitForDatabaseSetUp();
        } catch (...) {
        }
        objects().unbuilt = Unbuilt::makeOnFirstUse;
        throw;
    }
}

void connectPlatform(engine::Engine& engine) {
    ProviderObjects& p = objects();
    build(p.keyboard, keyboardPlatformHelper);
    p.keyboard->attach(engine.messenger());
    build(p.windowManager, zvWindowManager);
    p.windowManager->attach(engine.messenger());
    build(p.windowShell, windowShell);
    p.windowShell->setWindow(engine.window());
    p.hotKeyRegistrar = std::make_unique<ChannelHotKeyRegistrar>(engine.messenger());
    p.globalKeys = std::make_unique<AppGlobalKeysService>(*p.hotKeyRegistrar, *p.windowShell);
    p.globalKeys->setActiveWindowQuery(
        [](Callback<bool> done) { zvWindowManager().isOwnWindowActive(std::move(done)); });
    build(p.launchAtStartup, launchAtStartupService);
    p.launchAtStartup->attach(engine.messenger());
}

// The host's window: title, minimum size, the close button hides it, shown at start. Its focus gain asks for the
// permission again: it may have been granted while the window was in the background.
void setUpMainWindow(engine::Engine& engine) {
    ProviderObjects& p = objects();
    build(p.permissionRefresh, permissionRefreshCallback);
    p.mainWindow = engine.window();
    createWindow(engine.window(), [] { permissionRefreshCallback()(); });
}

// Everything the window's content reads, from the main page's first build on; nothing here starts work.
void buildWindowContentObjects() {
    ProviderObjects& p = objects();
    // The job queue (its failures reach the error handler; a sync that failed on a full or failing disk is tried
    // again) and the status bar following it from its first job on: the settings report their errors there.
    build(p.queue, functionsQueue);
    build(p.statusBar, statusBarState);
    build(p.generalConfig, configGeneral);
    build(p.themes, themeManager);
    build(p.overlays, overlayNavigator);
    build(p.extensionPoints, extensionPoints);
    build(p.extensionRegistry, extensionRegistry);
    build(p.extensionPersistence, extensionPersistenceService);
    build(p.catalog, sourceCatalogProvider);
    build(p.shortcuts, shortcutsNotifier);
    build(p.hints, hintsControllerProvider);
    build(p.bytePosition, currentBytePositionController);
    build(p.updates, updateService);
    build(p.updateState, updateNotifier);
    build(p.mainPageKey, mainPageKey);
    build(p.searchBoxKey, searchBoxFocusNode);
    build(p.scheduler, systemScheduler);
    build(p.clipboard, clipboard);
    build(p.statistics, statisticService);
    build(p.fileWatcher, fileSystemMonitoringService);
    build(p.tokenizerCatalog, tokenizerCatalogPersistence);
    build(p.pasteFlows, pasteFlowFactory);
    build(p.appVersion, appVersion);
    build(p.ranges, rangeRepositoryManager);
    // The first reader of the database (the repositories read the UI thread's connection from here on).
    waitForDatabaseSetUp();
    build(p.files, fileRepositoryManager);
    build(p.searchRepository, searchRepository);
    build(p.tokenizerProcessors, tokenizerProcessorsRegistry);
    build(p.viewerModel, mainTextViewerModel);
    build(p.tokenController, mainTokenController);
    build(p.flowRunner, flowRunnerHelper);
    build(p.tokenPlugin, tokenOutlineUiPlugin);
    build(p.diagnosticRows, pageProvider);
    // Not the permission holder and its paste-flow view: the holder asks the host when made, which only a user's
    // step (a viewer, a token's menu, the settings page) does.
}

// The root view in the host's content widget, over the settings, with the main page as its content.
void createRootView(engine::Engine& engine) {
    QWidget* host = engine.contentView() ? engine.contentView() : engine.window();
    RootView::Handlers handlers;
    handlers.escToHide = [] { return shortcutsNotifier().state().escToHide; };
    handlers.hideWindow = [] { windowShell().hide(); };
    auto* root = new RootView(uiContext(), configGeneral(), std::move(handlers), host);
    root->setContentFactory([] { return createMainPage(); });
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host->layout()->addWidget(root);
    overlayNavigator().setRoot(root);
    objects().rootView = root;
}

// The updater: the feed, the listener that follows the checks, and the periodic checks.
void initAutoUpdater() {
    ProviderObjects& p = objects();
    const QUrl feed(endpoints().appCastUrl());
    p.updates->setFeedUrl(feed);
    p.updates->addListener(std::make_shared<UpdateListener>(*p.updateState));
    // A build without a web address has no feed: that is expected, so no periodic check fails on it every day.
    if (feed.host().isEmpty()) {
        Logger::get("main").info("No update feed is configured: the periodic update checks are off");
        return;
    }
    if (!p.updateTimer) p.updateTimer = std::make_unique<AutoUpdaterTimer>(*p.updates, *p.scheduler);
    p.updateTimer->start();
}

// Without a tray on the desktop this is logged once; the window and the hot key still show the application.
void showTrayIcon() {
    if (AppTrayIcon* tray = objects().tray.get()) tray->show();
}

// The close button of the start-up error's window ends the process: there is nothing behind it to hide to.
class EndOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) exitApp(0);
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void buildProcessBasics() {
    ProviderObjects& p = objects();
    build(p.basicConfig, basicConfig);
    build(p.endpoints, endpoints);
    build(p.errorReporter, errorReporterService);
}

void buildBeforeWindow(engine::Engine& engine) {
    runStage([&] {
        ProviderObjects& p = objects();
        // Shown after the window's first frame (asking the desktop for a tray waits for the session bus).
        build(p.tray, trayIcon);
        build(p.localizations, appLocalizations);
        // data.db in the cache folder, opened now and never closed; the range, file and search set-ups in that order,
        // beside the steps up to its first reader.
        build(p.db, dbManager);
        startDatabaseSetUp(*p.db);
        build(p.sync, syncService);
        // The search results exist before the first view; their thread starts after the first frame.
        build(p.databaseMapping, databaseMapping);
        build(p.searchWorker, searchWorker);
        build(p.searchResults, searchResultsProvider);
        connectPlatform(engine);
    });
}

void buildWindow(engine::Engine& engine) {
    runStage([&] {
        setUpMainWindow(engine);
        buildWindowContentObjects();
        createRootView(engine);
    });
}

void startAfterFirstFrame() {
    // The catalog's read, its watcher, the extensions with the tokenizer catalog and the full sync would otherwise
    // keep a window with a large catalog blank; the sidebar shows its rows once the read lands.
    afterFirstFrame([] { ErrorHandler::runGuarded([] { sourceCatalogProvider().read(); }); });
    afterFirstFrame([] { ErrorHandler::runGuarded(showTrayIcon); });
    // The search thread: its connections and the warm-up of the index and the sizes (a search typed before this
    // starts it itself).
    afterFirstFrame([] { ErrorHandler::runGuarded([] { searchWorker()->start(); }); });
    afterFirstFrame([] { ErrorHandler::runGuarded([] { initializeConfigs(); }); });
    afterFirstFrame([] {
        AppFilesHelper::copySampleOnStart(basicConfig(),
                                          [](std::exception_ptr e) { ErrorHandler::handleException(e); });
    });
    afterFirstFrame([] { ErrorHandler::runGuarded([] { initAutoUpdater(); }); });
}

void showStartUpError(engine::Engine& engine, const std::string& error) {
    QWidget* window = engine.window();
    if (!window) return;
    QWidget* host = engine.contentView() ? engine.contentView() : window;
    // Whatever of the normal content came up stays out of sight.
    for (QWidget* child : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
    auto* view = new StartUpErrorView(
        QString::fromStdString(error), basicConfig().getLogLocation("app_log.log"), [] { exitApp(0); }, host);
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host->layout()->addWidget(view);
    window->setWindowTitle(QString::fromLatin1(StartUpErrorView::kTitle));
    window->installEventFilter(new EndOnClose(window));
    objects().mainWindow = window;
    showAndFocus(window);
    showTrayIcon();
}

void makeUnbuiltObjectsOnFirstUse() {
    objects().unbuilt = Unbuilt::makeOnFirstUse;
}

}  // namespace mivra
