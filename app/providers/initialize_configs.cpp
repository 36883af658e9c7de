// The start-up configuration: catalog watcher, status bar, settings (saved with the first-run flag cleared) and the
// extensions; it completes once they are active and the catalogs' sync is queued, a failure reaching the error handler.
#include "providers/initialize_configs.h"

#include <QCoreApplication>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "core/extension/extension_points.h"
#include "core/extension/extension_registry.h"
#include "core/status_bar_provider.h"
#include "providers/app_providers.h"
#include "providers/settings_values.h"
#include "providers/token_layer_values.h"
#include "services/file_system_monitoring_service.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/statistic_service.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_service.h"
#include "ui/tokenizer/token_outline_ui_plugin.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("main");
}

// A catalogued file changed on disk: sync it again with its associated tokenizers.
void onCatalogFileChanged(const FileCatalogItemDto& changed) {
    log().fine([&] { return "File system change detected: " + changed.path.toStdString(); });
    SourceCatalogVm& catalog = sourceCatalogProvider();
    std::shared_ptr<FileCatalogItemDto> entry = catalog.getFileCatalogItemDto(changed.path);
    if (!entry) return;
    if (auto vm = std::dynamic_pointer_cast<FileCatalogItemVm>(catalog.catalogItemsFamily().read(entry)))
        vm->setLoadingTokens(true, true);
    TokenizerCatalogPersistence& tokenizers = tokenizerCatalogPersistence();
    if (!tokenizers.isRead()) tokenizers.read(tokenizerOwner());
    syncService().syncCatalogItemInBackground(
        entry, functionsQueue(), tokenizers.getAssociatedTokenizerKeysForFile(entry->path), tokenizers.registry(),
        [](const std::shared_ptr<FileCatalogItemDto>& synced) {
            log().fine([&] {
                return "finished sync after file changes detected: Notifying listeners for fileCatalogVm: " +
                       synced->path.toStdString();
            });
            auto vm = sourceCatalogProvider().catalogItemsFamily().read(synced);
            if (auto file = std::dynamic_pointer_cast<FileCatalogItemVm>(vm)) file->setLoadingTokens(false);
        });
}

}  // namespace

QFuture<void> initializeConfigs() {
    ExtensionRegistry& registry = extensionRegistry();
    registry.points().registerPersistenceService(makeExtensionPersistenceService());
    if (!registry.points().statistic.store())
        registry.points().statistic.setStore(std::make_shared<StatisticServiceOwnerStore>(statisticService()));
    FileSystemMonitoringService& watcher = fileSystemMonitoringService();
    watcher.addSingleListener(onCatalogFileChanged);
    watcher.startMonitoring();

    // Made now, so that the status bar follows the job queue from the first job on.
    statusBarState();
    GeneralConfigVm& settings = configGeneral();
    // The catalog is read by now (the start-up reads it in the turn before); the watcher follows the live catalog from
    // here on, so an entry added or removed during the run moves the watches at once.
    SourceCatalogVm& catalog = sourceCatalogProvider();
    catalog.read();
    watcher.setCatalog(catalog.catalogFilesView());
    watcher.recompute();

    // A due report is sent now, then a check every 24 hours; nothing waits for it.
    statisticService().start();

    // The shortcut registry with the application's defaults; extensions add theirs through it when activated.
    ShortcutsNotifier& shortcuts = shortcutsNotifier();
    registry.setShortcutContextFactory([&shortcuts](const OwnerPtr& owner) { return shortcuts.contextFor(owner); });

    // Launch at login is switched on at the first start only; the step settles on its own and never stops the loading.
    setupLaunchAtStartupOnFirstStart(settings.requireValue()->isFirstRun);

    // Every start saves the settings with the first-run flag cleared.
    const bool allowAutoReporting = settings.requireValue()->errorReportingDto->allowAutoReporting;
    settings.updateConfigAndSave([](const SettingsDto& s) { return s.copyWith({.isFirstRun = false}); });

    // Read once for the whole run.
    setAutoReportErrors(allowAutoReporting);
    Logger::get("main").info(
        [&] { return std::string("initializeConfigs() autoReportErrors=") + (allowAutoReporting ? "true" : "false"); });

    // The tokenizer extension: the token layer of the main viewer, the association migration and the owner of the
    // paste counts.
    if (!registry.extensionOfType<TokenOutlineUiPlugin>()) registry.registerExtension(tokenOutlineUiPlugin());
    return registry.activateExtensions()
        .then(QCoreApplication::instance(), [] { shortcutsNotifier().readCustomShortcutsAndOverrideDefaults(); })
        .then(QCoreApplication::instance(), [] { queueFullSyncOfCatalogs(); })
        .onFailed([] {
            auto [error, stack] = ErrorHandler::describe(std::current_exception());
            ErrorHandler::handleError(error, stack);
        });
}

}  // namespace mivra
