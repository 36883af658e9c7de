// The catalog sidebar: dropping a dragged row on another, the hover toggle during a drag, the arrow that stores the
// expansion, the file picker's notice, the empty-catalog hint, the toolbar and the application menu.
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSysInfo>

#include "base/config/source_catalog_dto.h"
#include "providers/app_providers.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "ui/pages/sidebar/app_menu.h"
#include "ui/sidebar/sidebar_test_support.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {
namespace {

using test::SidebarFixture;

// Drives the catalog sidebar with synthetic Qt events and compares three views of the result: the
// entries in memory, the rows on the screen and the catalog file on disk. A test writes a catalog,
// shows the sidebar, acts on it and settles before it checks, because moves and rebuilds come
// after the event that asked for them. The drag helpers work in a fixed order: beginDrag makes the
// data, dragOnto delivers it to a row, and the test itself calls endDrag, since no real drag runs
// that would end by itself.
class SourceCatalogWidgetTest : public SidebarFixture {
protected:
    // Sends a drag of `mime` onto the entry's row: enter, and a drop when `drop`; whether the row took it.
    bool dragOnto(const std::shared_ptr<CatalogItemDto>& target, QMimeData* mime, bool drop) {
        ThreeNodeWidget* row = sidebar().rowOf(target);
        // An EXPECT with an explicit return stands here because the fatal ASSERT macros need a
        // function that returns void.
        EXPECT_NE(row, nullptr);
        if (!row) return false;
        const QPointF at(40, row->height() / 2.0);
        // No leave event follows this enter. After a call without a drop the row still counts the
        // drag as resting on it, which the hover test builds on.
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &enter);
        // The drop is sent only after an accepted enter, as in a real drag, so a refused row
        // yields false without a drop being tried.
        if (!enter.isAccepted() || !drop) return enter.isAccepted();
        QDropEvent dropEvent(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        // The guarded pointer turns null if the handler deletes the row. The rowOf comparison
        // further down also catches a row that is still alive but was replaced in the tree.
        QPointer<ThreeNodeWidget> alive(row);
        QApplication::sendEvent(row, &dropEvent);
        // The move follows the drop's delivery: nothing of the tree changed under the drop handler.
        EXPECT_TRUE(alive);
        EXPECT_EQ(sidebar().rowOf(target), row) << "the row was rebuilt under its drop handler";
        // This has to come after the two checks: the postponed move runs here and may well replace
        // the row. Callers can then look at the finished tree as soon as dragOnto returns.
        settle();
        return dropEvent.isAccepted();
    }
    QMimeData* beginDrag(const std::shared_ptr<CatalogItemDto>& entry) {
        CatalogItemNodePtr node = sidebar().nodeOf(entry);
        EXPECT_NE(node, nullptr);
        // The fixture owns the data, as there is no QDrag to take it. A further beginDrag deletes
        // the earlier data, so a pointer kept from before must be replaced by the new return
        // value.
        m_mime.reset(sidebar().beginDrag(node));
        return m_mime.get();
    }
    bool expanded(const std::shared_ptr<CatalogItemDto>& entry) {
        CatalogItemNodePtr node = sidebar().nodeOf(entry);
        // An entry without a node in the tree counts as collapsed.
        return node && sidebar().treeController()->getExpansionState(node);
    }
    std::unique_ptr<QMimeData> m_mime;
};

TEST_F(SourceCatalogWidgetTest, ADropOnALabelMakesTheDraggedEntryItsLastChildAndOnAFileItsNextSibling) {
    writeCatalog();
    show();
    // These pointers are taken before any move and stay with their entries, while a path such as
    // {1} means another entry once something has moved. The blocks below build on each other's
    // result and must keep their order.
    const auto logs = at({0});
    const auto old = at({0, 1});
    const auto notes = at({1});

    {
        SCOPED_TRACE("a file dropped on a label");
        QMimeData* mime = beginDrag(notes);
        EXPECT_FALSE(dragOnto(notes, mime, false)) << "the dragged row is no target";
        EXPECT_TRUE(dragOnto(logs, mime, true));
        sidebar().endDrag();
        // Logs held app.log and Old, so the dropped file makes three children and takes index 2,
        // which is also where the file on disk is checked.
        ASSERT_EQ(logs->children->size(), 3u);
        EXPECT_EQ(logs->children->back().get(), notes.get());
        EXPECT_EQ(notes->parent.lock().get(), logs.get());
        EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["children"][2]["path"], path("notes.txt").toStdString());
        EXPECT_NE(sidebar().rowOf(notes), nullptr) << "the tree was rebuilt with the moved entry";
    }
    {
        SCOPED_TRACE("a drop on the entry's own parent changes nothing and writes nothing");
        // With the file gone, any write would create it again, so its absence at the end shows
        // that nothing was written. Old also stays at index 1: a drop on its own parent does not
        // send it to the end.
        QFile::remove(m_catalogPath);
        EXPECT_TRUE(dragOnto(logs, beginDrag(old), true));
        sidebar().endDrag();
        EXPECT_EQ(logs->children->at(1).get(), old.get());
        // A write may still be under way when the drop returns. Without this wait the check could
        // look too early and pass for the wrong reason.
        catalog().waitUntilWritten();
        EXPECT_FALSE(QFile::exists(m_catalogPath));
    }
    {
        SCOPED_TRACE("a label dropped on a file row goes beside the file: only labels take children");
        const auto appLog = at({0, 0});
        QMimeData* mime = beginDrag(old);
        EXPECT_FALSE(expanded(old)) << "the dragged label collapses";
        EXPECT_TRUE(dragOnto(appLog, mime, true));
        sidebar().endDrag();
        EXPECT_FALSE(appLog->children.has_value());
        // Old is put right after app.log, which is index 1, the place it had before. Its parent is
        // therefore still Logs, and app.log has not gained a child list.
        EXPECT_EQ(logs->children->at(1).get(), old.get());
        EXPECT_EQ(old->parent.lock().get(), logs.get());
    }
    {
        SCOPED_TRACE("a file dropped on another file's row goes right after it");
        const auto appLog = at({0, 0});
        EXPECT_TRUE(dragOnto(appLog, beginDrag(notes), true));
        sidebar().endDrag();
        EXPECT_FALSE(appLog->children.has_value());
        // The children go from app.log, Old, notes.txt to app.log, notes.txt, Old: a move within
        // one parent, so the count stays at three.
        EXPECT_EQ(logs->children->at(1).get(), notes.get());
        const Json written = disk()["rootCatalogItem"]["children"][0]["children"];
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(written[1]["path"], path("notes.txt").toStdString());
        EXPECT_FALSE(written[0].contains("children"));
    }
    {
        SCOPED_TRACE("a drag of something else (files from a file manager) is left to the page");
        // beginDrag is not called here, so the sidebar has no dragged entry of its own and the row
        // must refuse the enter.
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(path("app.log"))});
        EXPECT_FALSE(dragOnto(logs, &files, false));
    }
}

// A drag as quick as a script makes it: the button goes up before the drag's own turn of the event loop has come. The
// entry goes where the button went up, as after a slow drag; what a drop refuses stays refused, and a drag that ended
// with the button still down drops nothing.
TEST_F(SourceCatalogWidgetTest, AQuickDragDropsOnTheRowWhereTheButtonWentUp) {
    struct Case {
        const char* name;
        std::vector<int> source;
        // The row the button goes up over; none: the empty space below the rows.
        std::optional<std::vector<int>> releasedOver;
        // The dragged entry's parent afterwards, as a path from the root.
        std::vector<int> parent;
        // The entry's position among that parent's children after the release.
        size_t index;
    };
    // Logs starts with two children, app.log and Old. A file dropped on Logs therefore lands at
    // index 2, and one dropped on app.log at index 1, ahead of Old. The other three cases keep the
    // entry under the root, whose path is empty, at its old index.
    const Case cases[] = {
        {"a file onto a label becomes its last child", {1}, std::vector<int>{0}, {0}, 2},
        {"a file onto a file goes right after it", {1}, std::vector<int>{0, 0}, {0}, 1},
        {"a label onto its own child stays", {0}, std::vector<int>{0, 1}, {}, 0},
        {"a file onto its own row stays", {1}, std::vector<int>{1}, {}, 1},
        {"a file released below the rows stays", {1}, std::nullopt, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh catalog and a fresh sidebar, so the paths in the table do
        // not depend on the cases before.
        writeCatalog();
        show();
        // The shared pointer is resolved before the drag and identifies the entry afterwards. The
        // expected parent is looked up by path only after the move.
        std::shared_ptr<CatalogItemDto> source = root();
        for (int i : c.source) source = (*source->children)[size_t(i)];
        ThreeNodeWidget* from = sidebar().rowOf(source);
        ASSERT_NE(from, nullptr);
        QPoint end = from->mapToGlobal(QPoint(40, from->height() / 2));
        if (c.releasedOver) {
            std::shared_ptr<CatalogItemDto> target = root();
            for (int i : *c.releasedOver) target = (*target->children)[size_t(i)];
            ThreeNodeWidget* over = sidebar().rowOf(target);
            ASSERT_NE(over, nullptr);
            end = over->mapToGlobal(QPoint(40, over->height() / 2));
        } else {
            QWidget* body = sidebar().treeView()->treeBody();
            // Five pixels above the lower edge of the tree's body, a point that lies below the
            // last row of this small catalog.
            end = body->mapToGlobal(QPoint(40, body->height() - 5));
        }
        const QPoint start(40, from->height() / 2);
        QTest::mousePress(from, Qt::LeftButton, Qt::NoModifier, start);
        // Far enough for a drag, then up at once: no turn of the event loop in between.
        QTest::mouseMove(from, from->mapFromGlobal(end) + QPoint(0, end == from->mapToGlobal(start) ? 20 : 0));
        // The two moves differ only if the button went down at the end point itself, as for the
        // file on its own row. The first then goes 20 pixels lower, so that the gesture counts as
        // a drag, and this one comes back to the row.
        QTest::mouseMove(from, from->mapFromGlobal(end));
        // The release goes to the row where the press began, even though the position lies over
        // another one, just as Qt sends mouse events to the widget that holds the pressed button.
        QTest::mouseRelease(from, Qt::LeftButton, Qt::NoModifier, from->mapFromGlobal(end));
        // The drag's own turn of the event loop comes here, after the button has already gone up.
        settle();
        std::shared_ptr<CatalogItemDto> parent = root();
        for (int i : c.parent) parent = (*parent->children)[size_t(i)];
        EXPECT_EQ(source->parent.lock().get(), parent.get());
        ASSERT_GT(parent->children->size(), c.index);
        EXPECT_EQ((*parent->children)[c.index].get(), source.get());
        // The file is parsed into an entry tree and written out again before the comparison, so
        // both sides have passed through the same serialization and differences in mere formatting
        // do not count.
        EXPECT_EQ(SourceCatalogDto::fromJson(disk()).toJson(), catalog().state().srcCatalogDto->toJson())
            << "memory and file";
        EXPECT_EQ(sidebar().draggedNode(), nullptr);
        // The widgets go first, then any write still pending is awaited, so that a late write of
        // this case cannot replace the catalog the next one puts in the same file.
        m_root.reset();
        catalog().waitUntilWritten();
    }
    {
        // A drag that has begun and ends with the button still down was cancelled (Escape): nothing moves, whatever
        // row the pointer is over. (A platform without drags ends each at once, the button still down.)
        SCOPED_TRACE("a drag ended with the button down");
        writeCatalog();
        show();
        const auto logs = at({0});
        const auto notes = at({1});
        ThreeNodeWidget* from = sidebar().rowOf(notes);
        ThreeNodeWidget* over = sidebar().rowOf(logs);
        ASSERT_TRUE(from && over);
        const QPoint end = from->mapFromGlobal(over->mapToGlobal(QPoint(40, over->height() / 2)));
        QTest::mousePress(from, Qt::LeftButton, Qt::NoModifier, QPoint(40, from->height() / 2));
        // There is no release after this move, so the drag begins and ends inside settle() with
        // the button down and the pointer over Logs.
        QTest::mouseMove(from, end);
        settle();
        EXPECT_EQ(notes->parent.lock().get(), root().get());
        EXPECT_EQ(sidebar().draggedNode(), nullptr) << "the drag ended";
        // The row is looked up again, since the pointer from before the drag may belong to a row
        // that has been replaced.
        ThreeNodeWidget* label = sidebar().rowOf(logs);
        ASSERT_NE(label, nullptr);
        QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(40, label->height() / 2));
        settle();
        EXPECT_EQ(notes->parent.lock().get(), root().get()) << "a release after the drag is no drop";
    }
}

// Where each row in sight is on the screen, logged at fine once the rows have settled after a change: what a
// developer, or a test driving the real pointer, reads to find a row. Names are cut as every logged path is.
TEST_F(SourceCatalogWidgetTest, AfterEachChangeTheRowsInSightAreLoggedWithTheirPlaceOnTheScreen) {
    // Uncut, this title alone would fill 400 characters, so the later check for a line shorter
    // than 400 can hold only if the name was shortened.
    const QString longTitle = QString(400, 'L');
    writeCatalog(R"({"rootCatalogItem":{"type":"label","title":"root","children":[)"
                 R"({"type":"label","title":"Logs","children":[{"type":"file","path":")" +
                 path("app.log").toStdString() + R"("}]},{"type":"label","title":")" + longTitle.toStdString() +
                 R"("},{"type":"file","path":")" + path("notes.txt").toStdString() + R"("}]}})");
    logging::setRootLevel(Level::FINE);
    // The destructor puts the level back even when an ASSERT leaves the test early, so later tests
    // do not run with fine logging.
    struct RestoreLevel {
        ~RestoreLevel() { logging::setRootLevel(Level::INFO); }
    } restore;
    test::LogCapture log("source_catalog_widget");
    // Every call filters all lines captured so far. The count therefore only grows, and a larger
    // count means that a new line has arrived.
    const auto rowsLines = [&] {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.rfind("FINE: rows on screen: ", 0) == 0) found.push_back(line);
        return found;
    };
    show();
    ASSERT_TRUE(test::waitUntil([&] { return !rowsLines().empty(); }, 2000));
    // Each row's name and rectangle on the screen, in the tree's order.
    const auto expected = [&](std::initializer_list<std::pair<std::shared_ptr<CatalogItemDto>, QString>> rows) {
        std::string line = "FINE: rows on screen:";
        // The first row follows the colon after a space, and later rows are joined by a semicolon
        // and a space.
        const char* separator = " ";
        for (const auto& [entry, name] : rows) {
            ThreeNodeWidget* row = sidebar().rowOf(entry);
            EXPECT_NE(row, nullptr) << name.toStdString();
            // An empty string cannot equal a logged line, so a missing row also fails the caller's
            // comparison instead of being dereferenced.
            if (!row) return std::string();
            // The geometry is read at the moment of the call, so a comparison is valid only while
            // the rows still stand where they were when the line was logged.
            const QPoint at = row->mapToGlobal(QPoint(0, 0));
            line += separator + logPath(name) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " " +
                    std::to_string(row->width()) + "x" + std::to_string(row->height());
            separator = "; ";
        }
        return line;
    };
    const auto logs = at({0});
    const auto appLog = at({0, 0});
    const auto longLabel = at({1});
    const auto notes = at({2});
    EXPECT_EQ(rowsLines().back(),
              expected({{logs, "Logs"}, {appLog, "app.log"}, {longLabel, longTitle}, {notes, "notes.txt"}}));
    EXPECT_LT(rowsLines().back().size(), 400u) << "the long title is cut";

    // A move gives the tree fresh rows: one line once they are in place.
    const size_t before = rowsLines().size();
    catalog().moveCatalogItem(notes, logs);
    ASSERT_TRUE(test::waitUntil([&] { return rowsLines().size() > before; }, 2000));
    // The wait above ends at the first new line. Settling gives a superfluous second one the
    // chance to appear before the exact count is checked.
    settle();
    EXPECT_EQ(rowsLines().size(), before + 1);
    EXPECT_EQ(rowsLines().back(),
              expected({{logs, "Logs"}, {appLog, "app.log"}, {notes, "notes.txt"}, {longLabel, longTitle}}));

    // Only the rows in sight: a view two rows high lists two or three of them, from the top.
    m_root->resize(320, sidebar().treeView()->mapTo(m_root.get(), QPoint(0, 0)).y() + 2 * kCatalogRowHeight);
    // The move added one line, so more than before + 1 means that the resize has logged its own.
    ASSERT_TRUE(test::waitUntil([&] { return rowsLines().size() > before + 1; }, 2000));
    settle();
    const std::string shown = rowsLines().back();
    // Only the start of the line is compared, because a third row may be partly in view. The long
    // label is now the fourth row and must not appear.
    EXPECT_EQ(shown.rfind(expected({{logs, "Logs"}, {appLog, "app.log"}}), 0), 0u) << shown;
    EXPECT_EQ(shown.find(logPath(longTitle)), std::string::npos) << shown;
}

TEST_F(SourceCatalogWidgetTest, RestingOverARowForASecondTogglesItExceptOverTheDraggedEntrysAncestors) {
    writeCatalog();
    show();
    const auto logs = at({0});
    const auto old = at({0, 1});
    const auto notes = at({1});
    ASSERT_TRUE(expanded(logs));

    QMimeData* mime = beginDrag(notes);
    // An enter without a drop leaves the drag resting on Logs and starts the wait for the toggle.
    ASSERT_TRUE(dragOnto(logs, mime, false));
    EXPECT_TRUE(expanded(logs)) << "not at once";
    EXPECT_TRUE(test::waitUntil([&] { return !expanded(logs); }, 3000));
    // No leave came in between, so this enter belongs to the same stay. Logs was just collapsed,
    // and a second toggle would expand it again within the wait that follows.
    ASSERT_TRUE(dragOnto(logs, mime, false));
    QTest::qWait(SourceCatalogWidget::kHoverToggleMs + 300);
    EXPECT_FALSE(expanded(logs)) << "one toggle per stay";
    sidebar().endDrag();

    // Dragging "Old", its parent "Logs" stays as it is.
    sidebar().treeController()->expand(sidebar().nodeOf(logs));
    // The previous data is deleted by this call, so the pointer must be taken anew.
    mime = beginDrag(old);
    ASSERT_TRUE(dragOnto(logs, mime, false));
    // That nothing happens can be seen only by waiting past the full hover time, here with a
    // margin of 300 ms.
    QTest::qWait(SourceCatalogWidget::kHoverToggleMs + 300);
    EXPECT_TRUE(expanded(logs));
    sidebar().endDrag();
}

TEST_F(SourceCatalogWidgetTest, TheArrowStoresTheExpansionAndTheKeysDoNot) {
    writeCatalog();
    show();
    const auto logs = at({0});
    ThreeNodeWidget* row = sidebar().rowOf(logs);
    ASSERT_NE(row, nullptr);
    auto* arrow = row->findChild<DesktopExpandIcon*>();
    ASSERT_NE(arrow, nullptr);
    QTest::mouseClick(arrow, Qt::LeftButton);
    EXPECT_FALSE(expanded(logs));
    // The click changes both the tree and the stored entry. This stored false is the value that
    // expanding with the key must leave untouched.
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["exp"], false);

    // Right expands in the tree only.
    sidebar().treeView()->treeBody()->setFocus();
    // The tap makes Logs the current row, which is where the arrow keys start from.
    sidebar().treeView()->handleRowTap(sidebar().nodeOf(logs));
    QTest::keyClick(sidebar().treeView()->treeBody(), Qt::Key_Right);
    EXPECT_TRUE(expanded(logs));
    EXPECT_EQ(logs->exp, false);
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["exp"], false);
    EXPECT_EQ(catalog().state().selectedCatalogDto.get(), logs.get()) << "the tree's selection selects the entry";
    EXPECT_TRUE(sidebar().rowOf(logs)->isSelected());

    // A rebuild of the tree (fresh nodes: the expansion by Right is gone) keeps the keyboard's place.
    ZvActions::moveCatalogItemToRoot(catalog(), at({0, 1}));
    EXPECT_FALSE(expanded(logs));
    // Logs came back collapsed from its stored value, so Down goes straight to the root's second
    // entry. Had it still been expanded, the key would have landed on app.log inside it.
    QTest::keyClick(sidebar().treeView()->treeBody(), Qt::Key_Down);
    EXPECT_EQ(catalog().state().selectedCatalogDto.get(), at({1}).get());
    // So does a selection made elsewhere (the search panel opening a hit).
    catalog().setSelectedOnly(at({2}));
    // Up from index 2 reaches index 1 only if the keyboard's place followed the selection set
    // through the catalog.
    QTest::keyClick(sidebar().treeView()->treeBody(), Qt::Key_Up);
    EXPECT_EQ(catalog().state().selectedCatalogDto.get(), at({1}).get());
}

TEST_F(SourceCatalogWidgetTest, PickedDuplicatesAreNamedInOneNoticeOfAtMostThreePaths) {
    writeCatalog(R"({"rootCatalogItem":{"type":"label","title":"root"}})");
    QStringList picked;
    SourceCatalogWidget::Params params;
    // The picker is replaced by a function that captures the list by reference, so changing picked
    // before each call decides what the dialog returns.
    params.pickFiles = [&](QWidget*) { return picked; };
    show(std::move(params));
    // Opening for writing creates each empty file, and the temporary QFile closes it at once.
    for (int i = 0; i < 6; ++i) QFile(path(QString("f%1.txt").arg(i))).open(QIODevice::WriteOnly);
    const auto f = [&](int i) { return path(QString("f%1.txt").arg(i)); };

    EXPECT_NE(sidebar().emptyCatalogText(), nullptr);
    picked = {f(0), f(1), f(2), f(3), f(4)};
    sidebar().pickFile();
    // All five paths are new, so all are added and no notice appears.
    EXPECT_EQ(catalog().allFilesMap()->size(), 5);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(sidebar().emptyCatalogText(), nullptr) << "the first file replaces the hint by the tree";
    ASSERT_NE(sidebar().treeView(), nullptr);

    struct Case {
        QStringList picked;
        QString message;
    };
    const QString prefix = "Some files were skipped because they already exist: ";
    // Three duplicates are named in full, without dots. In the second case f5 is new and the other
    // five are duplicates, so the first three in picking order are named and dots stand for the
    // rest. In the third, f3 and f4 were each picked twice but are named once.
    for (const Case& c : {
             Case{{f(0), f(1), f(2)}, prefix + f(0) + ", " + f(1) + ", " + f(2)},
             Case{{f(0), f(5), f(1), f(2), f(3), f(4)}, prefix + f(0) + ", " + f(1) + ", " + f(2) + "..."},
             Case{{f(3), f(3), f(4), f(4)}, prefix + f(3) + ", " + f(4)},
         }) {
        m_messages.clear();
        picked = c.picked;
        sidebar().pickFile();
        EXPECT_EQ(m_messages, QStringList({c.message}));
    }
    // Five files from the first pick and f5 from the second case make six; the duplicates added
    // nothing.
    EXPECT_EQ(catalog().allFilesMap()->size(), 6) << "the new file among duplicates was added";

    picked.clear();
    m_messages.clear();
    sidebar().pickFile();
    EXPECT_TRUE(m_messages.isEmpty()) << "a cancelled dialog changes nothing";
}

TEST_F(SourceCatalogWidgetTest, RemovingTheLastEntryBringsTheHintBackAndCreateLabelWorksInAnEmptyCatalog) {
    writeCatalog(R"({"rootCatalogItem":{"type":"label","title":"root","children":[{"type":"label","title":"A"}]}})");
    show();
    ASSERT_NE(sidebar().treeView(), nullptr);
    // The label is the root's only child, so its removal leaves the catalog empty.
    catalog().catalogItemsFamily().read(at({0}))->remove();
    settle();
    ASSERT_NE(sidebar().emptyCatalogText(), nullptr);
    EXPECT_EQ(sidebar().emptyCatalogText()->text(), "Add files (use button or drag and drop)");

    sidebar().createLabelButton()->click();
    ASSERT_NE(sidebar().treeView(), nullptr);
    // The root entry itself has no row. The tree's single top node is the label being created,
    // which is already in the tree before it has a final name.
    ASSERT_EQ(sidebar().treeController()->roots().size(), 1u);
    EXPECT_EQ(root()->exp, true);
    // Giving up the creation takes the unfinished label out again, so the catalog is empty once
    // more and the hint returns.
    catalog().cancelCreatingElementIfExists();
    settle();
    EXPECT_NE(sidebar().emptyCatalogText(), nullptr);
}

TEST_F(SourceCatalogWidgetTest, ToggleSidebarFlipsAndSavesTheSetting) {
    writeCatalog();
    show();
    // The sidebar starts out shown, so the first click hides it and the second shows it again.
    for (bool shown : {false, true}) {
        sidebar().toggleSidebarButton()->click();
        EXPECT_EQ((*m_settings->value())->sideBarConfigDto->isShown, shown);
        // The file is read directly after the click without any wait, so the setting must have
        // been saved by the time click() returns.
        QFile file(m_dir.filePath("general.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(Json::parse(file.readAll().toStdString())["sideBarConfigDto"]["isShown"], shown);
    }
}

TEST_F(SourceCatalogWidgetTest, ApplicationMenuEntriesAndFeedback) {
    writeCatalog();
    std::vector<QUrl> launched;
    // The launcher reports failure throughout, which leads both feedback entries into the branch
    // that logs a warning. The URLs are recorded all the same.
    bool launches = false;
    std::vector<int> exits;
    SourceCatalogWidget::Params params;
    params.menu.settingsPage = [] { return new QWidget(); };
    params.menu.packageInfo = [] { return PackageInfo{"Mivra", "mivra", "1.2.3", "7", std::nullopt}; };
    // Recording the code instead of quitting keeps the test process alive when Exit is triggered.
    params.menu.exitApp = [&](int code) { exits.push_back(code); };
    params.menu.supportEmail = "support@example.com";
    params.menu.feedbackPageUrl = "https://example.com/feedback";
    params.menu.launchUrl = [&](const QUrl& url) {
        launched.push_back(url);
        return launches;
    };
    show(std::move(params));
    // The Settings entry opens its page through this navigator, so it needs a root widget before
    // the entry is triggered.
    overlayNavigator().setRoot(m_root.get());

    QMenu menu;
    // The entries are built into a menu of the test's own, with the parameters the button holds,
    // so nothing has to pop up on the screen.
    buildAppMenu(uiContext(), &menu, sidebar().appMenuButton()->params(), sidebar().appMenuButton());
    // The checks below address entries by index, so this order also fixes what each of them
    // triggers: 0 is Settings, 4 the feedback submenu and 5 Exit.
    EXPECT_EQ(texts(&menu), QStringList({"Settings", "Tokenizers", "Diagnostic", "About",
                                         "Report Issue / Provide Feedback", "Exit"}));
    // Pages nobody supplies yet are there, disabled.
    EXPECT_TRUE(menu.actions()[0]->isEnabled());
    EXPECT_FALSE(menu.actions()[1]->isEnabled());
    EXPECT_FALSE(menu.actions()[2]->isEnabled());

    menu.actions()[0]->trigger();
    EXPECT_EQ(overlayNavigator().depth(), 1);
    // The page is closed again before the other entries are tried.
    overlayNavigator().pop();
    menu.actions()[5]->trigger();
    EXPECT_EQ(exits, std::vector<int>({0}));

    QMenu* feedback = menu.actions()[4]->menu();
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(texts(feedback), QStringList({"Email", "GitHub"}));
    test::LogCapture logs("app_menu");
    feedback->actions()[0]->trigger();
    feedback->actions()[1]->trigger();
    ASSERT_EQ(launched.size(), 2u);
    const QString subject = feedbackEmailSubject("1.2.3", QSysInfo::prettyProductName());
    EXPECT_TRUE(subject.startsWith("Zelvo1.2.3 - linux "));
    EXPECT_TRUE(subject.endsWith(": "));
    EXPECT_EQ(launched[0].scheme(), "mailto");
    EXPECT_EQ(launched[0].path(), "support@example.com");
    // The query begins with "subject=", which is 8 characters long. It is taken fully encoded, cut
    // there and then decoded once, so the result can be compared with the plain subject.
    EXPECT_EQ(QUrl::fromPercentEncoding(launched[0].query(QUrl::FullyEncoded).mid(8).toUtf8()), subject);
    EXPECT_EQ(launched[1], QUrl("https://example.com/feedback"));
    // Only the start is matched, because the rest of the line holds the encoded subject, which
    // varies with the name of the operating system.
    EXPECT_EQ(logs.countStartingWith("WARNING: Failed to launch mail client for mailto:support@example.com?subject="),
              1u);
    EXPECT_TRUE(logs.contains("WARNING: Failed to open GitHub feedback page https://example.com/feedback"));
    // The navigator must let go of the root widget before the fixture destroys it.
    overlayNavigator().setRoot(nullptr);
}

TEST(FeedbackEmail, TheSubjectIsEncodedAsAUriComponent) {
    // The sample mixes characters that stay as they are, such as parentheses, apostrophe, asterisk
    // and exclamation mark, with ones that must be escaped. A bare & would start another query
    // field and a bare # a fragment, and either would cut the subject short.
    const QUrl url = feedbackEmailUrl("help@example.com", "Zelvo1.0 - linux Debian (x) it's*!: &?=#");
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              "mailto:help@example.com?subject=Zelvo1.0%20-%20linux%20Debian%20(x)%20it's*!%3A%20%26%3F%3D%23");
}

}  // namespace
}  // namespace mivra
