// The main page wired to the process-wide objects: the only place the page's dependencies are gathered.
#include "providers/main_page_values.h"

#include "config/gcp_endpoints.h"
#include "core/db/file_repository.h"
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "providers/viewer_values.h"
#include "services/update_service.h"
#include "shortcuts/shortcuts_notifier.h"
#include "ui/pages/main_page.h"
#include "ui/pages/sidebar/source_catalog_widget.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/dynamic_list_view.h"
#include "ui/widgets/viewers/model/byte_position_controller.h"
#include "view_model/general_config_vm.h"

namespace mivra {
namespace {

// The viewer of the panel: the file over the panel's controller, styled by the settings.
QWidget* makeViewer(const QString& path, BytePositionController* controller, QWidget* parent) {
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    parameters.bytePositionController = controller;
    parameters.currentBytePositionController = &currentBytePositionController();
    parameters.textViewerExtensionPoint = &extensionPoints().textViewer;
    if (configGeneral().hasValue()) {
        const auto& viewer = configGeneral().requireValue()->textViewerConfigDto;
        parameters.softWrap = viewer->softWrap;
        parameters.showInvisibleCharacters = viewer->showInvisibleChars;
        parameters.paragraphMaxLength = viewer->paragraphMaxLength;
        TextStyle style;
        style.size = qreal(viewer->fontSize);
        parameters.textStyle = style;
    }
    return new DynamicListView(parameters, parent);
}

// The application menu of the sidebar's toolbar and of the search row. The settings, tokenizer and diagnostic
// pages are not part of the application yet: their entries stay disabled.
AppMenuParams appMenu() {
    AppMenuParams menu;
    menu.checkForUpdates = [] { updateNotifier().checkForUpdates(); };
    menu.exitApp = [](int code) { exitApp(code); };
    menu.supportEmail = endpoints().supportEmail;
    return menu;
}

QWidget* makeSidebar(OverlayMessageController* messages, QWidget* parent) {
    SourceCatalogWidget::Params params;
    params.catalog = &sourceCatalogProvider();
    params.settings = &configGeneral();
    params.shortcutOf = [](const std::string& intentId) {
        return shortcutsNotifier().getShortcutActivatorByIntentId(intentId);
    };
    params.showMessage = [messages = QPointer<OverlayMessageController>(messages)](const QString& text) {
        if (messages) messages->showMessage(text);
    };
    params.menu = appMenu();
    return new SourceCatalogWidget(std::move(params), parent);
}

}  // namespace

QWidget* createMainPage(QWidget* parent) {
    MainPage::Dependencies deps;
    deps.settings = &configGeneral();
    deps.catalog = &sourceCatalogProvider();
    deps.hints = &hintsControllerProvider();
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
    panel.shortcuts = deps.shortcuts;
    panel.updates = &updateNotifier();
    panel.viewerFactory = &makeViewer;
    panel.appMenuButton = [](QWidget* parent) { return new AppMenuButton(appMenu(), parent); };
    deps.sidebar = &makeSidebar;

    auto* page = new MainPage(std::move(deps), parent);
    mainPageKey().bind(page);
    return page;
}

}  // namespace mivra
