// The one holder of the process-wide objects, made where every one of their types is known.
#include "providers/provider_objects.h"

#include <cstdio>
#include <cstdlib>

#include "config/basic_config.h"
#include "config/gcp_endpoints.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search_repository.h"
#include "core/db/search_worker.h"
#include "core/error_reporter.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/extension/extension_registry.h"
#include "core/status_bar_provider.h"
#include "core/sync_service/sync_retry_scheduler.h"
#include "core/sync_service/sync_service.h"
#include "core/utils/logging.h"
#include "extensions/pasteflow/paste_flow_factory.h"
#include "extensions/tokenizer/tokenization/tokenizer_processors_registry.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "extensions/tokenizer/widgets/main_token_flow_run_action.h"
#include "extensions/tokenizer/widgets/token_outline_ui_plugin.h"
#include "extensions/tokenizer/widgets/tokens_controller.h"
#include "l10n/app_localizations.h"
#include "providers/viewer_values.h"
#include "services/clipboard.h"
#include "services/file_system_monitoring_service.h"
#include "services/hot_key_registrar.h"
#include "services/keyboard_platform_helper.h"
#include "services/launch_at_startup_service.h"
#include "services/scheduler.h"
#include "services/single_instance.h"
#include "services/statistic_service.h"
#include "services/update_service.h"
#include "services/zv_window_manager.h"
#include "shortcuts/app_global_keys_service.h"
#include "shortcuts/shortcuts_notifier.h"
#include "themes/theme_manager.h"
#include "ui/pages/diagnostic/page_loader.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"
#include "ui/shell/root_view.h"
#include "ui/shell/tray_icon.h"
#include "ui/widget_window_shell.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/model/byte_position_controller.h"
#include "view_model/accessibility_permission_notifier.h"
#include "view_model/general_config_vm.h"
#include "view_model/hints_controller.h"
#include "view_model/main_text_viewer_model.h"
#include "view_model/search_items_provider.h"
#include "view_model/source_catalog_vm.h"

namespace mivra {

ProviderObjects& providerObjects() {
    // Never destroyed: callbacks of the event loop may still reach the objects while the process ends; the end of
    // the process (prepareProcessEnd) ends their work, the latest made first.
    static ProviderObjects* objects = new ProviderObjects();
    return *objects;
}

void requireBuildable(const void* slot, const char* name) {
    const ProviderObjects& p = providerObjects();
    if (p.unbuilt == Unbuilt::makeOnFirstUse || p.building == slot) return;
    const std::string message = std::string(name) + "() is read before the start-up built it";
    Logger::get("main").severe(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

}  // namespace mivra
