/*
 * Puts three focusable rows in a column and checks that a click focuses a row, that the Up and
 * Down keys move the focus by position on screen, and that a row reports its value when it gains
 * the focus.
 */
#include "ui/widgets/shared/focusable_navigable_action_detector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "support/test_support.h"

namespace mivra {
namespace {

TEST(FocusableNavigableActionDetectorTest, ClickFocusesAndArrowsMoveInReadingOrder) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    std::vector<QString> reported;
    std::vector<FocusableNavigableActionDetector<QString>*> rows;
    for (const char* name : {"General", "Shortcuts", "Paste flows"}) {
        rows.push_back(new FocusableNavigableActionDetector<QString>(name, new QLabel(name),
                                                                     [&](const QString& v) { reported.push_back(v); }));
    }
    // Added out of order: the tab chain differs from the reading order, which the arrows follow.
    layout->addWidget(rows[0]);
    layout->addWidget(rows[1]);
    layout->addWidget(rows[2]);
    // The tab chain is now Paste flows, General, Shortcuts. Following it, Down on Paste flows
    // would lead to General, where the test wants it to stay.
    QWidget::setTabOrder(rows[2], rows[0]);
    QWidget::setTabOrder(rows[0], rows[1]);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The click lands on the label inside the row, yet the row itself must take the focus.
    QTest::mouseClick(rows[0]->child(), Qt::LeftButton);
    EXPECT_TRUE(rows[0]->hasFocus());
    EXPECT_EQ(reported, (std::vector<QString>{"General"}));
    QTest::keyClick(rows[0], Qt::Key_Down);
    EXPECT_TRUE(rows[1]->hasFocus());
    QTest::keyClick(rows[1], Qt::Key_Down);
    EXPECT_TRUE(rows[2]->hasFocus());
    QTest::keyClick(rows[2], Qt::Key_Down);  // the last stays
    EXPECT_TRUE(rows[2]->hasFocus());
    QTest::keyClick(rows[2], Qt::Key_Up);
    EXPECT_TRUE(rows[1]->hasFocus());
    // Down on the last row moves nothing and so adds no report.
    EXPECT_EQ(reported, (std::vector<QString>{"General", "Shortcuts", "Paste flows", "Shortcuts"}));
}

}  // namespace
}  // namespace mivra
