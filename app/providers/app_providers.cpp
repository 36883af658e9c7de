#include "providers/app_providers.h"

#include "config/basic_config.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_setup.h"
#include "core/error_handler.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_registry.h"
#include "core/sync_service/sync_service.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "services/zv_window_manager.h"
#include "view_model/general_config_vm.h"
#include "view_model/status_bar_provider.h"

namespace mivra {

IsolateFunctionQueue& functionsQueue() {
    // Never destroyed: destroying it waits for the running job, and ending the process must not.
    static IsolateFunctionQueue& queue = []() -> IsolateFunctionQueue& {
        auto q = std::make_unique<IsolateFunctionQueue>(basicConfig().getLogLocation("app_log.log"));
        q->addListeners([](const IsolateError& e) { ErrorHandler::handleError(e.message, e.stackTrace); });
        syncService().rebuildDatabaseWhenUnreadable(*q, dbManager(), [] { queueFullSyncOfCatalogs(); });
        return *q.release();
    }();
    return queue;
}

StatusBarProvider& statusBarState() {
    static const auto state = std::make_unique<StatusBarProvider>(&functionsQueue());
    return *state;
}

ConfigErrorSink configErrorSink() {
    return [](const std::string& message, std::optional<std::string> details) {
        statusBarState().addError(message, std::move(details));
    };
}

GeneralConfigVm& configGeneral() {
    static const std::unique_ptr<GeneralConfigVm> vm = [] {
        auto v = std::make_unique<GeneralConfigVm>(basicConfig().getConfigsLocation("general.json"), configErrorSink(),
                                                   [](bool track) { zvWindowManager().setTrackActiveWindows(track); });
        v->load();
        return v;
    }();
    return *vm;
}

ExtensionRegistry& extensionRegistry() {
    static ExtensionRegistry registry;
    return registry;
}

std::shared_ptr<ExtensionPersistenceService> makeExtensionPersistenceService() {
    return std::make_shared<ExtensionPersistenceService>(
        basicConfig().getConfigsLocation(), [](const std::string& error, const std::string& stack) {
            statusBarState().addError(kConfigErrorMessage, error + "\n" + stack);
            ErrorHandler::handleError(error, stack);
        });
}

std::shared_ptr<ExtensionPersistenceService> extensionPersistenceService() {
    static const auto service = makeExtensionPersistenceService();
    return service;
}

}  // namespace mivra
