#pragma once

#include <QWidget>

namespace mivra {

enum class ConfigSection;

class AccessibilityPermissionSource;
class PageLoader;

// Process-wide values of the settings and diagnostic pages, kept in the container: the diagnostic rows built by the
// start-up, the permission's view made with the first settings page.

// The diagnostic page's reader over data.db's UI connection: it keeps its rows and filter between openings.
PageLoader& pageProvider();
// The accessibility permission as the paste-flow section shows it.
AccessibilityPermissionSource& pasteFlowPermission();

// The pages, ready for showOverlayAnywhere: the settings with `section` selected first, and the diagnostic page.
QWidget* createSettingsPage(ConfigSection section);
QWidget* createDiagnosticPage();

// Configuration loading's launch-at-login step: switched on at the first start only; never stops the loading.
void setupLaunchAtStartupOnFirstStart(bool isFirstRun);

}  // namespace mivra
