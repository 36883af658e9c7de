// The main page wired to the process-wide objects: the only place the page's dependencies are gathered.
#include "providers/main_page_values.h"

#include <QPointer>
#include <QVBoxLayout>

#include "base/config/gcp_endpoints.h"
#include "core/db/file_repository.h"
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "providers/settings_values.h"
#include "providers/token_layer_values.h"
#include "providers/viewer_values.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/update_service.h"
#include "services/view_model/general_config_vm.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/pages/main_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/sidebar/source_catalog_widget.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

namespace mivra {
namespace {

// The application menu of the sidebar's toolbar and of the search row. The tokenizer editor is not part of the
// application yet: its entry stays disabled.
AppMenuParams appMenu() {
    AppMenuParams menu;
    menu.settingsPage = [] { return createSettingsPage(ConfigSection::general); };
    menu.tokenizersPage = [] { return createTokenizerEditorPage(); };
    menu.diagnosticPage = [] { return createDiagnosticPage(); };
    menu.checkForUpdates = [] { updateNotifier().checkForUpdates(); };
    menu.exitApp = [](int code) { exitApp(code); };
    menu.supportEmail = endpoints().supportEmail;
    return menu;
}

// The sidebar's catalog widget fills its place after the window's first frame: it makes a row for every entry (a
// view's worth at once, the rest over later turns), which for 1,000 files takes longer than all the rest of the start.
QWidget* makeSidebar(OverlayMessageController* messages, QWidget* parent) {
    auto* place = new QWidget(parent);
    place->setObjectName("sidebarPlace");
    auto* layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    afterFirstFrame([place = QPointer<QWidget>(place), messages = QPointer<OverlayMessageController>(messages)] {
        if (!place) return;
        SourceCatalogWidget::Params params;
        params.catalog = &sourceCatalogProvider();
        params.settings = &configGeneral();
        params.shortcutOf = [](const std::string& intentId) {
            return shortcutsNotifier().getShortcutActivatorByIntentId(intentId);
        };
        params.showMessage = [messages](const QString& text) {
            if (messages) messages->showMessage(text);
        };
        params.menu = appMenu();
        place->layout()->addWidget(new SourceCatalogWidget(uiContext(), std::move(params), place));
    });
    return place;
}

}  // namespace

QWidget* createMainPage(QWidget* parent) {
    MainPage::Dependencies deps;
    deps.settings = &configGeneral();
    deps.catalog = &sourceCatalogProvider();
    deps.hints = &hintsControllerProvider();
    deps.overlays = &overlayNavigator();
    deps.statusBar = &statusBarState();
    deps.shortcuts = &shortcutsNotifier();

    SearchResultsComboWidget::Dependencies& panel = deps.searchPanel;
    panel.search = &searchResultsProvider();
    panel.catalog = deps.catalog;
    panel.settings = deps.settings;
    panel.controllerSlot = &currentBytePositionController();
    panel.filePathOfFileId = [](std::int64_t fileId) -> std::optional<QString> {
        const std::optional<FileInfo> file = fileRepositoryManager().readFileById(fileId);
        return file ? std::optional<QString>(file->filePath) : std::nullopt;
    };
    panel.searchExtension = &extensionPoints().search;
    panel.statusBar = deps.statusBar;
    panel.shortcuts = deps.shortcuts;
    panel.updates = &updateNotifier();
    // The main viewer follows the catalog's viewed file by itself; the panel gives it the file's controller.
    panel.viewerFactory = [](const QString&, BytePositionController* controller, QWidget* place) -> QWidget* {
        return createMainTextViewer(controller, place);
    };
    panel.appMenuButton = [](QWidget* place) { return new AppMenuButton(uiContext(), appMenu(), place); };
    deps.sidebar = &makeSidebar;
    deps.searchBoxBuilt = [](QWidget* box) { searchBoxFocusNode().bind(box); };

    auto* page = new MainPage(themeManager(), std::move(deps), parent);
    mainPageKey().bind(page);
    return page;
}

}  // namespace mivra
