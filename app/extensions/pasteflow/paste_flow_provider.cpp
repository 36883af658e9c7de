/*
 * Wires the paste-flow factory to the platform services, statistics, error handling and general
 * settings. The factory is built once, but the owner and the delays are supplied as callbacks, so
 * they are looked up when called and not frozen at construction.
 */
#include "extensions/pasteflow/paste_flow_provider.h"

#include "core/error_handler.h"
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "services/platform_services.h"
#include "view_model/general_config_vm.h"
#include "view_model/status_bar_provider.h"

namespace mivra {
namespace {

OwnerPtr& statsOwner() {
    static OwnerPtr owner;
    return owner;
}

}  // namespace

void setPasteFlowStatsOwner(OwnerPtr owner) {
    statsOwner() = std::move(owner);
}

PasteFlowFactory& pasteFlowFactory() {
    // Initialization of a local static runs once even with concurrent first callers; if it throws,
    // the next call tries again.
    static const std::unique_ptr<PasteFlowFactory> factory = [] {
        PasteFlowFactory::Deps deps;
        deps.context.helper =
            std::make_shared<FlowHelper>(FlowPlatform{&clipboard(), &windowShell(), &Scheduler::system(), {}, {}});
        PasteFlowStatsReporter::Deps stats;
        // Reads the owner at call time, so an owner set after the factory was made still takes
        // effect.
        stats.owner = [] { return statsOwner(); };
        stats.statistic = &ExtensionPoints::instance().statistic;
        stats.onError = [](std::exception_ptr error) { ErrorHandler::handleException(error); };
        deps.context.statsReporter = std::make_shared<PasteFlowStatsReporter>(std::move(stats));
        deps.context.reportFailure = [](const std::string& message, const std::string& details) {
            statusBarState().addError(message, details);
        };
        deps.switchPasteDelays = [] {
            // A missing settings section falls back to the default delays, as it does for the
            // restore variant below.
            const auto& part = configGeneral().requireValue()->pasteFlowCHPSwitch;
            return part ? *part : CopyHideSwitchPasteFlowConfigDto::kDefault();
        };
        deps.switchPasteRestoreDelays = [] {
            const auto& part = configGeneral().requireValue()->pasteFlowCHPSwitchRestore;
            return part ? *part : CopyHideSwitchPasteRestoreFlowConfigDto::kDefault();
        };
        return PasteFlowFactory::_mac(std::move(deps));
    }();
    return *factory;
}

}  // namespace mivra
