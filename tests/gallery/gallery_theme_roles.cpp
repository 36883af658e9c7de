// The colours of the theme extension as the views draw them: each view's pixels are read back and compared with the
// role it reads, in both themes (a style sheet or a hard-coded colour that covers a role fails the gallery).
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/status_bar_provider.h"
#include "gallery_support.h"
#include "services/view_model/general_config_vm.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/editor_controls.h"
#include "ui/widgets/shared/status_bar.h"
#include "ui/widgets/shared/update_button_widget.h"

using namespace mivra;

namespace gallery {
namespace {

void renderThemeRoles(const Context& context) {
    ThemeManager& theme = context.ui.theme;
    const AppThemeExtension& roles = theme.extension();

    // The tokenizer editor's Cancel: its text in cancelTextColor (anti-aliased text: the stem of a letter).
    QPushButton* cancel = editor_controls::cancelButton(theme);
    cancel->setStyleSheet(QStringLiteral("font-size: 16px;"));  // stems wide enough to reach the colour
    auto cancelPage = page(row({cancel}), QSize(160, 60));
    expectColour(cancel, cancel->rect(), roles.cancelTextColor, "cancelTextColor: the editor's Cancel", 24);
    save(cancelPage.get(), "theme_roles_cancel");

    // The settings menu's selected section: selectedItemColor.
    SettingsPage::Params params;
    params.initialSection = ConfigSection::textViewerAdvanced;
    params.settings = &context.config;
    params.close = [] {};
    auto* settings = new SettingsPage(context.ui, std::move(params));
    auto settingsPage = page(settings, QSize(800, 400));
    QWidget* entry = settings->menuEntry(ConfigSection::textViewerAdvanced);
    check(entry != nullptr, "the settings menu has the selected section's entry");
    if (entry) {
        expectColour(entry, QRect(1, entry->height() / 2, 3, 1), roles.selectedItemColor,
                     "selectedItemColor: the settings menu's selected section");
    }
    save(settingsPage.get(), "theme_roles_settings_menu");

    // The Update button: updateButtonBackground; the status bar: errorTextStyle's and statusBarTextStyle's colours.
    class Available : public ChangeNotifier {};
    Available source;
    auto* update = new UpdateButtonWidget(
        theme, &source, [] { return true; }, [] {});
    StatusBarProvider state(nullptr);
    state.setStatusBarMessage("Syncing All");
    state.addError("Tokenizer failed: the pattern hit the match limit");
    auto* bar = new StatusBar(theme, &state);
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(row({update}));
    layout->addWidget(bar);
    auto barPage = page(column, QSize(700, 120));
    QPushButton* updateButton = update->button();
    expectColour(updateButton, QRect(3, updateButton->height() / 2, 3, 1), roles.updateButtonBackground,
                 "updateButtonBackground: the Update button");
    const QRect right(bar->width() / 2, 0, bar->width() / 2, bar->height());
    expectColour(bar, right, roles.errorTextStyle.colorOr(Qt::red), "errorTextStyle: the status bar's last error", 40);
    const QRect left(0, 0, bar->width() / 3, bar->height());
    expectColour(bar, left, roles.statusBarTextStyle.colorOr(Qt::black), "statusBarTextStyle: the status text", 40);
    save(barPage.get(), "theme_roles_status_bar");
}

GalleryScene themeRolesScene("theme_roles", renderThemeRoles);

}  // namespace
}  // namespace gallery
