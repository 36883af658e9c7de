// The main viewer with its toolbar and the token toolbar over a real file, outlines on, and the selection's
// auto-action menu with and without the permission; every built-in tokenizer's mark.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "base/config/source_catalog_dto.h"
#include "catalog_stack.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/range_repository.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/extension/statistic_extension_point.h"
#include "gallery_support.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/main_text_viewer_model.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_service.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/tokenizer/main_token_flow_run_action.h"
#include "ui/tokenizer/token_outline_ui_plugin.h"
#include "ui/tokenizer/token_toolbar.h"
#include "ui/tokenizer/tokenizer_icon.h"
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

using namespace mivra;

namespace gallery {
namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

void renderTokenToolbar(const Context& context) {
    QTemporaryDir dir;
    const QString sample = dir.filePath("orders.csv");
    write(sample,
          "order_id,customer,city,total\n"
          "10482,Ada Lovelace,London,129.90\n"
          "10483,Grace Hopper,Arlington,54.00\n"
          "10484,Katherine Johnson,Hampton,310.25\n"
          "10485,Hedy Lamarr,Vienna,18.75\n"
          "\n"
          "notes: totals include tax; refunds are listed separately in refunds.csv\n");
    const Json catalogJson = {
        {"rootCatalogItem",
         {{"type", "label"}, {"title", "root"}, {"children", {{{"type", "file"}, {"path", sample.toStdString()}}}}}}};
    write(dir.filePath("catalog.json"), QByteArray::fromStdString(catalogJson.dump(2)));

    test::CatalogStack stack(dir.path());
    SourceCatalogVm& catalog = stack.loadCatalog([](const std::function<bool()>& done) { waitUntil(done); });
    auto entry = catalog.getFileCatalogItemDto(sample);
    if (!entry) return;
    catalog.setSelectedOnly(entry);

    ExtensionPoints& points = stack.points;
    TokenizerCatalogPersistence& tokenizers = stack.readTokenizers();
    // The association as a synced file has it (set in memory: nothing to queue for a picture).
    auto association = std::make_shared<FileTokenAssociationDto>();
    association->tkrzKeys = std::vector<QString>{"_comma_sep", "_btw_wht"};
    association->selectedTokenizerKey = QStringLiteral("_comma_sep");
    tokenizers.tokenizerCatalogDto()->associations->insertOrAssign(sample, association);

    std::vector<std::string> events;
    StatisticExtensionPoint statistic;
    PasteFlowFactory::Deps flowDeps;
    flowDeps.context.helper = std::make_shared<FlowHelper>(FlowPlatform{});
    PasteFlowStatsReporter::Deps stats;
    stats.owner = [] { return OwnerPtr(); };
    stats.statistic = &statistic;
    flowDeps.context.statsReporter = std::make_shared<PasteFlowStatsReporter>(stats);
    auto flows = PasteFlowFactory::_mac(flowDeps);
    MainTokenFlowRunAction::Deps runDeps;
    runDeps.flows = [&flows] { return flows.get(); };
    MainTokenFlowRunAction runner(runDeps);

    std::optional<bool> permission = false;
    TokenizerProcessorsRegistry processors;
    auto controller = std::make_shared<TokensController>("main", processors, true);
    TokenOutlineUiPlugin::Deps pluginDeps;
    pluginDeps.mainTokenController = [controller] { return controller; };
    pluginDeps.flowRunner = [&runner] { return &runner; };
    pluginDeps.catalog = &catalog;
    pluginDeps.tokenizers = &tokenizers;
    pluginDeps.permission = [&permission] { return permission; };
    pluginDeps.makeToolbar = [&](QWidget* parent) -> QWidget* {
        TokenSelectionToolbar::Deps toolbar;
        toolbar.catalog = &catalog;
        toolbar.tokenizers = &tokenizers;
        toolbar.settings = &context.config;
        toolbar.flows = flows.get();
        toolbar.permission = [&permission] { return permission; };
        return new TokenSelectionToolbar(context.ui.theme, std::move(toolbar), parent);
    };
    auto plugin = std::make_shared<TokenOutlineUiPlugin>(context.ui.theme, pluginDeps);
    plugin->activate(ExtensionContext{&points, tokenizerOwner(), nullptr});
    TextViewerModelSyncedWithSourceCatalog model(catalog, &points.textViewer);

    TextViewerWithToolbar::Deps viewerDeps;
    viewerDeps.model = &model;
    viewerDeps.settings = &context.config;
    viewerDeps.selectionFlows = &runner;
    viewerDeps.permission = [&permission] { return permission; };
    auto* viewer = new TextViewerWithToolbar(context.ui.theme, {nullptr, viewerDeps});
    auto host = page(viewer, QSize(900, 320));
    waitUntil([&] { return !controller->pluginState().lineRangeCache.empty(); }, 2000);
    if (const auto* line = controller->pluginState().lineRangeCache.find(2); line && line->size() > 1)
        controller->tokenSelectionDelegate().updateSelection(line->at(1));
    settle();
    if (viewer->listView()) viewer->listView()->viewport()->repaint();
    settle();
    save(host.get(), "token_toolbar_viewer");
    // Narrow, as beside a wide sidebar: the groups wrap onto more rows instead of drawing over each other.
    for (const int width : {420, 260}) {
        host->resize(width, 320);
        settle();
        save(host.get(), QStringLiteral("token_toolbar_viewer_narrow_%1").arg(width));
    }
    host->resize(900, 320);
    settle();

    for (bool granted : {false, true}) {
        permission = granted;
        renderMenu(granted ? "auto_action_menu_granted" : "auto_action_menu_not_granted",
                   [&](QMenu* menu) { viewer->buildAutoActionMenu(menu); });
    }
    host.reset();
    controller->onDispose();
    waitUntil([&stack] { return !stack.queue.isProcessing(); }, 2000);
}

void renderTokenizerIcons(const Context& context) {
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 12, 12, 12);
    const auto all = registry.allTokenizers();
    std::vector<std::shared_ptr<const TokenizerRecordDto>> records(all.begin(), all.end());
    auto custom = std::make_shared<TokenizerRecordDto>();
    custom->title = QStringLiteral("  order lines (custom)");
    records.push_back(custom);
    for (const auto& record : records)
        layout->addWidget(row({new TokenizerIcon(context.ui.theme, record, 20), caption(record->title.trimmed())}));
    auto host = page(column);
    save(host.get(), "tokenizer_icons");
}

GalleryScene tokenToolbarScene("token_toolbar", renderTokenToolbar);
GalleryScene tokenizerIconsScene("tokenizer_icons", renderTokenizerIcons);

}  // namespace
}  // namespace gallery
