// The settings and diagnostic pages' process-wide values and the pages made over them.
#include "providers/settings_values.h"

#include <QCoreApplication>

#include "core/db/database_manager.h"
#include "core/error_handler.h"
#include "providers/app_providers.h"
#include "providers/provider_objects.h"
#include "services/launch_at_startup_service.h"
#include "services/view_model/accessibility_permission_notifier.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "ui/pages/diagnostic/diagnostic_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"

namespace mivra {
namespace {

// The paste-flow section's view of the process-wide permission holder.
class HolderPermission final : public AccessibilityPermissionSource {
public:
    // Keeps a reference, so the holder must outlive this view. The holder's signal is forwarded as
    // this class's own, and Qt drops the connection when either object is destroyed.
    explicit HolderPermission(AccessibilityPermissionNotifier& holder) : m_holder(holder) {
        connect(&holder, &AccessibilityPermissionNotifier::changed, this, &AccessibilityPermissionSource::changed);
    }
    Status status() const override {
        switch (m_holder.state()) {
            case AccessibilityPermissionNotifier::State::granted:
                return Status::granted;
            case AccessibilityPermissionNotifier::State::denied:
                return Status::notGranted;
            case AccessibilityPermissionNotifier::State::error:
                return Status::failed;
            case AccessibilityPermissionNotifier::State::loading:
                // Loading leaves the switch and is reported as asking, since the host has given no
                // answer yet.
                break;
        }
        return Status::asking;
    }
    QString errorText() const override { return m_holder.errorText(); }
    void refreshPermission(bool promptUser) override { m_holder.refreshPermission(promptUser); }

private:
    AccessibilityPermissionNotifier& m_holder;
};

}  // namespace

// The loader gets functions instead of objects, so the database and the tokenizer catalog are
// looked up when it calls them and not when it is made.
PageLoader& pageProvider() {
    return built(providerObjects().diagnosticRows, "pageProvider", [] {
        return std::make_unique<PageLoader>(PageLoader::Deps{[]() -> Db& { return dbManager().db(); },
                                                             [](const QString& key) -> std::optional<QString> {
                                                                 TokenizerCatalogPersistence& tokenizers =
                                                                     tokenizerCatalogPersistence();
                                                                 auto record = tokenizers.getTokenizer(key);
                                                                 // A key without a record gives nullopt, which stays
                                                                 // distinct from a tokenizer whose title is empty.
                                                                 if (!record) return std::nullopt;
                                                                 return record->title;
                                                             },
                                                             {}});
    });
}

AccessibilityPermissionSource& pasteFlowPermission() {
    // With the first settings page: it reads the permission holder, which asks the host when it is made.
    return madeWhenFirstRead(providerObjects().pasteFlowPermission,
                             []() -> std::unique_ptr<AccessibilityPermissionSource> {
                                 AccessibilityPermissionNotifier& holder = accessibilityPermissionProvider();
                                 // A holder that already has an answer, be it granted, denied or
                                 // error, is not asked again here; only one still loading is
                                 // refreshed.
                                 if (holder.state() == AccessibilityPermissionNotifier::State::loading)
                                     holder.refresh();
                                 // ProviderObjects declares the holder's slot before this one, so
                                 // member destruction would take the view first.
                                 return std::make_unique<HolderPermission>(holder);
                             });
}

// Each call makes a new page with no parent passed, so the receiver has to give it one or delete
// it. The objects behind the pointers stay owned by the holder of process-wide objects.
QWidget* createSettingsPage(ConfigSection section) {
    SettingsPage::Params params;
    params.initialSection = section;
    params.settings = &configGeneral();
    params.launchAtStartup = &launchAtStartupService();
    params.shortcuts = &shortcutsNotifier();
    params.pasteFlows = &pasteFlowFactory();
    // The first page made brings the permission view into being, and with it the question to the
    // host; later pages share the same view.
    params.permission = &pasteFlowPermission();
    return new SettingsPage(uiContext(), std::move(params));
}

QWidget* createDiagnosticPage() {
    // Pages are new on each call but share one PageLoader, so the loader outlasts a closed page.
    return new DiagnosticPage(themeManager(), {&pageProvider(), [] { queueFullSyncOfCatalogs(); }});
}

void setupLaunchAtStartupOnFirstStart(bool isFirstRun) {
    // The extra arguments select the service's overload of the same name, so this is no recursion.
    // Errors passed to the callback go to the global error handler.
    setupLaunchAtStartupOnFirstStart(
        launchAtStartupService(), isFirstRun,
        [](const std::string& error, const std::string& stack) { ErrorHandler::handleError(error, stack); });
}

}  // namespace mivra
