// The theme in force and the animated switch between the two looks; in system mode it follows the desktop's colour
// scheme.
#include "ui/themes/theme_manager.h"

#include <QApplication>
#include <QEvent>
#include <QStyleHints>
#include <QTimer>

#include "ui/themes/keyboard_focus_ring.h"

namespace mivra {

ThemeManager::ThemeManager() {
    m_target = AppThemes::light();
    m_current = m_target;
    if (qApp) {
        qApp->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
                [this] { refreshSystemScheme(); });
#endif
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) m_focusRing = std::make_unique<KeyboardFocusRing>();
    switchTo(systemPrefersDark() ? Brightness::dark : Brightness::light, false);
}

ThemeManager::~ThemeManager() = default;

bool ThemeManager::desktopPaletteIsDark() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
    // Qt 6.4 has no colour-scheme hint: the desktop's palette tells. Once ours is set, the application palette
    // is ours, so an empty palette is set for a moment to read the platform's own, resolved underneath.
    QPalette desktop = QGuiApplication::palette();
    if (m_applied) {
        const QPalette ours = QGuiApplication::palette();
        QGuiApplication::setPalette(QPalette());
        desktop = QGuiApplication::palette();
        QGuiApplication::setPalette(ours);
    }
    const QColor window = desktop.color(QPalette::Window);
    const QColor text = desktop.color(QPalette::WindowText);
    return window.lightness() < text.lightness();
}

bool ThemeManager::systemPrefersDark() const {
    if (m_probe) return m_probe();
    return desktopPaletteIsDark();
}

void ThemeManager::setSystemSchemeProbe(std::function<bool()> probe) {
    m_probe = std::move(probe);
    refreshSystemScheme();
}

void ThemeManager::refreshSystemScheme() {
    if (m_mode != ThemeMode::system) return;
    switchTo(systemPrefersDark() ? Brightness::dark : Brightness::light, true);
}

void ThemeManager::setThemeMode(ThemeMode mode, bool animate) {
    m_mode = mode;
    Brightness b = Brightness::light;
    if (mode == ThemeMode::dark || (mode == ThemeMode::system && systemPrefersDark())) b = Brightness::dark;
    switchTo(b, animate);
}

void ThemeManager::switchTo(Brightness brightness, bool animate) {
    if (brightness == m_target.brightness && m_applied) return;
    m_from = m_current.extension;
    m_target = brightness == Brightness::dark ? AppThemes::dark() : AppThemes::light();
    if (m_animation) m_animation->stop();
    // Everything but the extension's gradual fields takes the new look at once.
    m_current = m_target;
    if (animate) {
        m_current.extension = m_from.lerp(&m_target.extension, 0);
        if (!m_animation) {
            m_animation = std::make_unique<QVariantAnimation>();
            m_animation->setStartValue(0.0);
            m_animation->setEndValue(1.0);
            m_animation->setDuration(switchDurationMs);
            connect(m_animation.get(), &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                m_current.extension = m_from.lerp(&m_target.extension, v.toReal());
                emit themeChanged();
            });
        }
        m_animation->start();
    }
    applyToApplication();
    emit themeChanged();
}

void ThemeManager::applyToApplication() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_applied = true;
        return;
    }
    m_applied = true;
    if (m_focusRing) m_focusRing->setColor(m_target.colorScheme.primary);
    QApplication::setPalette(m_target.palette());
    qApp->setStyleSheet(m_target.styleSheet());
}

bool ThemeManager::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ThemeChange && !m_refreshing) {
        // Every window receives the event; one re-read is enough.
        m_refreshing = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshing = false;
            refreshSystemScheme();
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace mivra
