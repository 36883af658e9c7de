#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "services/package_info.h"
#include "services/view_model/zv_actions.h"
#include "ui/widgets/shared/ui_context.h"

class QMenu;

namespace mivra {

class GeneralConfigVm;
class ZvIconButton;
class ZvPopupMenuButton;

// What the application menu opens. A page factory left empty shows its entry disabled.
struct AppMenuParams {
    // The overlay pages, each made when its entry is chosen and shown with its title.
    std::function<QWidget*()> settingsPage;    // at its general section
    std::function<QWidget*()> tokenizersPage;  // the tokenizer editor without a file
    std::function<QWidget*()> diagnosticPage;
    // The About box's information (also the version in the feedback e-mail's subject) and its update check.
    std::function<PackageInfo()> packageInfo = ::mivra::readPackageInfo;
    std::function<void()> checkForUpdates;
    // Ends the process with this exit code.
    std::function<void(int)> exitApp;
    // The addresses of the feedback entries; an entry whose address is empty is not shown.
    QString supportEmail;
    QString feedbackPageUrl;
    // Opens a URL in the system's handler; QDesktopServices when empty.
    ZvActions::UrlLauncher launchUrl;
};

// "Zelvo" + version + " - linux " + OS version + ": ", as the feedback e-mail's subject.
QString feedbackEmailSubject(const QString& appVersion, const QString& osVersion);
// "mailto:" + address + "?subject=" + the subject encoded as a URI component.
QUrl feedbackEmailUrl(const QString& address, const QString& subject);

// The menu's entries, in order: "Settings", "Tokenizers", "Diagnostic", "About", "Report Issue / Provide
// Feedback" ("Email", "GitHub", each only with its address; the submenu only with one of them), "Exit". `context` is
// the view the About box and the overlays open over.
void buildAppMenu(UiContext ui, QMenu* menu, const AppMenuParams& params, QWidget* context);

// The menu button of the sidebar's toolbar (and of the search panel's top row while the sidebar is hidden).
class AppMenuButton : public QWidget {
    Q_OBJECT

public:
    AppMenuButton(UiContext ui, AppMenuParams params, QWidget* parent = nullptr);
    ZvPopupMenuButton* button() const { return m_button; }
    const AppMenuParams& params() const { return m_params; }

private:
    UiContext m_ui;
    AppMenuParams m_params;
    ZvIconButton* m_face;
    ZvPopupMenuButton* m_button;
};

// Flips the sidebar's visibility in the settings and saves them.
void toggleSidebar(GeneralConfigVm& settings);

}  // namespace mivra
