// The theme-mode button and its menu (system / light / dark); the choice is written into the general settings.
#include "ui/widgets/shared/zv_theme_toggle_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <array>

#include "services/view_model/general_config_vm.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {

namespace {

// No default case, so that a compiler can warn of a mode added later; system, and a value outside
// the enum, get the automatic icon.
Icon iconFor(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light:
            return Icon::sun;
        case ThemeMode::dark:
            return Icon::moon;
        case ThemeMode::system:
            break;
    }
    return Icon::brightnessAuto;
}

// One entry: the mode's icon, 8, the name, and a check mark on the current one.
class ThemeModeEntry : public QWidget {
public:
    ThemeModeEntry(ThemeManager& themes, ThemeMode mode, const QString& label, bool current,
                   std::function<void()> onTap)
        : m_theme(themes), m_mode(mode), m_label(label), m_current(current), m_onTap(std::move(onTap)) {
        setFixedHeight(30);
        // margin, icon, 8, text, 8, check mark, margin
        const AppTheme& theme = themes.current();
        // An icon size of 20 and a label 90 wide give 12 + 20 + 8 + 90 + 8 + 16 + 12 = 166.
        // paintEvent() uses the same distances, so a change here needs one there.
        const int text = QFontMetrics(theme.textTheme.bodyMedium.font()).horizontalAdvance(label);
        setMinimumWidth(12 + qCeil(theme.iconSize) + 8 + text + 8 + 16 + 12);
        setAttribute(Qt::WA_Hover);
    }

protected:
    // A click on the widget does not trigger its QWidgetAction, so the entry closes the menu and
    // reports the choice itself.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // A copy that does not depend on this entry, since a menu that deletes itself on close
        // takes its entries with it.
        auto onTap = m_onTap;
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* menu = qobject_cast<QMenu*>(w)) {
                menu->close();
                break;
            }
        }
        if (onTap) onTap();
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        const AppTheme& theme = m_theme.current();
        QPainter p(this);
        if (underMouse()) {
            QColor hover = theme.colorScheme.onSurface;
            hover.setAlphaF(0.08);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(rect(), 6, 6);
        }
        const qreal icon = theme.iconSize;
        IconFont::paint(p, QRectF(12, (height() - icon) / 2, icon, icon), iconFor(m_mode), theme.iconColor, icon);
        p.setFont(theme.textTheme.bodyMedium.font());
        p.setPen(theme.textTheme.bodyMedium.colorOr(theme.colorScheme.onSurface));
        const qreal textLeft = 12 + icon + 8;
        // The room of the check mark stays free on entries without one too: a width of 166 with an
        // icon of 20 leaves 166 - 40 - 36 = 90 for the label.
        p.drawText(QRectF(textLeft, 0, width() - textLeft - 12 - 16 - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   m_label);
        if (m_current) {
            IconFont::paint(p, QRectF(width() - 12 - 16, (height() - 16) / 2.0, 16, 16), Icon::check, theme.iconColor,
                            16);
        }
    }

private:
    ThemeManager& m_theme;
    ThemeMode m_mode;
    QString m_label;
    bool m_current;
    std::function<void()> m_onTap;
};

}  // namespace

ZvThemeToggleButton::ZvThemeToggleButton(ThemeManager& theme, GeneralConfigVm* config, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_config(config) {
    ZvIconButton::Params face;
    face.icon = iconFor(currentMode());
    face.color = m_theme.current().iconColor;  // the face is no disabled button
    // Has no action, so it ignores presses and they reach m_button, which opens the menu. It has
    // no parent yet: m_button's layout takes it in.
    m_face = new ZvIconButton(m_theme, face);
    m_button = new ZvPopupMenuButton(
        m_theme, [this](QMenu* menu) { buildMenu(menu); }, m_face, QStringLiteral("Change theme mode"), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // Without a config the button stays on the system icon and choose() does nothing.
    if (config) connect(config, &ChangeNotifier::changed, this, [this] { refresh(); });
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { refresh(); });
}

// Each level may be missing: the config itself (the QPointer turns null when it is destroyed), its
// value, the settings in it, or their appearance. Each of these cases counts as system.
ThemeMode ZvThemeToggleButton::currentMode() const {
    if (m_config && m_config->hasValue() && *m_config->value() && (*m_config->value())->appearance) {
        return (*m_config->value())->appearance->themeMode;
    }
    return ThemeMode::system;
}

// The face keeps its own copy of the colour, so a theme change has to set it again.
void ZvThemeToggleButton::refresh() {
    m_face->setIcon(iconFor(currentMode()));
    m_face->setColor(m_theme.current().iconColor);
}

void ZvThemeToggleButton::buildMenu(QMenu* menu) {
    const std::array<std::pair<ThemeMode, QString>, 3> entries = {{
        {ThemeMode::system, QStringLiteral("System Default")},
        {ThemeMode::light, QStringLiteral("Light Mode")},
        {ThemeMode::dark, QStringLiteral("Dark Mode")},
    }};
    const ThemeMode current = currentMode();
    for (const auto& [mode, label] : entries) {
        // The menu owns the action and the action owns its default widget, so the entries go when
        // the menu does.
        auto* action = new QWidgetAction(menu);
        action->setText(label);
        // Before C++20 a lambda cannot capture a structured binding.
        const ThemeMode chosen = mode;
        action->setDefaultWidget(
            new ThemeModeEntry(m_theme, mode, label, mode == current, [this, chosen] { choose(chosen); }));
        // Serves what triggers the action itself, such as the keyboard; a mouse click goes through
        // the entry's own callback.
        connect(action, &QAction::triggered, this, [this, chosen] { choose(chosen); });
        menu->addAction(action);
    }
}

void ZvThemeToggleButton::choose(ThemeMode mode) {
    if (!m_config || !m_config->hasValue()) return;
    // Also the current mode: the file is rewritten all the same.
    m_config->updateConfigAndSave([mode](const SettingsDto& settings) {
        SettingsDto changed = settings;
        // A new object, as the copied settings still share the old one through the pointer;
        // writing into that would change the settings passed in too.
        changed.appearance = std::make_shared<AppearanceDto>(AppearanceDto{mode});
        return changed;
    });
}

}  // namespace mivra
