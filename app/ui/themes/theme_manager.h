#pragma once

#include <QObject>
#include <QVariantAnimation>
#include <functional>
#include <memory>

#include "base/config/settings_dto.h"
#include "ui/themes/app_themes.h"

namespace mivra {

// Holds the theme in force and animates the switch between the two looks.
class KeyboardFocusRing;

class ThemeManager : public QObject {
    Q_OBJECT

public:
    // Made by the providers container (or a tool with no container) and passed to the widgets that follow it;
    // needs the QApplication.
    ThemeManager();
    ~ThemeManager() override;

    // The theme in force; during a switch its extension is the interpolated one.
    const AppTheme& current() const { return m_current; }
    const AppThemeExtension& extension() const { return m_current.extension; }
    ThemeMode mode() const { return m_mode; }

    // The mode of the general settings; "system" follows the desktop's colour scheme.
    void setThemeMode(ThemeMode mode, bool animate = true);
    // Whether the desktop prefers a dark look; a probe replaces the platform's answer (tests).
    bool systemPrefersDark() const;
    void setSystemSchemeProbe(std::function<bool()> probe);
    // Re-reads the desktop's scheme; called on the desktop's theme-change events.
    void refreshSystemScheme();

    // The ring around the control Tab moved the focus to, in the theme's primary colour; none without a
    // QApplication.
    KeyboardFocusRing* focusRing() const { return m_focusRing.get(); }

    static constexpr int switchDurationMs = 200;

signals:
    void themeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void switchTo(Brightness brightness, bool animate);
    void applyToApplication();
    bool desktopPaletteIsDark() const;

    ThemeMode m_mode = ThemeMode::system;
    AppTheme m_target;
    AppTheme m_current;
    AppThemeExtension m_from;
    std::unique_ptr<QVariantAnimation> m_animation;
    std::function<bool()> m_probe;
    bool m_applied = false;
    bool m_refreshing = false;
    std::unique_ptr<KeyboardFocusRing> m_focusRing;
};

}  // namespace mivra
