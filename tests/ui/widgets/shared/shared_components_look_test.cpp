// What a person sees of the shared components, read from their rendered pixels in both looks: the visible edges of
// cards, fields and check boxes in one column line up, fields have a border, an unchecked box is an outline.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QVBoxLayout>

#include "providers/app_providers.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/hotkey_capture_field.h"
#include "ui/widgets/shared/input_components.h"

namespace mivra {
namespace {

QImage render(QWidget& widget) {
    widget.ensurePolished();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    return widget.grab().toImage();
}

// How far a pixel is from the page's background.
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The first column, from the left, where row `y` of `image` differs clearly from `background`; -1 when none does.
int firstVisibleColumn(const QImage& image, int y, QRgb background) {
    for (int x = 0; x < image.width(); ++x)
        if (distance(image.pixel(x, y), background) > 24) return x;
    return -1;
}

class SharedComponentsLook : public ::testing::TestWithParam<ThemeMode> {
protected:
    void SetUp() override { themeManager().setThemeMode(GetParam(), false); }
    void TearDown() override { themeManager().setThemeMode(ThemeMode::light, false); }
    QRgb background() const { return themeManager().current().pageBackground.rgb(); }
};

TEST_P(SharedComponentsLook, CardsFieldsAndCheckBoxesShareTheirLeftEdge) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, themeManager().current().pageBackground);
    page.setPalette(palette);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(20, 10, 20, 10);
    const AppTheme& theme = themeManager().current();
    std::vector<QWidget*> items = {
        new ZvExpansionTile(themeManager(), "Advanced", Icon::settings, true, {new QLabel("Max tokens per line")}),
        new ZvTable(themeManager(), "Shortcuts", new QLabel("Ctrl + Alt + V")),
        new OutlinedContainer(themeManager(), new QLabel("Outlined")),
        new ZvDropdownMenu<int>(themeManager(), {{"Auto", 0}}, 160, "Processing", 0, [](const int&) {}),
        new QLineEdit("Input"),
        new HotkeyCaptureField(themeManager(), nullptr, [](KeyCombinationPtr) {}),
        new ZvCheckbox(themeManager(), false, "Case sensitive", theme.textTheme.bodyMedium),
    };
    for (QWidget* item : items) column->addWidget(item, 0, Qt::AlignLeft);
    page.resize(400, 420);
    page.show();
    const QImage image = render(page);
    for (QWidget* item : items) {
        SCOPED_TRACE(item->metaObject()->className());
        const int middle = item->mapTo(&page, QPoint(0, item->height() / 2)).y();
        EXPECT_EQ(firstVisibleColumn(image, middle, background()), 20);
    }
}

// The dark look drew the dropdown without a frame and the unchecked box as a filled block.
TEST_P(SharedComponentsLook, FieldsHaveABorderAndAnUncheckedBoxIsAnOutline) {
    ZvDropdownMenu<int> dropdown(themeManager(), {{"Auto", 0}}, 160, "Processing", 0, [](const int&) {});
    dropdown.resize(160, 25);
    dropdown.show();
    const QImage field = render(dropdown);
    const QRgb fill = field.pixel(field.width() / 2, 2);
    EXPECT_GT(distance(field.pixel(field.width() / 2, 0), fill), 24) << "no top border";
    EXPECT_GT(distance(field.pixel(0, field.height() / 2), fill), 24) << "no left border";

    ZvSimpleCheckbox unchecked(themeManager(), false, [](bool) {});
    unchecked.show();
    const QImage box = render(*unchecked.checkBox());
    const QRgb inside = box.pixel(box.width() / 2, box.height() / 2);
    const QRgb edge = box.pixel(1, box.height() / 2);
    EXPECT_LT(distance(inside, background()), 24) << "the inside is filled";
    EXPECT_GT(distance(edge, background()), 24) << "no outline";
}

INSTANTIATE_TEST_SUITE_P(BothLooks, SharedComponentsLook, ::testing::Values(ThemeMode::light, ThemeMode::dark));

}  // namespace
}  // namespace mivra
