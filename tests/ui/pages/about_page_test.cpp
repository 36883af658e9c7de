/*
 * Checks the About dialog through its own accessors and buttons: the shown package values, the
 * update check behind its button, when it opens, and how its frame is painted. In the update test
 * a click runs the callback given to the dialog, which asks the notifier, and the answer appears
 * as a message box found among the application's top-level widgets. Some results arrive through
 * the event loop, so tests process events or wait before they look, above all before concluding
 * that nothing appeared.
 */
#include "ui/pages/about_page.h"
#include "providers/app_providers.h"
#include "services/compositing_manager.h"
#include "services/update_service.h"
#include "support/test_support.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/update_button_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace mivra;

// Day and month are both below ten in the first date, so padding would show as 05/03/2025. In the
// second, 31 can only be the day, which pins the order.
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
    // The headline is looked for among all labels by its text; |= keeps a match while the later
    // labels are still compared.
    bool headline = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) headline |= label->text() == "Version 1.2.3 (Build 45)";
    EXPECT_TRUE(headline);
    EXPECT_EQ(dialog.width(), AboutDialog::kWidth);
    EXPECT_LE(dialog.maximumHeight(), AboutDialog::kMaxHeight);

    QTest::mouseClick(dialog.checkForUpdatesButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    // Shown first, because a dialog that was never visible would pass the closing check without
    // the click doing anything.
    dialog.show();
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

// The visible message boxes, with their texts.
QStringList shownMessages() {
    QStringList texts;
    // A message box is a window even when it has a parent, so it is listed among the top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) texts << box->text();
    return texts;
}

// A check the user asks for answers in a dialog of its own, also in a build without a feed; a background check
// only logs.
TEST(AboutPage, CheckForUpdatesSaysWhatItFoundInItsOwnDialog) {
    UpdateService service("1.0.0");  // no feed address, as a build without a web site
    UpdateNotifier notifier(service);
    service.addListener(std::make_shared<UpdateListener>(notifier));
    QWidget window;
    window.resize(800, 600);
    new UpdateButtonWidget(themeManager(), &notifier, &window);  // the search row's update control
    window.show();
    // Declared after the window and the notifier, so destroyed before both: the window never
    // deletes this stack object as its child, and the callback's reference stays valid.
    AboutDialog dialog(
        uiContext(), {"Mivra", "mivra", "1.0.0", "1", std::nullopt}, [&] { notifier.checkForUpdates(); }, &window);
    dialog.show();

    service.checkForUpdates(true);
    // Gives a box that was queued the chance to appear, so that the empty list means something.
    QApplication::processEvents();
    EXPECT_TRUE(shownMessages().isEmpty());

    QTest::mouseClick(dialog.checkForUpdatesButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([] { return !shownMessages().isEmpty(); }));
    EXPECT_EQ(shownMessages(), QStringList{"This build has no update feed, so it cannot look for a newer version."});
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    QApplication::processEvents();

    // The other outcomes of a check asked for, in words.
    EXPECT_EQ(UpdateButtonWidget::outcomeText({UpdateCheckOutcome::Kind::available, "Version 2.0.0"}),
              "A new version is available: Version 2.0.0.");
    EXPECT_EQ(UpdateButtonWidget::outcomeText({UpdateCheckOutcome::Kind::upToDate, {}}),
              "You are using the newest version.");
    EXPECT_EQ(UpdateButtonWidget::outcomeText({UpdateCheckOutcome::Kind::failed, "Host not found"}),
              "The check for updates failed: Host not found");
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
    // Lets posted work run before the dialogs are counted: the package information has been read,
    // yet no dialog exists.
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(caller.findChildren<AboutDialog*>().empty());

    // The counterpart: with the caller visible the same call does open a dialog, as its child and
    // modal.
    caller.show();
    showAboutPage(uiContext(), &caller, [] { return PackageInfo{"Mivra", "mivra", "1", "2", std::nullopt}; }, {});
    QCoreApplication::processEvents();
    ASSERT_EQ(caller.findChildren<AboutDialog*>().size(), 1u);
    EXPECT_TRUE(caller.findChildren<AboutDialog*>()[0]->isModal());
}

// Off X11 nothing tells whether translucency works: the box keeps its translucent frame unless told otherwise.
// Opaque, the box fills the window, square: no rounded corner on a halo of another colour around it.
TEST(AboutPage, OpaqueTheBoxFillsTheWindowSquare) {
    EXPECT_EQ(compositingManagerRunning(), std::nullopt);
    AboutDialog dialog(uiContext(), {"Mivra", "mivra", "1", "2", std::nullopt}, {});
    EXPECT_FALSE(dialog.opaqueBackground());
    // fromRgba keeps the pixel's alpha; building a QColor straight from the QRgb would make it
    // opaque.
    EXPECT_EQ(QColor::fromRgba(dialog.grab().toImage().pixel(1, 1)).alpha(), 0);
    dialog.setOpaqueBackground(true);
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    const QImage image = dialog.grab().toImage();
    // A point within the box even when it has its shadow margin: 20 pixels in from the box's left
    // edge and 4 above its bottom.
    const QPoint inside(AboutDialog::kShadowMargin + 20, image.height() - AboutDialog::kShadowMargin - 4);
    for (const QPoint corner : {QPoint(1, 1), QPoint(image.width() - 2, 1), QPoint(1, image.height() - 2),
                                QPoint(image.width() - 2, image.height() - 2)})
        EXPECT_EQ(image.pixel(corner), image.pixel(inside)) << corner.x() << "," << corner.y();
}
