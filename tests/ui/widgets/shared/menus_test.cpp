/*
 * Checks popup menus from single entries up to the widgets that open them: rows, submenus, context
 * menu regions, hover panels and menu buttons. Most tests build a menu with popupMenuItem, open it
 * for real, wait until it is visible and then send mouse events to the row widget inside the
 * action. Menus on the stack that get opened must have delete-on-close switched off first. Open
 * popups are global to the application, so tests that may leave one open end with closeAllPopups.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointingDevice>
#include <QTest>
#include <QTextDocument>

#include "base/log/logging.h"
#include "providers/app_providers.h"
#include "services/shortcuts/shortcut_serializer.h"
#include "support/test_support.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {
namespace {

// Gives null when the action's widget is not a MenuItemContent. The callers use the result
// unchecked, so pass only actions made by popupMenuItem.
MenuItemContent* rowOf(QWidgetAction* action) {
    return qobject_cast<MenuItemContent*>(action->defaultWidget());
}

// Asks Qt for the active popup again after every close, so nested menus go one by one from the
// innermost outwards.
void closeAllPopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QApplication::processEvents();
}

// Acting needs both an enabled entry and an action, while dimming follows the enabled flag alone.
// An enabled entry without action therefore looks normal but ignores taps.
TEST(MenuEntryTest, EnablementRules) {
    struct Case {
        const char* name;
        bool enabled;
        bool hasTap;
        bool takesTaps;
        bool dimmed;
    };
    const Case cases[] = {
        {"enabled with action", true, true, true, false},
        {"enabled without action", true, false, false, false},
        {"disabled with action", false, true, false, true},
        {"disabled without action", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvMenu menu;
        // The menu lives on the stack; with this attribute on, Qt would delete it when it closes.
        menu.setAttribute(Qt::WA_DeleteOnClose, false);
        int taps = 0;
        PopupMenuItemOptions options;
        options.enabled = c.enabled;
        options.shortcutText = "Ctrl + F";
        // An empty function stands for "no action", which is not the same as an action that does
        // nothing.
        QWidgetAction* action = popupMenuItem(themeManager(), &menu, Icon::search, "Search",
                                              c.hasTap ? std::function<void()>([&] { ++taps; }) : nullptr, options);
        EXPECT_EQ(action->isEnabled(), c.takesTaps);
        EXPECT_EQ(rowOf(action)->isDimmed(), c.dimmed);
        // Compares two booleans, so an undimmed row must also not have alpha 128, about half of
        // 255.
        EXPECT_EQ(rowOf(action)->labelColor().alpha() == 128, c.dimmed);
        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
        QWidget* row = action->defaultWidget();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_EQ(taps, c.takesTaps ? 1 : 0);
        EXPECT_EQ(menu.isVisible(), !c.takesTaps);  // a tap that acts closes the menu first
        closeAllPopups();
    }
}

// A shortcut is shown as its display text beside the label.
TEST(MenuEntryTest, ShortcutShowsItsDisplayText) {
    ZvMenu menu;
    menu.setAttribute(Qt::WA_DeleteOnClose, false);
    PopupMenuItemOptions options;
    options.shortcut = makeCombination('f', false, true, false, true);
    QWidgetAction* action = popupMenuItem(
        themeManager(), &menu, Icon::search, "Search", [] {}, options);
    QStringList texts;
    for (const QLabel* label : action->defaultWidget()->findChildren<QLabel*>()) texts << label->text();
    // The first comparison ties the row to the serializer; the literal below also fixes the
    // format, so a change in the serializer shows up here.
    EXPECT_EQ(texts, QStringList({"Search", ShortcutSerializer::asString(*options.shortcut)}));
    EXPECT_EQ(texts.last(), "Ctrl + Shift + F");
}

// A tooltip that looks like markup (a file name, an answer of the assistant) shows as written, on every component
// that takes a tooltip from its caller.
TEST(MenuEntryTest, TooltipsFromOutsideAreEscaped) {
    ZvMenu menu;
    // Owns the widgets built by the table's functions until the test ends.
    std::vector<std::unique_ptr<QWidget>> kept;
    // Each function builds one component with the given tooltip and returns what the component
    // really set, so that the loop can treat them all alike.
    const std::pair<const char*, std::function<QString(const QString&)>> components[] = {
        {"menu entry",
         [&](const QString& text) {
             PopupMenuItemOptions options;
             options.tooltip = text;
             return popupMenuItem(
                        themeManager(), &menu, Icon::description, "Open", [] {}, options)
                 ->defaultWidget()
                 ->toolTip();
         }},
        {"icon button",
         [&](const QString& text) {
             ZvIconButton::Params params;
             params.icon = Icon::description;
             params.tooltip = text;
             kept.push_back(std::make_unique<ZvIconButton>(themeManager(), params));
             return kept.back()->toolTip();
         }},
        {"popup-menu button",
         [&](const QString& text) {
             kept.push_back(std::make_unique<ZvPopupMenuButton>(
                 themeManager(), [](QMenu*) {}, new QLabel("face"), text));
             return kept.back()->toolTip();
         }},
        {"dropdown",
         [&](const QString& text) {
             kept.push_back(std::make_unique<ZvDropdownMenu<int>>(themeManager(),
                                                                  std::vector<ZvDropdownMenu<int>::Entry>{{"one", 1}},
                                                                  120, text, std::nullopt, [](const int&) {}));
             return kept.back()->toolTip();
         }},
    };
    for (const auto& [name, tooltipOf] : components) {
        SCOPED_TRACE(name);
        const QString tip = tooltipOf("<img src=/tmp/x.png> report.txt");
        EXPECT_FALSE(tip.contains("<img"));
        // Reads the tooltip as rich text, as Qt would show it, and expects the original words
        // back. The check above alone would also pass if the markup had been dropped instead of
        // escaped.
        QTextDocument doc;
        doc.setHtml(tip);
        EXPECT_EQ(doc.toPlainText(), "<img src=/tmp/x.png> report.txt");
        // Text without markup must come through unchanged, with nothing wrapped around it.
        EXPECT_EQ(tooltipOf("plain words"), "plain words");
    }
}

// A click on custom content does not count as choosing an entry, so the menu stays open for
// controls placed inside it.
TEST(MenuEntryTest, CustomEntryKeepsTheMenuOpen) {
    ZvMenu menu;
    menu.setAttribute(Qt::WA_DeleteOnClose, false);
    auto* custom = new PopupMenuItemCustom(&menu, new QLabel("content"), 48);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    QTest::mouseClick(custom->defaultWidget(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(menu.isVisible());
    closeAllPopups();
}

TEST(MenuEntryTest, TapClosesTheMenuBeforeTheAction) {
    ZvMenu menu;
    menu.setAttribute(Qt::WA_DeleteOnClose, false);
    // Starts as true so that the test also fails when the action never runs.
    bool visibleDuringTap = true;
    QWidgetAction* action =
        popupMenuItem(themeManager(), &menu, Icon::copy, "Copy", [&] { visibleDuringTap = menu.isVisible(); });
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    QTest::mouseClick(action->defaultWidget(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(visibleDuringTap);
}

// The feedback submenu's entries: a disabled one does not act (its action is never run).
TEST(MenuEntryTest, DisabledSubmenuEntriesDoNotAct) {
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    auto* menu = new ZvMenu(&window);
    int sent = 0, mailed = 0;
    QWidgetAction* disabledEntry = nullptr;
    QWidgetAction* enabledEntry = nullptr;
    // The callback fills the submenu and hands both entries out through the captured pointers,
    // which are used only after the submenu is visible.
    QMenu* submenu = popupMenuItemWithSubMenu(themeManager(), menu, [&](QMenu* sub) {
        PopupMenuItemOptions off;
        off.enabled = false;
        disabledEntry = popupMenuItem(
            themeManager(), sub, Icon::send, "Send logs", [&] { ++sent; }, off);
        enabledEntry = popupMenuItem(themeManager(), sub, Icon::feedback, "Mail us", [&] { ++mailed; });
    });
    EXPECT_EQ(submenu->title(), "Report Issue / Provide Feedback");
    menu->popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    submenu->popup(window.mapToGlobal(QPoint(200, 20)));
    ASSERT_TRUE(test::waitUntil([&] { return submenu->isVisible(); }));
    // Triggering bypasses the row widget, so this covers the action's own disabled state; the
    // click after it covers the row's mouse handling.
    disabledEntry->trigger();  // what the keyboard would do
    QTest::mouseClick(disabledEntry->defaultWidget(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(submenu->isVisible());
    // Choosing an entry in the submenu closes the parent menu as well, not just the submenu.
    QTest::mouseClick(enabledEntry->defaultWidget(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(mailed, 1);
    EXPECT_FALSE(menu->isVisible());
    closeAllPopups();
}

// The submenu row looks like the other entries; the submenu opens 200 ms after the pointer rests on the row,
// goes at once when the pointer leaves it, and the row opens it again.
TEST(MenuEntryTest, SubmenuOpensOnHoverAndGoesWhenThePointerLeavesIt) {
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    auto* menu = new ZvMenu(&window);
    popupMenuItem(themeManager(), menu, Icon::copy, "Copy", [] {});
    QMenu* submenu = popupMenuItemWithSubMenu(
        themeManager(), menu, [](QMenu* sub) { popupMenuItem(themeManager(), sub, Icon::feedback, "Mail us", [] {}); });
    menu->popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    // The submenu row was added after "Copy", so it is the last action.
    auto* entry = qobject_cast<QWidgetAction*>(menu->actions().last());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->menu(), submenu);
    auto* row = qobject_cast<MenuItemContent*>(entry->defaultWidget());
    ASSERT_NE(row, nullptr);
    // The row is the same widget type with the same fixed height as a normal entry, not Qt's own
    // submenu row.
    EXPECT_EQ(row->height(), MenuItemContent::kHeight);
    // The check follows the moves without a wait, so the 200 ms delay is still running.
    QTest::mouseMove(row, QPoint(30, 10));
    QTest::mouseMove(row, QPoint(60, 12));
    EXPECT_FALSE(submenu->isVisible());  // not before the hover delay
    EXPECT_TRUE(test::waitUntil([&] { return submenu->isVisible(); }, 2000));
    QTest::mouseMove(submenu, QPoint(20, 12));  // into the panel
    EXPECT_TRUE(submenu->isVisible());
    // The event still goes to the submenu, but its position lies 30 px beyond the right edge. The
    // submenu has to judge by the position, since no leave event is sent.
    QTest::mouseMove(submenu, QPoint(submenu->width() + 30, 12));  // out of it: gone at once
    EXPECT_FALSE(submenu->isVisible());
    // Only the submenu goes; the parent menu has to stay open for the row to be hovered again.
    EXPECT_TRUE(menu->isVisible());
    QTest::mouseMove(row, QPoint(40, 10));  // back on the row: open again after the delay
    QTest::mouseMove(row, QPoint(70, 12));
    EXPECT_TRUE(test::waitUntil([&] { return submenu->isVisible(); }, 2000));
    closeAllPopups();
}

// The submenu opens on the side of the row with more room, and to the right when both are equal.
// In a window 500 wide, a row starting at x = 380 has 380 px on its left and at most 120 on its
// right, so its submenu ends where the row begins. A row starting at x = 10 has only 10 px on its
// left and gets it on the right.
TEST(MenuEntryTest, SubmenuOpensLeftOfARowNearTheWindowsRightEdge) {
    QMainWindow window;
    window.resize(500, 400);
    window.move(0, 0);
    window.show();
    for (const int menuX : {10, 380}) {
        SCOPED_TRACE(menuX);
        auto* menu = new ZvMenu(&window);
        QMenu* submenu = popupMenuItemWithSubMenu(
            themeManager(), menu, [](QMenu* sub) { popupMenuItem(themeManager(), sub, Icon::info, "About", [] {}); });
        menu->popup(window.mapToGlobal(QPoint(menuX, 10)));
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        // The point passed here has no effect on the result: the checks below expect a place
        // worked out from the row.
        submenu->popup(QPoint(0, 0));
        ASSERT_TRUE(test::waitUntil([&] { return submenu->isVisible(); }));
        const QRect row = menu->actionGeometry(menu->actions().first());
        const QPoint rowLeft = window.mapFromGlobal(menu->mapToGlobal(row.topLeft()));
        // Both positions are brought into window coordinates, because the room on each side is
        // measured within the window and not the screen.
        const QPoint at = window.mapFromGlobal(submenu->pos());
        if (rowLeft.x() <= window.width() - (rowLeft.x() + row.width())) {
            EXPECT_EQ(at.x(), rowLeft.x() + row.width());
        } else {
            EXPECT_EQ(at.x(), rowLeft.x() - submenu->sizeHint().width());
        }
        EXPECT_EQ(at.y(), rowLeft.y());
        closeAllPopups();
    }
}

// A child that fills the window, with a context menu region on it. `builds` counts how often the
// menu is filled and `opens` how often the opening is reported, so a press that is ignored must
// leave both at 0.
class ContextMenuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        child = new QWidget(&window);
        child->setGeometry(0, 0, 400, 300);
        window.show();
        region = new ContextMenuRegion(
            child,
            [this](QMenu* menu) {
                ++builds;
                popupMenuItem(themeManager(), menu, Icon::copy, "Copy", [] {});
            },
            [this] { ++opens; });
    }
    void TearDown() override { closeAllPopups(); }
    // Sends a press whose triggering button is the right one in every call; `buttons` is the full
    // set held down, and `device` decides whether it counts as mouse, pen or touch.
    void press(Qt::MouseButtons buttons, const QPointingDevice* device) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(50, 50), child->mapToGlobal(QPointF(50, 50)), Qt::RightButton,
                      buttons, Qt::NoModifier, device);
        QApplication::sendEvent(child, &e);
    }
    QWidget window;
    QWidget* child = nullptr;
    ContextMenuRegion* region = nullptr;
    int builds = 0, opens = 0;
};

// The pen and touch presses hold just the right button and fail by their device; the two mouse
// presses fail by the set of buttons held. Only the last press meets both conditions.
TEST_F(ContextMenuFixture, OnlyAMousePressWithExactlyTheSecondaryButtonOpens) {
    QPointingDevice pen("pen", 100, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position, 1, 3);
    QPointingDevice touch("touch", 101, QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger,
                          QInputDevice::Capability::Position, 10, 0);
    press(Qt::RightButton, &pen);
    press(Qt::RightButton, &touch);
    press(Qt::RightButton | Qt::LeftButton, QPointingDevice::primaryPointingDevice());
    press(Qt::LeftButton, QPointingDevice::primaryPointingDevice());
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(opens, 0);
    std::vector<std::string> logged;
    // Lets messages of every level reach the listener. The level and the listener are global, so
    // both are put back right after the press, before any check can end the test early.
    logging::setRootLevel(Level::ALL);
    const int listener = logging::addRecordListener([&](const LogRecord& r) {
        if (r.loggerName == "context_menu") logged.push_back(r.message);
    });
    press(Qt::RightButton, QPointingDevice::primaryPointingDevice());
    logging::removeRecordListener(listener);
    logging::setRootLevel(Level::INFO);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(builds, 1);
    ASSERT_NE(region->openedMenu(), nullptr);
    // The pointer is read again at each try, as the menu it refers to may be gone by then.
    EXPECT_TRUE(test::waitUntil([&] { return region->openedMenu() && region->openedMenu()->isVisible(); }));
    // The position is the one that press() sends, and the final 2 is the numeric value of
    // Qt::RightButton.
    EXPECT_EQ(logged, (std::vector<std::string>{"ContextMenuRegion: onPointerDown: Offset(50.0, 50.0) - mouse - 2"}));
}

// A menu that would cross an edge is flipped to the other side of the pointer, each axis on its
// own: 390 + 150 is over 400, so x becomes 390 - 150 = 240, and y becomes 290 - 100 = 190. With a
// width of 500 the flip would give -110, so x stops at 0, while y = 20 fits and stays.
TEST(ContextMenuRegionTest, PlacementStaysInsideTheWindow) {
    const QSize window(400, 300), menu(150, 100);
    EXPECT_EQ(ContextMenuRegion::placeInWindow({10, 20}, menu, window), QPoint(10, 20));
    EXPECT_EQ(ContextMenuRegion::placeInWindow({390, 290}, menu, window), QPoint(240, 190));  // flipped
    EXPECT_EQ(ContextMenuRegion::placeInWindow({390, 20}, QSize(500, 100), window), QPoint(0, 20));
}

// Runs on real timers. The enter and leave events are sent by hand, so the true pointer position
// plays no part.
TEST(HoverDetailsMenuItemTest, TimersShowAndHideThePanel) {
    QWidget window;
    window.resize(300, 100);
    auto* row = new HoverDetailsMenuItem(themeManager(), new QLabel("Regexp matcher"), nullptr,
                                         new QLabel("Finds tokens"), 250, &window);
    row->setGeometry(10, 10, 200, 20);
    window.show();
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // Brushing over for less than 300 ms shows nothing: not while the pointer is there, nor once it left.
    QApplication::sendEvent(row, &enter);
    QTest::qWait(50);
    EXPECT_FALSE(row->isPanelShown());
    QApplication::sendEvent(row, &leave);
    // Waits past the 300 ms show delay, so a timer that the leave event failed to stop would open
    // the panel here.
    QTest::qWait(400);
    EXPECT_FALSE(row->isPanelShown());
    QApplication::sendEvent(row, &enter);
    ASSERT_TRUE(test::waitUntil([&] { return row->isPanelShown(); }, 2000));
    EXPECT_EQ(row->panel()->width(), 250);
    // The panel's left edge belongs 4 px to the right of the row's right edge.
    const QPoint rightCentre = row->mapToGlobal(QPoint(row->width(), row->height() / 2));
    EXPECT_EQ(row->panel()->x(), rightCentre.x() + 4);
    // Leaving the row and entering the panel in time keeps it.
    QApplication::sendEvent(row, &leave);
    QApplication::sendEvent(row->panel(), &enter);
    // Gives a hide timer started by leaving the row the time to fire, in case entering the panel
    // did not stop it.
    QTest::qWait(200);
    EXPECT_TRUE(row->isPanelShown());
    QApplication::sendEvent(row->panel(), &leave);
    EXPECT_TRUE(test::waitUntil([&] { return !row->isPanelShown(); }, 2000));
}

// The click goes to the face and not to the anchor, so opening depends on a face without action
// letting the press through. The second toggle closes the menu again.
TEST(PopupOverlayMenuAnchorButtonTest, TapTogglesTheMenu) {
    QWidget window;
    window.resize(300, 200);
    ZvIconButton::Params params;
    params.icon = Icon::wrapText;
    auto* face = new ZvIconButton(themeManager(), params);
    auto* anchor = new PopupOverlayMenuAnchorButton(
        themeManager(), face, []() -> QWidget* { return new QLabel("Font size"); }, 400, &window);
    anchor->move(10, 10);
    window.show();
    QTest::mouseClick(face, Qt::LeftButton, {}, QPoint(5, 5));  // the face has no action: the anchor gets it
    EXPECT_TRUE(anchor->isMenuOpen());
    anchor->toggle();
    EXPECT_FALSE(anchor->isMenuOpen());
}

// The builder runs for every opening, so entries can follow the state at that moment: the click
// and the later openMenu() call make two builds.
TEST(ZvPopupMenuButtonTest, MenuIsBuiltAtEachOpening) {
    int builds = 0;
    ZvIconButton::Params params;
    params.icon = Icon::settings;
    ZvPopupMenuButton button(
        themeManager(),
        [&](QMenu* menu) {
            ++builds;
            popupMenuItem(themeManager(), menu, Icon::info, "About", [] {});
        },
        new ZvIconButton(themeManager(), params), "Options");
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_NE(button.openedMenu(), nullptr);
    EXPECT_EQ(button.openedMenu()->maximumWidth(), 400);
    // The first entry starts right at the menu's corner, so no frame or padding lies around the
    // entries.
    EXPECT_EQ(button.openedMenu()->actionGeometry(button.openedMenu()->actions().first()).topLeft(), QPoint(0, 0));
    // The first menu has to be gone before the second opening, so that the count of 2 comes from
    // two separate openings.
    closeAllPopups();
    button.openMenu();
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(button.toolTip(), "Options");
    closeAllPopups();
}

}  // namespace
}  // namespace mivra
