#include "providers/initialize_configs.h"

#include <QCoreApplication>

#include "core/error_handler.h"
#include "core/extension/extension_registry.h"
#include "core/utils/logging.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "providers/app_providers.h"
#include "extensions/pasteflow/paste_flow_provider.h"
#include "services/file_system_monitoring_service.h"
#include "services/platform_services.h"
#include "services/statistic_service.h"
#include "shortcuts/shortcuts_notifier.h"
#include "view_model/general_config_vm.h"
#include "view_model/status_bar_provider.h"

namespace mivra {

QFuture<void> initializeConfigs() {
    ExtensionRegistry& registry = extensionRegistry();
    registry.points().registerPersistenceService(makeExtensionPersistenceService());
    if (!registry.points().statistic.store())
        registry.points().statistic.setStore(std::make_shared<StatisticServiceOwnerStore>(statisticService()));
    fileSystemMonitoringService().startMonitoring();

    // Made now, so that the status bar follows the job queue from the first job on.
    statusBarState();
    GeneralConfigVm& settings = configGeneral();

    // A due report is sent now, then a check every 24 hours; nothing waits for it.
    statisticService().start();

    // The shortcut registry with the application's defaults; extensions add theirs through it when activated.
    ShortcutsNotifier& shortcuts = shortcutsNotifier();
    registry.setShortcutContextFactory([&shortcuts](const OwnerPtr& owner) {
        if (owner->id == "tokenizer") setPasteFlowStatsOwner(owner);  // the paste counts belong to it
        return shortcuts.contextFor(owner);
    });

    // Every start saves the settings with the first-run flag cleared.
    const bool allowAutoReporting = settings.requireValue()->errorReportingDto->allowAutoReporting;
    settings.updateConfigAndSave([](const SettingsDto& s) { return s.copyWith({.isFirstRun = false}); });

    // Read once for the whole run.
    setAutoReportErrors(allowAutoReporting);
    Logger::get("main").info(
        [&] { return std::string("initializeConfigs() autoReportErrors=") + (allowAutoReporting ? "true" : "false"); });

    return registry.activateExtensions()
        .then(QCoreApplication::instance(), [] { shortcutsNotifier().readCustomShortcutsAndOverrideDefaults(); })
        .then(QCoreApplication::instance(), [] { queueFullSyncOfCatalogs(); })
        .onFailed([] {
            auto [error, stack] = ErrorHandler::describe(std::current_exception());
            ErrorHandler::handleError(error, stack);
        });
}

}  // namespace mivra
