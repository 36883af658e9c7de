#pragma once

#include <QObject>
#include <QVariantAnimation>
#include <functional>
#include <memory>

#include "themes/app_themes.h"

namespace mivra {

// The user's choice; "system" follows the desktop's colour scheme.
enum class AppThemeMode { system, light, dark };

// Holds the theme in force and animates the switch between the two looks.
class ThemeManager : public QObject {
    Q_OBJECT

public:
    static ThemeManager& instance();

    // The theme in force; during a switch its extension is the interpolated one.
    const AppTheme& current() const { return m_current; }
    const AppThemeExtension& extension() const { return m_current.extension; }
    AppThemeMode mode() const { return m_mode; }

    void setThemeMode(AppThemeMode mode, bool animate = true);
    // Whether the desktop prefers a dark look; a probe replaces the platform's answer (tests).
    bool systemPrefersDark() const;
    void setSystemSchemeProbe(std::function<bool()> probe);
    // Re-reads the desktop's scheme; called on the desktop's theme-change events.
    void refreshSystemScheme();
    // Whether the palette and style sheet are set on the application (off in unit tests that only read values).
    void setApplyToApplication(bool apply) { m_applyToApplication = apply; }

    static constexpr int switchDurationMs = 200;

signals:
    void themeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeManager();
    void switchTo(Brightness brightness, bool animate);
    void applyToApplication();
    bool desktopPaletteIsDark() const;

    AppThemeMode m_mode = AppThemeMode::system;
    AppTheme m_target;
    AppTheme m_current;
    AppThemeExtension m_from;
    std::unique_ptr<QVariantAnimation> m_animation;
    std::function<bool()> m_probe;
    bool m_applyToApplication = true;
    bool m_applied = false;
    bool m_refreshing = false;
};

}  // namespace mivra
