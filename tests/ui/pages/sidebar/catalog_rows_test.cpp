// The catalog rows: their menus and what each entry does, renaming and naming labels in place (Enter saves,
// Escape cancels without reaching the window's Escape, leaving the field saves or cancels).
#include <QLineEdit>

#include "support/test_support.h"
#include "ui/pages/sidebar/file_catalog_item_builder.h"
#include "ui/pages/sidebar/label_catalog_item_builder.h"
#include "ui/sidebar/sidebar_test_support.h"

namespace mivra {
namespace {

using test::SidebarFixture;

// Drives the sidebar's rows through menus, double-clicks and keys, then checks the result in the
// entries in memory, in the rows and in the catalog file on disk. Entries are picked by their
// child indices from the root and held as shared pointers, so a test can follow one after it has
// moved. The helpers go from an entry to its row and on to the open editor's field, and give null
// when a step is missing. Changes made through an editor need settle() before the outcome is read.
class CatalogRowsTest : public SidebarFixture {
protected:
    LabelWidget* labelRow(const std::shared_ptr<CatalogItemDto>& entry) {
        ThreeNodeWidget* row = sidebar().rowOf(entry);
        return row ? qobject_cast<LabelWidget*>(row->content()) : nullptr;
    }
    // Double-clicks the label's row and gives back the editor it opens.
    QLineEdit* startRename(const std::shared_ptr<CatalogItemDto>& label) {
        // ASSERT_ macros cannot be used in a function that returns a value, so a failure is
        // recorded with EXPECT_ and null is returned; callers assert on the field.
        LabelWidget* row = labelRow(label);
        EXPECT_NE(row, nullptr);
        if (!row) return nullptr;
        QTest::mouseDClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(40, row->height() / 2));
        EXPECT_NE(row->editor(), nullptr);
        return row->editor() ? row->editor()->titleFocusNode() : nullptr;
    }
    // The editor of the label being named (the last top-level row).
    QLineEdit* placeholderField() {
        // The placeholder is held in the catalog's state, not among the root's children, so at()
        // cannot find it.
        const auto& placeholder = catalog().state().creatingCatalogItem;
        if (!placeholder) return nullptr;
        ThreeNodeWidget* row = sidebar().rowOf(placeholder->catalogItemDto);
        auto* editor = row ? qobject_cast<EditingLabelWidget*>(row->content()) : nullptr;
        return editor ? editor->titleFocusNode() : nullptr;
    }
};

// The steps share one catalog and build on each other: the move changes what the removal leaves
// behind, and both change the counts checked at the end.
TEST_F(CatalogRowsTest, MenusListTheirEntriesAndEachActsOnItsEntry) {
    writeCatalog();
    std::vector<QUrl> launched;
    SourceCatalogWidget::Params params;
    params.shortcutOf = [](const std::string& id) {
        return id == "openInExtApp" ? makeCombination('o', false, true, false, true) : nullptr;
    };
    // Records the URL instead of opening it, and reports success.
    params.launchUrl = [&](const QUrl& url) {
        launched.push_back(url);
        return true;
    };
    show(std::move(params));
    // Taken before anything moves, since the indices go stale: Old is {0, 1} here and {2} after
    // "Move to root".
    const auto logs = at({0});
    const auto old = at({0, 1});
    const auto appLog = at({0, 0});

    QMenu* labelMenu = openMenu(old);
    ASSERT_NE(labelMenu, nullptr);
    EXPECT_EQ(texts(labelMenu), QStringList({"Move to root", "Rename", "Delete"}));
    QMenu* fileMenu = openMenu(appLog);
    ASSERT_NE(fileMenu, nullptr);
    EXPECT_EQ(texts(fileMenu), QStringList({"Open in External Associated Application", "Move to root", "Remove"}));
    // The open entry shows the command's current combination.
    QStringList shown;
    // This entry draws itself with a widget, so the combination is looked for in the widget's
    // labels, not in the action's text.
    auto* open = qobject_cast<QWidgetAction*>(fileMenu->actions().first());
    ASSERT_NE(open, nullptr);
    for (QLabel* label : open->defaultWidget()->findChildren<QLabel*>()) shown << label->text();
    EXPECT_TRUE(shown.contains("Ctrl + Shift + O")) << shown.join("|").toStdString();

    trigger(fileMenu, "Open in External Associated Application");
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], QUrl::fromLocalFile(path("app.log")));

    // Old is appended behind Logs and notes.txt, hence index 2, and it is the same object, not a
    // copy.
    trigger(openMenu(old), "Move to root");
    EXPECT_EQ(at({2}).get(), old.get());
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][2]["title"], "Old");

    // Old has already left Logs, so removing app.log leaves Logs with no children.
    trigger(openMenu(appLog), "Remove");
    EXPECT_FALSE(catalog().getFileCatalogItemDto(path("app.log")));
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["children"].size(), 0u);

    trigger(openMenu(old), "Rename");
    ASSERT_NE(labelRow(old), nullptr);
    EXPECT_NE(labelRow(old)->editor(), nullptr);

    // Of Logs, notes.txt and Old, two remain: Old survives because it was moved out of Logs first.
    trigger(openMenu(logs), "Delete");
    EXPECT_EQ(root()->children->size(), 2u);
    EXPECT_EQ(sidebar().rowOf(logs), nullptr);
}

// An entry of a kind this version does not know: a label row "Unknown type" over its children, whose title cannot be
// edited (it would not be kept); the file keeps the entry as it was.
TEST_F(CatalogRowsTest, AnUnknownKindShowsAsTheLabelUnknownTypeThatCannotBeRenamed) {
    const std::string smart = R"({"type":"smart","query":"x","children":[{"type":"file","path":")" +
                              path("app.log").toStdString() + R"("}]})";
    writeCatalog(R"({"rootCatalogItem":{"children":[)" + smart + R"(],"type":"label","title":"root"}})");
    show();
    const auto unknown = at({0});
    LabelWidget* row = labelRow(unknown);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleText(), "Unknown type");
    EXPECT_NE(sidebar().rowOf(at({0, 0})), nullptr) << "its file is shown";
    QMenu* menu = openMenu(unknown);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu), QStringList({"Move to root", "Delete"}));
    menu->close();
    QTest::mouseDClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(40, row->height() / 2));
    EXPECT_EQ(row->editor(), nullptr);
    // Saves without an edit, so that the comparison is with what the catalog writes. Comparing the
    // dump as text also catches a lost "query", an added field or a changed key order.
    catalog().writeConfig();
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0].dump(), smart);
}

TEST_F(CatalogRowsTest, FileRowShowsTheBaseNameWithThePathAsTooltip) {
    writeCatalog();
    show();
    ThreeNodeWidget* row = sidebar().rowOf(at({1}));
    ASSERT_NE(row, nullptr);
    auto* file = qobject_cast<FileWidget*>(row->content());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->nameText(), "notes.txt");
    EXPECT_EQ(file->toolTip(), path("notes.txt"));
}

TEST_F(CatalogRowsTest, RenameSavesWithEnterKeepsTheEditorForAnEmptyTextAndCancelsWithEscapeLocally) {
    writeCatalog();
    show();
    const auto logs = at({0});

    QLineEdit* field = startRename(logs);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Logs");
    EXPECT_TRUE(test::waitUntil([&] { return field->hasFocus(); }, 1000));
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_NE(labelRow(logs)->editor(), nullptr) << "Enter with an empty text keeps the editor";
    EXPECT_EQ(titleOf(logs), "Logs");

    // Types into the same field as before, which relies on the editor having survived the empty
    // Enter.
    QTest::keyClicks(field, "Journals");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(labelRow(logs)->editor(), nullptr);
    EXPECT_EQ(titleOf(logs), "Journals");
    EXPECT_EQ(labelRow(logs)->titleText(), "Journals");
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["title"], "Journals");

    field = startRename(logs);
    ASSERT_NE(field, nullptr);
    // The typed text must reach neither the entry nor the file.
    QTest::keyClicks(field, " and more");
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(m_hides, 0) << "Escape in the editor must not reach the window's Escape";
    EXPECT_EQ(labelRow(logs)->editor(), nullptr);
    EXPECT_EQ(titleOf(logs), "Journals");
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["title"], "Journals");

    // Outside the editor the window's Escape works as before.
    QTest::keyClick(sidebar().treeView()->treeBody(), Qt::Key_Escape);
    // The count going up here also shows that the 0 above came from a working counter.
    EXPECT_EQ(m_hides, 1);
}

TEST_F(CatalogRowsTest, NamingANewLabelSavesItAsTypedOnFocusLossAndAnEmptyNameCancels) {
    writeCatalog();
    show();
    struct Case {
        const char* typed;
        bool created;
    };
    // The name is not trimmed: two spaces make a label, and just the empty text cancels.
    for (const Case& c : {Case{"  ", true}, Case{"", false}}) {
        SCOPED_TRACE(c.typed);
        // Read again in each round because the first one adds a label: 2 becomes 3, then 3 stays
        // 3.
        const size_t before = root()->children->size();
        sidebar().createLabel();
        QLineEdit* field = placeholderField();
        ASSERT_NE(field, nullptr);
        // The placeholder's row is the last top-level row, and takes the keyboard.
        EXPECT_EQ(sidebar().treeController()->roots().back()->title, "label");
        // The field must have the focus first, or moving it to the tree would be no focus loss and
        // nothing would be saved or cancelled.
        EXPECT_TRUE(test::waitUntil([&] { return field->hasFocus(); }, 1000));
        QTest::keyClicks(field, c.typed);
        // A click elsewhere: the tree takes the focus.
        sidebar().treeView()->treeBody()->setFocus(Qt::MouseFocusReason);
        settle();
        // Naming ends in both cases, whether or not a label was created.
        EXPECT_FALSE(catalog().state().creatingCatalogItem);
        ASSERT_EQ(root()->children->size(), before + (c.created ? 1 : 0));
        if (c.created) {
            EXPECT_EQ(titleOf(root()->children->back()), QString(c.typed));
            EXPECT_EQ(disk()["rootCatalogItem"]["children"].back()["title"], c.typed);
            ASSERT_NE(sidebar().rowOf(root()->children->back()), nullptr);
        }
    }
}

}  // namespace
}  // namespace mivra
