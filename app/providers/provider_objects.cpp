// The one holder of the process-wide objects, made where every one of their types is known.
#include "providers/provider_objects.h"

#include <cstdio>
#include <cstdlib>

#include "base/config/basic_config.h"
#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/search_worker.h"
#include "core/error_reporter.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/extension/extension_registry.h"
#include "core/status_bar_provider.h"
#include "providers/viewer_values.h"
#include "services/clipboard.h"
#include "services/file_system_monitoring_service.h"
#include "services/hot_key_registrar.h"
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
#include "services/view_model/main_text_viewer_model.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "services/zv_window_manager.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_retry_scheduler.h"
#include "sync/sync_service/sync_service.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/pages/diagnostic/page_loader.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"
#include "ui/shell/root_view.h"
#include "ui/shell/tray_icon.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/main_token_flow_run_action.h"
#include "ui/tokenizer/token_outline_ui_plugin.h"
#include "ui/widget_window_shell.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {

// The first call makes the holder with its slots empty and `unbuilt` at Unbuilt::fail, so reading
// an accessor's slot aborts until the start-up fills it, marks it in `building`, or switches to
// makeOnFirstUse.
ProviderObjects& providerObjects() {
    // Never destroyed: callbacks of the event loop may still reach the objects while the process ends; the end of
    // the process (prepareProcessEnd) ends their work, the latest made first.
    static ProviderObjects* objects = new ProviderObjects();
    return *objects;
}

// built() calls this only for an empty slot, before it runs `make`. The slot is recognised by its
// address; the name serves the message alone. For example, pageProvider() passes the address of
// diagnosticRows: if `building` holds that address the call returns and the loader is made, but if
// `building` holds the address of `shortcuts`, the process ends.
void requireBuildable(const void* slot, const char* name) {
    const ProviderObjects& p = providerObjects();
    // `building` holds one slot at a time, so a step whose `make` reads another empty slot fails
    // here too, which is how a wrong build order shows.
    if (p.unbuilt == Unbuilt::makeOnFirstUse || p.building == slot) return;
    const std::string message = std::string(name) + "() is read before the start-up built it";
    Logger::get("main").severe(message);
    // Repeated on stderr because some slots are built before the log is.
    std::fprintf(stderr, "%s\n", message.c_str());
    // This must not return: built() would go on to make the object out of order.
    std::abort();
}

}  // namespace mivra
