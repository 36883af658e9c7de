// The tokenizer extension activated against real extension points, a real shortcut state and the application's
// catalog holders on a private HOME, with a real viewer over a real file: what it registers, a failed activation,
// the search hit selection, a flow on the selected token with fakes of the host, the catalog removals and the rule
// of when the token keys act.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "base/config/source_catalog_dto.h"
#include "core/db/database_setup.h"
#include "core/db/search/search_repository.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/extension/statistic_extension_point.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "services/pasteflow/fake_host_flows.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/source_catalog_vm.h"
#include "support/test_support.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/tokenizer/main_token_flow_run_action.h"
#include "ui/tokenizer/token_outline_ui_plugin.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {
namespace {

// Each fixture test gets a plugin whose dependencies are lambdas over the fixture: what it asks of
// the application is logged in `calls`, and what a flow does to the host in `events`. activate()
// hands it extension points and a shortcut state that belong to the test, while the catalogs are
// process-wide holders that keep their entries from one test to the next. A viewer made by show()
// reaches the controller through those same extension points, so activation has to come first.
// Results are read from the controller's plugin state, and because loading is asynchronous the
// tests poll for it with waitUntil.
struct TokenPlugin : ::testing::Test {
    ExtensionPoints points;
    QTemporaryDir dir;
    std::unique_ptr<ShortcutsNotifier> shortcuts;
    std::shared_ptr<TokensController> controller;
    std::vector<std::string> calls;
    bool migrationFails = false;
    test::FakeHostFlows host;
    // A reference into `host`, so it has to be declared after it: members are initialised in
    // declaration order.
    std::vector<std::string>& events = host.events;
    std::unique_ptr<MainTokenFlowRunAction> runner;
    std::shared_ptr<TokenOutlineUiPlugin> plugin;
    std::unique_ptr<DynamicListView> view;
    // Where the shown viewer's notices appear.
    OverlayMessageController messages;
    // Built with a pointer to `messages` and therefore declared after it, so that it is destroyed
    // first.
    std::unique_ptr<OverlayMessageWrapper> messageArea;

    // Runs once for the suite. The database and the persistence service are in place before the
    // catalog holder is asked for, and no test starts until its first load has finished.
    static void SetUpTestSuite() {
        setUpDatabase(dbManager());
        extensionPoints().registerPersistenceService(extensionPersistenceService());
        ASSERT_TRUE(test::waitUntil([] { return sourceCatalogProvider().ready().isFinished(); }));
    }
    void SetUp() override {
        // The shortcut file lies in the test's own temporary directory, so no binding carries over
        // to another test.
        shortcuts = std::make_unique<ShortcutsNotifier>(dir.filePath("shortcuts.json"), nullptr, nullptr);
        controller = std::make_shared<TokensController>("main", tokenizerProcessorsRegistry(), true);
        // The runner reads the token's text and shows its notice through the controller, as the application wires it.
        MainTokenFlowRunAction::Deps run = MainTokenFlowRunAction::Deps::ofController(controller);
        // The runner gets a plain pointer; `host` keeps the factory and is declared before
        // `runner`, so it outlives it.
        run.flows = [this] { return host.factory.get(); };
        runner = std::make_unique<MainTokenFlowRunAction>(run);

        TokenOutlineUiPlugin::Deps p;
        p.mainTokenController = [this] { return controller; };
        p.flowRunner = [this] { return runner.get(); };
        p.catalog = &sourceCatalogProvider();
        p.tokenizers = &tokenizerCatalogPersistence();
        p.keepOwner = [this](OwnerPtr owner) { calls.push_back("owner:" + owner->id); };
        // The call is logged before the throw, so the failure test can tell a migration that
        // failed from one that was never reached. `migrationFails` is read when the lambda runs,
        // so it must be set before activate().
        p.runAssociationMigration = [this](OwnerPtr) {
            calls.push_back("migration");
            if (migrationFails) throw Error("catalog.json is not valid JSON");
        };
        // A refusal decides two results below: some flow entries are disabled, and Enter runs
        // "Copy, Hide".
        p.permission = [] { return std::optional<bool>(false); };
        p.focusSearchBox = [this] { calls.push_back("focus"); };
        p.tokenKeysActive = [] { return true; };
        p.makeToolbar = [](QWidget* parent) { return new QWidget(parent); };
        plugin = std::make_shared<TokenOutlineUiPlugin>(themeManager(), p);
    }
    // The view goes first, while the messages, extension points and controller it works with still
    // exist. Waiting for the catalog's writes keeps those of this test from running on into the
    // next one.
    void TearDown() override {
        view.reset();
        messageArea.reset();
        sourceCatalogProvider().waitUntilWritten();
    }
    // A failed activation does not throw here: the error is stored in the returned future and
    // comes out at waitForFinished().
    QFuture<void> activate() {
        OwnerPtr owner = std::make_shared<const Owner>(Owner{"tokenizer", "Tokenizer"});
        return plugin->activate(ExtensionContext{&points, owner, shortcuts->contextFor(owner)});
    }
    // The file is written anew each time, but a path that already has a catalog entry keeps it,
    // because the catalog outlives the test and would otherwise hold the same path twice.
    static std::shared_ptr<FileCatalogItemDto> catalogued(const QString& name, const QByteArray& text) {
        const QString path = QDir::home().filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // Closing flushes the text to disk before a viewer opens the file.
        f.close();
        SourceCatalogVm& catalog = sourceCatalogProvider();
        if (auto existing = catalog.getFileCatalogItemDto(path)) return existing;
        auto entry = std::make_shared<FileCatalogItemDto>(path);
        catalog.rootVm()->addChild(entry);
        return entry;
    }
    // Shows `entry` with the whitespace tokenizer selected; returns once its lines carry tokens.
    void show(const std::shared_ptr<FileCatalogItemDto>& entry) {
        // File and tokenizer are chosen before the viewer is built, so both are already settled
        // when it starts to load lines.
        sourceCatalogProvider().setSelectedOnly(entry);
        tokenizerCatalogPersistence().selectOrAndAddTokenizerAssociationForFile(entry->path, "_btw_wht");
        DynamicListView::Parameters parameters;
        parameters.filePath = entry->path;
        parameters.textViewerExtensionPoint = &points.textViewer;
        parameters.overlayMessageController = &messages;
        messageArea = std::make_unique<OverlayMessageWrapper>(themeManager(), new QWidget, &messages, 5);
        messageArea->resize(300, 200);
        messageArea->show();
        view = std::make_unique<DynamicListView>(themeManager(), parameters);
        view->resize(600, 300);
        view->show();
        // Both conditions are needed: the record says that a tokenizer is in effect, the filled
        // cache that lines have been split with it. A timeout here leaves only show(); the calling
        // test is marked failed but its body goes on.
        ASSERT_TRUE(test::waitUntil([&] {
            return controller->pluginState().tokenizerRecordDto && !controller->pluginState().lineRangeCache.empty();
        }));
    }
    // Turns the asynchronous lookup into a plain return value. `done` is kept apart from `text`
    // because an empty optional is itself a possible answer.
    std::optional<QString> selectedText() {
        std::optional<QString> text;
        bool done = false;
        controller->tokenSelectionDelegate()
            .getTextOfToken(controller->pluginState().selectedRange)
            .then([&](std::optional<QString> t) {
                text = t;
                done = true;
            });
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
        return text;
    }
};

TEST_F(TokenPlugin, ActivationRegistersEachContributionOnceAfterTheMigration) {
    QFuture<void> activation = activate();
    ASSERT_TRUE(test::waitUntil([&] { return activation.isFinished(); }));
    // The future is already finished, so this does not block; it is called to bring out an
    // exception the future may hold.
    EXPECT_NO_THROW(activation.waitForFinished());
    // Comparing the whole log also catches a migration that runs twice or before the owner is
    // kept.
    EXPECT_EQ(calls, (std::vector<std::string>{"owner:tokenizer", "migration"}));
    const TextViewerExtensionPoint& viewer = points.textViewer;
    ASSERT_EQ(viewer.lifecycleListeners().size(), 1u);
    // The listener must be the very controller the runner was wired to, or the viewer would fill
    // one state and the flows read another.
    EXPECT_EQ(viewer.lifecycleListeners().items()[0], controller);
    EXPECT_EQ(viewer.stackedWidgetsAboveWithPaintContext().size(), 1u);
    EXPECT_EQ(viewer.pointerIntentHandlers().size(), 1u);
    EXPECT_EQ(viewer.contextMenuProviders().size(), 1u);
    EXPECT_EQ(points.textViewer.toolbarWidgets().size(), 1u);
    EXPECT_EQ(points.search.searchListeners().size(), 1u);
    EXPECT_EQ(points.sourceCatalog.catalogChangeListeners().size(), 1u);
    for (const char* id : {"tokenUp", "tokenDown", "tokenRight", "tokenLeft", "execFlow"})
        EXPECT_TRUE(shortcuts->getShortcutActivatorByIntentId(id)) << id;
    EXPECT_TRUE(tokenizerCatalogPersistence().isRead());
}

// The "Tokenizer" section's flow entries show their flows' icons; without the permission the flows that need it are
// off and say why, as the viewer's own menus do.
TEST_F(TokenPlugin, FlowEntriesCarryTheirIconsAndDisabledOnesSayWhy) {
    LineRange range;
    range.end = 4;
    // Neither activate() nor show() has run in this test: the entries can be built without them.
    const auto items = plugin->buildTokenFlowMenuItems(range);
    ASSERT_FALSE(items.empty());
    int disabled = 0;
    for (const auto& item : items) {
        SCOPED_TRACE(item.title.toStdString());
        EXPECT_NE(IconFont::forFlow(item.iconThemeName, item.iconGlyph), Icon::none);
        EXPECT_EQ(item.tooltip, item.enabled ? QString() : QString("Requires Accessibility Permission"));
        disabled += item.enabled ? 0 : 1;
    }
    // Without at least one disabled entry the tooltip check in the loop would pass and never have
    // compared the permission text.
    EXPECT_GT(disabled, 0);
}

TEST_F(TokenPlugin, AFailedMigrationRegistersNothing) {
    migrationFails = true;
    QFuture<void> activation = activate();
    // There is no polling here: with a migration that throws, the future has to be finished by the
    // time activate() returns.
    ASSERT_TRUE(activation.isFinished());
    EXPECT_THROW(activation.waitForFinished(), Error);
    EXPECT_EQ(calls, (std::vector<std::string>{"owner:tokenizer", "migration"}));
    EXPECT_TRUE(points.textViewer.lifecycleListeners().empty());
    EXPECT_TRUE(points.search.searchListeners().empty());
    EXPECT_TRUE(points.sourceCatalog.catalogChangeListeners().empty());
    EXPECT_FALSE(shortcuts->getShortcutActivatorByIntentId("execFlow"));
}

TEST_F(TokenPlugin, ASearchHitSelectsTheFirstTokenOverlappingAMatchAndEnterRunsTheFlowOnIt) {
    activate().waitForFinished();
    show(catalogued("search.txt", "alpha beta gamma\nsecond gamma line\n"));
    auto& listener = *plugin->searchListener();
    // A term of blanks holds no word to look for, so choosing a hit must not select anything,
    // although the hit's line has tokens.
    listener.searchTerm = QStringLiteral("   ");
    listener.onSearchItemSelected(SearchRecord{"alpha beta gamma", 0, 1, {}});
    EXPECT_FALSE(controller->pluginState().selectedRange);

    // The words of a term are matched separately and without regard to case: "GAMMA" finds
    // "gamma", and "Zeta", which the file does not contain, does not spoil the hit.
    listener.searchTerm = QStringLiteral("GAMMA  Zeta");
    // The second line starts at 17: "alpha beta gamma" has 16 characters and the line break is one
    // more. "gamma" stands in both lines, so a line index of 1 proves that the hit's own line was
    // searched and not the first match in the file taken.
    listener.onSearchItemSelected(SearchRecord{"second gamma line", 17, 1, {}});
    EXPECT_EQ(selectedText(), QStringLiteral("gamma"));
    EXPECT_EQ(controller->pluginState().selectedRange->lineIndex, 1);

    // Enter runs the default flow (no permission, none chosen: "Copy, Hide") on the selected token.
    const ShortcutsScopeState& appWide = shortcuts->state().appWide;
    // The key goes through the registered app-wide shortcuts, not straight to the runner, so the
    // binding is tested too. If it is not handled there is nothing to wait for, hence the ASSERT.
    ASSERT_TRUE(
        LoggingActionDispatcher().dispatch(*appWide.shortcuts, appWide.actions, Qt::Key_Return, Qt::NoModifier, false));
    // The flow may still be running when the dispatch returns, so its two steps are waited for
    // before their order is compared.
    ASSERT_TRUE(test::waitUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"copy:gamma", "hide"}));
    // Then "Copied" over the viewer the token is shown in.
    EXPECT_TRUE(test::waitUntil([&] {
        // The bubble is fetched anew on each poll and may be null as long as no notice is up.
        const QLabel* bubble = messageArea->bubble();
        return bubble && bubble->text() == QStringLiteral("Copied");
    }));
}

// A hit opened in a file that is not shown yet has no tokens when it is selected: its token is selected once the
// controller has loaded the hit's lines, and a later hit replaces the wait.
TEST_F(TokenPlugin, AHitOpenedBeforeItsTokensLoadSelectsItsTokenOnceTheyArrive) {
    activate().waitForFinished();
    auto& listener = *plugin->searchListener();
    listener.searchTerm = QStringLiteral("gamma");
    listener.onSearchItemSelected(SearchRecord{"second gamma line", 17, 1, {}});
    EXPECT_FALSE(controller->pluginState().selectedRange);
    show(catalogued("later.txt", "alpha beta gamma\nsecond gamma line\n"));
    // show() waits for tokens, not for a selection, so the remembered hit gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return bool(controller->pluginState().selectedRange); }));
    EXPECT_EQ(selectedText(), QStringLiteral("gamma"));
    EXPECT_EQ(controller->pluginState().selectedRange->lineIndex, 1);

    // A hit whose term matches no token leaves the selection as it is, also when tokens change afterwards.
    listener.searchTerm = QStringLiteral("zeta");
    listener.onSearchItemSelected(SearchRecord{"alpha beta gamma", 0, 1, {}});
    emit controller->changed();
    EXPECT_EQ(controller->pluginState().selectedRange->lineIndex, 1);
}

TEST_F(TokenPlugin, RemovingAnotherFileKeepsTheOutlinesRemovingTheShownOneClearsThemUntilShownAgain) {
    activate().waitForFinished();
    auto other = catalogued("other.txt", "x y\n");
    auto shown = catalogued("shown.txt", "one two three\n");
    show(shown);
    // Only the notification is sent and the catalog keeps both entries, so the listener is tested
    // by itself and the shown file can be given a tokenizer again further down.
    points.sourceCatalog.notifyCatalogItemRemoved(other);
    // Lets queued reactions run first; otherwise the check that nothing changed could pass merely
    // by coming too early.
    QApplication::processEvents();
    EXPECT_TRUE(controller->pluginState().tokenizerRecordDto);
    ASSERT_EQ(plugin->overlays().size(), 1u);
    EXPECT_EQ(plugin->overlays()[0]->shownFilePath(), shown->path);

    points.sourceCatalog.notifyCatalogItemRemoved(shown);
    ASSERT_TRUE(test::waitUntil([&] { return !controller->pluginState().tokenizerRecordDto; }));
    // The overlay forgot what it showed: choosing a tokenizer for the file shows outlines again.
    tokenizerCatalogPersistence().selectOrAndAddTokenizerAssociationForFile(shown->path, "_btw_wht");
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->pluginState().tokenizerRecordDto && !controller->pluginState().lineRangeCache.empty();
    }));
}

TEST(TokenKeys, ActOnlyWhileTheMainPageHasTheKeyboard) {
    QWidget window;
    // Declared after `window` so that it is destroyed first and leaves its parent; the other way
    // round `window` would try to delete an object that lives on the stack.
    QWidget mainPage(&window);
    auto* button = new QPushButton(&mainPage);
    auto* searchBox = new QLineEdit(&mainPage);
    auto* label = new QLineEdit(&mainPage);  // e.g. a catalog label being renamed
    auto* elsewhere = new QPushButton(&window);
    // The focus widget is passed as an argument, so nothing has to be shown or really focused. The
    // search box is the one text field that leaves the keys active; any other needs the arrows and
    // Enter for editing. The last row repeats the button that acts in the second one, so the open
    // overlay alone makes the difference.
    struct Case {
        const char* what;
        bool overlayOpen;
        QWidget* focus;
        bool acts;
    } cases[] = {
        {"no focus", false, nullptr, true},
        {"a button of the page", false, button, true},
        {"the search box", false, searchBox, true},
        {"another text field", false, label, false},
        {"outside the page", false, elsewhere, false},
        {"an overlay page open", true, button, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TokenOutlineUiPlugin::mainPageHasKeyboard(c.overlayOpen, c.focus, &mainPage, searchBox), c.acts)
            << c.what;
}

}  // namespace
}  // namespace mivra
