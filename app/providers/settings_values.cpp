// The settings and diagnostic pages' process-wide values and the pages made over them.
#include "providers/settings_values.h"

#include <QCoreApplication>

#include "core/db/database_manager.h"
#include "core/error_handler.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "providers/app_providers.h"
#include "services/keyboard_platform_helper.h"
#include "services/launch_at_startup_service.h"
#include "ui/pages/diagnostic/diagnostic_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"

namespace mivra {
namespace {

// The host's answer whether keystrokes may be posted, asked when first shown and on every request.
class HostAccessibilityPermission final : public AccessibilityPermissionSource {
public:
    Status status() const override { return m_status; }
    QString errorText() const override { return m_error; }
    void refreshPermission(bool promptUser) override {
        m_status = Status::asking;
        emit changed();
        keyboardPlatformHelper().hasAccessToKeyEvents(promptUser, [this](Outcome<bool> answer) {
            if (answer.ok()) {
                m_status = answer.value() ? Status::granted : Status::notGranted;
            } else {
                m_status = Status::failed;
                m_error = QString::fromStdString(mivra::errorText(answer.error()));
            }
            emit changed();
        });
    }

private:
    Status m_status = Status::asking;
    QString m_error;
};

}  // namespace

LaunchAtStartupService& launchAtStartupService() {
    // Never destroyed: late channel answers during shut-down may still reach it.
    static auto* service = [] {
        auto* s = new LaunchAtStartupService();
        s->setup(QCoreApplication::applicationName(), QCoreApplication::applicationFilePath());
        return s;
    }();
    return *service;
}

PageLoader& pageProvider() {
    static auto* loader = new PageLoader({[]() -> Db& { return dbManager().db(); },
                                          [](const QString& key) -> std::optional<QString> {
                                              TokenizerCatalogPersistence& tokenizers = tokenizerCatalogPersistence();
                                              auto record = tokenizers.getTokenizer(key);
                                              if (!record) return std::nullopt;
                                              return record->title;
                                          },
                                          {}});
    return *loader;
}

AccessibilityPermissionSource& pasteFlowPermission() {
    static auto* permission = [] {
        auto* p = new HostAccessibilityPermission();
        p->refreshPermission(false);
        return p;
    }();
    return *permission;
}

QWidget* createSettingsPage(ConfigSection section) {
    SettingsPage::Params params;
    params.initialSection = section;
    params.settings = &configGeneral();
    params.launchAtStartup = &launchAtStartupService();
    params.shortcuts = &shortcutsNotifier();
    params.pasteFlows = &pasteFlowFactory();
    params.permission = &pasteFlowPermission();
    return new SettingsPage(std::move(params));
}

QWidget* createDiagnosticPage() {
    return new DiagnosticPage({&pageProvider(), [] { queueFullSyncOfCatalogs(); }});
}

void setupLaunchAtStartupOnFirstStart(bool isFirstRun) {
    setupLaunchAtStartupOnFirstStart(
        launchAtStartupService(), isFirstRun,
        [](const std::string& error, const std::string& stack) { ErrorHandler::handleError(error, stack); });
}

}  // namespace mivra
