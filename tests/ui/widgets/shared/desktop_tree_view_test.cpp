/*
 * Drives a tree widget, its tiles, its search pattern and its expansion controller through sent
 * events and direct calls, then reads back the visible nodes, the selection and the row widgets.
 * The fixture owns a small tree of seven nodes and a list of titles that the selection callback
 * appends to, so a test can compare the changes on the way as well as the final selection. Key
 * events go straight to the tree body, mouse presses to a row or its icon. Rows of a large tree
 * are made over several event loop turns, so that test waits on rowsPending() before it counts
 * them.
 */
#include "ui/widgets/shared/desktop_tree_view.h"
#include "providers/app_providers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "support/test_support.h"

namespace mivra {
namespace {

NodePtr leaf(const QString& title) {
    return Node::create(title);
}

// alpha { beta { gamma, delta }, epsilon }, zeta { eta }
class TreeFixture : public ::testing::Test {
protected:
    // Built from the leaves up, because a parent takes its children when it is created. The title
    // "Delta [x]" serves the search tests: "[x" is no valid expression yet occurs in it, and its
    // capital D shows whether "d.l" ignores case.
    void SetUp() override {
        gamma = leaf("gamma");
        delta = leaf("Delta [x]");
        beta = Node::create("beta", std::vector<NodePtr>{gamma, delta});
        epsilon = leaf("epsilon");
        alpha = Node::create("alpha", std::vector<NodePtr>{beta, epsilon});
        eta = leaf("eta");
        zeta = Node::create("zeta", std::vector<NodePtr>{eta});
    }
    // The selection callback holds a pointer to this fixture, so the view must not outlive it; the
    // tests keep it in a local unique_ptr. Tests that type a query pass withSearch, which is what
    // gives the view its search field.
    std::unique_ptr<DesktopTreeView> make(bool defaultExpanded, bool withSearch = false) {
        DesktopTreeView::Params p;
        p.roots = {alpha, zeta};
        p.defaultExpanded = defaultExpanded;
        p.nodeBuilder = [](const TreeEntry& e, const TreeSearchMatch* m, const TreeSearchPattern* pat) -> QWidget* {
            return new TreeTile(themeManager(), e, m, pat);
        };
        p.onSelectionChanged = [this](const NodePtr& n) { changes.push_back(n->title); };
        if (withSearch) p.searchFieldDetails = SearchFieldDeatails{"Search shortcuts"};
        auto view = std::make_unique<DesktopTreeView>(themeManager(), p);
        view->resize(300, 400);
        view->show();
        return view;
    }
    static QStringList titles(const std::vector<NodePtr>& nodes) {
        QStringList out;
        for (const auto& n : nodes) out << n->title;
        return out;
    }
    // The event is delivered before this returns and needs neither focus nor an active window, so
    // the result can be checked on the next line. No release is sent. With repeat set, the press
    // counts as an auto-repeat of a held key.
    static void key(DesktopTreeView& v, Qt::Key k, bool repeat = false) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(v.treeBody(), &e);
    }
    NodePtr alpha, beta, gamma, delta, epsilon, zeta, eta;
    // Titles in the order the view reported them; a key that leaves the selection where it is adds
    // nothing.
    QStringList changes;
};

// rowOf() gives null for a node under a collapsed parent, so it tells whether a row exists and not
// whether the node belongs to the tree. Opening alpha shows beta and epsilon, but gamma and delta
// stay out, since beta is still closed.
TEST_F(TreeFixture, ConstructorSetsParentsAndRowsFollowExpansion) {
    EXPECT_EQ(gamma->parentNode(), beta);
    EXPECT_EQ(beta->parentNode(), alpha);
    EXPECT_EQ(alpha->parentNode(), nullptr);
    auto view = make(false);
    EXPECT_EQ(titles(view->getVisibleNodes()), QStringList({"alpha", "zeta"}));
    EXPECT_NE(view->rowOf(alpha), nullptr);
    EXPECT_EQ(view->rowOf(beta), nullptr);
    view->controller()->expand(alpha);
    EXPECT_EQ(titles(view->getVisibleNodes()), QStringList({"alpha", "beta", "epsilon", "zeta"}));
    EXPECT_NE(view->rowOf(beta), nullptr);
}

// A thousand rows are made over several turns, the first ones at once and in order; a change while that goes on
// starts over, and rows of the old pass that the new one has not reached are out of sight meanwhile.
TEST(DesktopTreeViewRowsTest, ALargeTreeMakesItsRowsOverSeveralTurnsInOrder) {
    std::vector<NodePtr> roots;
    for (int i = 0; i < 1000; ++i) roots.push_back(Node::create(QString("node%1").arg(i)));
    DesktopTreeView::Params p;
    // The root and its thousand children make 1001 rows, the number that the first count below
    // must stay under.
    p.roots = {Node::create("root", roots)};
    p.defaultExpanded = true;
    p.nodeBuilder = [](const TreeEntry& e, const TreeSearchMatch* m, const TreeSearchPattern* pat) -> QWidget* {
        return new TreeTile(themeManager(), e, m, pat);
    };
    p.searchFieldDetails = SearchFieldDeatails{"Search"};
    DesktopTreeView view(themeManager(), p);
    view.resize(300, 400);
    view.show();
    // This is the precondition of the whole test: with no rows pending, the search below would not
    // interrupt a pass.
    ASSERT_TRUE(view.rowsPending());
    // Counts only the body's direct children, so widgets inside a tile do not add to it.
    // isVisibleTo() asks whether the row would show if the view did, which leaves out rows that
    // were hidden explicitly and does not depend on the window being on screen.
    const auto shownRows = [&] {
        int shown = 0;
        for (QWidget* child : view.treeBody()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            shown += child->isVisibleTo(&view);
        return shown;
    };
    EXPECT_GE(shownRows(), 20) << "the first view's worth of rows comes at once";
    EXPECT_LT(shownRows(), 1001);

    // A search while rows are still being made: only the matching ones are left.
    view.searchField()->setText("node99");
    ASSERT_TRUE(test::waitUntil([&] { return !view.rowsPending(); }));
    QApplication::processEvents();
    // Walks the nodes and not the body's children, so the titles come in the tree's order whatever
    // order the widgets were made in. A missing row and a hidden one both count as not shown. The
    // query fits node99 and node990 to node999, which makes 11 titles.
    QStringList titles;
    for (const NodePtr& node : roots)
        if (QWidget* row = view.rowOf(node); row && row->isVisibleTo(&view)) titles << node->title;
    EXPECT_EQ(shownRows(), 12);  // and the root
    EXPECT_EQ(titles, QStringList({"node99", "node990", "node991", "node992", "node993", "node994", "node995",
                                   "node996", "node997", "node998", "node999"}));

    // Cleared, every row comes back, in the tree's order from top to bottom.
    view.searchField()->clear();
    EXPECT_TRUE(view.rowsPending());
    ASSERT_TRUE(test::waitUntil([&] { return !view.rowsPending(); }, 20000));
    // Rows get their positions when the layout runs; without forcing it here, y() could still hold
    // old values.
    view.treeBody()->layout()->activate();
    // Starting at -1 lets a row at y 0 count as lower than nothing. A row adds to the sum only if
    // it lies strictly below the one before it, so two rows at the same height would leave the
    // total short of 1000.
    int lastY = -1;
    int ordered = 0;
    for (const NodePtr& node : roots) {
        QWidget* row = view.rowOf(node);
        ASSERT_NE(row, nullptr) << node->title.toStdString();
        ASSERT_TRUE(row->isVisibleTo(&view)) << node->title.toStdString();
        ordered += row->y() > lastY;
        lastY = row->y();
    }
    EXPECT_EQ(ordered, 1000);
}

// One view goes through all the steps, so a step relies on the selection and expansion left by
// those above it. Adding, removing or moving one changes what the later ones must expect, and the
// list of reports at the end too.
TEST_F(TreeFixture, KeyboardNavigationTable) {
    struct Step {
        Qt::Key key;
        const char* selected;
        QStringList visible;
    };
    auto view = make(false);
    const QStringList closed = {"alpha", "zeta"};
    const QStringList alphaOpen = {"alpha", "beta", "epsilon", "zeta"};
    const std::vector<Step> steps = {
        {Qt::Key_Up, "alpha", closed},  // nothing selected: the first row, whatever the direction
        {Qt::Key_Down, "zeta", closed},
        {Qt::Key_Down, "zeta", closed},  // no wrap
        {Qt::Key_Up, "alpha", closed},
        {Qt::Key_Right, "alpha", alphaOpen},  // expands, the selection stays
        {Qt::Key_Right, "alpha", alphaOpen},  // already expanded: nothing
        {Qt::Key_Down, "beta", alphaOpen},
        {Qt::Key_Down, "epsilon", alphaOpen},
        {Qt::Key_Left, "epsilon", alphaOpen},  // a leaf keeps the selection, no move to the parent
        {Qt::Key_Up, "beta", alphaOpen},
        {Qt::Key_Right, "beta", {"alpha", "beta", "gamma", "Delta [x]", "epsilon", "zeta"}},
        {Qt::Key_Left, "beta", alphaOpen},
        {Qt::Key_Up, "alpha", alphaOpen},
        {Qt::Key_Left, "alpha", closed},
        {Qt::Key_Return, "alpha", closed},
        {Qt::Key_Enter, "alpha", closed},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("key ") + QKeySequence(s.key).toString().toStdString() + " -> " + s.selected);
        key(*view, s.key);
        // Stops here on a null selection, which the next line would dereference.
        ASSERT_TRUE(view->selectedNode());
        EXPECT_EQ(view->selectedNode()->title, s.selected);
        EXPECT_EQ(titles(view->getVisibleNodes()), s.visible);
    }
    // Sixteen keys give seven reports. Keys that end on the node already selected, such as the
    // second Down on zeta, the Left on epsilon or Return on alpha, do not call back again.
    EXPECT_EQ(changes, QStringList({"alpha", "zeta", "alpha", "beta", "epsilon", "beta", "alpha"}));
}

// The first Down selects alpha, as nothing was selected, and the auto-repeated one moves on to
// beta. If Shift+Down moved as well, the selection would end on gamma.
TEST_F(TreeFixture, RepeatsMoveAndModifiedKeysDoNot) {
    auto view = make(true);
    key(*view, Qt::Key_Down);
    key(*view, Qt::Key_Down, true);
    EXPECT_EQ(view->selectedNode(), beta);
    // Made by hand because key() sends its events without modifiers.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
    QApplication::sendEvent(view->treeBody(), &shifted);
    EXPECT_EQ(view->selectedNode(), beta);
}

// Beta is still alpha's child here; it is outside only in that the visible list no longer holds
// it. Enter then falls back to the first visible row, whereas in the table above Enter on a
// visible selection changed nothing.
TEST_F(TreeFixture, EnterOnSelectionOutsideTheTreeSelectsFirstVisible) {
    auto view = make(false);
    key(*view, Qt::Key_Down);  // alpha
    key(*view, Qt::Key_Right);
    key(*view, Qt::Key_Down);             // beta
    view->controller()->collapse(alpha);  // beta is hidden but stays selected
    EXPECT_EQ(view->selectedNode(), beta);
    key(*view, Qt::Key_Enter);
    EXPECT_EQ(view->selectedNode(), alpha);
}

// Without roots there is neither a first row to fall back on nor a current one to move from, and
// every key handled here has to cope with that. The view is not shown, which does not matter to
// events sent directly.
TEST_F(TreeFixture, NoVisibleNodesMakesNoSelection) {
    DesktopTreeView::Params p;
    p.nodeBuilder = [](const TreeEntry& e, const TreeSearchMatch* m, const TreeSearchPattern* pat) -> QWidget* {
        return new TreeTile(themeManager(), e, m, pat);
    };
    DesktopTreeView view(themeManager(), p);
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left, Qt::Key_Enter}) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(view.treeBody(), &e);
    }
    EXPECT_EQ(view.selectedNode(), nullptr);
}

TEST_F(TreeFixture, SearchFiltersChildrenNeverRootsAndKeepsExpansions) {
    // Starts collapsed, so it is the search itself that opens the way from alpha through beta to
    // gamma.
    auto view = make(false, true);
    view->searchField()->setText("  GAM ");  // trimmed, case-insensitive
    EXPECT_EQ(titles(view->getVisibleNodes()), QStringList({"alpha", "beta", "gamma", "zeta"}));
    ASSERT_NE(view->searchResult(), nullptr);
    const TreeSearchMatch* a = view->searchResult()->find(alpha.get());
    ASSERT_NE(a, nullptr);
    // Alpha's own title lacks "gam", so it has an entry only for what lies below it. The one match
    // is gamma; beta is shown as part of the path and is not counted.
    EXPECT_FALSE(a->isDirectMatch);
    EXPECT_EQ(a->matches, 1);
    EXPECT_EQ(a->total, 4);  // beta, gamma, delta, epsilon
    // A node with no match in itself or below it has no entry at all, so code that looks one up
    // must expect null.
    EXPECT_EQ(view->searchResult()->find(zeta.get()), nullptr);
    // The root without a match is shown dimmed and, with its child hidden, without an arrow.
    auto* zetaTile = view->rowOf(zeta)->findChild<TreeTile*>();
    ASSERT_NE(zetaTile, nullptr);
    EXPECT_TRUE(zetaTile->titleDimmed());
    EXPECT_EQ(zetaTile->findChild<DesktopExpandIcon*>(), nullptr);
    auto* gammaTile = view->rowOf(gamma)->findChild<TreeTile*>();
    // The title is cut at the match: "gam" is the first piece and the rest of "gamma" the second.
    // The size is asserted because the lines below index into the list.
    ASSERT_EQ(gammaTile->titlePieces().size(), 2u);
    EXPECT_EQ(gammaTile->titlePieces()[0].text, "gam");
    EXPECT_TRUE(gammaTile->titlePieces()[0].highlighted);

    view->searchField()->setText("   ");  // blanks end the search
    EXPECT_EQ(view->searchResult(), nullptr);
    // Alpha and beta stay open as the search left them, so there are six rows now and not the two
    // at the start. Zeta had no match and was not opened, which is why eta is still missing.
    EXPECT_EQ(titles(view->getVisibleNodes()), QStringList({"alpha", "beta", "gamma", "Delta [x]", "epsilon", "zeta"}));
}

// A query that does not compile is searched as plain text with its case kept: "[x" is found in
// "Delta [x]" and "[X" is not. One that compiles ignores case, so "d.l" fits the "Del" of the same
// title.
TEST_F(TreeFixture, InvalidRegexIsLiteralAndCaseSensitive) {
    auto view = make(true, true);
    view->searchField()->setText("[x");
    EXPECT_FALSE(view->searchPattern()->isRegex());
    EXPECT_NE(view->searchResult()->find(delta.get()), nullptr);
    view->searchField()->setText("[X");
    EXPECT_EQ(view->searchResult()->find(delta.get()), nullptr);
    view->searchField()->setText("d.l");  // a valid expression, ignoring case
    EXPECT_TRUE(view->searchPattern()->isRegex());
    EXPECT_TRUE(view->searchResult()->find(delta.get())->isDirectMatch);
}

TEST(TreeSearchPatternTest, DotStopsAtLineTerminators) {
    const TreeSearchPattern pattern("a.b");
    // The match is "AzB", with the dot standing for z; the pattern's small letters fit the
    // capitals.
    EXPECT_TRUE(pattern.containsMatch("xAzBy"));
    // Line feed, carriage return, line separator and paragraph separator: the dot must not cross
    // any of the four.
    for (const QChar terminator : {QChar(0x0A), QChar(0x0D), QChar(0x2028), QChar(0x2029)}) {
        EXPECT_FALSE(pattern.containsMatch(QString("a") + terminator + "b"));
    }
    const TreeSearchPattern literal("(x");
    EXPECT_FALSE(literal.isRegex());
    // A match is a start and a length. In "a(x(x" the literal "(x" begins at 1 and again at 3, two
    // characters long both times.
    EXPECT_EQ(literal.matches("a(x(x"), (std::vector<std::pair<int, int>>{{1, 2}, {3, 2}}));
}

// A row is dimmed exactly when its node does not match; a pattern that matches only empty text ("z*") matches
// every title, so no row is dimmed and nothing is highlighted.
TEST(TreeTileTest, DimmedExactlyWhenTheTitleDoesNotMatch) {
    // "ph" occurs once in "alpha", which gives one highlighted piece. "q" occurs nowhere, and "[q"
    // is no valid expression, so it is looked for as plain text and not found either.
    const struct {
        const char* pattern;
        bool dimmed;
        int highlighted;
    } cases[] = {{"ph", false, 1}, {"z*", false, 0}, {"q", true, 0}, {"[q", true, 0}};
    auto node = Node::create("alpha");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const TreeSearchPattern pattern(c.pattern);
        TreeEntry entry;
        entry.node = node;
        // The search match is null, so the tile has to decide on dimming and highlights from the
        // title and the pattern alone.
        TreeTile tile(themeManager(), entry, nullptr, &pattern);
        EXPECT_EQ(tile.titleDimmed(), c.dimmed);
        EXPECT_EQ(tile.titleDimmed(), !pattern.containsMatch(node->title));
        int highlighted = 0;
        for (const auto& piece : tile.titlePieces()) highlighted += piece.highlighted ? 1 : 0;
        EXPECT_EQ(highlighted, c.highlighted);
    }
}

TEST_F(TreeFixture, BadgeCountsMatchingDescendantsOnlyWhileCollapsed) {
    auto a = Node::create("a one");
    auto b = Node::create("b one");
    auto c = Node::create("c one");
    auto group = Node::create("group", std::vector<NodePtr>{a, b, c});
    DesktopTreeView::Params p;
    p.roots = {group};
    p.nodeBuilder = [](const TreeEntry& e, const TreeSearchMatch* m, const TreeSearchPattern* pat) -> QWidget* {
        return new TreeTile(themeManager(), e, m, pat);
    };
    p.searchFieldDetails = SearchFieldDeatails{"Search"};
    DesktopTreeView view(themeManager(), p);
    view.searchField()->setText("one");
    // A search opens a node that has matches below it, so the group must be closed by hand, and
    // after the query is set, for the badge to appear.
    view.controller()->collapse(group);
    auto* tile = view.rowOf(group)->findChild<TreeTile*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->shouldShowBadge());
    // The three children contain "one"; the group's own title does not and would not be a
    // descendant anyway.
    EXPECT_EQ(tile->badgeCount(), 3);
    view.controller()->expand(group);
    // The tile is looked up again because expanding may have replaced it; the earlier pointer must
    // not be used from here on.
    EXPECT_FALSE(view.rowOf(group)->findChild<TreeTile*>()->shouldShowBadge());
}

TEST_F(TreeFixture, TapSelectsOnceAndFocusesTheTree) {
    auto view = make(true);
    // Qt gives the keyboard focus only to widgets of the active window, so without this the wait
    // at the end could run out.
    QApplication::setActiveWindow(view.get());
    QWidget* row = view->rowOf(beta);
    ASSERT_NE(row, nullptr);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(100, 5));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(100, 5));
    // A further press on the row that is already selected must not report it again, so changes
    // holds beta once.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_EQ(view->selectedNode(), beta);
    EXPECT_EQ(changes, QStringList({"beta"}));
    // The focus may arrive on a later turn of the event loop, so it is awaited and not read at
    // once.
    EXPECT_TRUE(test::waitUntil([&] { return view->treeBody()->hasFocus(); }, 2000));
}

// Both the selection and the callback list are checked, since one could change without the other.
// The focus moves just as it does for a left press.
TEST_F(TreeFixture, SecondaryPressFocusesButDoesNotSelect) {
    auto view = make(true);
    QApplication::setActiveWindow(view.get());
    QWidget* row = view->rowOf(beta);
    ASSERT_NE(row, nullptr);
    QTest::mousePress(row, Qt::RightButton, {}, QPoint(100, 5));
    EXPECT_EQ(view->selectedNode(), nullptr);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return view->treeBody()->hasFocus(); }, 2000));
}

TEST_F(TreeFixture, RenamedNodeIsRebuiltOnTheNextNotification) {
    QStringList built;
    DesktopTreeView::Params p;
    p.roots = {alpha, zeta};
    p.defaultExpanded = true;
    // Records builds of beta's row only, so other rows do not blur the count. The builder writes
    // to built by reference, and built is declared before the view so that it outlives it.
    p.nodeBuilder = [&](const TreeEntry& e, const TreeSearchMatch* m, const TreeSearchPattern* pat) -> QWidget* {
        if (e.node == beta) built << e.node->title;
        return new TreeTile(themeManager(), e, m, pat);
    };
    DesktopTreeView view(themeManager(), p);
    EXPECT_EQ(built, QStringList({"beta"}));
    view.controller()->notifyListeners();  // nothing the row shows changed
    EXPECT_EQ(built, QStringList({"beta"}));
    // The new title reaches the row with the next notification. That one rebuilds the row because
    // what it shows has changed, while the notification before it built nothing.
    beta->title = QStringLiteral("beta renamed");
    view.controller()->notifyListeners();
    EXPECT_EQ(built, QStringList({"beta", "beta renamed"}));
    auto* tile = view.rowOf(beta)->findChild<TreeTile*>();
    ASSERT_NE(tile, nullptr);
    // No search is on, so the title comes as a single piece.
    ASSERT_EQ(tile->titlePieces().size(), 1u);
    EXPECT_EQ(tile->titlePieces()[0].text, QStringLiteral("beta renamed"));
}

TEST_F(TreeFixture, TreeLiesOnItsOwnersBackground) {
    // A card that paints its own colour (a palette would be inherited by the tree and prove nothing).
    class Card : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x12, 0x34, 0x56)); }
    } card;
    card.resize(300, 400);
    DesktopTreeView::Params p;
    p.roots = {alpha};
    p.nodeBuilder = [](const TreeEntry& e, const TreeSearchMatch* m, const TreeSearchPattern* pat) -> QWidget* {
        return new TreeTile(themeManager(), e, m, pat);
    };
    // The card is the parent and deletes the view when it goes out of scope, so no smart pointer
    // may own the view as well.
    auto* view = new DesktopTreeView(themeManager(), p, &card);
    view->setGeometry(card.rect());
    card.show();
    QApplication::processEvents();
    // grab() paints the card first and its children over it, so a tree that filled its own
    // background would hide the card's colour at the point tested.
    const QImage image = card.grab().toImage();
    EXPECT_EQ(image.pixelColor(150, 350), QColor(0x12, 0x34, 0x56));  // below the only row
}

TEST_F(TreeFixture, ExpandIconTogglesWithoutSelecting) {
    auto view = make(false);
    auto* icon = view->rowOf(alpha)->findChild<DesktopExpandIcon*>();
    ASSERT_NE(icon, nullptr);
    // Only the press is sent, so the toggle has to happen on it and not wait for the release. If
    // the press also acted on the row beneath, alpha would be selected.
    QTest::mousePress(icon, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(view->controller()->getExpansionState(alpha));
    EXPECT_EQ(view->selectedNode(), nullptr);
}

TEST(DesktopTreeControllerTest, ExpansionStateAndNotifications) {
    // The true given here makes this node start open, while plain, created without it, starts
    // closed in the same controller.
    auto initiallyOpen = Node::create("open", std::vector<NodePtr>{}, true);
    auto plain = Node::create("plain");
    DesktopTreeController c({initiallyOpen, plain}, nullptr, false);
    int notes = 0;
    QObject::connect(&c, &DesktopTreeController::changed, [&] { ++notes; });
    EXPECT_TRUE(c.getExpansionState(initiallyOpen));
    EXPECT_FALSE(c.getExpansionState(plain));
    // Writes the state without a notification, unlike expand(), collapse() and toggleExpansion(),
    // so a caller that wants listeners to follow has to notify them itself.
    c.setExpansionState(plain, true);
    EXPECT_EQ(notes, 0);
    c.expand(plain);  // already true
    EXPECT_EQ(notes, 0);
    c.collapse(plain);
    c.collapse(plain);
    // Two calls but one notification: the second finds the node closed already.
    EXPECT_EQ(notes, 1);
    c.toggleExpansion(plain);
    c.toggleExpansion(plain);
    // Both toggles change the state, so the count goes from 1 to 3.
    EXPECT_EQ(notes, 3);
    // A new vector holding the same nodes is no change, so the roots are compared by content.
    c.setRoots({initiallyOpen, plain});  // the same list
    EXPECT_EQ(notes, 3);
    c.setRoots({plain});
    EXPECT_EQ(notes, 4);
}

// A node dropped by its owner is never reached through a dangling reference: the map keys are weak, and a new
// node at the same address does not inherit the old entry.
TEST(DesktopTreeControllerTest, DroppedNodesLeaveNoDanglingEntries) {
    DesktopTreeController c({}, nullptr, false);
    std::weak_ptr<Node> weak;
    {
        auto temp = Node::create("temp");
        weak = temp;
        c.setExpansionState(temp, true);
    }
    EXPECT_TRUE(weak.expired());  // the controller did not keep it alive
    // A fresh node is freed before the next one is made, so the allocator is likely to hand out
    // the address that temp had. An entry found by address alone would then report a new node as
    // open.
    for (int i = 0; i < 100; ++i) {
        auto fresh = Node::create("fresh");
        EXPECT_FALSE(c.getExpansionState(fresh));
    }
}

TEST_F(TreeFixture, SelectionKeepsARemovedNodeAlive) {
    auto view = make(true);
    std::weak_ptr<Node> weakEta = eta;
    key(*view, Qt::Key_Up);                                // alpha
    // With nothing selected, Up picks the first row. The six Downs then pass beta, gamma, delta,
    // epsilon and zeta and end on eta.
    for (int i = 0; i < 6; ++i) key(*view, Qt::Key_Down);  // eta
    ASSERT_EQ(view->selectedNode(), eta);
    // Drops both references held outside the view, the one in zeta's children and the fixture's
    // own. What keeps eta alive after this is the selection.
    zeta->children.clear();
    eta.reset();
    view->controller()->setRoots({alpha});
    ASSERT_FALSE(weakEta.expired());
    EXPECT_EQ(view->selectedNode()->title, "eta");
    // Eta is no longer among the visible nodes, so Down has no place to move from and starts at
    // the first row.
    key(*view, Qt::Key_Down);
    EXPECT_EQ(view->selectedNode(), alpha);
}

}  // namespace
}  // namespace mivra
