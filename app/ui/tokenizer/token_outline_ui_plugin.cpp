// The tokenizer extension's activation and its listeners: the main viewer's token layer (controller, outline
// overlay, pointer intents, context menu, toolbar), the search hit selection, the removed catalog files and the
// default token shortcuts.
#include "ui/tokenizer/token_outline_ui_plugin.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>

#include "base/config/source_catalog_dto.h"
#include "base/log/logging.h"
#include "base/text/string_matcher.h"
#include "base/text/string_utils.h"
#include "core/db/search/search_repository.h"
#include "core/error_handler.h"
#include "core/extension/extension_points.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/shortcuts/shortcut_registry.h"
#include "services/shortcuts/token_outline_default_shortcuts.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/model/viewer/dynamic_list_view_state.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/main_token_flow_run_action.h"
#include "ui/tokenizer/token_overlay_layer.h"

namespace mivra {

namespace {

// Ties token outlines to the main viewer, the catalog, the search and the shortcuts. activate()
// first migrates and reads the tokenizer data and then registers its handlers, which share one
// main controller for tokens and selection. Each overlay watches the catalog, the tokenizers and
// the theme; a change restyles its layer and queues one check, which configures the controller
// only when the file or its tokenizer key differs from what was last shown. Registered callbacks
// hold the plug-in weakly, so it must already be owned by a shared_ptr when activate() runs.
Logger& log() {
    return Logger::get("TokenOutlineUiPlugin");
}

// The promise is started and finished here, so activate() can return a future that is already over
// and carries the error.
QFuture<void> failed(std::exception_ptr error) {
    QPromise<void> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

QFuture<void> done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

// How long an opened hit waits for its tokens to load.
constexpr int kPendingHitMs = 3000;

// Failures of a configuration nobody waits for reach the global error handler.
void reportFailures(QFuture<void> future) {
    // Without a context object the handler runs on the thread that ends the future, or at once if
    // the future has already failed.
    future.onFailed([](const std::exception& e) { ErrorHandler::handleError(e.what(), ""); });
}

}  // namespace

// --- search ---

TokenOutlineSearchListener::TokenOutlineSearchListener(std::shared_ptr<TokensController> controller)
    : m_controller(std::move(controller)) {
    // A listener may be made without a controller: it then has no connection, and
    // onSearchItemSelected() returns before using one.
    if (m_controller)
        m_connection = QObject::connect(m_controller.get(), &ChangeNotifier::changed, [this] { onTokensChanged(); });
}

TokenOutlineSearchListener::~TokenOutlineSearchListener() {
    // The connected lambda holds a bare this and has no receiver object whose end would cut the
    // connection. The controller can outlive this listener, so the cut has to be made here.
    QObject::disconnect(m_connection);
}

void TokenOutlineSearchListener::onSearchItemSelected(const SearchRecord& record) {
    // Dropped before any early return, so an older hit cannot select its token after a newer one
    // was opened.
    m_pending.reset();
    if (!searchTerm || searchTerm->isEmpty() || !m_controller) return;
    // Offsets count UTF-8 bytes, not characters: content "né" at offset 100 gives 100 to 103,
    // although the string has two characters.
    const FileRange hit(record.startOffset, record.startOffset + Stringutils::getUtf8Size(record.content));
    QStringList words;
    // Leading or trailing white space yields empty pieces: " foo  bar" splits into "", "foo" and
    // "bar", and only the last two are kept.
    for (const QString& word : searchTerm->split(QRegularExpression(QStringLiteral("\\s+"))))
        if (!word.isEmpty()) words.push_back(word);
    Logger::get("TokenOutlineSearchListener").fine([&] {
        return "onSearchItemSelected() byteRangeOFSearchRecordArea=" + hit.toString().toStdString() +
               " targetSelectedSearchWords=" + words.join(",").toStdString();
    });
    if (words.isEmpty()) return;
    // The viewer or the tokens around the hit may not be loaded yet. The hit is then kept for 3000
    // ms and tried again at each change of the controller.
    if (!selectTokenAt(hit, words)) m_pending = Pending{hit, words, QDeadlineTimer(kPendingHitMs)};
}

void TokenOutlineSearchListener::onTokensChanged() {
    if (!m_pending) return;
    // No timer ends the wait. An expired hit stays stored until the next change and is dropped
    // then without selecting anything.
    if (m_pending->until.hasExpired()) {
        m_pending.reset();
        return;
    }
    // Taken first: the selection below publishes a change of its own.
    const Pending pending = *m_pending;
    m_pending.reset();
    // Put back with its first deadline, so repeated attempts do not lengthen the wait.
    if (!selectTokenAt(pending.hit, pending.words)) m_pending = pending;
}

// Goes through the paragraphs that have cached tokens, takes those the hit touches, and selects
// the first token that overlaps one of the searched words. False means that there was no viewer or
// no such token, which the callers take as a reason to try later.
bool TokenOutlineSearchListener::selectTokenAt(const FileRange& hit, const QStringList& words) {
    const auto& context = m_controller->viewerContext();
    DynamicListViewState* viewer = context ? context->viewerState.data() : nullptr;
    if (!viewer) return false;
    const LineRangeCache& cache = m_controller->pluginState().lineRangeCache;
    for (int64_t index : cache.order()) {
        const std::vector<LineRange>* tokens = cache.find(index);
        const ParagraphLineCacheEntryPtr entry = viewer->entry(index);
        // Tokens and viewer lines are held separately; a paragraph that is missing in either one
        // is passed over.
        if (!tokens || !entry) continue;
        const Line& line = entry->line;
        // The hit only chooses the paragraph; the words are then looked for in its whole text.
        if (!FileRange(line.start, line.end).intersect(hit.start, hit.end)) continue;
        std::vector<Range> matches;
        // The paragraph's start offset goes in, so the matches can be compared directly with the
        // offsets of the tokens.
        auto sequence = StringMatcher::matchWithByteTracking(line.start, line.text, words, /*caseSensitive*/ false);
        while (auto pair = sequence.next()) matches.push_back(pair->range);
        for (const LineRange& token : *tokens)
            for (const Range& match : matches)
                if (token.start < match.end && match.start < token.end) {
                    // Both ranges exclude their end: token 10 to 15 and match 14 to 18 overlap,
                    // while a match from 15 to 18 only touches and does not count. Tokens form the
                    // outer loop, so the earliest token in the list wins, whichever word it
                    // matched.
                    m_controller->tokenSelectionDelegate().updateSelection(token);
                    return true;
                }
    }
    return false;
}

// --- catalog ---

class TokenOutlineUiPlugin::CatalogListener : public CatalogChangeListener {
public:
    // The plug-in keeps this listener, so a strong pointer back would keep both alive for good.
    explicit CatalogListener(std::weak_ptr<TokenOutlineUiPlugin> plugin) : m_plugin(std::move(plugin)) {}
    void onCatalogItemAdded() override {}
    void onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) override {
        if (auto plugin = m_plugin.lock()) plugin->onCatalogItemRemoved(item);
    }

private:
    std::weak_ptr<TokenOutlineUiPlugin> m_plugin;
};

void TokenOutlineUiPlugin::onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) {
    auto file = std::dynamic_pointer_cast<FileCatalogItemDto>(item);
    // Items other than files have neither outlines nor a tokenizer association.
    if (!file) return;
    // Only the shown file's outlines go, and the overlays forget it, so the outlines come back when a file is shown
    // again; clearing them for any removed file would leave the shown one without outlines until its selection
    // changed.
    bool shown = false;
    for (MainTokenOverlay* overlay : overlays())
        if (overlay->shownFilePath() == file->path) {
            overlay->resetShown();
            shown = true;
        }
    // Cleared here and not left to the overlay's own check: after resetShown(), an overlay with no
    // selected file compares none with none and does nothing. One call is enough, since the
    // overlays share the main controller.
    if (shown) {
        if (auto controller = m_deps.mainTokenController ? m_deps.mainTokenController() : nullptr)
            reportFailures(controller->configure(std::nullopt));
    }
    // Done for each removed file, whether or not it was shown.
    if (m_deps.tokenizers) m_deps.tokenizers->removeFileTokenizerAssociation(file->path);
}

// --- the plug-in ---

TokenOutlineUiPlugin::TokenOutlineUiPlugin(ThemeManager& theme, Deps deps) : m_theme(theme), m_deps(std::move(deps)) {}

TokenOutlineUiPlugin::~TokenOutlineUiPlugin() = default;

// An overlay dies with its viewer layer, so entries of the list can have become null; they are
// left out of the result.
std::vector<MainTokenOverlay*> TokenOutlineUiPlugin::overlays() const {
    std::vector<MainTokenOverlay*> live;
    for (const auto& overlay : m_overlays)
        if (overlay) live.push_back(overlay);
    return live;
}

// Decides whether token keys may act. The order matters: the search box is accepted before the
// text field test, which would refuse it if it is a line edit. Having no focus at all counts as
// the main page, a line edit elsewhere on the page gives false, and a combo box blocks the keys
// only when it is editable.
bool TokenOutlineUiPlugin::mainPageHasKeyboard(bool overlayOpen, QWidget* focus, QWidget* mainPage,
                                               QWidget* searchBox) {
    if (overlayOpen) return false;
    if (!focus) return true;
    // isAncestorOf() is false for the widget itself, hence the separate comparison with the page.
    if (mainPage && focus != mainPage && !mainPage->isAncestorOf(focus)) return false;
    if (searchBox && (focus == searchBox || searchBox->isAncestorOf(focus))) return true;
    const bool textField = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                           qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) ||
                           (qobject_cast<QComboBox*>(focus) && qobject_cast<QComboBox*>(focus)->isEditable());
    return !textField;
}

std::vector<TextViewerContextMenuContribution::Item> TokenOutlineUiPlugin::buildTokenFlowMenuItems(
    const LineRange& token) const {
    std::vector<TextViewerContextMenuContribution::Item> items;
    const MainTokenFlowRunAction* runner = m_deps.flowRunner ? m_deps.flowRunner() : nullptr;
    const std::optional<bool> permission = m_deps.permission ? m_deps.permission() : std::nullopt;
    // A permission that is not known yet is treated as refused.
    const bool granted = permission.value_or(false);
    const PasteFlowFactory* flows = runner ? runner->flows() : nullptr;
    if (!flows) return items;
    for (const FlowMenuItem& item : flows->getPasteFlowMenuItems()) {
        // A flow that needs the permission stays in the menu without it, disabled and with a
        // tooltip; a flow that does not need it is enabled either way.
        const bool enabled = !item.requiresAccessibility || granted;
        TextViewerContextMenuContribution::Item entry;
        entry.title = item.title;
        entry.enabled = enabled;
        entry.iconThemeName = item.icon.themeName;
        entry.iconGlyph = item.icon.glyph;
        if (!enabled) entry.tooltip = QString::fromLatin1(kNeedsPermission);
        // Only an enabled entry gets an action. It keeps a bare pointer to the runner, which must
        // therefore outlive the menu.
        if (enabled)
            entry.onSelected = [runner, token, key = item.key] {
                runner->runFlowForToken(token, key, [](Outcome<> ran) {
                    if (!ran.ok()) ErrorHandler::handleException(ran.error());
                });
            };
        items.push_back(std::move(entry));
    }
    return items;
}

// Returns a future that is already over. The order carries the rule: a failure while migrating or
// reading leaves before the first registration, so no handler works on data that was never read.
QFuture<void> TokenOutlineUiPlugin::activate(const ExtensionContext& context) {
    log().info("TokenOutlineUiPlugin activated");
    m_points = context.points;
    if (m_deps.keepOwner) m_deps.keepOwner(context.owner);
    // The migration and the catalog read must succeed before anything is registered.
    try {
        // Runs ahead of the read, so that the read finds the associations already migrated.
        if (m_deps.runAssociationMigration) m_deps.runAssociationMigration(context.owner);
        // Skipped when the data has been read before, for instance by another user of the same
        // object.
        if (m_deps.tokenizers && !m_deps.tokenizers->isRead()) m_deps.tokenizers->read(context.owner);
    } catch (...) {
        return failed(std::current_exception());
    }
    // weak_from_this() is empty unless a shared_ptr owns the plug-in, and the listener would then
    // ignore each removal.
    m_catalogChangeListener = std::make_shared<CatalogListener>(weak_from_this());

    const std::shared_ptr<TokensController> controller =
        m_deps.mainTokenController ? m_deps.mainTokenController() : nullptr;
    TextViewerExtensionPoint& viewer = context.points->textViewer;
    if (controller) viewer.registerLifecycleListener(controller);

    std::weak_ptr<TokenOutlineUiPlugin> weak = weak_from_this();
    // The builder can run once for each viewer, which is why the overlays are kept in a list. It
    // holds the controller strongly and the plug-in weakly, and gives no widget when either is
    // missing.
    viewer.registerStackedWidgetWithPaintContext(
        [weak, controller](QWidget* parent, const std::shared_ptr<PaintContext>& paintContext) -> QWidget* {
            auto plugin = weak.lock();
            if (!plugin || !controller) return nullptr;
            auto runner = plugin->m_deps.flowRunner;
            // Not owned by the plug-in: the constructor makes the overlay a child of its layer,
            // and the layer is what the viewer receives.
            auto* overlay = new MainTokenOverlay(
                plugin->m_theme, controller, paintContext, plugin->m_deps.catalog, plugin->m_deps.tokenizers,
                [runner](const LineRange& token) {
                    // The runner is asked for at the moment of the tap, so it may be set up after
                    // this registration. Passing no key means the default flow of the settings.
                    if (const MainTokenFlowRunAction* r = runner ? runner() : nullptr)
                        r->runFlowForToken(token, std::nullopt, [](Outcome<> ran) {
                            if (!ran.ok()) ErrorHandler::handleException(ran.error());
                        });
                },
                parent);
            plugin->m_overlays.push_back(overlay);
            return overlay->layer();
        });
    viewer.registerPointerIntentHandler([controller](const PointerIntentRequest& request) {
        // A double click on a token runs its flow (the layer's double tap) instead of selecting a word.
        return controller && controller->hitTestToken(request.localPosition) ? PointerIntentResult::handled
                                                                             : PointerIntentResult::ignored;
    });
    viewer.registerContextMenuProvider(
        [weak,
         controller](const TextViewerContextMenuRequest& request) -> std::optional<TextViewerContextMenuContribution> {
            auto plugin = weak.lock();
            if (!plugin || !controller) return std::nullopt;
            const std::optional<LineRange> token = controller->hitTestToken(request.localPosition);
            if (!token) return std::nullopt;
            // The selection moves to the token under the pointer before the entries are built, so
            // the menu visibly belongs to that token.
            controller->tokenSelectionDelegate().updateSelection(*token);
            auto items = plugin->buildTokenFlowMenuItems(*token);
            // Without flows nothing is contributed, so no empty "Tokenizer" section is offered.
            if (items.empty()) return std::nullopt;
            return TextViewerContextMenuContribution{std::move(items), QStringLiteral("Tokenizer")};
        });

    // Registered even without a controller; the listener then ignores the hits it is told of.
    m_searchListener = std::make_shared<TokenOutlineSearchListener>(controller);
    context.points->search.registerSearchListener(m_searchListener);

    // The actions below use the controller without a check, so the shortcuts are registered only
    // when there is one.
    if (context.shortcutRegistryContext && controller) {
        auto runner = m_deps.flowRunner;
        TokenOutlineDefaultShortcutsAndActions shortcuts(
            {.moveSelection =
                 [controller](Direction direction) {
                     TokenSelectionDelegate& delegate = controller->tokenSelectionDelegate();
                     switch (direction) {
                         case Direction::up:
                             return delegate.selectTokenUp();
                         case Direction::down:
                             return delegate.selectTokenDown();
                         case Direction::right:
                             return delegate.selectTokenRight();
                         case Direction::left:
                             return delegate.selectTokenLeft();
                     }
                 },
             .focusSearchBox = m_deps.focusSearchBox,
             .runFlowOnSelectedToken =
                 [controller, runner] {
                     // With no token selected the range is none; the runner then finds no text and
                     // ends quietly.
                     if (const MainTokenFlowRunAction* r = runner ? runner() : nullptr)
                         r->runFlowForToken(controller->pluginState().selectedRange, std::nullopt, [](Outcome<> ran) {
                             if (!ran.ok()) ErrorHandler::handleException(ran.error());
                         });
                 },
             .keysActive = m_deps.tokenKeysActive});
        context.shortcutRegistryContext->registerAppWideDefaultExtensionShortcutsIfNotExists(
            shortcuts.getDefaultShortcutsAndActionEntries());
    }

    context.points->sourceCatalog.registerCatalogChangeListener(m_catalogChangeListener);
    if (m_deps.makeToolbar) viewer.registerToolbarWidget(m_deps.makeToolbar);
    return done();
}

// --- the overlay ---

MainTokenOverlay::MainTokenOverlay(ThemeManager& themes, std::shared_ptr<TokensController> controller,
                                   const std::shared_ptr<PaintContext>& paintContext, SourceCatalogVm* catalog,
                                   TokenizerCatalogPersistence* tokenizers,
                                   std::function<void(const LineRange&)> onTokenDoubleTap, QWidget* parent)
    : QObject(nullptr),
      m_theme(themes),
      m_controller(std::move(controller)),
      m_catalog(catalog),
      m_tokenizers(tokenizers) {
    const AppThemeExtension& theme = themes.extension();
    TokenOverlayLayer::Parameters p;
    p.paintContext = paintContext;
    // Until a tokenizer catalog is present all tokens are outlined, the same default that build()
    // uses.
    p.outlineAllTokens = tokenizers && tokenizers->state().tokenizerCatalogDto
                             ? tokenizers->state().tokenizerCatalogDto->outlineAllTokens
                             : true;
    p.defaultStyle = theme.defaultTokenOutlineStyle;
    p.hoveredStyle = theme.hoveredTokenOutlineStyle;
    p.selectedStyle = theme.selectedTokenOutlineStyle;
    std::weak_ptr<TokensController> weak = m_controller;
    p.onTokenTap = [weak](const LineRange& token) {
        if (auto c = weak.lock()) c->tokenSelectionDelegate().updateSelection(token);
    };
    p.onTokenDoubleTap = [onTokenDoubleTap](const LineRange& token, QPointF) {
        if (onTokenDoubleTap) onTokenDoubleTap(token);
    };
    p.controller = m_controller;
    p.catalog = catalog;
    auto* layer = new TokenOverlayLayer(p, parent);
    m_layer = layer;
    // The overlay lives as long as its layer.
    setParent(layer);
    if (catalog) connect(catalog, &ChangeNotifier::changed, this, [this] { build(); });
    if (tokenizers) connect(tokenizers, &ChangeNotifier::changed, this, [this] { build(); });
    connect(&themes, &ThemeManager::themeChanged, this, [this] { build(); });
    // Queues the first check. Without it a file that is already selected would stay without
    // outlines until something changed.
    build();
}

// Runs on each change of catalog, tokenizers or theme. The look is applied at once, while the
// tokenization check waits for the event loop.
void MainTokenOverlay::build() {
    auto* layer = qobject_cast<TokenOverlayLayer*>(m_layer.data());
    if (!layer) return;
    const auto& selected = m_catalog ? m_catalog->state().selectedFileCatalogDto : nullptr;
    const auto dto = m_tokenizers ? m_tokenizers->state().tokenizerCatalogDto : nullptr;
    Logger::get("MainTokenOverlay").fine([&] {
        return "MainTokenOverlay.build() fileCatalogItemDto=" +
               (selected ? selected->toString() : std::string("null")) +
               ", tokenizerCatalogDto=" + (dto ? dto->toString() : std::string("null"));
    });
    // After the build, never during it; several builds in a row check once.
    if (!m_refreshQueued) {
        // If catalog and tokenizers both change in one turn, build() runs twice and sets the
        // styles twice, but only one check is queued.
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the check, so that a build caused by the check itself can queue
            // another one.
            m_refreshQueued = false;
            _refreshTokenizationIfNeeded();
        });
    }
    // Starts from the layer's present parameters and replaces only the styles, which keeps the
    // controller and the tap callbacks set by the constructor.
    TokenOverlayLayer::Parameters p = layer->parameters();
    const AppThemeExtension& theme = m_theme.extension();
    p.outlineAllTokens = dto ? dto->outlineAllTokens : true;
    p.defaultStyle = theme.defaultTokenOutlineStyle;
    p.hoveredStyle = theme.hoveredTokenOutlineStyle;
    p.selectedStyle = theme.selectedTokenOutlineStyle;
    layer->setParameters(p);
}

// Afterwards the remembered pair is none and none, so the next check that finds a selected file
// sees a difference and configures again, even for the same path.
void MainTokenOverlay::resetShown() {
    m_shownFilePath.reset();
    m_selectedTokenizerKey.reset();
}

// Compares the selected file and its tokenizer key with the remembered pair and configures the
// controller only on a difference. It ends in one of four ways: nothing to do, no file, a file
// without a tokenizer, or a file with one.
void MainTokenOverlay::_refreshTokenizationIfNeeded() {
    Logger& overlayLog = Logger::get("MainTokenOverlay");
    const auto selected = m_catalog ? m_catalog->state().selectedFileCatalogDto : nullptr;
    const std::optional<QString> path = selected ? std::optional<QString>(selected->path) : std::nullopt;
    // The key is asked for only after the tokenizer data has been read. Before that the file
    // counts as having none, and a later build compares again.
    const std::optional<QString> key = path && m_tokenizers && m_tokenizers->isRead()
                                           ? m_tokenizers->getSelectedTokenizerKeyForFile(*path)
                                           : std::nullopt;
    // With file a and key k shown, a theme change ends here; choosing another key for a goes on
    // and configures anew.
    if (path == m_shownFilePath && key == m_selectedTokenizerKey) {
        overlayLog.fine([&] {
            return "_refreshTokenizationIfNeeded() already showing file=" + path.value_or("null").toStdString() +
                   ", tokenizerKey=" + key.value_or("null").toStdString();
        });
        return;
    }
    if (!path) {
        m_shownFilePath.reset();
        m_selectedTokenizerKey.reset();
        reportFailures(m_controller->configure(std::nullopt));
        return;
    }
    overlayLog.fine([&] {
        return "_refreshTokenizationIfNeeded() fileCatalogItemDto=" + selected->toString() +
               ", selectedTokenizerKey=" + key.value_or("null").toStdString();
    });
    // The path is remembered even without a key, so further builds for this file do not clear the
    // controller again. Past this branch a key exists, which also proves that m_tokenizers is set,
    // so it is used unchecked below.
    if (!key) {
        m_shownFilePath = path;
        m_selectedTokenizerKey.reset();
        reportFailures(m_controller->configure(std::nullopt));
        return;
    }
    // A key without a definition fails here and leaves what was shown; the next build tries again.
    const auto& registry = m_tokenizers->tokenizerRegistry();
    try {
        // The lookup comes before the two assignments: if it throws, the remembered pair is still
        // the old one.
        const auto record = registry->getTokenizerRequire(*key);
        m_shownFilePath = path;
        m_selectedTokenizerKey = key;
        // A failure that arrives later through the future is only reported. The pair is already
        // stored by then, so the same file and key are not configured again until one of them
        // changes or resetShown() is called.
        reportFailures(m_controller->configure(*record));
    } catch (...) {
        ErrorHandler::handleException(std::current_exception());
    }
}

}  // namespace mivra
