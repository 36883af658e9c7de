// The "Paste Flow" section of the settings: the permission row and one card per flow with delays, each delay with
// its minus/plus control; every change is clamped and saved at once.
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "services/pasteflow/paste_flow_factory.h"
#include "services/view_model/general_config_vm.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/plain_text.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/wrap_layout.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {
namespace {

// Glyphs of the icon font that the Icon list does not name.
constexpr Icon kRemoveCircle = static_cast<Icon>(0xe15d);
constexpr Icon kAddCircle = static_cast<Icon>(0xe148);
constexpr Icon kSchedule = static_cast<Icon>(0xe8b5);
constexpr Icon kArrowForward = static_cast<Icon>(0xe5c8);
constexpr Icon kShield = static_cast<Icon>(0xe32a);
constexpr Icon kContentPaste = static_cast<Icon>(0xe14f);
constexpr Icon kRestore = static_cast<Icon>(0xe8b3);

// The number and " ms" are appended to these, hence the space at the end: "Delay before pasting is
// 300 ms". The whole sentence becomes the tool tip of the time display.
const QString kSwitchingText = QStringLiteral("Delay before switching window is ");
const QString kPastingText = QStringLiteral("Delay before pasting is ");
const QString kRestoringText = QStringLiteral("Delay before restoring window is ");

// One glyph of the icon font in a fixed square, in a colour that follows the theme.
class Glyph : public QWidget {
public:
    // One size serves for the square and for the glyph painted in it. The colour is a function
    // called on each paint, so a theme change needs no more than the repaint asked for below.
    Glyph(ThemeManager& theme, Icon icon, int size, std::function<QColor()> color, QWidget* parent = nullptr)
        : QWidget(parent), m_icon(icon), m_size(size), m_color(std::move(color)) {
        setFixedSize(size, size);
        followTheme(theme, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        IconFont::paint(painter, rect(), m_icon, m_color(), m_size);
    }

private:
    Icon m_icon;
    int m_size;
    std::function<QColor()> m_color;
};

// The card's icon: the desktop theme's when it has one, else the font glyph.
QWidget* cardIcon(ThemeManager& theme, const PasteFlowCardIcon& icon) {
    // An empty name skips the lookup and leaves a null icon, which leads to the glyph below.
    const QIcon themed = icon.themeName.isEmpty() ? QIcon() : QIcon::fromTheme(icon.themeName);
    if (!themed.isNull()) {
        auto* label = new QLabel;
        label->setPixmap(themed.pixmap(18, 18));
        return label;
    }
    // Two steps of fallback: the glyph that the flow names, or kContentPaste when it names none.
    return new Glyph(theme, icon.glyph == Icon::none ? kContentPaste : icon.glyph, 18,
                     [&theme] { return theme.current().iconColor; });
}

// Style and colour come as functions and not as values, so that followTextStyle() can ask for them
// again under another theme.
QLabel* styledLabel(ThemeManager& theme, const QString& text, std::function<TextStyle()> style,
                    std::function<QColor()> color) {
    auto* label = new QLabel(text);
    followTextStyle(theme, label, std::move(style), std::move(color));
    return label;
}

// The returned function refers to the theme and does not copy it, so the theme must outlive the
// widgets that use it.
std::function<QColor()> onSurface(const ThemeManager& theme) {
    return [&theme] { return theme.current().colorScheme.onSurface; };
}

using SettingsChange = std::function<SettingsDto(const SettingsDto&, int64_t)>;

// Ties one delay to the settings. The change function says which field receives the number, so
// this one function serves all five delays of the two flows. The settings are held by reference
// and must outlive the returned setting.
PasteFlowDelaySetting delaySetting(GeneralConfigVm& settings, const QString& text, int64_t value,
                                   SettingsChange change) {
    PasteFlowDelaySetting setting;
    setting.value = value;
    setting.label = text + QString::number(value) + QStringLiteral(" ms");
    setting.onChanged = [&settings, change](int64_t next) {
        // PasteFlowDelayControl clamps as well; doing it here keeps the range for whoever else
        // calls onChanged.
        const int64_t clamped = clampDelay(next);
        settings.updateConfigAndSave([&](const SettingsDto& s) { return change(s, clamped); });
    };
    return setting;
}

// A step with its delay control under it, or an empty space of the control's height.
QWidget* stepWidget(ThemeManager& theme, const PasteFlowStepDefinition& step) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(styledLabel(
                          theme, pasteFlowStepTitle(step.step),
                          [&theme] { return theme.current().textTheme.bodyMedium; }, onSurface(theme)),
                      0, Qt::AlignHCenter);
    if (step.delay) {
        // The control gets its own copy of the setting, so it does not depend on the definition,
        // which is gone once the cards are built.
        column->addWidget(new PasteFlowDelayControl(theme, *step.delay), 0, Qt::AlignHCenter);
    } else {
        auto* space = new QWidget;
        space->setFixedHeight(24);
        column->addWidget(space);
    }
    return box;
}

// Builds the widgets of one card from its definition and keeps no link to it; a changed delay
// shows up because rebuildCards() makes a new card.
QWidget* card(ThemeManager& theme, const PasteFlowDefinition& definition) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(cardIcon(theme, definition.icon));
    header->addWidget(styledLabel(
        theme, definition.title, [&theme] { return theme.current().textTheme.titleSmall; }, onSurface(theme)));
    header->addStretch();
    column->addLayout(header);
    auto* steps = new QWidget;
    // Steps and arrows are laid out one after another and go on in a new row when the width runs
    // out. Rows align at the top, so an arrow stands level with the step titles and not with the
    // delay controls.
    auto* flow = new WrapLayout(8, 8, steps, WrapLayout::RowAlignment::top);
    for (size_t i = 0; i < definition.steps.size(); ++i) {
        // An arrow goes before every step but the first: five steps get four arrows, nine items in
        // all. As an item of its own, an arrow can end one row while its step begins the next.
        if (i > 0) {
            auto* arrow = new Glyph(theme, kArrowForward, 18, [&theme] { return theme.extension().flowArrowColor; });
            flow->addWidget(arrow);
        }
        flow->addWidget(stepWidget(theme, definition.steps[i]));
    }
    column->addWidget(steps);
    return new OutlinedContainer(theme, body, std::nullopt, 8, 4);
}

}  // namespace

QString pasteFlowStepTitle(PasteFlowStep step) {
    switch (step) {
        case PasteFlowStep::copy:
            return QStringLiteral("Copy");
        case PasteFlowStep::hide:
            return QStringLiteral("Hide");
        case PasteFlowStep::switchWindow:
            return QStringLiteral("Switch Window");
        case PasteFlowStep::paste:
            return QStringLiteral("Paste");
        case PasteFlowStep::restore:
            return QStringLiteral("Restore");
    }
    // Reached for a value outside the enumerators; a new step needs its case above to have a
    // title.
    return {};
}

// The range is 0 to 10000 ms with both ends included: -50 becomes 0 and 10050 becomes 10000.
// TimeWidget takes its width from the upper end, so the two have to change together.
int64_t clampDelay(int64_t value) {
    return std::clamp<int64_t>(value, 0, 10000);
}

// The settings must have a value, which rebuildCards() checks first. The definitions hold the
// delays as they are now, while their onChanged functions refer to the settings object, which must
// live as long as the cards do.
std::vector<PasteFlowDefinition> buildPasteFlowDefinitions(const PasteFlowFactory& flows, GeneralConfigVm& settings) {
    // Holding the shared pointer keeps this snapshot alive while the references d below point into
    // it.
    const std::shared_ptr<const SettingsDto> s = settings.requireValue();
    std::vector<PasteFlowDefinition> cards;
    // The cards come in the order of the records. A flow other than the two handled below has no
    // delays to set and gets no card.
    for (const auto& [textKey, record] : flows.getPasteFlowRecords()) {
        if (record.key == PasteFlowKey::copyHideSwitchPasteFlow) {
            const auto& d = *s->pasteFlowCHPSwitch;
            // The icon's name comes from the flow's menu item; the glyph stands in when the
            // desktop theme lacks it.
            PasteFlowDefinition def{
                QStringLiteral("Copy Hide Switch Paste"), {}, {record.menuItem.icon.themeName, kContentPaste}};
            // Copy and Hide carry no delay, so stepWidget() puts an empty space under them.
            def.steps.push_back({PasteFlowStep::copy, std::nullopt});
            def.steps.push_back({PasteFlowStep::hide, std::nullopt});
            // The number shown comes from the snapshot d, but the function that stores a new one
            // starts from c, the settings handed to it at that time, so it does not bring back
            // older values of other fields.
            def.steps.push_back(
                {PasteFlowStep::switchWindow,
                 delaySetting(
                     settings, kSwitchingText, d.delayBeforeSwitchingWindow, [](const SettingsDto& c, int64_t v) {
                         return c.copyWith({.pasteFlowCHPSwitch = std::make_shared<CopyHideSwitchPasteFlowConfigDto>(
                                                c.pasteFlowCHPSwitch->copyWith({.delayBeforeSwitchingWindow = v}))});
                     })});
            // Same as above but for the field: passing delayBeforeSwitchingWindow here would make
            // the Paste buttons alter the wrong delay.
            def.steps.push_back(
                {PasteFlowStep::paste,
                 delaySetting(settings, kPastingText, d.delayBeforePasting, [](const SettingsDto& c, int64_t v) {
                     return c.copyWith({.pasteFlowCHPSwitch = std::make_shared<CopyHideSwitchPasteFlowConfigDto>(
                                            c.pasteFlowCHPSwitch->copyWith({.delayBeforePasting = v}))});
                 })});
            cards.push_back(std::move(def));
        } else if (record.key == PasteFlowKey::copyHideSwitchPasteRestoreFlow) {
            // This flow has settings of its own: changing its delay before pasting leaves that of
            // the flow above as it was.
            const auto& d = *s->pasteFlowCHPSwitchRestore;
            using Dto = CopyHideSwitchPasteRestoreFlowConfigDto;
            // The theme name is left empty, so cardIcon() goes straight to the kRestore glyph.
            PasteFlowDefinition def{QStringLiteral("Copy Hide Switch Paste Restore"), {}, {{}, kRestore}};
            def.steps.push_back({PasteFlowStep::copy, std::nullopt});
            def.steps.push_back({PasteFlowStep::hide, std::nullopt});
            def.steps.push_back({PasteFlowStep::switchWindow,
                                 delaySetting(settings, kSwitchingText, d.delayBeforeSwitchingWindow,
                                              [](const SettingsDto& c, int64_t v) {
                                                  return c.copyWith({.pasteFlowCHPSwitchRestore = std::make_shared<Dto>(
                                                                         c.pasteFlowCHPSwitchRestore->copyWith(
                                                                             {.delayBeforeSwitchingWindow = v}))});
                                              })});
            def.steps.push_back(
                {PasteFlowStep::paste,
                 delaySetting(settings, kPastingText, d.delayBeforePasting, [](const SettingsDto& c, int64_t v) {
                     return c.copyWith({.pasteFlowCHPSwitchRestore = std::make_shared<Dto>(
                                            c.pasteFlowCHPSwitchRestore->copyWith({.delayBeforePasting = v}))});
                 })});
            // The step that the other flow lacks, with a third delay of its own.
            def.steps.push_back({PasteFlowStep::restore,
                                 delaySetting(settings, kRestoringText, d.delayBeforeRestoringWindow,
                                              [](const SettingsDto& c, int64_t v) {
                                                  return c.copyWith({.pasteFlowCHPSwitchRestore = std::make_shared<Dto>(
                                                                         c.pasteFlowCHPSwitchRestore->copyWith(
                                                                             {.delayBeforeRestoringWindow = v}))});
                                              })});
            cards.push_back(std::move(def));
        }
    }
    return cards;
}

// The digits are shown in the row, while the label, the full sentence built by delaySetting(),
// goes to the tool tip.
TimeWidget::TimeWidget(ThemeManager& theme, const QString& label, int64_t value, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(new Glyph(theme, kSchedule, 14, [&theme] { return theme.current().iconColor; }));
    m_text = styledLabel(
        theme, QString::number(value) + QStringLiteral(" ms"), [&theme] { return theme.current().textTheme.bodySmall; },
        onSurface(theme));
    m_text->setContentsMargins(0, 6, 0, 0);
    // As wide as the widest delay, whatever the value shown: the buttons either side stay where the pointer is
    // when the digits change (from 0 to 100, from 900 to 1000).
    m_text->setAlignment(Qt::AlignCenter);
    // 10000 is the upper limit in clampDelay(); a higher limit needs a wider sample here, or the
    // buttons would move again.
    m_text->setMinimumWidth(m_text->fontMetrics().horizontalAdvance(QStringLiteral("10000 ms")) + 1);
    row->addWidget(m_text);
    setToolTip(plainToolTip(label));
}

QString TimeWidget::text() const {
    return m_text->text();
}

// The control does not count by itself. A press reports a new number, the settings change, and
// SettingsPasteFlowCardsWidget replaces the card with one built for that number.
PasteFlowDelayControl::PasteFlowDelayControl(ThemeManager& theme, PasteFlowDelaySetting setting, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const int64_t value = setting.value;
    // Copied into both button functions below, so they do not depend on the setting passed in,
    // which ends with the constructor.
    auto onChanged = setting.onChanged;
    ZvIconButton::Params minus;
    minus.icon = kRemoveCircle;
    minus.size = 15;
    minus.tooltip = QStringLiteral("Decrease delay by 100 ms");
    minus.onPressed = [onChanged, value] {
        // Worked out from the value the control was built with: 300 gives 200, and 50 gives -50,
        // which is clamped to 0. An empty onChanged makes the press do nothing.
        if (onChanged) onChanged(clampDelay(value - 100));
    };
    m_decrease = new ZvIconButton(theme, minus);
    // Starts as a copy to share the size. Icon, tool tip and action must all be replaced below, or
    // the button would still decrease the delay.
    ZvIconButton::Params plus = minus;
    plus.icon = kAddCircle;
    plus.tooltip = QStringLiteral("Increase delay by 100 ms");
    plus.onPressed = [onChanged, value] {
        // Near the upper end the step is shortened: 9950 gives 10050, which is clamped to 10000.
        if (onChanged) onChanged(clampDelay(value + 100));
    };
    m_increase = new ZvIconButton(theme, plus);
    m_time = new TimeWidget(theme, setting.label, value);
    row->addWidget(m_decrease);
    row->addWidget(m_time);
    row->addWidget(m_increase);
}

PasteFlowAccessibilityWarning::PasteFlowAccessibilityWarning(ThemeManager& theme,
                                                             AccessibilityPermissionSource* permission, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_permission(permission) {
    // A layout created with the widget as its parent installs itself, which is why layout() can be
    // used from here on.
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    // Follows the permission for as long as this widget lives: an answer or a grant that comes
    // later replaces the row without the section being opened again.
    if (m_permission) connect(m_permission, &AccessibilityPermissionSource::changed, this, [this] { rebuild(); });
    rebuild();
}

// Clears the layout and fills it again for the present status; the constructor and the source's
// changed signal both come through here.
void PasteFlowAccessibilityWarning::rebuild() {
    // The button may be the sender of the change: its row goes later, not inside its own press.
    while (QLayoutItem* item = layout()->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() passes the item to the caller, and deleting it does not delete its widget, so
        // the two are disposed of separately.
        delete item;
    }
    // The old button is on its way out; the pointer is set again in the notGranted case and stays
    // null in the others.
    m_request = nullptr;
    // Without a source the permission counts as granted and nothing is shown. The cases below that
    // use m_permission are therefore reached with a real one.
    const auto status = m_permission ? m_permission->status() : AccessibilityPermissionSource::Status::granted;
    switch (status) {
        case AccessibilityPermissionSource::Status::asking:
            layout()->addWidget(new ZvProgressIdicator(m_theme));
            break;
        case AccessibilityPermissionSource::Status::failed:
            layout()->addWidget(new QLabel(QStringLiteral("Error: ") + m_permission->errorText()));
            break;
        case AccessibilityPermissionSource::Status::granted:
            break;
        case AccessibilityPermissionSource::Status::notGranted: {
            auto* rowWidget = new QWidget;
            auto* row = new QHBoxLayout(rowWidget);
            row->setContentsMargins(0, 0, 0, 8);
            row->setSpacing(8);
            auto* button = new QPushButton(QStringLiteral("Request Permission"));
            button->setIcon(IconFont::icon(kShield, m_theme.current().iconColor, 14));
            button->setIconSize(QSize(14, 14));
            button->setToolTip(QStringLiteral("Accessibility permission required to send paste commands"));
            AccessibilityPermissionSource* permission = m_permission;
            // The click changes nothing here directly; the row is replaced when the source reports
            // a change.
            connect(button, &QPushButton::clicked, this, [permission] { permission->refreshPermission(true); });
            m_request = button;
            auto* text = styledLabel(
                m_theme,
                QStringLiteral("Commands (like Paste) require accessibility permission. These "
                               "operations are disabled when permission is not granted."),
                [this] { return m_theme.current().textTheme.bodyMedium; },
                [this] { return m_theme.current().colorScheme.error; });
            // Wrapping, along with the stretch given to the text below, lets this long sentence
            // fit a narrow window, while the button keeps its width at the top left.
            text->setWordWrap(true);
            row->addWidget(button, 0, Qt::AlignTop);
            row->addWidget(text, 1);
            layout()->addWidget(rowWidget);
            break;
        }
    }
    // With the permission granted the widget is empty and hidden, so that it takes no room above
    // the cards.
    setVisible(status != AccessibilityPermissionSource::Status::granted);
}

SettingsPasteFlowCardsWidget::SettingsPasteFlowCardsWidget(ThemeManager& theme, Params params, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_params(params) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Built even without a permission source; it then hides itself.
    column->addWidget(new PasteFlowAccessibilityWarning(m_theme, m_params.permission));
    m_cards = new QWidget;
    auto* cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(0);
    auto* table = new ZvTable(m_theme, QStringLiteral("Paste Flow Settings"), m_cards);
    // The steps wrap in a narrow window, which makes the cards taller than their one-run size hint: a layout
    // aligned to the top would give them only that. The stretch below keeps the table at the top instead.
    table->layout()->setAlignment(Qt::Alignment());
    column->addWidget(table);
    column->addStretch();
    // Any change of the settings rebuilds the cards, those made by their own buttons included;
    // this is how a new delay gets on screen.
    if (m_params.settings) connect(m_params.settings, &GeneralConfigVm::changed, this, [this] { rebuildCards(); });
    // The signal reports later changes alone, so the first set of cards is built by hand.
    rebuildCards();
}

void SettingsPasteFlowCardsWidget::rebuildCards() {
    auto* layout = m_cards->layout();
    // A press of a delay button is what changed the settings: its card goes after the press has returned.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Takes the old card out of m_cards at once, so delayControls() no longer finds its
            // controls although they still exist until the deferred deletion.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // Checked after the clearing, so the section goes empty when the settings have no value, and
    // does not keep showing old delays.
    if (!m_params.settings || !m_params.flows || !m_params.settings->hasValue()) return;
    for (const PasteFlowDefinition& definition : buildPasteFlowDefinitions(*m_params.flows, *m_params.settings)) {
        // Carries the gap of 8 below the card. The layout of m_cards holds these holders and not
        // the cards themselves, which cardTitles() has to allow for.
        auto* holder = new QWidget;
        auto* margin = new QVBoxLayout(holder);
        margin->setContentsMargins(0, 0, 0, 8);
        auto* c = card(m_theme, definition);
        // Read back by cardTitles(), which must use the same property name.
        c->setProperty("cardTitle", definition.title);
        margin->addWidget(c);
        layout->addWidget(holder);
    }
}

std::vector<PasteFlowDelayControl*> SettingsPasteFlowCardsWidget::delayControls() const {
    std::vector<PasteFlowDelayControl*> controls;
    // Searches at all depths, since a control sits inside a step, a card and a holder.
    for (auto* control : m_cards->findChildren<PasteFlowDelayControl*>()) {
        if (control->parent() && !control->isHidden()) controls.push_back(control);
    }
    return controls;
}

QStringList SettingsPasteFlowCardsWidget::cardTitles() const {
    QStringList titles;
    for (int i = 0; i < m_cards->layout()->count(); ++i) {
        QWidget* holder = m_cards->layout()->itemAt(i)->widget();
        // The holder's children include its layout as well as the card. The layout has no such
        // property, so the check for a valid value leaves it out.
        for (QObject* child : holder->children())
            if (child->property("cardTitle").isValid()) titles << child->property("cardTitle").toString();
    }
    return titles;
}

}  // namespace mivra
