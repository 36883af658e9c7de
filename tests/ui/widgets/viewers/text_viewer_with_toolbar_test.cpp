// The main viewer with its toolbar over the real catalog and settings holders on a private HOME: no file, the two
// switches written to general.json and followed at once, the text sizes, the auto-action menu under the permission,
// a stored auto-action of no registered flow, and the permission's refresh callback across viewers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

#include "base/config/settings_dto.h"
#include "base/config/source_catalog_dto.h"
#include "core/db/database_setup.h"
#include "core/extension/statistic_extension_point.h"
#include "core/extension/text_viewer_extension_point.h"
#include "providers/app_providers.h"
#include "services/pasteflow/fake_host_flows.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/main_text_viewer_model.h"
#include "services/view_model/source_catalog_vm.h"
#include "support/test_support.h"
#include "ui/model/viewer/selection_controller.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/main_token_flow_run_action.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"
#include "ui/widgets/viewers/custom_scrollbar.h"
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

namespace mivra {
namespace {

// Runs TextViewerWithToolbar against the shared settings, source catalog and theme manager, with a
// fake host and scheduler behind the paste flows. The fixture's make() gives a viewer callbacks
// that read and write the fixture's fields, so a test can change the permission between calls and
// read the recorded events afterwards. selectFile and setAutoAction go through the shared holders,
// which is how a viewer that already exists comes to follow a change. generalJson reads the
// settings file back, which tells what was saved apart from what the viewer shows. As settings and
// selection last beyond one test, SetUp resets the auto-action and each test sets its own
// selection.
Json generalJson() {
    QFile file(configGeneral().path());
    // A file that cannot be opened gives an empty Json, so the comparison in the test fails
    // instead of the parser throwing on missing text.
    if (!file.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(file.readAll().toStdString());
}

// The order of the fields matters. The host comes first because the events, the scheduler and the
// flows refer into it, and the model comes after the extension point it is given, so it is
// destroyed before it.
struct ViewerWithToolbar : ::testing::Test {
    test::FakeHostFlows host;
    std::vector<std::string>& events = host.events;
    test::FakeScheduler& scheduler = host.scheduler;
    // Not owned: the host keeps the factory.
    PasteFlowFactory* flows = host.factory.get();
    std::unique_ptr<MainTokenFlowRunAction> runner;
    TextViewerExtensionPoint points;
    std::unique_ptr<TextViewerModelSyncedWithSourceCatalog> model;
    // Has three states: no answer yet, denied and granted. Tests start with denied.
    std::optional<bool> permission = false;
    std::function<void()> refreshCallback;
    // Numbers the registrations of the refresh callback, so that a viewer can clear only the one
    // it made.
    int refreshToken = 0;
    int refreshes = 0;

    // Runs once for the suite. The catalog has to be ready before selectFile can look up and add
    // entries.
    static void SetUpTestSuite() {
        setUpDatabase(dbManager());
        ASSERT_TRUE(test::waitUntil([] { return sourceCatalogProvider().ready().isFinished(); }));
        configGeneral();
    }
    void SetUp() override {
        // The runner asks for the flows through a function, so the factory is looked up when it is
        // needed.
        runner =
            std::make_unique<MainTokenFlowRunAction>(MainTokenFlowRunAction::Deps{.flows = [this] { return flows; }});
        model = std::make_unique<TextViewerModelSyncedWithSourceCatalog>(sourceCatalogProvider(), &points);
        // The settings are shared, so an action stored by an earlier test would otherwise run or
        // be shown in this one.
        setAutoAction({std::nullopt, TextViewerSelectionAutoAction::noAction});
    }
    // The callbacks capture the fixture and the model is passed as a plain pointer, so a viewer
    // must end before the fixture does. The tests keep it in a local variable for that.
    std::unique_ptr<TextViewerWithToolbar> make() {
        TextViewerWithToolbar::Deps deps;
        deps.model = model.get();
        deps.settings = &configGeneral();
        deps.selectionFlows = runner.get();
        deps.permission = [this] { return permission; };
        deps.refreshPermission = [this] { ++refreshes; };
        // A later registration replaces the earlier callback and gets a higher token.
        deps.setRefreshCallback = [this](std::function<void()> f) {
            refreshCallback = std::move(f);
            return ++refreshToken;
        };
        deps.clearRefreshCallback = [this](int token) {
            // Only the latest token clears the callback. With tokens 1 and 2 given out, clearing 1
            // changes nothing and clearing 2 empties it.
            if (token == refreshToken) refreshCallback = nullptr;
        };
        auto viewer =
            std::make_unique<TextViewerWithToolbar>(themeManager(), TextViewerWithToolbar::Parameters{{}, deps});
        viewer->resize(800, 400);
        return viewer;
    }
    static void selectFile(const QString& name) {
        const QString path = QDir::home().filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("first line\nsecond line\n");
        f.close();
        SourceCatalogVm& catalog = sourceCatalogProvider();
        auto entry = catalog.getFileCatalogItemDto(path);
        // An entry that an earlier test added for the same path is used again, so the catalog does
        // not get the file twice.
        if (!entry) {
            entry = std::make_shared<FileCatalogItemDto>(path);
            catalog.rootVm()->addChild(entry);
        }
        // Drops any other selection, so the viewers show this file.
        catalog.setSelectedOnly(entry);
    }
    static void setAutoAction(TextViewerSelectionAutoActionDto action) {
        // Settings are changed by copying: each level is copied with one field replaced, so the
        // other viewer settings keep their values.
        configGeneral().updateConfigAndSave([action](const SettingsDto& s) {
            return s.copyWith(
                {.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(s.textViewerConfigDto->copyWith(
                     {.selectionAutoAction = std::make_shared<TextViewerSelectionAutoActionDto>(action)}))});
        });
    }
    // Each entry of a menu: its label and whether it takes taps, as shown.
    static std::vector<std::pair<QString, bool>> entries(QMenu& menu) {
        std::vector<std::pair<QString, bool>> rows;
        // Separators are left out, so a row's index here can be lower than that of its action in
        // the menu.
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) rows.emplace_back(action->text(), action->isEnabled());
        return rows;
    }
};

TEST_F(ViewerWithToolbar, NoSelectedFileShowsNeitherToolbarNorViewer) {
    // An earlier test may have left a file selected in the shared catalog.
    sourceCatalogProvider().unselectAll();
    auto viewer = make();
    EXPECT_FALSE(viewer->toolbar());
    EXPECT_FALSE(viewer->listView());
    // Selected after the viewer was made, so the same viewer has to build its list on the change.
    selectFile("shown.txt");
    ASSERT_TRUE(viewer->listView());
    EXPECT_EQ(viewer->listView()->parameters().filePath, QDir::home().filePath("shown.txt"));
}

// A viewer narrower than its toolbar's groups in one row wraps them onto more rows: no two groups are drawn over
// each other, each lies whole inside the toolbar, and the lines start below it.
TEST_F(ViewerWithToolbar, ANarrowViewerWrapsTheToolbarGroupsInsteadOfDrawingThemOverEachOther) {
    // Registered before the viewer is made, so that its toolbar takes the group in.
    points.registerToolbarWidget([](QWidget* parent) {
        auto* group = new QWidget(parent);
        group->setFixedSize(180, 28);  // a plug-in's group as wide as the token toolbar's
        return group;
    });
    selectFile("shown.txt");
    auto viewer = make();
    viewer->show();
    for (const int width : {800, 240, 150}) {
        SCOPED_TRACE(width);
        viewer->resize(width, 400);
        // The resize is followed by layout work in the event loop, and the geometries are read
        // only after it.
        QCoreApplication::processEvents();
        QWidget* toolbar = viewer->toolbar();
        ASSERT_TRUE(toolbar);
        std::vector<QRect> groups;
        // Hidden children and those at most one pixel high are not counted as groups.
        for (QObject* child : toolbar->children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isHidden() && widget->height() > 1)
                groups.push_back(widget->geometry());
        // The exact count keeps the loop below from passing on an empty or partial list.
        ASSERT_EQ(groups.size(), 3u);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_TRUE(toolbar->rect().contains(groups[i])) << i;
            // Starting at i + 1 checks each pair once and never a group against itself.
            for (std::size_t j = i + 1; j < groups.size(); ++j) EXPECT_FALSE(groups[i].intersects(groups[j])) << i << j;
        }
        // The scrollbar's corner is mapped to the viewer's coordinates to be comparable with the
        // toolbar. QRect's bottom is the last row inside it: a toolbar 40 high at 0 has bottom 39.
        EXPECT_GE(viewer->scrollbar()->mapTo(viewer.get(), QPoint(0, 0)).y(), toolbar->geometry().bottom());
        // One row while it fits: the groups centred on it.
        EXPECT_EQ(std::abs(groups.front().center().y() - groups.back().center().y()) <= 1, width == 800);
    }
}

TEST_F(ViewerWithToolbar, TheSwitchesWriteGeneralJsonOnEachPressAndTheViewerFollowsAtOnce) {
    selectFile("shown.txt");
    auto viewer = make();
    // The starting value is read and not assumed, since it comes from shared settings. The two
    // presses go to its opposite and back, which leaves the setting as it was found.
    const bool wrap = viewer->listView()->parameters().softWrap;
    for (bool expected : {!wrap, wrap}) {
        viewer->softWrapButton()->click();
        EXPECT_EQ(generalJson()["textViewerConfigDto"]["softWrap"], expected);
        EXPECT_EQ(viewer->listView()->parameters().softWrap, expected);
        EXPECT_EQ(viewer->softWrapButton()->params().isSelected, expected);
    }
    const bool invisibles = viewer->listView()->parameters().showInvisibleCharacters;
    viewer->invisibleCharactersButton()->click();
    EXPECT_EQ(generalJson()["textViewerConfigDto"]["showInvisibleChars"], !invisibles);
    EXPECT_EQ(viewer->listView()->parameters().showInvisibleCharacters, !invisibles);
    // The second press puts the shared setting back.
    viewer->invisibleCharactersButton()->click();
}

TEST_F(ViewerWithToolbar, ATextSizeIsSavedAppliedAndHighlightedNextTime) {
    selectFile("shown.txt");
    auto viewer = make();
    // The panel is built without opening a popup, and the test owns it.
    std::unique_ptr<QWidget> panel(viewer->buildTextSizePanel());
    const auto buttons = panel->findChildren<QPushButton*>();
    // The sizes 8 to 18 in steps of one make 11 buttons.
    ASSERT_EQ(buttons.size(), 11);
    EXPECT_EQ(buttons.front()->toolTip(), "8");
    EXPECT_EQ(buttons.back()->toolTip(), "18");
    buttons.back()->click();
    EXPECT_EQ(generalJson()["textViewerConfigDto"]["fontSize"], 18);
    ASSERT_TRUE(viewer->listView()->parameters().textStyle);
    EXPECT_EQ(*viewer->listView()->parameters().textStyle->size, 18);
    EXPECT_EQ(*viewer->listView()->parameters().textStyle->family, "RobotoMono");
    // A second panel is built because the highlight is looked for on a panel made after the size
    // was stored.
    std::unique_ptr<QWidget> again(viewer->buildTextSizePanel());
    EXPECT_TRUE(again->findChild<QPushButton*>("textSize18")->property("highlighted").toBool());
    EXPECT_FALSE(again->findChild<QPushButton*>("textSize12")->property("highlighted").toBool());
}

// Each "Aa" shows its own size, also under the application's style sheet, which sizes every button's text.
TEST_F(ViewerWithToolbar, EachTextSizeIsShownInItsOwnSize) {
    selectFile("shown.txt");
    auto viewer = make();
    // The style sheet belongs to the whole application, so the old one is kept and put back at the
    // end.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(themeManager().current().styleSheet());
    std::unique_ptr<QWidget> panel(viewer->buildTextSizePanel());
    panel->show();
    for (int size = 8; size <= 18; ++size) {
        auto* button = panel->findChild<QPushButton*>(QString("textSize%1").arg(size));
        ASSERT_NE(button, nullptr) << size;
        // Style sheet fonts are applied when a widget is polished. Doing it here makes sure that
        // the font read next is the one drawn.
        button->ensurePolished();
        EXPECT_EQ(button->font().pixelSize(), size);
    }
    qApp->setStyleSheet(sheet);
}

TEST_F(ViewerWithToolbar, TheAutoActionMenuDisablesPastingFlowsWithoutThePermission) {
    selectFile("shown.txt");
    auto viewer = make();
    // Covers no answer, denied and granted. No answer counts as denied, so the two pasting flows
    // are enabled only in the last round.
    for (std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        permission = answer;
        const bool granted = answer.value_or(false);
        QMenu menu;
        viewer->buildAutoActionMenu(&menu);
        EXPECT_EQ(entries(menu), (std::vector<std::pair<QString, bool>>{{"No Action", true},
                                                                        {"Show Menu", true},
                                                                        {"Copy, Hide, Paste", granted},
                                                                        {"Copy, Hide, Paste, Restore", granted},
                                                                        {"Copy, Hide", true},
                                                                        {"Copy only", true}}));
        const QList<QAction*> actions = menu.actions();
        // The tip sits on the widget inside the action, and the action taken here is one of the
        // pasting flows.
        const QString tip = qobject_cast<QWidgetAction*>(actions[3])->defaultWidget()->toolTip();
        EXPECT_EQ(tip.contains("Requires Accessibility Permission"), !granted) << tip.toStdString();
    }
    // Choosing an entry stores it and the face tells it.
    permission = false;
    QMenu menu;
    viewer->buildAutoActionMenu(&menu);
    // actions() counts separators while entries() skips them, so "Copy, Hide" is row 4 in the list
    // above but action 5 here.
    menu.actions()[5]->trigger();
    const Json stored = generalJson()["textViewerConfigDto"]["selectionAutoAction"];
    // What is stored is the flow's key and not its title.
    EXPECT_EQ(stored["value"], "_chf");
    EXPECT_EQ(viewer->currentActionTitleAndIcon().first, "Copy, Hide");
    EXPECT_EQ(viewer->selectionActionButton()->toolTip(), "Auto-action on selection: Copy, Hide");
}

TEST_F(ViewerWithToolbar, TheSelectionSectionAddsThePastingFlowsOnlyOnTheSelection) {
    selectFile("shown.txt");
    auto viewer = make();
    SelectionController* selection = viewer->listView()->selectionController();
    selection->setSelection(0, 5);
    auto titles = [&](bool onSelection) {
        SelectionScopeTapDetails details;
        details.isTapOnSelection = onSelection;
        std::vector<std::pair<QString, bool>> rows;
        // A divider is written as "--" so that its place is compared too. It counts as enabled.
        for (const auto& e : viewer->_buildSelectionContextMenuItems(viewer->listView(), selection, details))
            rows.emplace_back(e.isDivider ? QStringLiteral("--") : e.title, e.enabled);
        return rows;
    };
    // Without the permission the pasting flows stay listed but disabled, while "Copy, Hide" pastes
    // nothing and stays enabled.
    permission = false;
    EXPECT_EQ(titles(true), (std::vector<std::pair<QString, bool>>{{"Copy", true},
                                                                   {"Select All", true},
                                                                   {"--", true},
                                                                   {"Copy, Hide, Paste", false},
                                                                   {"Copy, Hide, Paste, Restore", false},
                                                                   {"Copy, Hide", true}}));
    // Off the selection, Copy and the flows are missing altogether.
    EXPECT_EQ(titles(false), (std::vector<std::pair<QString, bool>>{{"Select All", true}}));
}

TEST_F(ViewerWithToolbar, AFinishedSelectionRunsTheChosenFlowAndSaysCopied) {
    selectFile("shown.txt");
    setAutoAction({QStringLiteral("_chf"), TextViewerSelectionAutoAction::pasteFlow});
    auto viewer = make();
    viewer->show();
    // The copied text comes from the file's lines, so these must be loaded before the selection is
    // used.
    ASSERT_TRUE(test::waitUntil([&] { return viewer->listView()->state().entryCount() > 0; }));
    SelectionController* selection = viewer->listView()->selectionController();
    selection->setSelection(0, 5);
    // Called directly in place of a drag with the mouse, with the point where it would have ended.
    viewer->_onSelectionFinished(QPointF(10, 10), selection);
    // The flow runs on the fake scheduler, so nothing happens until the test drives it.
    ASSERT_TRUE(test::drive(scheduler, [&] { return events.size() >= 2; }));
    // The selection from 0 to 5 covers "first" of "first line", and the copy comes before the
    // hiding.
    EXPECT_EQ(events, (std::vector<std::string>{"copy:first", "hide"}));
    ASSERT_TRUE(viewer->messages()->boundTo());
    ASSERT_TRUE(viewer->messages()->boundTo()->bubble());
    EXPECT_EQ(viewer->messages()->boundTo()->bubble()->text(), "Copied");
}

TEST_F(ViewerWithToolbar, AStoredFlowKeyOfNoRegisteredFlowIsUnknownAndRunsNothing) {
    selectFile("shown.txt");
    // The key is stored like any other, and no flow is registered under it.
    setAutoAction({QStringLiteral("_gone"), TextViewerSelectionAutoAction::pasteFlow});
    auto viewer = make();
    EXPECT_EQ(viewer->currentActionTitleAndIcon(), std::make_pair(QStringLiteral("Unknown Action"), Icon::helpOutline));
    // Granted, so that a missing permission cannot be the reason why nothing runs.
    permission = true;
    viewer->_onSelectionFinished(QPointF(10, 10), nullptr);
    // The condition is never met, so the scheduler is driven up to the limit. A flow started by
    // mistake would have recorded an event by then.
    test::drive(
        scheduler, [] { return false; }, 20);
    EXPECT_TRUE(events.empty());
}

TEST_F(ViewerWithToolbar, AnOlderViewersEndLeavesTheNewerRefreshCallback) {
    selectFile("shown.txt");
    auto older = make();
    auto newer = make();
    // The older viewer clears with its own token, which is no longer the latest, so the newer
    // viewer's callback stays.
    older.reset();
    ASSERT_TRUE(refreshCallback);
    // Calling what is left shows that it still works: the newer viewer asks for the permission
    // once.
    refreshCallback();
    EXPECT_EQ(refreshes, 1);
    newer.reset();
    EXPECT_FALSE(refreshCallback);
}

}  // namespace
}  // namespace mivra
