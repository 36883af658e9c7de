#include "ui/pages/about_page.h"
#include "providers/app_providers.h"
#include "services/compositing_manager.h"
#include "themes/theme_manager.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace mivra;

TEST(AboutPage, InstallTimeIsDayMonthYearWithoutLeadingZeros) {
    EXPECT_EQ(formatInstallTime(QDateTime(QDate(2025, 3, 5), QTime(9, 7))), "5/3/2025");
    EXPECT_EQ(formatInstallTime(QDateTime(QDate(2024, 12, 31), QTime(23, 0))), "31/12/2024");
    EXPECT_EQ(formatInstallTime(std::nullopt), "Unknown");
}

TEST(AboutPage, ShowsThePackageInformationAndChecksOnRequest) {
    int checks = 0;
    AboutDialog dialog(uiContext(), {"Mivra", "mivra", "1.2.3", "45", QDateTime(QDate(2025, 3, 5), QTime(10, 0))},
                       [&] { ++checks; });
    EXPECT_EQ(dialog.windowTitle(), "About Mivra");
    EXPECT_EQ(dialog.valueOf("Package Name")->text(), "mivra");
    EXPECT_EQ(dialog.valueOf("Version")->text(), "1.2.3");
    EXPECT_EQ(dialog.valueOf("Build Number")->text(), "45");
    EXPECT_EQ(dialog.valueOf("Install Time")->text(), "5/3/2025");
    bool headline = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) headline |= label->text() == "Version 1.2.3 (Build 45)";
    EXPECT_TRUE(headline);
    EXPECT_EQ(dialog.width(), AboutDialog::kWidth);
    EXPECT_LE(dialog.maximumHeight(), AboutDialog::kMaxHeight);

    QTest::mouseClick(dialog.checkForUpdatesButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    dialog.show();
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(AboutPage, OpensNothingOverAHiddenCaller) {
    QWidget caller;
    int reads = 0;
    showAboutPage(uiContext(), &caller,
                  [&] {
                      ++reads;
                      return PackageInfo{};
                  },
                  {});
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(caller.findChildren<AboutDialog*>().empty());

    caller.show();
    showAboutPage(uiContext(), &caller, [] { return PackageInfo{"Mivra", "mivra", "1", "2", std::nullopt}; }, {});
    QCoreApplication::processEvents();
    ASSERT_EQ(caller.findChildren<AboutDialog*>().size(), 1u);
    EXPECT_TRUE(caller.findChildren<AboutDialog*>()[0]->isModal());
}

// Off X11 nothing tells whether translucency works: the box keeps its translucent frame unless told otherwise.
TEST(AboutPage, OpaqueBackgroundPaintsTheCornersInThePageColour) {
    EXPECT_EQ(compositingManagerRunning(), std::nullopt);
    AboutDialog dialog(uiContext(), {"Mivra", "mivra", "1", "2", std::nullopt}, {});
    EXPECT_FALSE(dialog.opaqueBackground());
    EXPECT_EQ(QColor::fromRgba(dialog.grab().toImage().pixel(1, 1)).alpha(), 0);
    dialog.setOpaqueBackground(true);
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(QColor(dialog.grab().toImage().pixel(1, 1)), themeManager().current().pageBackground);
}
