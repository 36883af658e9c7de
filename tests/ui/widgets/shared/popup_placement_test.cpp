// Popups stay inside the window: the placement rule over a table of anchors and window sizes, and the menus and
// panels that use it opened near the window's edges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "providers/app_providers.h"
#include "support/test_support.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/popup_placement.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {
namespace {

// One row of the table: where the popup is anchored, how large it is, the area it must stay in,
// and the top-left corner expected for it.
struct PlacementCase {
    const char* name;
    QRect anchor;  // an empty rectangle: a point (the pointer)
    QSize popup;
    QRect window;
    // below opens under the anchor and beside to its right; both turn to the opposite side when
    // there is no room.
    PopupSide side;
    QPoint expected;
};

TEST(PopupPlacementTest, GrowsRightAndDownFlipsAtAnEdgeAndStaysInside) {
    const QRect small(0, 0, 400, 300), standard(0, 0, 800, 600);
    // In the bottom-right case 390 + 150 passes 400 and 290 + 100 passes 300, so both axes flip:
    // 390 - 150 = 240 and 290 - 100 = 190. A 350 wide popup at x = 100 fits on neither side and is
    // pushed to 400 - 350 = 50. For the status bar face, the right edge 300 + 400 = 700 less 600
    // gives 100, and 580 - 360 = 220 puts it above.
    const PlacementCase cases[] = {
        {"room everywhere", QRect(10, 20, 0, 0), {150, 100}, small, PopupSide::below, {10, 20}},
        {"bottom-right corner: up and left", QRect(390, 290, 0, 0), {150, 100}, small, PopupSide::below, {240, 190}},
        {"right edge: left", QRect(390, 20, 0, 0), {150, 100}, small, PopupSide::below, {240, 20}},
        {"bottom edge: up", QRect(10, 290, 0, 0), {150, 100}, small, PopupSide::below, {10, 190}},
        {"top-left corner at 800 x 600", QRect(2, 2, 0, 0), {250, 160}, standard, PopupSide::below, {2, 2}},
        {"bottom-right corner at 800 x 600", QRect(795, 595, 0, 0), {250, 160}, standard, PopupSide::below, {545, 435}},
        {"wider than either side: pushed in", QRect(100, 50, 0, 0), {350, 100}, small, PopupSide::below, {50, 50}},
        {"larger than the window: its top-left inside",
         QRect(10, 10, 0, 0),
         {500, 400},
         small,
         PopupSide::below,
         {0, 0}},
        {"under a button", QRect(100, 5, 24, 24), {200, 90}, small, PopupSide::below, {100, 29}},
        {"button at the right edge: right edges aligned",
         QRect(370, 5, 24, 24),
         {200, 90},
         small,
         PopupSide::below,
         {194, 29}},
        {"status bar face: above, right edges aligned",
         QRect(300, 580, 400, 20),
         {600, 360},
         standard,
         PopupSide::below,
         {100, 220}},
        {"submenu: right of its row", QRect(10, 100, 180, 30), {200, 90}, standard, PopupSide::beside, {190, 100}},
        {"submenu near the right edge: left of its row",
         QRect(600, 100, 180, 30),
         {200, 90},
         standard,
         PopupSide::beside,
         {400, 100}},
        {"submenu near the bottom: bottoms aligned",
         QRect(10, 560, 180, 30),
         {200, 90},
         standard,
         PopupSide::beside,
         {190, 500}},
        {"a window that is not at the origin",
         QRect(880, 630, 0, 0),
         {150, 100},
         QRect(100, 50, 800, 600),
         PopupSide::below,
         {730, 530}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = placePopup(c.anchor, c.popup, c.window, c.side);
        EXPECT_EQ(at, c.expected);
        // A popup larger than the window in either direction cannot be contained, so only its
        // expected position is checked; that is the 500 x 400 row in a 400 x 300 window.
        EXPECT_TRUE(c.window.contains(QRect(at, c.popup)) || c.popup.width() > c.window.width() ||
                    c.popup.height() > c.window.height());
    }
}

// Popups can be stacked, and closing the active one makes the next one active, so this repeats
// until none is left.
void closeAllPopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QApplication::processEvents();
}

// The popups' rectangles in the window's coordinates.
QRect inWindow(const QWidget& window, const QWidget* popup) {
    // A popup is a top-level window, so its pos() is in screen coordinates and has to be mapped
    // before it can be compared with window.rect().
    return QRect(window.mapFromGlobal(popup->pos()), popup->size());
}

// Opens real menus and panels in a 400 x 300 window, small enough that a popup near an edge has to
// flip or move.
class PopupsNearTheEdges : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        window.move(0, 0);
        window.show();
        // Global positions are dependable only once the window is on screen; if that fails, the
        // assertion keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Closes what a failed assertion left open, while the window still exists.
    void TearDown() override { closeAllPopups(); }
    // Static, so it can be handed over as a plain function both to the menu button and to the
    // context menu region.
    static void fill(QMenu* menu) {
        for (const char* label : {"Copy", "Select All", "Open File In External App"})
            popupMenuItem(themeManager(), menu, Icon::copy, label, [] {});
    }
    QWidget window;
};

TEST_F(PopupsNearTheEdges, AMenuButtonsMenuOpensInsideTheWindow) {
    ZvIconButton::Params face;
    face.icon = Icon::settings;
    auto* button = new ZvPopupMenuButton(themeManager(), fill, new ZvIconButton(themeManager(), face), {}, &window);
    // 372 + 28 = 400 and 272 + 28 = 300, so the far corners leave 28 pixels for the button and
    // nearly nothing for a menu.
    for (const QPoint corner : {QPoint(4, 4), QPoint(372, 4), QPoint(4, 272), QPoint(372, 272)}) {
        // Packs both coordinates into one number for the failure message: (372, 272) becomes
        // 372272.
        SCOPED_TRACE(corner.x() * 1000 + corner.y());
        button->move(corner);
        button->openMenu();
        QMenu* menu = button->openedMenu();
        ASSERT_TRUE(menu);
        // The position is read only once the menu is visible, since it may not be final before.
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        EXPECT_TRUE(window.rect().contains(inWindow(window, menu)))
            << inWindow(window, menu).x() << "," << inWindow(window, menu).y();
        // Each corner starts with no popup open, so the next menu is not affected by the last.
        closeAllPopups();
    }
}

TEST_F(PopupsNearTheEdges, ContextMenusAndAnchoredPanelsOpenInsideTheWindow) {
    auto* area = new QWidget(&window);
    // Covers the whole window from its origin, so a point in the area is the same point in the
    // window.
    area->setGeometry(window.rect());
    auto* region = new ContextMenuRegion(area, fill);
    for (const QPoint at : {QPoint(2, 2), QPoint(397, 2), QPoint(2, 297), QPoint(397, 297)}) {
        SCOPED_TRACE(at.x() * 1000 + at.y());
        // A hand-made press carries both the local and the global position. sendEvent delivers it
        // directly, so the menu exists on the next line.
        QMouseEvent press(QEvent::MouseButtonPress, at, area->mapToGlobal(QPointF(at)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(area, &press);
        QMenu* menu = region->openedMenu();
        ASSERT_TRUE(menu);
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        EXPECT_TRUE(window.rect().contains(inWindow(window, menu)));
        closeAllPopups();
    }

    ZvIconButton::Params face;
    face.icon = Icon::formatSize;
    auto* anchor = new PopupOverlayMenuAnchorButton(
        themeManager(), new ZvIconButton(themeManager(), face),
        [] {
            auto* sizes = new QLabel("Aa Aa Aa Aa Aa Aa Aa Aa Aa Aa Aa");
            // 330 pixels fit into the 400 wide window, but not from the button's x: 372 + 330 =
            // 702, so the panel must move left.
            sizes->setFixedSize(330, 40);
            return sizes;
        },
        400, &window);
    anchor->move(372, 4);
    anchor->toggle();
    ASSERT_TRUE(anchor->isMenuOpen());
    // The panel is found as the application's active popup, since the builder's label is only its
    // content.
    const QWidget* panel = QApplication::activePopupWidget();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(window.rect().contains(inWindow(window, panel)));
    // QRect::bottom() is the last row inside the button, so a panel starting right under it
    // passes, while one moved up over the button fails.
    EXPECT_GE(inWindow(window, panel).top(), anchor->geometry().bottom()) << "still below the button";
}

}  // namespace
}  // namespace mivra
