// The application menu: the overlay pages, the About box, the feedback e-mail and page, and the exit. The e-mail
// and the page are handed to the system's URL handler, never to a command line.
#include "ui/pages/sidebar/app_menu.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMenu>
#include <QSysInfo>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "services/view_model/general_config_vm.h"
#include "ui/pages/about_page.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("app_menu");
}

// Gets its result from the injected launcher when one is set, otherwise from the desktop's
// handler. An invalid or empty URL reaches neither and counts as a failed launch, so both callers
// log it.
bool launch(const AppMenuParams& params, const QUrl& url) {
    if (!url.isValid() || url.isEmpty()) return false;
    return params.launchUrl ? params.launchUrl(url) : QDesktopServices::openUrl(url);
}

// An entry that opens `page` as an overlay titled `title`; disabled while nobody supplies the page.
void overlayEntry(UiContext ui, QMenu* menu, Icon icon, const QString& title, const std::function<QWidget*()>& page) {
    // Stays empty without a page factory, and popupMenuItem gets it that way. Otherwise it runs
    // after this function has returned, so it holds copies of the factory and title, while the
    // overlays are held by reference and must outlive the entry.
    std::function<void()> open;
    if (page)
        open = [&overlays = ui.overlays, page, title] {
            ErrorHandler::runGuarded([&] {
                // The factory runs on each choice, not while the menu is built; a null result
                // opens nothing.
                if (QWidget* view = page()) showOverlayAnywhere(overlays, view, title);
            });
        };
    popupMenuItem(ui.theme, menu, icon, title, open);
}

void sendFeedbackEmail(const AppMenuParams& params) {
    // Without a package info source the version is empty and the subject starts "Zelvo - linux ".
    const QString version = params.packageInfo ? params.packageInfo().version : QString();
    const QUrl url =
        feedbackEmailUrl(params.supportEmail, feedbackEmailSubject(version, QSysInfo::prettyProductName()));
    if (!launch(params, url))
        log().warning("Failed to launch mail client for " + url.toString(QUrl::FullyEncoded).toStdString());
}

void openFeedbackPage(const AppMenuParams& params) {
    const QUrl url(params.feedbackPageUrl);
    // The warning quotes the configured text rather than the parsed URL, because an invalid QUrl
    // turns into an empty string.
    if (!launch(params, url))
        log().warning("Failed to open GitHub feedback page " + params.feedbackPageUrl.toStdString());
}

}  // namespace

// The version follows the name without a space: "1.2.0" and "Ubuntu 24.04" give "Zelvo1.2.0 -
// linux Ubuntu 24.04: ".
QString feedbackEmailSubject(const QString& appVersion, const QString& osVersion) {
    return QStringLiteral("Zelvo") + appVersion + QStringLiteral(" - linux ") + osVersion + QStringLiteral(": ");
}

QUrl feedbackEmailUrl(const QString& address, const QString& subject) {
    // The set that encodeURIComponent leaves as it is: letters, digits and -_.!~*'().
    const QByteArray encoded = QUrl::toPercentEncoding(subject, "!'()*");
    // Only "@" and "+" are spared in the address, so a "?" in it becomes "%3F" and cannot start
    // the query early. In the subject, ": " becomes "%3A%20". The parts are already encoded, hence
    // fromEncoded; strict parsing yields an invalid URL for malformed input, which launch()
    // refuses.
    return QUrl::fromEncoded("mailto:" + QUrl::toPercentEncoding(address, "@+") + "?subject=" + encoded,
                             QUrl::StrictMode);
}

// The callbacks outlive this call, so they copy `params` instead of referring to the caller's
// object. The theme is held by reference and must outlive the menu.
void buildAppMenu(UiContext ui, QMenu* menu, const AppMenuParams& params, QWidget* context) {
    ThemeManager& theme = ui.theme;
    overlayEntry(ui, menu, Icon::settings, QStringLiteral("Settings"), params.settingsPage);
    overlayEntry(ui, menu, Icon::token, QStringLiteral("Tokenizers"), params.tokenizersPage);
    overlayEntry(ui, menu, Icon::monitorHeart, QStringLiteral("Diagnostic"), params.diagnosticPage);
    // Becomes null if the context widget is destroyed before the entry is chosen; About then does
    // nothing.
    QPointer<QWidget> about(context);
    popupMenuItem(theme, menu, Icon::infoOutline, QStringLiteral("About"), [ui, about, params] {
        if (about) showAboutPage(ui, about, params.packageInfo, params.checkForUpdates);
    });
    // An entry whose address is not configured would do nothing: it is left out, and so is the submenu without any.
    const bool email = !params.supportEmail.trimmed().isEmpty();
    const bool page = !params.feedbackPageUrl.trimmed().isEmpty();
    // An address of only spaces counts as missing, since both flags are taken from the trimmed
    // text. The submenu's builder uses the same flags, so it adds at least one entry.
    if (email || page)
        popupMenuItemWithSubMenu(theme, menu, [&theme, params, email, page](QMenu* submenu) {
            if (email)
                popupMenuItem(theme, submenu, Icon::email, QStringLiteral("Email"),
                              [params] { ErrorHandler::runGuarded([&] { sendFeedbackEmail(params); }); });
            if (page)
                popupMenuItem(theme, submenu, Icon::code, QStringLiteral("GitHub"),
                              [params] { ErrorHandler::runGuarded([&] { openFeedbackPage(params); }); });
        });
    // Left empty without an exit handler, as overlayEntry does without a page.
    std::function<void()> exit;
    if (params.exitApp) exit = [params] { params.exitApp(0); };
    popupMenuItem(theme, menu, Icon::logout, QStringLiteral("Exit"), exit);
}

AppMenuButton::AppMenuButton(UiContext ui, AppMenuParams params, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_params(std::move(params)) {
    ThemeManager& theme = ui.theme;
    ZvIconButton::Params face;
    face.icon = Icon::menu;
    face.size = 20;
    face.color = theme.current().iconColor;  // a face, not a disabled button
    m_face = new ZvIconButton(theme, face);
    // The entries come from a callback that reads the members through `this`, with this widget as
    // the context of the About box.
    m_button = new ZvPopupMenuButton(
        theme, [this](QMenu* menu) { buildAppMenu(m_ui, menu, m_params, this); }, m_face, {}, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // The face holds a colour value, not a link to the theme, so it would keep the old colour
    // after a theme change unless set again.
    connect(&theme, &ThemeManager::themeChanged, this, [this] { m_face->setColor(m_ui.theme.current().iconColor); });
}

// The new value is computed inside the callback from the settings it is handed, so the flip starts
// from those and not from a copy read earlier.
void toggleSidebar(GeneralConfigVm& settings) {
    settings.updateConfigAndSave([](const SettingsDto& current) {
        // The sidebar record must be present, as it is dereferenced unchecked. It is not changed
        // in place: a copy with only isShown inverted replaces it in a copy of the settings.
        const SideBarConfigDto& sideBar = *current.sideBarConfigDto;
        auto next = std::make_shared<SideBarConfigDto>(sideBar.copyWith({.isShown = !sideBar.isShown}));
        return current.copyWith({.sideBarConfigDto = next});
    });
}

}  // namespace mivra
