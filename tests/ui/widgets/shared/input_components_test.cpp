/*
 * Checks the shared input widgets and the text helpers behind them: bold markers, memo field
 * height, checkboxes, expansion tile, icon buttons, dropdown, theme toggle and update button. The
 * widgets take the global theme manager, and most tests hand them a callback that counts calls or
 * collects values, then click or emit a signal and compare. Only the memo field tests wait for an
 * animation; the others expect the result directly after the action.
 */
#include "ui/widgets/shared/input_components.h"
#include "providers/app_providers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextDocument>

#include "base/config/settings_dto.h"
#include "services/update_service.h"
#include "services/view_model/general_config_vm.h"
#include "support/test_support.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/update_button_widget.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_theme_toggle_button.h"

namespace mivra {
namespace {

// Markers pair up from left to right, each with the next one: in "**a**b**c**" the first two
// enclose a, b stays plain and the last two enclose c. A marker without a partner, or a pair with
// a line break between, stays in the text as typed. Four stars are a pair around nothing and give
// one empty bold span, while empty text gives no span at all.
TEST(FormattedTextTest, Spans) {
    using S = std::vector<FormattedSpan>;
    struct Case {
        QString text;
        S spans;
    };
    const std::vector<Case> cases = {
        {"use **regex** here", {{"use ", false}, {"regex", true}, {" here", false}}},
        {"a **single pair", {{"a **single pair", false}}},
        {"****", {{"", true}}},
        {"**a\nb**", {{"**a\nb**", false}}},
        {"**a**b**c**", {{"a", true}, {"b", false}, {"c", true}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(getFormattedTextSpan(c.text), c.spans);
    }
}

// Texts from the assistant may hold markup: every piece is escaped before it becomes rich text.
TEST(FormattedTextTest, OutsideTextIsEscaped) {
    // The only tags in the result are the <b> pair that the function adds itself; escaping must
    // come before that, or the added tags would be escaped too.
    const QString html = formattedTextHtml(getFormattedTextSpan("<img src=x> **<script>** & more"));
    EXPECT_EQ(html, "&lt;img src=x&gt; <b>&lt;script&gt;</b> &amp; more");
    FormattedText label(themeManager(), "**<a href='x'>link</a>**");
    EXPECT_EQ(label.textFormat(), Qt::RichText);
    EXPECT_FALSE(label.text().contains("<a "));
}

// The arguments are text, width, whether the field may grow, lowest height, highest height and
// font. Without growth the lowest height holds whatever the text; with it the text height is kept
// between the two limits.
TEST(ZvMemoFieldTest, HeightRules) {
    const QFont font = themeManager().current().textTheme.bodyMedium.font();
    const QString longText = QString("word ").repeated(400);
    EXPECT_EQ(ZvMemoField::targetHeight(longText, 300, false, 50, 200, font), 50);
    EXPECT_EQ(ZvMemoField::targetHeight("one line", 300, true, 50, 200, font), 50);
    EXPECT_EQ(ZvMemoField::targetHeight("", 300, true, 50, 200, font), 50);
    // The same text reaches the limit at 200 and again at 400, so the limit and not the text sets
    // the height.
    EXPECT_EQ(ZvMemoField::targetHeight(longText, 300, true, 50, 200, font), 200);
    EXPECT_EQ(ZvMemoField::targetHeight(longText, 300, true, 50, 400, font), 400);
    // Five short lines fall between the limits. The exact height depends on the font, so only the
    // range is checked.
    const int lines = ZvMemoField::targetHeight("1\n2\n3\n4\n5", 300, true, 50, 400, font);
    EXPECT_GT(lines, 50);
    EXPECT_LT(lines, 400);
    // The result is that 50 plus 24, and it lies between the limits, so neither of them changes
    // it.
    EXPECT_EQ(ZvMemoField::targetHeight("x", 0, true, 50, 200, font), 74);  // no width: a 50 text height
}

// A shown window with a 300-wide memo field that grows up to 200.
class MemoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 500);
        ZvMemoField::Params p;
        p.maxHeight = 200;
        field = new ZvMemoField(themeManager(), p, &window);
        field->setGeometry(0, 0, 300, 300);
        window.show();
        // Qt gives keyboard focus only to widgets in the active window, and the field grows only
        // with focus.
        QApplication::setActiveWindow(&window);
    }
    // Its place before `window` matters: members are destroyed in reverse order, so the window and
    // its child field go first.
    QTextDocument holder;  // a plain document, as an owner makes one; it outlives the field
    QWidget window;
    ZvMemoField* field = nullptr;
};

TEST_F(MemoFixture, GrowsWhileFocusedAndAnimates) {
    field->editor()->setPlainText(QString("word ").repeated(400));
    // Handles pending events first, so that the check sees the settled height: long text alone
    // does not make an unfocused field grow.
    QApplication::processEvents();
    EXPECT_EQ(field->editor()->height(), 50);
    field->editor()->setFocus();
    EXPECT_TRUE(test::waitUntil([&] { return field->editor()->height() == 200; }, 2000));
}

TEST_F(MemoFixture, FollowsANewTextHolder) {
    field->editor()->setFocus();
    QApplication::processEvents();
    holder.setPlainText("from the new holder");
    field->setDocument(&holder);
    EXPECT_EQ(field->editor()->document(), &holder);
    EXPECT_EQ(field->editor()->toPlainText(), "from the new holder");
    // The text is changed through the document and not through the editor, so reaching 200 shows
    // that the field listens to the document it was given last.
    holder.setPlainText(QString("word ").repeated(400));  // the height follows the new holder's text
    EXPECT_TRUE(test::waitUntil([&] { return field->editor()->height() == 200; }, 2000));
}

// With no starting value the box counts as unchecked. Each click flips the value it holds and
// reports the new one, so two clicks give true and then false.
TEST(ZvCheckboxTest, KeepsItsOwnValue) {
    std::vector<bool> reported;
    ZvCheckbox box(themeManager(), std::nullopt, "Show hints", TextStyle{}, [&](bool v) { reported.push_back(v); });
    EXPECT_FALSE(box.value());
    box.click();
    box.click();
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    // No callback is passed, and that alone disables the box.
    ZvSimpleCheckbox disabled(themeManager(), true);
    EXPECT_FALSE(disabled.checkBox()->isEnabled());
    EXPECT_EQ(disabled.size(), QSize(20, 20));
}

TEST(ZvExpansionTileTest, TogglesWithoutAnimation) {
    std::vector<bool> changes;
    auto* child = new QLabel("inside");
    ZvExpansionTile tile(themeManager(), "Advanced", Icon::settings, false, {child},
                         [&](bool v) { changes.push_back(v); });
    tile.show();
    // isVisible() is true only when the parents are shown too. The tile is therefore shown first,
    // so that false here means collapsed.
    EXPECT_FALSE(child->isVisible());
    QTest::mouseClick(tile.header(), Qt::LeftButton);
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(changes, (std::vector<bool>{true}));
}

TEST(ZvIconButtonTest, ColourAndPressRules) {
    const QColor themed = themeManager().current().iconColor;
    ZvIconButton::Params p;
    p.icon = Icon::copy;
    p.size = 16;
    p.inset = 2;
    ZvIconButton disabled(themeManager(), p);
    // The icon size plus the inset on both sides: 16 + 2 * 2 = 20.
    EXPECT_EQ(disabled.size(), QSize(20, 20));
    // rgb() leaves out the alpha, so the colour and the 0.4 opacity of a button without action are
    // checked apart.
    EXPECT_EQ(disabled.effectiveIconColor().rgb(), themed.rgb());
    EXPECT_NEAR(disabled.effectiveIconColor().alphaF(), 0.4, 0.01);
    p.color = QColor(Qt::red);
    ZvIconButton coloured(themeManager(), p);
    EXPECT_EQ(coloured.effectiveIconColor(), QColor(Qt::red));  // unchanged, also without action
    int presses = 0;
    // Without an explicit colour the button goes back to the theme's icon colour, now at full
    // opacity because an action is set.
    p.color.reset();
    p.onPressed = [&] { ++presses; };
    ZvIconButton active(themeManager(), p);
    EXPECT_EQ(active.effectiveIconColor(), themed);
    active.show();
    disabled.show();
    QTest::mouseClick(&active, Qt::LeftButton);
    QTest::mouseClick(&disabled, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

// The first flag controls the ring and the last one the action, independently: `on` shows its ring
// and can still be pressed.
TEST(ZvIconWithProgressTest, OnlyEnabledGivesTheAction) {
    int sends = 0;
    ZvIconWithProgress off(
        themeManager(), true, [&] { ++sends; }, false);
    EXPECT_TRUE(off.showsRing());
    EXPECT_FALSE(off.button()->hasAction());
    ZvIconWithProgress on(
        themeManager(), true, [&] { ++sends; }, true);
    EXPECT_TRUE(on.button()->hasAction());
    EXPECT_EQ(on.button()->toolTip(), "Send");
    ZvIconWithProgress idle(
        themeManager(), false, [] {}, true);
    EXPECT_FALSE(idle.showsRing());
}

TEST(ZvDropdownMenuTest, ReportsTheChosenValue) {
    std::vector<int> chosen;
    ZvDropdownMenu<int> dropdown(themeManager(), {{"Auto", 0}, {"Line", 1}}, 180, "Processing", 1,
                                 [&](const int& v) { chosen.push_back(v); });
    EXPECT_EQ(dropdown.width(), 180);
    EXPECT_EQ(dropdown.currentText(), "Line");
    // Stands for the user's pick. The signal carries the index of the entry, and the callback
    // receives the value stored at that index.
    emit dropdown.activated(0);
    EXPECT_EQ(chosen, (std::vector<int>{0}));
}

TEST(ZvThemeToggleButtonTest, ChoosingAnyModeWritesTheFile) {
    const QString path = QDir::homePath() + "/general.json";
    // A file left by an earlier run could set another starting mode than the system one expected
    // below.
    QFile::remove(path);
    GeneralConfigVm config(path, [](const std::string&, std::optional<std::string>) {});
    config.load();
    ZvThemeToggleButton toggle(themeManager(), &config);
    EXPECT_EQ(toggle.currentMode(), ThemeMode::system);
    toggle.choose(ThemeMode::dark);
    EXPECT_EQ(toggle.currentMode(), ThemeMode::dark);
    ASSERT_TRUE(QFile::exists(path));
    // With the file gone, its return can only come from the second choose() call.
    QFile::remove(path);
    toggle.choose(ThemeMode::dark);  // the current mode again still writes
    EXPECT_TRUE(QFile::exists(path));
    QMenu menu;
    toggle.buildMenu(&menu);
    QStringList labels;
    for (QAction* a : menu.actions()) labels << a->text();
    EXPECT_EQ(labels, QStringList({"System Default", "Light Mode", "Dark Mode"}));
    EXPECT_EQ(toggle.menuButton()->toolTip(), "Change theme mode");
}

TEST(UpdateButtonWidgetTest, VisibleOnlyWhileAvailable) {
    class Source : public ChangeNotifier {
    public:
        bool available = false;
        // The value must change before the listeners are told, because the button asks the
        // predicate again when it is notified.
        void set(bool v) {
            available = v;
            notifyListeners();
        }
    } source;
    int checks = 0;
    QWidget window;
    auto* button = new UpdateButtonWidget(
        themeManager(), &source, [&] { return source.available; }, [&] { ++checks; }, &window);
    // With the window shown, the button's visibility depends on the button alone.
    window.show();
    EXPECT_FALSE(button->isVisible());
    source.set(true);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->button()->text(), "Update");
    EXPECT_EQ(button->button()->toolTip(), "A new version is available. Click to initiate update.");
    button->button()->click();
    EXPECT_EQ(checks, 1);
    source.set(false);
    EXPECT_FALSE(button->isVisible());
}

TEST(UpdateButtonWidgetTest, FollowsTheUpdateNotifier) {
    UpdateService service("1.0.0");  // no feed: a check does nothing here
    UpdateNotifier notifier(service);
    // Declared after the notifier and the service, so the window and its button are destroyed
    // before the objects they listen to.
    QWidget window;
    auto* button = new UpdateButtonWidget(themeManager(), &notifier, &window);
    window.show();
    EXPECT_FALSE(button->isVisible());
    notifier.setUpdateAvailable(true);
    EXPECT_TRUE(button->isVisible());
    notifier.setUpdateAvailable(false);
    EXPECT_FALSE(button->isVisible());
}

}  // namespace
}  // namespace mivra
