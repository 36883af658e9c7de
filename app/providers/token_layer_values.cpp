// The main viewer and the token layer wired to the process-wide objects: the viewer's model, the flow runner, the
// main token controller and the tokenizer extension over them.
#include "providers/token_layer_values.h"

#include <QApplication>

#include "base/config/basic_config.h"
#include "base/config/gcp_endpoints.h"
#include "core/error_handler.h"
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "providers/provider_objects.h"
#include "providers/settings_values.h"
#include "providers/viewer_values.h"
#include "services/keyboard_platform_helper.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/view_model/accessibility_permission_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/main_text_viewer_model.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/tokenizer/editor/add_tokenizer_widget.h"
#include "ui/tokenizer/editor/tokenizer_preview_source.h"
#include "ui/tokenizer/main_token_flow_run_action.h"
#include "ui/tokenizer/token_outline_ui_plugin.h"
#include "ui/tokenizer/token_toolbar.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

namespace mivra {
namespace {

// What the tokenizer catalog's jobs need of the main controller to show their outcome at once.
class MainTokenOutlineTarget final : public TokenOutlineTarget {
public:
    // Takes a weak reference, so this target, which the container keeps, never prolongs the
    // controller's life. Once the controller is gone the two queries answer with nothing and
    // configure() does nothing.
    explicit MainTokenOutlineTarget(std::weak_ptr<TokensController> controller) : m_controller(std::move(controller)) {}
    // Locks the controller for the length of the call. No controller, no viewer context and an
    // empty path all read as "no file shown", so a caller never gets an empty string as a path.
    std::optional<QString> shownFilePath() const override {
        auto c = m_controller.lock();
        if (!c || !c->viewerContext() || c->viewerContext()->filePath.isEmpty()) return std::nullopt;
        return c->viewerContext()->filePath;
    }
    std::optional<QString> currentTokenizerKey() const override {
        auto c = m_controller.lock();
        if (!c || !c->pluginState().tokenizerRecordDto) return std::nullopt;
        return c->pluginState().tokenizerRecordDto->tokenKey;
    }
    // A null `record` is passed on as nullopt rather than skipped, so the controller is configured
    // with no tokenizer. The work may fail after this call has returned, so its error goes to the
    // error handler, not to the caller.
    void configure(std::shared_ptr<const TokenizerRecordDto> record) override {
        auto c = m_controller.lock();
        if (!c) return;
        c->configure(record ? std::optional<TokenizerRecordDto>(*record) : std::nullopt)
            .onFailed([](const std::exception& e) { ErrorHandler::handleError(e.what(), ""); });
    }

private:
    std::weak_ptr<TokensController> m_controller;
};

// The permission's current value for the menus: loading and a failed answer count as unknown.
std::optional<bool> currentPermission() {
    // Reading the holder for the first time makes it, and making it asks the host. The wiring
    // below therefore passes this function inside lambdas instead of calling it while start-up
    // builds objects.
    switch (accessibilityPermissionProvider().state()) {
        case AccessibilityPermissionNotifier::State::granted:
            return true;
        case AccessibilityPermissionNotifier::State::denied:
            return false;
        default:
            return std::nullopt;
    }
}

// What the tokenizer editor opens with: the file it chooses a tokenizer for (none from the application menu), whose
// preview shows the file's start.
AddTokenizerWidget::Params tokenizerEditorParams(const std::optional<QString>& filePath) {
    AddTokenizerWidget::Params editor;
    editor.filePath = filePath;
    // Without a file there is nothing to preview, and the range keeps its default.
    if (filePath) editor.previewRange = TokenizerPreviewSource::previewRange();
    editor.processorsRegistry = &tokenizerProcessorsRegistry();
    editor.catalog = &tokenizerCatalogPersistence();
    editor.sampleFilePath = basicConfig().getConfigsLocation(QStringLiteral("text_file_tokenizer_sample.txt"));
    editor.askAiUri = QUrl(endpoints().askAiUri);
    return editor;
}

// The tokenizer extension over the main token controller, the flow runner, the catalogs and the settings.
std::shared_ptr<TokenOutlineUiPlugin> makeTokenOutlineUiPlugin() {
    // Dependencies set by address or reference are read now, so the catalog, the tokenizer catalog
    // and the themes must be built before the plugin. Those behind lambdas are looked up at each
    // call, so they can follow later changes and need not exist yet.
    TokenOutlineUiPlugin::Deps deps;
    deps.mainTokenController = [] { return mainTokenController(); };
    deps.flowRunner = [] { return &flowRunnerHelper(); };
    deps.catalog = &sourceCatalogProvider();
    deps.tokenizers = &tokenizerCatalogPersistence();
    // The container gets a copy before the pointer is moved on: the other way round,
    // tokenizerExtensionOwner() would return a moved-from pointer.
    deps.keepOwner = [](OwnerPtr owner) {
        providerObjects().tokenizerOwner = owner;
        // The paste counts are the extension's from here on.
        setPasteFlowStatsOwner(std::move(owner));
    };
    deps.runAssociationMigration = [](OwnerPtr owner) { runTokenAssociationMigration(appVersion(), std::move(owner)); };
    deps.permission = [] { return currentPermission(); };
    deps.focusSearchBox = [] {
        // When the key holds no widget the cast gives null and the request is dropped.
        if (auto* box = qobject_cast<QWidget*>(searchBoxFocusNode().currentState()))
            box->setFocus(Qt::ShortcutFocusReason);
    };
    deps.tokenKeysActive = [] {
        // Worked out afresh at each call, because overlays and focus change between key presses.
        // Any overlay counts (a depth of 1 is enough), and a page or search box that is not there
        // is passed as null.
        return TokenOutlineUiPlugin::mainPageHasKeyboard(overlayNavigator().depth() > 0, QApplication::focusWidget(),
                                                         qobject_cast<QWidget*>(mainPageKey().currentState()),
                                                         qobject_cast<QWidget*>(searchBoxFocusNode().currentState()));
    };
    deps.makeToolbar = [](QWidget* parent) -> QWidget* {
        TokenSelectionToolbar::Deps toolbar;
        toolbar.catalog = &sourceCatalogProvider();
        toolbar.tokenizers = &tokenizerCatalogPersistence();
        toolbar.settings = &configGeneral();
        toolbar.flows = &pasteFlowFactory();
        toolbar.permission = [] { return currentPermission(); };
        toolbar.requestPermission = [] { accessibilityPermissionProvider().refreshPermission(true); };
        // Takes the holder itself, not a lambda, so making the first toolbar also makes the holder
        // if nothing has read it yet. That is why the toolbar is built on demand, not at start-up.
        toolbar.permissionChanges = &accessibilityPermissionProvider();
        // Needs a non-null `entry`, whose path is read at once. With that path the editor also
        // gets a preview range, unlike the one from createTokenizerEditorPage().
        toolbar.openTokenizerEditor = [](const std::shared_ptr<FileCatalogItemDto>& entry) {
            showAddTokenizerWidget(uiContext(), tokenizerEditorParams(entry->path));
        };
        toolbar.openPasteBehaviorSettings = [] {
            showOverlayAnywhere(overlayNavigator(), createSettingsPage(ConfigSection::pasteFlow));
        };
        return new TokenSelectionToolbar(themeManager(), std::move(toolbar), parent);
    };
    return std::make_shared<TokenOutlineUiPlugin>(themeManager(), std::move(deps));
}

}  // namespace

TextViewerModelSyncedWithSourceCatalog& mainTextViewerModel() {
    return built(providerObjects().viewerModel, "mainTextViewerModel", [] {
        return std::make_unique<TextViewerModelSyncedWithSourceCatalog>(sourceCatalogProvider(),
                                                                        &extensionPoints().textViewer);
    });
}

MainTokenFlowRunAction& flowRunnerHelper() {
    return built(providerObjects().flowRunner, "flowRunnerHelper", [] {
        // The main controller, looked up once here (start-up builds it before the runner); held weakly.
        auto deps = MainTokenFlowRunAction::Deps::ofController(mainTokenController());
        deps.flows = [] { return &pasteFlowFactory(); };
        deps.selectedPasteFlowKey = []() -> std::optional<QString> {
            // The value is required only after hasValue(): until the settings are loaded, no flow
            // counts as selected.
            return configGeneral().hasValue() ? configGeneral().requireValue()->selectedPasteFlowKey : std::nullopt;
        };
        // The runner needs a plain yes or no, so unknown becomes no: granted gives true, while
        // denied, loading and a failed answer all give false.
        deps.accessibilityGranted = [] { return currentPermission().value_or(false); };
        return std::make_unique<MainTokenFlowRunAction>(std::move(deps));
    });
}

// Makes a new viewer at each call, but all of them share the one model, settings and flow runner.
TextViewerWithToolbar* createMainTextViewer(BytePositionController* controller, QWidget* parent) {
    TextViewerWithToolbar::Deps deps;
    deps.model = &mainTextViewerModel();
    deps.settings = &configGeneral();
    deps.selectionFlows = &flowRunnerHelper();
    deps.permission = [] { return currentPermission(); };
    deps.queryPermission = [](std::function<void(bool)> answer) {
        // Asks the host directly instead of reading the holder's last state. The reply may come
        // later, so `answer` is captured by copy.
        keyboardPlatformHelper().hasAccessToKeyEvents(false, [answer](Outcome<bool> granted) {
            // The host's own error already reads as no; any other failure is no one's to handle but the error
            // handler's, and the viewer goes on as without the permission.
            if (!granted.ok()) ErrorHandler::handleException(granted.error());
            // Reached on failure too, so the viewer always gets its reply. ok() is tested first,
            // so a failed outcome's value is never read.
            answer(granted.ok() && granted.value());
        });
    };
    deps.refreshPermission = [] { accessibilityPermissionProvider().refreshPermission(false); };
    // The window's focus gain runs the callback stored here. set() returns the token that clear()
    // needs, so the viewer has to keep it.
    deps.setRefreshCallback = [](std::function<void()> refresh) { return permissionRefreshCallback().set(refresh); };
    deps.clearRefreshCallback = [](int token) { permissionRefreshCallback().clear(token); };
    deps.currentBytePositionController = &currentBytePositionController();
    return new TextViewerWithToolbar(themeManager(), {controller, std::move(deps)}, parent);
}

std::shared_ptr<TokensController> mainTokenController() {
    return built(providerObjects().tokenController, "mainTokenController", [] {
        // Both repositories are read here, so the controller can be built only after they are,
        // which start-up does once the database's set-up has ended.
        auto controller = std::make_shared<TokensController>(
            QStringLiteral("mainTokenController"), tokenizerProcessorsRegistry(),
            TokensController::StoredRanges{&fileRepositoryManager(), &rangeRepositoryManager()});
        // Uses the local `controller`: the slot is filled only when this maker returns, so calling
        // mainTokenController() here would not find it.
        providerObjects().tokenOutlineTarget = std::make_shared<MainTokenOutlineTarget>(controller);
        tokenizerCatalogPersistence().setMainTokenController(providerObjects().tokenOutlineTarget);
        return controller;
    });
}

// Empty until the plugin hands its owner to keepOwner, so callers must allow for none.
OwnerPtr tokenizerExtensionOwner() {
    return providerObjects().tokenizerOwner;
}

// Building the plugin only wires it up; tokenizerExtensionOwner() stays empty after this call.
std::shared_ptr<TokenOutlineUiPlugin> tokenOutlineUiPlugin() {
    return built(providerObjects().tokenPlugin, "tokenOutlineUiPlugin", [] { return makeTokenOutlineUiPlugin(); });
}

QWidget* createTokenizerEditorPage() {
    return new AddTokenizerWidget(uiContext(), tokenizerEditorParams(std::nullopt));
}

}  // namespace mivra
