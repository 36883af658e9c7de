/*
 * Drives the overlay routes, message bubbles, title bar and tip with real widgets, mouse clicks
 * and key presses. The fixture gives the shared navigator a 1000 x 800 root; showOverlayAnywhere
 * puts a page on it and returns the route whose geometry and focus are checked, and pop() takes
 * the top one off. Bubble tests send text through a controller to the wrapper bound to it and read
 * the label back from wrapper->bubble(). Navigator and theme manager outlive a single test, so a
 * root or theme mode set in one has to be put back.
 */
#include "ui/widgets/shared/overlay.h"
#include "providers/app_providers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "support/test_support.h"
#include "ui/themes/theme_manager.h"

namespace mivra {
namespace {

// The root is a plain child of the window with no layout between them, so a test that resizes one
// must resize the other too.
class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(1000, 800);
        root = new QWidget(&window);
        root->setGeometry(0, 0, 1000, 800);
        window.show();
        // QApplication::focusWidget() reports a widget only in the active window, so the focus
        // checks depend on this.
        QApplication::setActiveWindow(&window);
        overlayNavigator().setRoot(root);
    }
    // Runs before the fixture's members are destroyed, so the navigator drops the root while that
    // widget still exists.
    void TearDown() override { overlayNavigator().setRoot(nullptr); }
    QWidget window;
    QWidget* root = nullptr;
};

TEST(OverlayNavigatorTest, WithoutARootNothingIsShown) {
    // This test has no fixture, so it clears the root itself instead of relying on what an earlier
    // test left.
    overlayNavigator().setRoot(nullptr);
    EXPECT_EQ(showOverlayAnywhere(overlayNavigator(), new QLabel("page"), QString("Settings")), nullptr);
    EXPECT_EQ(overlayNavigator().depth(), 0);
    EXPECT_FALSE(overlayNavigator().pop());
}

TEST_F(OverlayFixture, TitledPanelIsNinetyPercentAndTakesTheFocus) {
    auto* field = new QLineEdit();
    OverlayRoute* route = showOverlayAnywhere(overlayNavigator(), field, QString("Settings"));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->geometry(), root->rect());
    // Nine tenths of 1000 x 800 is 900 x 720; the rest is split evenly, (1000 - 900) / 2 = 50 and
    // (800 - 720) / 2 = 40, which gives the position below.
    EXPECT_EQ(route->panel()->size(), QSize(900, 720));
    EXPECT_EQ(route->panel()->pos(), QPoint(50, 40));
    EXPECT_NE(route->findChild<WindowTopBar*>(), nullptr);
    // Either the route itself or something inside it may hold the focus, and it may arrive only
    // after some events have run.
    EXPECT_TRUE(test::waitUntil([&] { return route->isAncestorOf(QApplication::focusWidget()) || route->hasFocus(); }));
    window.resize(500, 400);
    // The open panel must follow its root at once: 500 x 400 gives 450 x 360, with no event
    // processing before the check.
    root->resize(500, 400);
    EXPECT_EQ(route->panel()->size(), QSize(450, 360));
}

TEST_F(OverlayFixture, UntitledPanelHasNoTitleBar) {
    OverlayRoute* route = showOverlayAnywhere(overlayNavigator(), new QLabel("editor"));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->findChild<WindowTopBar*>(), nullptr);
    // Only the upper limit is fixed here, nine tenths of the 1000 pixel root; the actual width
    // comes from the page.
    EXPECT_LE(route->panel()->width(), 900);
}

// An untitled page is as wide as it asks, unless it expands: then it grows with the window like a titled one.
TEST_F(OverlayFixture, AnUntitledPageThatExpandsTakesTheFullWidth) {
    auto* editor = new QLabel("editor");
    // The size policy is the only difference from the plain label opened at the end of this test,
    // so it alone decides between full and narrow width.
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    OverlayRoute* route = showOverlayAnywhere(overlayNavigator(), editor);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->panel()->size(), QSize(900, 720));
    window.resize(800, 600);
    root->resize(800, 600);
    EXPECT_EQ(route->panel()->size(), QSize(720, 540));
    // The first page is closed so that the narrow one is opened on its own, on the root that is
    // now 800 wide.
    overlayNavigator().pop();
    OverlayRoute* narrow = showOverlayAnywhere(overlayNavigator(), new QLabel("editor"));
    ASSERT_NE(narrow, nullptr);
    // Far below the 720 pixels that nine tenths of 800 would give, so the panel has kept to its
    // label.
    EXPECT_LT(narrow->panel()->width(), 200);
}

TEST_F(OverlayFixture, CloseButtonAndEscPopTheTopRoute) {
    OverlayRoute* first = showOverlayAnywhere(overlayNavigator(), new QLabel("one"), QString("Diagnostic"));
    // Guarded by a QPointer because popping may delete the route before the last check reads it.
    QPointer<OverlayRoute> second = showOverlayAnywhere(overlayNavigator(), new QLabel("two"), QString("Tokenizers"));
    EXPECT_EQ(overlayNavigator().depth(), 2);
    // The first panel's close button pops the top route, whichever that is.
    QTest::mouseClick(first->findChild<WindowTopBar*>()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(overlayNavigator().depth(), 1);
    EXPECT_EQ(overlayNavigator().top(), first);
    // The key goes to the window, not to a route, so Escape has to work from there.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(overlayNavigator().depth(), 0);
    // Deleted or merely hidden both count as closed, which leaves room for a deferred deletion.
    EXPECT_TRUE(second.isNull() || !second->isVisible());
}

// The keyboard after a page closes: back to the widget that had it when the page opened, through nested pages too;
// to the root's default (its focus proxy) when that widget was hidden or deleted meanwhile; and a focus request the
// closing page had queued does not take it back.
TEST_F(OverlayFixture, KeyboardGoesBackWhereItWasWhenAPageCloses) {
    auto* other = new QLineEdit(root);
    auto* home = new QLineEdit(root);
    // Setting the focus on the root now lands on this field, which is what the hidden and deleted
    // cases expect.
    root->setFocusProxy(home);
    other->move(0, 40);
    other->show();
    home->show();
    enum class Meanwhile { nothing, hidden, deleted, pageQueuesFocus };
    for (Meanwhile meanwhile :
         {Meanwhile::nothing, Meanwhile::hidden, Meanwhile::deleted, Meanwhile::pageQueuesFocus}) {
        SCOPED_TRACE(int(meanwhile));
        // A fresh field for each round, in a QPointer that turns null when the round deletes it.
        QPointer<QLineEdit> had = new QLineEdit(root);
        had->show();
        had->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), had.data());
        auto* pageField = new QLineEdit();
        showOverlayAnywhere(overlayNavigator(), pageField, QString("Settings"));
        // The page's field takes the focus explicitly, so each round starts from the same known
        // holder before the pop.
        pageField->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), pageField);
        if (meanwhile == Meanwhile::hidden) had->hide();
        if (meanwhile == Meanwhile::deleted) delete had.data();
        // A zero timer fires only when events are next processed, which is after the pop. With the
        // field as its context object, the callback is dropped if the field is deleted first.
        if (meanwhile == Meanwhile::pageQueuesFocus)
            QTimer::singleShot(0, pageField, [pageField] { pageField->setFocus(); });
        ASSERT_TRUE(overlayNavigator().pop());
        // Lets the queued focus request and any deferred deletion run, so the check sees the final
        // state and not just the one right after the pop.
        QCoreApplication::processEvents();
        QWidget* expected = meanwhile == Meanwhile::nothing || meanwhile == Meanwhile::pageQueuesFocus
                                ? static_cast<QWidget*>(had.data())
                                : home;
        EXPECT_EQ(QApplication::focusWidget(), expected);
        // In the deleted case the pointer is already null, and deleting null does nothing.
        delete had.data();
    }

    // A page over a page: each close gives the keyboard back to the one below.
    other->setFocus();
    auto* firstField = new QLineEdit();
    showOverlayAnywhere(overlayNavigator(), firstField, QString("Tokenizers"));
    firstField->setFocus();
    showOverlayAnywhere(overlayNavigator(), new QLabel("editor"));
    overlayNavigator().pop();
    // No events are processed between the pop and this check, so the focus must be back by the
    // time pop() returns.
    EXPECT_EQ(QApplication::focusWidget(), firstField);
    overlayNavigator().pop();
    EXPECT_EQ(QApplication::focusWidget(), other);
}

TEST_F(OverlayFixture, BubbleAtTheCentreMinusFiftyThirtyReplacedByTheNext) {
    OverlayMessageController controller;
    auto* child = new QLabel("viewer");
    auto* wrapper = new OverlayMessageWrapper(themeManager(), child, &controller, 1, root);
    wrapper->setGeometry(300, 200, 60, 40);
    wrapper->show();
    // Lets layout and show events run first, since the bubble's position is worked out from the
    // child's geometry.
    QApplication::processEvents();
    controller.showMessage("Copied");
    QPointer<QLabel> first = wrapper->bubble();
    ASSERT_NE(first, nullptr);
    // (30, 20) is half of the wrapper's 60 x 40. With the child filling the wrapper at (300, 200),
    // the centre is (330, 220) and the bubble belongs at (280, 190).
    const QPoint centre = child->mapTo(&window, QPoint(0, 0)) + QPoint(30, 20);
    EXPECT_EQ(first->pos(), centre - QPoint(50, 30));
    controller.showMessage("<b>Copied again</b>");
    // The earlier bubble must go as soon as the next message comes, not when its own time is up.
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    QLabel* second = wrapper->bubble();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), "<b>Copied again</b>");
    EXPECT_EQ(second->textFormat(), Qt::PlainText);  // outside text is never rich text
    EXPECT_TRUE(test::waitUntil([&] { return wrapper->bubble() == nullptr; }, 3000));
}

// A bubble never runs past the window: near an edge it moves in, and a text wider than the window wraps.
TEST_F(OverlayFixture, BubblesStayInsideTheWindowAndWrap) {
    // Sixty repeats of 16 characters make a line far wider than the 1000 pixel window.
    const QString longText = "Some files were skipped: " + QString("unreadable.txt, ").repeated(60);
    struct Case {
        const char* name;
        QRect wrapper;
        QString text;
        bool wraps;
    };
    // The plain centre rule would break the limit in the first case: a 40 x 30 wrapper at the
    // origin has its centre at (20, 15), and minus (50, 30) that is (-30, -15), outside the
    // window. The bubble has to be moved in.
    const std::vector<Case> cases = {
        {"top left corner", QRect(0, 0, 40, 30), "Copied", false},
        {"right edge", QRect(960, 380, 40, 40), "Opened in the viewer", false},
        {"bottom right", QRect(900, 760, 100, 40), "Copied", false},
        {"wider than the window", QRect(0, 0, 1000, 800), longText, true},
    };
    // One controller serves all the cases; each wrapper binds to it in turn and is deleted before
    // the next is made.
    OverlayMessageController controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* wrapper = new OverlayMessageWrapper(themeManager(), new QLabel("viewer"), &controller, 1, root);
        wrapper->setGeometry(c.wrapper);
        wrapper->show();
        QApplication::processEvents();
        controller.showMessage(c.text);
        QLabel* bubble = wrapper->bubble();
        ASSERT_NE(bubble, nullptr);
        // The window's rectangle drawn in by the margin on all four sides; touching the window's
        // edge is already too far.
        const QRect inside =
            window.rect().adjusted(OverlayMessageWrapper::kBubbleMargin, OverlayMessageWrapper::kBubbleMargin,
                                   -OverlayMessageWrapper::kBubbleMargin, -OverlayMessageWrapper::kBubbleMargin);
        EXPECT_TRUE(inside.contains(bubble->geometry())) << bubble->geometry().x() << "," << bubble->geometry().y()
                                                         << " " << bubble->width() << "x" << bubble->height();
        const int lineHeight = bubble->fontMetrics().height();
        if (c.wraps) {
            EXPECT_GT(bubble->height(), 3 * lineHeight);  // all of it, on several lines
        } else {
            EXPECT_LT(bubble->height(), 2 * lineHeight + 8);  // a short notice keeps to one line
        }
        delete wrapper;
    }
}

TEST_F(OverlayFixture, BubbleGoesAfterItsTimeAlsoWhenTheWrapperWasHidden) {
    OverlayMessageController controller;
    auto* wrapper = new OverlayMessageWrapper(themeManager(), new QLabel("viewer"), &controller, 1, root);
    wrapper->setGeometry(100, 100, 100, 50);
    wrapper->show();
    QApplication::processEvents();
    controller.showMessage("Copied");
    QPointer<QLabel> bubble = wrapper->bubble();
    ASSERT_NE(bubble, nullptr);
    // Hiding the wrapper must neither stop the countdown nor leave the label on the window.
    wrapper->hide();  // e.g. its page was switched away while the bubble showed
    EXPECT_TRUE(test::waitUntil([&] { return bubble.isNull() || !bubble->isVisible(); }, 3000));
    // The wrapper has to forget the label as well, or it would go on reporting a bubble that is
    // gone.
    EXPECT_EQ(wrapper->bubble(), nullptr);
}

TEST_F(OverlayFixture, NothingIsShownBeforeLayout) {
    OverlayMessageController controller;
    // Never shown and never given a geometry, so there is no place to put a bubble.
    auto* wrapper = new OverlayMessageWrapper(themeManager(), new QLabel("hidden"), &controller, 2, root);
    controller.showMessage("Copied");  // the wrapper is not shown
    EXPECT_EQ(wrapper->bubble(), nullptr);
    delete wrapper;
    controller.showMessage("ignored");  // unbound: nothing
}

// A controller taken over by a newer wrapper stays bound to it when the older one goes away.
TEST_F(OverlayFixture, WrapperUnbindsOnlyWhileBoundToItself) {
    OverlayMessageController controller;
    auto* older = new OverlayMessageWrapper(themeManager(), new QLabel("old"), &controller, 2, root);
    // Made second with the same controller, so it takes the binding over from the older one.
    auto* newer = new OverlayMessageWrapper(themeManager(), new QLabel("new"), &controller, 2, root);
    newer->setGeometry(100, 100, 100, 50);
    newer->show();
    QApplication::processEvents();
    EXPECT_EQ(controller.boundTo(), newer);
    // The older wrapper's destructor must see that the controller now belongs to another and leave
    // the binding alone; clearing it would silence the message sent below.
    delete older;
    EXPECT_EQ(controller.boundTo(), newer);
    controller.showMessage("still here");
    EXPECT_NE(newer->bubble(), nullptr);
    delete newer;
    EXPECT_EQ(controller.boundTo(), nullptr);
}

TEST(WindowTopBarTest, TitleFollowsAThemeSwitch) {
    ThemeManager& themes = themeManager();
    // Starts from a known mode, because the theme manager is shared with the other tests.
    themes.setThemeMode(ThemeMode::light, false);
    WindowTopBar bar(uiContext(), "Settings");
    auto* title = bar.findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), themes.current().colorScheme.onSurface);
    EXPECT_EQ(title->font().weight(), QFont::DemiBold);
    themes.setThemeMode(ThemeMode::dark, false);
    // Read through the same label pointer as before the switch, so the bar has to recolour its
    // title in place and not replace it.
    EXPECT_EQ(title->palette().color(QPalette::WindowText), AppThemes::dark().colorScheme.onSurface);
    // Puts the light mode back for the tests that follow.
    themes.setThemeMode(ThemeMode::light, false);
}

TEST_F(OverlayFixture, TipCallsOnClose) {
    int closed = 0;
    OverlayTip tip(themeManager(), "Drop files here", [&] { ++closed; });
    tip.show();
    auto* close = tip.findChild<QAbstractButton*>();
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // Exactly one call for one click; a doubled connection would show here as 2.
    EXPECT_EQ(closed, 1);
    EXPECT_LE(tip.maximumWidth(), 350);
}

}  // namespace
}  // namespace mivra
