// An anchored popup on a real X server: openbox composites nothing, so the popup is opaque and square (rounded
// corners on a translucent window would show black there); once a compositing manager owns the screen's selection,
// it is translucent with rounded corners again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include "providers/app_providers.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/popup_menu_item.h"

#include "linux/runner/x11/x11_test_display.h"

namespace mivra {
namespace {

TEST(PopupMenuItemX11, AnAnchoredPopupIsSquareAndOpaqueWithoutACompositingManager) {
    test::TestDisplay x;
    ASSERT_TRUE(x.get()) << "needs an X server";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Display* display = x.get();
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    ASSERT_EQ(XGetSelectionOwner(display, selection), 0u) << "this X server already has a compositing manager";

    QWidget window;
    window.resize(300, 200);
    auto* anchor = new PopupOverlayMenuAnchorButton(
        themeManager(), new QLabel("Aa"), [] { return new QLabel("a panel of text sizes"); }, 400, &window);
    window.show();
    const auto open = [&] {
        anchor->toggle();
        QCoreApplication::processEvents();
        return anchor->popup();
    };
    QWidget* popup = open();
    ASSERT_TRUE(popup);
    EXPECT_FALSE(popup->testAttribute(Qt::WA_TranslucentBackground));
    // Its corner is painted, in the popup's own colour as far in as its edge line.
    const QImage image = popup->grab().toImage();
    EXPECT_EQ(QColor::fromRgba(image.pixel(0, 0)).alpha(), 255);
    EXPECT_EQ(image.pixel(1, 1), image.pixel(image.width() / 2, 1));
    anchor->toggle();
    QCoreApplication::processEvents();

    // A window of the test's own stands in for a compositing manager.
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    XSync(display, False);
    popup = open();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
    anchor->toggle();
    QCoreApplication::processEvents();
    XDestroyWindow(display, owner);
    XSync(display, False);
}

}  // namespace
}  // namespace mivra
