/*
 * The tests build a StatusBarProvider by hand, attach a StatusBar to it inside a shown window and
 * compare what the bar displays with the messages and errors put into the provider. State is
 * filled either before the bar exists or after, so both the first reading and the later updates
 * are covered. The menu test runs from expanding an error row to dismissing all errors, which must
 * empty the provider and collapse the bar. StatusBanner is checked separately, with no provider.
 * Each provider is declared before its bar because the bar gets a plain pointer to it.
 */
#include "ui/widgets/shared/status_bar.h"
#include "providers/app_providers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "core/status_bar_provider.h"
#include "support/test_support.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {
namespace {

TEST(StatusBarTest, States) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::vector<std::string> errors;
        bool shown;
        bool errorControl;
        QString face;
    };
    // A bar with neither text nor errors is hidden, and either one is enough to show it. With the
    // errors "first" and "second" the face shows "second", the one added last.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, {}, false, false, ""},
        {"text only", "Syncing All", {}, true, false, ""},
        {"errors without text", std::nullopt, {"first", "second"}, true, true, "second"},
        {"text and errors", "Syncing catalog item", {"only"}, true, true, "only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusBarProvider state(nullptr);
        if (c.text) state.setStatusBarMessage(*c.text);
        for (const auto& e : c.errors) state.addError(e);
        QWidget window;
        StatusBar bar(themeManager(), &state, &window);
        window.show();
        EXPECT_EQ(bar.isVisible(), c.shown);
        // A hidden bar must also give up its height, so zero is checked as well as visibility.
        EXPECT_EQ(bar.height(), c.shown ? 20 : 0);
        EXPECT_EQ(bar.statusText(), QString::fromStdString(c.text.value_or("")));
        EXPECT_EQ(bar.hasErrorControl(), c.errorControl);
        EXPECT_EQ(bar.errorFaceText(), c.face);
    }
}

TEST(StatusBarTest, FollowsTheStateAndShowsTheNewest) {
    StatusBarProvider state(nullptr);
    QWidget window;
    StatusBar bar(themeManager(), &state, &window);
    window.show();
    EXPECT_FALSE(bar.isVisible());
    // One error more than the provider keeps: after 31 additions 30 remain, and the face shows the
    // last one added.
    for (int i = 1; i <= 31; ++i) state.addError("error " + std::to_string(i));
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.errorFaceText(), "error 31");
    EXPECT_EQ(state.errors().size(), 30u);
}

TEST(StatusBarTest, DismissAllClosesTheMenuAndTheBarVanishes) {
    StatusBarProvider state(nullptr);
    state.addError("Error while reading config file", std::string("line 3: bad value"));
    state.addError("plain");
    QWidget window;
    StatusBar bar(themeManager(), &state, &window);
    window.show();
    ZvMenu* menu = bar.openErrorMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    // Only the error with details has an expand arrow; a row starts collapsed.
    auto* list = menu->findChild<QWidget*>("errorList");
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->findChild<QWidget*>("errorRow0")->findChild<ZvIconButton*>("expandButton"), nullptr);
    EXPECT_EQ(list->findChild<QWidget*>("errorRow1")->findChild<ZvIconButton*>("expandButton"), nullptr);
    EXPECT_EQ(list->findChild<QWidget*>("errorRow0")->findChildren<QLabel*>().size(), 0);  // one elided line
    list->findChild<QWidget*>("errorRow0")->findChild<ZvIconButton*>("expandButton")->click();
    ASSERT_TRUE(test::waitUntil([&] {
        // The row is looked up on each poll, so the wait holds no pointer to a row that expanding
        // may have replaced.
        QWidget* row = list->findChild<QWidget*>("errorRow0");
        return row && row->findChildren<QLabel*>().size() == 2;  // message and details, wrapped
    }));
    // Dismissing may delete the menu, so the later check goes through a QPointer, which turns null
    // on deletion. A menu that is merely hidden passes too.
    QPointer<ZvMenu> guard = menu;
    QPushButton* dismiss = nullptr;
    for (auto* b : menu->findChildren<QPushButton*>()) {
        if (b->text() == "Dismiss All") dismiss = b;
    }
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_TRUE(state.errors().empty());
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(bar.height(), 0);
}

TEST(StatusBannerTest, KindsGiveTheirColours) {
    for (StatusType type : {StatusType::loading, StatusType::error, StatusType::success, StatusType::info}) {
        StatusBanner banner(themeManager(), type, "Testing tokenizer");
        // The tolerance absorbs the rounding of QColor's integer channels.
        EXPECT_NEAR(banner.backgroundColor().alphaF(), type == StatusType::info ? 0.5 : 0.1, 0.01);
        EXPECT_NEAR(banner.borderColor().alphaF(), 0.3, 0.01);
        const bool spinner = banner.findChild<CircularProgressIndicator*>() != nullptr;
        EXPECT_EQ(spinner, type == StatusType::loading);
        auto* label = banner.findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), banner.mainColor());
    }
}

}  // namespace
}  // namespace mivra
