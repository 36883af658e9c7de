// The widgets' ambient theme and overlay navigator are the providers container's own objects.
#include <gtest/gtest.h>

#include "providers/app_providers.h"
#include "themes/theme_manager.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {
namespace {

TEST(UiStateTest, TheWidgetsReachTheContainersThemeAndOverlayNavigator) {
    EXPECT_EQ(&ThemeManager::instance(), &themeManager());
    EXPECT_EQ(&OverlayNavigator::instance(), &overlayNavigator());
}

TEST(UiStateDeathTest, InstallingASecondThemeOrNavigatorEndsTheProcess) {
    EXPECT_DEATH(ThemeManager::install(&themeManager), "called twice");
    EXPECT_DEATH(OverlayNavigator::install(&overlayNavigator), "called twice");
}

}  // namespace
}  // namespace mivra
