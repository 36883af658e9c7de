// The ring around the control Tab moved the focus to: shown for Tab and Shift+Tab, around the control where there
// is room and along its shown edge where it fills its window, in the theme's primary colour; a click takes it away,
// and it follows the control when it moves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "providers/app_providers.h"
#include "support/test_support.h"
#include "ui/themes/keyboard_focus_ring.h"
#include "ui/themes/theme_manager.h"

namespace mivra {
namespace {

struct FocusRingTest : ::testing::Test {
    void SetUp() override {
        ring = themeManager().focusRing();
        ASSERT_TRUE(ring);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        first = new QLineEdit(&window);
        button = new QPushButton("Button", &window);
        // A control that fills its window's width and reaches its bottom: no room around it.
        list = new QListWidget(&window);
        for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(button), static_cast<QWidget*>(list)})
            layout->addWidget(w);
        button->setFocusPolicy(Qt::StrongFocus);
        window.resize(300, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        first->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
    }
    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    KeyboardFocusRing* ring = nullptr;
    QWidget window;
    QLineEdit* first = nullptr;
    QPushButton* button = nullptr;
    QListWidget* list = nullptr;
};

TEST_F(FocusRingTest, TabShowsTheRingAroundTheFocusedControlAndAClickTakesItAway) {
    EXPECT_FALSE(ring->ring()) << "the program's own focus change shows no ring";

    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    ASSERT_TRUE(ring->ring());
    EXPECT_EQ(ring->ringed(), button);
    EXPECT_EQ(ring->ring()->parentWidget(), &window);
    const int w = KeyboardFocusRing::kWidth;
    // Around it: the control inside, the ring's line outside it, cut where the window ends.
    EXPECT_EQ(ring->ring()->geometry(), inWindow(button).adjusted(-w, -w, w, w) & window.rect());
    // Drawn: the theme's primary colour on the ring's line, the control untouched inside.
    const QImage image = window.grab().toImage();
    const QRect r = ring->ring()->geometry();
    const QColor primary = themeManager().current().colorScheme.primary;
    const QColor onLine = image.pixelColor(r.center().x(), r.top() + 1);
    EXPECT_LE(std::abs(onLine.red() - primary.red()) + std::abs(onLine.green() - primary.green()) +
                  std::abs(onLine.blue() - primary.blue()),
              24)
        << onLine.name().toStdString() << " " << primary.name().toStdString();

    // Shift+Tab goes back, the ring with it; Tab onto a control with no room around it rings its own edge.
    QTest::keyClick(button, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_EQ(ring->ringed(), first);
    QTest::keyClick(first, Qt::Key_Tab);
    QTest::keyClick(button, Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus());
    ASSERT_TRUE(ring->ring());
    EXPECT_TRUE(window.rect().contains(ring->ring()->geometry()));
    EXPECT_EQ(ring->ring()->geometry().bottom(), window.rect().bottom());
    EXPECT_EQ(ring->ring()->geometry().left(), 0);

    // The ring follows the control when the window's size changes.
    window.resize(260, 340);
    QCoreApplication::processEvents();
    ASSERT_TRUE(ring->ring());
    EXPECT_EQ(ring->ring()->geometry().bottom(), 339);
    EXPECT_EQ(ring->ring()->geometry().right(), 259);

    // A click gives the focus by the mouse: the ring goes.
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(ring->ring());
    EXPECT_FALSE(ring->ringed());
}

TEST_F(FocusRingTest, TheRingTakesTheThemesPrimaryColourInBothThemes) {
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(ring->ring());
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        themeManager().setThemeMode(mode, false);
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        const QRect r = ring->ring()->geometry();
        const QColor primary = themeManager().current().colorScheme.primary;
        const QColor onLine = image.pixelColor(r.center().x(), r.top() + 1);
        EXPECT_LE(std::abs(onLine.red() - primary.red()) + std::abs(onLine.green() - primary.green()) +
                      std::abs(onLine.blue() - primary.blue()),
                  24)
            << onLine.name().toStdString() << " " << primary.name().toStdString();
    }
}

}  // namespace
}  // namespace mivra
