// The About box on a real X server: openbox composites nothing, so the box is drawn square and opaque; once a
// compositing manager owns the screen's selection, it is translucent again (its corners and shadow show the desktop).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "providers/app_providers.h"
#include "services/compositing_manager.h"
#include "ui/pages/about_page.h"
#include "ui/themes/theme_manager.h"

#include "linux/runner/x11/x11_test_display.h"

namespace mivra {
namespace {

PackageInfo info() {
    return PackageInfo{"Mivra", "mivra", "1.2.3", "45", std::nullopt};
}

TEST(AboutPageX11, OpaqueWithoutACompositingManagerTranslucentWithOne) {
    test::TestDisplay x;
    ASSERT_TRUE(x.get()) << "needs an X server";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Display* display = x.get();
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    ASSERT_EQ(XGetSelectionOwner(display, selection), 0u) << "this X server already has a compositing manager";

    EXPECT_EQ(compositingManagerRunning(), std::optional<bool>(false));
    {
        AboutDialog dialog(uiContext(), info(), {});
        EXPECT_TRUE(dialog.opaqueBackground());
        EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
        // The box fills the window, square: its corner is the box's own colour, no rounded corner on a halo around it.
        const QImage image = dialog.grab().toImage();
        QImage box(1, 1, QImage::Format_RGB32);
        box.fill(themeManager().current().pageBackground);
        QPainter(&box).fillRect(0, 0, 1, 1, themeManager().current().colorScheme.surfaceContainerLow);
        EXPECT_EQ(image.pixel(1, 1), box.pixel(0, 0));
        EXPECT_EQ(image.pixel(image.width() - 2, image.height() - 2), box.pixel(0, 0));
    }

    // A window of the test's own stands in for a compositing manager.
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(compositingManagerRunning(), std::optional<bool>(true));
    {
        AboutDialog dialog(uiContext(), info(), {});
        EXPECT_FALSE(dialog.opaqueBackground());
        EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    }
    XDestroyWindow(display, owner);
    XSync(display, False);
}

}  // namespace
}  // namespace mivra
