// The token toolbar over the application's real holders (catalog, tokenizer catalog, settings, paste flows) on a
// private HOME: the file's tokenizer toggles, the divider, the flow buttons under the permission, and the options.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

#include "base/config/source_catalog_dto.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/source_catalog_vm.h"
#include "support/test_support.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "ui/tokenizer/token_toolbar.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {
namespace {

// A test selects a catalogued file, builds a toolbar with make() and clicks its buttons, then
// reads the outcome both from the buttons' parameters and from the holders behind them. Calls that
// would leave the toolbar end in the fixture: the permission answer comes from `permission`,
// requests for it are counted, and files sent to the tokenizer editor are listed. The holders live
// as long as the process, so associations, the default flow and the outline setting carry over
// between tests, and only the fixture's own fields start afresh.
struct TokenToolbarTest : ::testing::Test {
    std::optional<bool> permission = false;
    int permissionRequests = 0;
    std::vector<QString> editorOpenedFor;

    static void SetUpTestSuite() {
        setUpDatabase(dbManager());
        extensionPoints().registerPersistenceService(extensionPersistenceService());
        ASSERT_TRUE(test::waitUntil([] { return sourceCatalogProvider().ready().isFinished(); }));
        // Another suite in the same process may have read the tokenizer catalog already, so it is
        // read only when that has not happened.
        if (!tokenizerCatalogPersistence().isRead()) tokenizerCatalogPersistence().read(tokenizerOwner());
        // The result is dropped: the call brings up the settings holder before a toolbar asks for
        // it.
        configGeneral();
    }
    // The content is the same for each name, since these tests look at associations and not at
    // tokens. "plain.txt" is used by three tests, so an existing entry is returned instead of
    // adding the path again.
    static std::shared_ptr<FileCatalogItemDto> catalogued(const QString& name) {
        const QString path = QDir::home().filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a,b;c\n");
        f.close();
        SourceCatalogVm& catalog = sourceCatalogProvider();
        if (auto existing = catalog.getFileCatalogItemDto(path)) return existing;
        auto entry = std::make_shared<FileCatalogItemDto>(path);
        catalog.rootVm()->addChild(entry);
        return entry;
    }
    // The lambdas hold the fixture by pointer, so a toolbar must not outlive its test.
    // `permission` is set before this is called, and a test that tries several answers builds a
    // new toolbar for each.
    std::unique_ptr<TokenSelectionToolbar> make() {
        return std::make_unique<TokenSelectionToolbar>(
            themeManager(), TokenSelectionToolbar::Deps{.catalog = &sourceCatalogProvider(),
                                                        .tokenizers = &tokenizerCatalogPersistence(),
                                                        .settings = &configGeneral(),
                                                        .flows = &pasteFlowFactory(),
                                                        .permission = [this] { return permission; },
                                                        .requestPermission = [this] { ++permissionRequests; },
                                                        .openTokenizerEditor =
                                                            [this](const std::shared_ptr<FileCatalogItemDto>& entry) {
                                                                editorOpenedFor.push_back(entry->path);
                                                            }});
    }
    // Keeps the order of the buttons, so comparing the result checks their positions as well as
    // their texts.
    static std::vector<QString> tooltips(const std::vector<QPointer<ZvIconButton>>& buttons) {
        std::vector<QString> texts;
        for (const auto& b : buttons) texts.push_back(b->params().tooltip);
        return texts;
    }
    static std::vector<bool> selected(const std::vector<QPointer<ZvIconButton>>& buttons) {
        std::vector<bool> flags;
        for (const auto& b : buttons) flags.push_back(b->params().isSelected);
        return flags;
    }
};

TEST_F(TokenToolbarTest, ListsTheFileTokenizersInKeyOrderAndTogglesTheSelection) {
    auto entry = catalogued("two.csv");
    sourceCatalogProvider().setSelectedOnly(entry);
    TokenizerCatalogPersistence& tokenizers = tokenizerCatalogPersistence();
    // Each call adds a tokenizer and also selects it, so the one added last ends up selected: the
    // toggles start as {false, true}.
    tokenizers.selectOrAndAddTokenizerAssociationForFile(entry->path, "_comma_sep");
    tokenizers.selectOrAndAddTokenizerAssociationForFile(entry->path, "_semicolon_sep");
    // A key that names no tokenizer (a removed one) is skipped.
    auto association = *tokenizers.tokenizerCatalogDto()->associations->find(entry->path);
    // Inserted at index 1, between the two real keys: a toolbar that stopped at the unknown key
    // would lose the semicolon toggle, and one that left a place for it would show three. It has
    // to be there before make() reads the list.
    association->tkrzKeys->insert(association->tkrzKeys->begin() + 1, QStringLiteral("gone_key"));

    auto toolbar = make();
    EXPECT_EQ(tooltips(toolbar->tokenizerToggles()), (std::vector<QString>{"Comma separated", "Semicolon separated"}));
    EXPECT_EQ(selected(toolbar->tokenizerToggles()), (std::vector<bool>{false, true}));
    EXPECT_TRUE(toolbar->hasDivider());

    // Pressing the selected one unselects; the file keeps both.
    toolbar->tokenizerToggles()[1]->click();
    EXPECT_FALSE(tokenizers.getSelectedTokenizerKeyForFile(entry->path));
    // The toggles are fetched again after each click instead of being held. They come as QPointer,
    // which turns null once its button is deleted.
    EXPECT_EQ(selected(toolbar->tokenizerToggles()), (std::vector<bool>{false, false}));
    toolbar->tokenizerToggles()[0]->click();
    EXPECT_EQ(tokenizers.getSelectedTokenizerKeyForFile(entry->path), QStringLiteral("_comma_sep"));
    // At most one tokenizer is selected per file, so pressing the first leaves the second off.
    EXPECT_EQ(selected(toolbar->tokenizerToggles()), (std::vector<bool>{true, false}));

    toolbar->addTokenizerButton()->click();
    EXPECT_EQ(editorOpenedFor, std::vector<QString>{entry->path});
}

TEST_F(TokenToolbarTest, WithoutAssociationNoTogglesNoDividerAndWithoutFileNothing) {
    auto entry = catalogued("plain.txt");
    sourceCatalogProvider().setSelectedOnly(entry);
    auto toolbar = make();
    EXPECT_TRUE(toolbar->tokenizerToggles().empty());
    EXPECT_FALSE(toolbar->hasDivider());
    // The button for adding a tokenizer does not depend on an association, as it leads to the
    // editor where a file without one can get it.
    EXPECT_TRUE(toolbar->addTokenizerButton());
    EXPECT_EQ(toolbar->flowButtons().size(), 4u);

    // The toolbar is not built again: it has to follow the change of selection by itself.
    sourceCatalogProvider().unselectAll();
    EXPECT_FALSE(toolbar->addTokenizerButton());
    EXPECT_TRUE(toolbar->flowButtons().empty());
    // With a size hint of zero the empty toolbar asks its layout for no room.
    EXPECT_EQ(toolbar->sizeHint(), QSize(0, 0));
}

TEST_F(TokenToolbarTest, FlowButtonsFollowThePermission) {
    sourceCatalogProvider().setSelectedOnly(catalogued("plain.txt"));
    // The trailing space is part of the expected text: a flow's name is followed by a space and
    // then the permission note, which is empty for flows that may run.
    const std::vector<QString> withoutPermission = {"Copy, Hide, Paste (Requires Accessibility Permission)",
                                                    "Copy, Hide, Paste, Restore (Requires Accessibility Permission)",
                                                    "Copy, Hide ", "Copy only "};
    // A permission not yet answered must look and act just like a refused one.
    for (std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
        permission = answer;
        auto toolbar = make();
        EXPECT_EQ(tooltips(toolbar->flowButtons()), withoutPermission);
        // Disabled icons are drawn at 0.3 opacity; the tolerance absorbs the rounding of the
        // colour's alpha channel.
        EXPECT_NEAR(toolbar->flowButtons()[0]->effectiveIconColor().alphaF(), 0.3, 0.01);
        // A flow that is not allowed asks again and does not become the default.
        const auto before = configGeneral().requireValue()->selectedPasteFlowKey;
        toolbar->flowButtons()[1]->click();
        EXPECT_EQ(configGeneral().requireValue()->selectedPasteFlowKey, before);
    }
    // One click on a flow that is not allowed in each of the two passes gives two requests.
    EXPECT_EQ(permissionRequests, 2);

    permission = true;
    auto toolbar = make();
    EXPECT_EQ(toolbar->flowButtons()[0]->params().tooltip, "Copy, Hide, Paste ");
    // This button was off in both passes above; with the permission its click stores the flow as
    // the default, and its mark is the only one set.
    toolbar->flowButtons()[0]->click();
    EXPECT_EQ(configGeneral().requireValue()->selectedPasteFlowKey, QStringLiteral("_chspf"));
    EXPECT_EQ(selected(toolbar->flowButtons()), (std::vector<bool>{true, false, false, false}));
}

TEST_F(TokenToolbarTest, OutlineAllTokensFlipsOnceAndSavesEachTime) {
    sourceCatalogProvider().setSelectedOnly(catalogued("plain.txt"));
    auto toolbar = make();
    TokenizerCatalogPersistence& tokenizers = tokenizerCatalogPersistence();
    // The setting may have been changed and saved earlier, so the test compares with the value
    // found instead of assuming one.
    const bool start = tokenizers.state().tokenizerCatalogDto->outlineAllTokens;
    QMenu menu;
    toolbar->buildOptionsMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 2);
    menu.actions()[0]->trigger();
    // A handler that ran twice for one trigger would land back on `start` and fail here.
    EXPECT_EQ(tokenizers.state().tokenizerCatalogDto->outlineAllTokens, !start);
    // The file is read without waiting, so the save must be complete when trigger() returns.
    const QString file = extensionPersistenceService()->filePath(*tokenizerOwner());
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // `start` is the fallback, so a file that lacks the key reads as not flipped and fails instead
    // of passing by chance.
    EXPECT_EQ(Json::parse(saved.readAll().toStdString()).value("outlineAllTokens", start), !start);
}

}  // namespace
}  // namespace mivra
