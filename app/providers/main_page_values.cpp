// The main page wired to the process-wide objects: the only place the page's dependencies are gathered.
#include "providers/main_page_values.h"

#include "core/db/file_repository.h"
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "providers/viewer_values.h"
#include "ui/pages/main_page.h"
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

    auto* page = new MainPage(std::move(deps), parent);
    mainPageKey().bind(page);
    return page;
}

}  // namespace mivra
