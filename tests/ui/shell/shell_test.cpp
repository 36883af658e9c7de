/*
 * Checks the window shell's pieces one at a time: the main window's setup and close, Esc with and
 * without an overlay, the tray's menu and click, and the root view's loading, theme and Esc. Each
 * test hands in lambdas that count or record, so what is checked is which handler ran, not a real
 * hide or exit. The overlay navigator and the theme manager come from free functions rather than
 * from the test, so a test that uses one sets its state before relying on it.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "providers/app_providers.h"
#include "services/view_model/general_config_vm.h"
#include "ui/shell/main_window_setup.h"
#include "ui/shell/root_view.h"
#include "ui/shell/tray_icon.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/overlay.h"

using namespace mivra;

TEST(Shell, TheWindowIsShownWithItsMinimumAndClosingOnlyHidesIt) {
    QWidget window;
    int focusGains = 0;
    createWindow(&window, [&] { ++focusGains; });
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.minimumSize(), QSize(400, 200));
    EXPECT_EQ(window.windowTitle(), "Mivra");
    // QWidget::close() returns false when the close event is refused; the window must be hidden
    // all the same.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isHidden());
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    // Exactly one: creating, showing and closing the window reported no gain of focus.
    EXPECT_EQ(focusGains, 1);
}

TEST(Shell, EscClosesTheTopOverlayFirstThenHidesOnlyWhenSetTo) {
    QWidget root;
    root.resize(600, 400);
    root.show();
    overlayNavigator().setRoot(&root);
    struct Case {
        bool overlay, escToHide, handled, hidden;
    };
    // An open overlay takes Esc whatever the setting, so {true, true} is handled but hides
    // nothing. Without one the setting alone decides both results.
    for (const Case& c : {Case{true, false, true, false}, Case{true, true, true, false}, Case{false, true, true, true},
                          Case{false, false, false, false}}) {
        if (c.overlay) showOverlayAnywhere(overlayNavigator(), new QWidget(), QString("Settings"));
        bool hidden = false;
        EXPECT_EQ(maybeCloseOnEsc(overlayNavigator(), c.escToHide, [&] { hidden = true; }), c.handled);
        EXPECT_EQ(hidden, c.hidden);
        EXPECT_EQ(overlayNavigator().depth(), 0);
    }
    // The root is a local widget, so the navigator must let go of it before it is destroyed.
    overlayNavigator().setRoot(nullptr);
}

TEST(Shell, TrayMenuAndLeftClick) {
    std::vector<std::string> calls;
    bool focused = false;
    AppTrayIcon tray({[&] { return focused; }, [&] { calls.push_back("show"); }, [&] { calls.push_back("hide"); },
                      [&] { calls.push_back("exit"); }});
    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Show Window");
    EXPECT_EQ(actions[0]->data().toString(), "show_window");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Exit App");
    EXPECT_EQ(actions[2]->data().toString(), "exit_app");
    actions[0]->trigger();
    actions[2]->trigger();
    tray.onLeftClick();
    focused = true;
    tray.onLeftClick();
    // In order: the first entry, the last entry, a click while unfocused, a click while focused.
    // The tray asks for the focus at each click, which is why changing the captured flag is
    // enough.
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "exit", "show", "hide"}));
    // The test platform has no tray: showing fails softly.
    EXPECT_FALSE(tray.show());
}

TEST(Shell, TheRootViewWaitsForTheSettingsAndFollowsTheirThemeMode) {
    QTemporaryDir dir;
    QFile file(dir.filePath("general.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"appearance": {"themeMode": "dark"}})");
    file.close();
    GeneralConfigVm settings(dir.filePath("general.json"), [](const std::string&, std::optional<std::string>) {});
    // Starting from light means that dark, after the load, can only come from the file.
    themeManager().setThemeMode(ThemeMode::light, false);
    int hides = 0;
    RootView root(uiContext(), settings, {[] { return true; }, [&] { ++hides; }});
    root.resize(500, 300);
    root.show();
    EXPECT_TRUE(root.isLoading());

    settings.load();
    EXPECT_FALSE(root.isLoading());
    EXPECT_EQ(themeManager().mode(), ThemeMode::dark);
    settings.updateConfig([](const SettingsDto& s) {
        // The appearance is copied before it is changed, so the settings object passed in stays as
        // it was.
        auto appearance = std::make_shared<AppearanceDto>(*s.appearance);
        appearance->themeMode = ThemeMode::light;
        return s.copyWith({.appearance = appearance});
    });
    EXPECT_EQ(themeManager().mode(), ThemeMode::light);

    root.activateWindow();
    QApplication::setActiveWindow(&root);
    QTest::keyClick(&root, Qt::Key_Escape);
    // The file sets nothing but the theme mode, so this is Esc with no setting given for it.
    EXPECT_EQ(hides, 1);
}
