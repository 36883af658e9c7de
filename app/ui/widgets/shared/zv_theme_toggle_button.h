#pragma once

#include <QPointer>
#include <QWidget>

#include "base/config/settings_dto.h"
#include "base/utils/change_notifier.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

class GeneralConfigVm;
class ThemeManager;
class ZvIconButton;

// The theme-mode menu: system / light / dark, written into the general settings.
class ZvThemeToggleButton : public QWidget {
    Q_OBJECT

public:
    ZvThemeToggleButton(ThemeManager& theme, GeneralConfigVm* config, QWidget* parent = nullptr);
    ThemeMode currentMode() const;
    ZvPopupMenuButton* menuButton() const { return m_button; }
    // Builds the three entries (what opening the menu does).
    void buildMenu(QMenu* menu);
    void choose(ThemeMode mode);

private:
    void refresh();
    ThemeManager& m_theme;
    QPointer<GeneralConfigVm> m_config;
    ZvPopupMenuButton* m_button;
    ZvIconButton* m_face;
};

}  // namespace mivra
