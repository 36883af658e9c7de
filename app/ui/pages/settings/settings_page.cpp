// The settings page: a keyboard-navigable section menu and the selected section; every accepted change is saved at
// once, so the page has no cancel.
#include "ui/pages/settings/settings_page.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "services/launch_at_startup_service.h"
#include "services/view_model/general_config_vm.h"
#include "ui/pages/settings/settings_hot_keys_widget.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/focusable_navigable_action_detector.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/plain_text.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {
namespace {

// Lets the user pick a section by moving the focus through a menu, and builds that section's
// widgets afresh on a switch. select() marks the entry, drops the old content and puts the result
// of buildConfigContent() in its place. An edit goes to updateConfigAndSave() as a function from
// old to new settings, and the view model's changed signal leads back through
// refreshFromSettings() to the controls still alive. m_paragraphBuiltValue ties the two directions
// together, so that a number typed here does not come back as new text. The start-up switch stands
// apart and asks its own service for its state.
Logger& log() {
    return Logger::get("settings_page");
}

// The order here is the menu's order from top to bottom. A new ConfigSection has to be added, or
// it gets no menu entry and select() cannot mark it; configSectionTitle() and buildConfigContent()
// need a case for it too.
constexpr ConfigSection kSections[] = {ConfigSection::general, ConfigSection::pasteFlow, ConfigSection::hotKeys,
                                       ConfigSection::textViewerAdvanced};

// Style and colour are passed as functions that read theme.current() when called, not as fixed
// values, so that the label can follow a change of theme. They hold a reference to the theme,
// which must therefore outlive the label.
QLabel* text(ThemeManager& theme, const QString& value, bool bold = false) {
    auto* label = new QLabel(value);
    // Keeps a string with angle brackets from being taken for rich text; LaunchAtStartupToggle
    // shows error texts through this function as well.
    label->setTextFormat(Qt::PlainText);
    followTextStyle(
        theme, label,
        [&theme, bold] {
            const TextStyle& body = theme.current().textTheme.bodyMedium;
            // The weight is laid over the present theme's body style, so a heading stays bold in
            // the next theme's font.
            return bold ? body.withWeight(700) : body;
        },
        [&theme] { return theme.current().colorScheme.onSurface; });
    return label;
}

// A dense menu entry with the highlight background while its section is selected.
class MenuEntry : public QLabel {
public:
    MenuEntry(ThemeManager& theme, const QString& title) : QLabel(title), m_theme(theme) {
        setTextFormat(Qt::PlainText);
        // "Text Viewer Advanced Settings" is about as wide as the menu: narrow side margins keep it whole on its
        // line, and a larger font wraps it rather than cutting it.
        setWordWrap(true);
        setContentsMargins(8, 6, 8, 6);
        followTextStyle(
            theme, this, [&theme] { return theme.current().textTheme.bodyMedium; },
            [&theme] { return theme.current().colorScheme.onSurface; });
    }
    // select() calls this for the whole menu, with false for the entries not chosen, so the
    // previous highlight goes in the same pass.
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The highlight is painted first, to lie under the text. The painter lives in this block
        // alone and has ended before QLabel::paintEvent() opens its own: a widget can have one
        // active painter at a time.
        if (m_selected) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_theme.current().extension.selectedItemColor);
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        QLabel::paintEvent(event);
    }

private:
    ThemeManager& m_theme;
    bool m_selected = false;
};

// The section menu's box in the theme's menu look.
class MenuBox : public QWidget {
public:
    explicit MenuBox(ThemeManager& theme) : m_theme(theme) {
        // The colours are read from the theme while painting, so a repaint is all that a theme
        // change needs.
        followTheme(theme, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& colors = m_theme.current().colorScheme;
        p.setPen(QPen(colors.outlineVariant, 1));
        p.setBrush(colors.surfaceContainerLow);
        // A pen one wide is centred on its path: half a pixel inwards, the line fills whole pixels
        // and is not cut at the edge. In a box 200 wide the path runs from 0.5 to 199.5 and the
        // line covers 0 to 200.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    ThemeManager& m_theme;
};

// A settings table: "Setting" takes the free width, "Value" is as wide as its content.
QWidget* settingsTable(ThemeManager& theme, const QString& title,
                       const std::vector<std::pair<QString, QWidget*>>& rows) {
    // The layout makes the value widgets children of this grid, so callers hand over what they
    // pass in rows and must not delete it.
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(8);
    layout->addWidget(text(theme, QStringLiteral("Setting"), true), 0, 0);
    layout->addWidget(text(theme, QStringLiteral("Value"), true), 0, 1);
    // Row 0 holds the two headings.
    int r = 1;
    for (const auto& [label, value] : rows) {
        layout->addWidget(text(theme, label), r, 0, Qt::AlignVCenter);
        // With an alignment, a control keeps its own size inside the cell and is not stretched
        // over it.
        layout->addWidget(value, r, 1, Qt::AlignVCenter | Qt::AlignLeft);
        ++r;
    }
    layout->setColumnStretch(0, 1);
    return new ZvTable(theme, title, new OutlinedContainer(theme, grid, std::nullopt, 8, 8));
}

}  // namespace

// The title is also the object name by which menuEntry() finds an entry, so two sections must not
// share one.
QString configSectionTitle(ConfigSection section) {
    switch (section) {
        case ConfigSection::general:
            return QStringLiteral("General");
        case ConfigSection::pasteFlow:
            return QStringLiteral("Paste Flow");
        case ConfigSection::hotKeys:
            return QStringLiteral("Hot Keys");
        case ConfigSection::textViewerAdvanced:
            return QStringLiteral("Text Viewer Advanced Settings");
    }
    // Reached for a value outside the enumerators. The switch has no default case, so a compiler
    // can warn when a new section lacks its title.
    return {};
}

std::optional<int64_t> parseWholeNumber(const QString& input) {
    const QString s = input.trimmed();
    // The place of the next unread character, moved past the sign, the prefix and then the digits.
    // For "-0x10" it is 1 after the sign and 3 after the prefix; the digits 1 and 0 then give -16.
    qsizetype i = 0;
    bool negative = false;
    // The size is tested first, as the trimmed text may be empty. Either sign is stepped over, but
    // '-' alone sets negative.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    // Needs two characters, so a lone "0" stays a decimal zero. A leading zero without the x does
    // not change the base: "010" is 10.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digit follows: "", "+" and "0x" end here and do not count as 0.
    if (i >= s.size()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the lowest 64-bit value too.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Tested before the multiplication, because signed overflow is undefined. In base 10 with
        // value -922337203685477580, the digit 8 makes the bound -922337203685477580 and passes,
        // which yields the lowest value; the digit 9 makes it -922337203685477579 and is refused.
        if (value < (lowest + digit) / base) return std::nullopt;
        value = value * base - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart in 64 bits, so 9223372036854775808 is refused
    // although -9223372036854775808 is accepted.
    if (value == lowest) return std::nullopt;
    return -value;
}

ParagraphLengthInput checkParagraphLength(const QString& text) {
    const std::optional<int64_t> number = parseWholeNumber(text);
    // An empty field ends here too and shows this message, not the one about the range.
    if (!number) return {std::nullopt, QStringLiteral("Invalid number")};
    // Both ends are allowed, and the number may be hexadecimal: "0x50" is 80 and passes, "0x4F" is
    // 79 and gets the range message.
    if (*number < 80 || *number > 10000) return {std::nullopt, QStringLiteral("Allowed Range 80\u201310000")};
    return {number, {}};
}

LaunchAtStartupToggle::LaunchAtStartupToggle(ThemeManager& theme, LaunchAtStartupService* service, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_service(service) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    log().fine([&] { return "launchAtStartup = " + (m_service ? m_service->toString() : std::string("none")); });
    refreshStatus();
}

// Swaps the single widget that the toggle holds. The old one is hidden at once but deleted later,
// because a click on the button can lead here while that button is still sending its signal. The
// name hides QWidget::show() within this class.
void LaunchAtStartupToggle::show(QWidget* content) {
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    layout()->addWidget(content);
}

// Runs at construction and again after a switch: the progress indicator stands until the answer
// comes, then gives way to the button or to the error text.
void LaunchAtStartupToggle::refreshStatus() {
    m_asking = true;
    // Both are raw pointers to widgets that show() is about to discard, so they are cleared first
    // and button() cannot return one that is on its way out.
    m_button = nullptr;
    m_error = nullptr;
    show(new ZvProgressIdicator(m_theme));
    // Without a service no answer comes: the indicator stays and isAsking() remains true.
    if (!m_service) return;
    // The answer may arrive after the toggle is gone, for example when the user has moved to
    // another section. The guarded pointer is null by then and the answer is dropped.
    QPointer<LaunchAtStartupToggle> self(this);
    m_service->isEnabled([self](Outcome<bool> answer) {
        if (!self) return;
        self->m_asking = false;
        if (!answer.ok()) {
            const std::string error = errorText(answer.error());
            log().severe("launchAtStartup query failed: " + error, error, errorStack(answer.error()));
            self->m_error = text(self->m_theme, QStringLiteral("Error: ") + QString::fromStdString(error));
            self->show(self->m_error);
            return;
        }
        const bool enabled = answer.value();
        auto* button = new QPushButton(enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"));
        LaunchAtStartupService* service = self->m_service;
        // The click uses the state from the answer, so it does what the button's text says even if
        // the start-up setting was changed elsewhere meanwhile.
        connect(button, &QPushButton::clicked, self, [self, service, enabled] {
            auto then = [self](Outcome<> switched) {
                // A failed switch goes to the error handler; the query below shows the state as it is.
                if (!switched.ok()) ErrorHandler::handleException(switched.error());
                // Checked after the error has been passed on, so a failed switch is reported even
                // when the toggle no longer exists.
                if (self) self->refreshStatus();
            };
            if (enabled)
                service->disable(then);
            else
                service->enable(then);
        });
        self->m_button = button;
        self->show(button);
    });
}

// m_selected is read from m_params, as params has been moved from by then. This relies on m_params
// being declared before m_selected in the class.
SettingsPage::SettingsPage(UiContext ui, Params params, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_params(std::move(params)), m_selected(m_params.initialSection) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);

    auto* menu = new MenuBox(m_ui.theme);
    menu->setFixedWidth(200);
    auto* entries = new QVBoxLayout(menu);
    entries->setContentsMargins(4, 4, 4, 4);
    entries->setSpacing(2);
    for (ConfigSection section : kSections) {
        auto* entry = new MenuEntry(m_ui.theme, configSectionTitle(section));
        // The focus makes the choice: the detector calls select() with its section, and no further
        // key or click is needed.
        auto* detector = new FocusableNavigableActionDetector<ConfigSection>(
            section, entry, [this](const ConfigSection& focused) { select(focused); });
        detector->setObjectName(configSectionTitle(section));
        entries->addWidget(detector);
    }
    entries->addStretch();
    m_menu = menu;
    row->addWidget(menu, 0);

    m_contentHolder = new QWidget;
    auto* holder = new QVBoxLayout(m_contentHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_contentHolder, 1);
    column->addLayout(row, 1);

    m_ok = new QPushButton(QStringLiteral("Ok"));
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_params.close)
            m_params.close();
        else
            m_ui.overlays.pop();
    });
    column->addWidget(m_ok, 0, Qt::AlignHCenter);

    // refreshFromSettings() relies on this condition and uses m_params.settings without a test of
    // its own.
    if (m_params.settings)
        connect(m_params.settings, &GeneralConfigVm::changed, this, [this] { refreshFromSettings(); });
    // Comes last because select() needs m_menu and m_contentHolder. The section equals m_selected
    // already, but m_content is still null, so select() does not return early and builds the first
    // content.
    select(m_selected);
}

void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keyboard starts in the menu at the section shown first: left to the window, the focus would go to the
    // first entry and select it.
    if (!m_focusedOnce) {
        // Set once, so a page that is hidden and shown again does not have its focus pulled back
        // to the menu.
        m_focusedOnce = true;
        menuEntry(m_selected)->setFocus();
    }
}

ZvSimpleCheckbox* SettingsPage::trackActiveWindowsBox() const {
    return m_trackBox;
}

ZvSimpleCheckbox* SettingsPage::autoReportingBox() const {
    return m_reportBox;
}

QLineEdit* SettingsPage::paragraphField() const {
    return m_paragraphField;
}

QLabel* SettingsPage::paragraphMessage() const {
    return m_paragraphMessage;
}

QWidget* SettingsPage::menuEntry(ConfigSection section) const {
    return m_menu->findChild<QWidget*>(configSectionTitle(section));
}

void SettingsPage::select(ConfigSection section) {
    // Focus coming back to the entry of the shown section must not rebuild it, which would throw
    // away a text still being typed. The test on m_content lets the constructor's first call
    // through.
    if (m_content && section == m_selected) return;
    m_selected = section;
    for (ConfigSection s : kSections) {
        // The static cast below rests on the constructor, which gives these detectors a MenuEntry
        // as their child.
        if (auto* detector = dynamic_cast<FocusableNavigableActionDetectorBase*>(menuEntry(s)))
            static_cast<MenuEntry*>(detector->child())->setSelected(s == section);
    }
    if (m_content) {
        // Hidden at once, so that it takes no room beside the new content until it is deleted. The
        // guarded pointers to its controls turn null when that happens.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = buildConfigContent();
    m_contentHolder->layout()->addWidget(m_content);
    // Once laid out, where the section ends against what of the page is shown (the window clips a page too wide).
    QTimer::singleShot(0, m_content, [this] { logSectionGeometry(); });
}

void SettingsPage::logSectionGeometry() {
    // Called from a timer, by which time the page may have been hidden again.
    if (!m_content || !m_content->isVisible()) return;
    // Measured only when the line is written.
    log().fine([this] {
        // Carries out the layout requests still waiting; otherwise the places measured below could
        // be those from before the layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* top = window();
        const auto inWindow = [top](const QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
        int contentRight = inWindow(m_content).right();
        for (const QWidget* w : m_content->findChildren<QWidget*>()) {
            if (!w->isWindow() && w->isVisibleTo(top)) contentRight = qMax(contentRight, inWindow(w).right());
        }
        QRect shown = inWindow(m_contentHolder);
        // What can be seen is the holder cut by the ancestors around it and last by the window.
        // QRect::right() is x + width - 1, so in a window 800 wide a content right of 899 against
        // a visible right of 799 means that 100 pixels are cut off.
        for (const QWidget* p = m_contentHolder->parentWidget(); p && p != top; p = p->parentWidget())
            shown &= inWindow(p);
        shown &= top->rect();
        return "SettingsPage section " + configSectionTitle(m_selected).toStdString() + " laid out: content right " +
               std::to_string(contentRight) + ", visible right " + std::to_string(shown.right()) + ", window " +
               std::to_string(top->width()) + " x " + std::to_string(top->height());
    });
}

QWidget* SettingsPage::buildConfigContent() {
    // A section as wide as the page leaves it and as high as it needs: what a small window cannot show scrolls
    // vertically, never sideways (the sections wrap or shrink to the width). The hot keys' tree scrolls itself.
    const auto scrolled = [](QWidget* section) {
        auto* scroll = new QScrollArea;
        // Gives the section the width of the viewport, on which its wrapping depends; without this
        // it would keep the size of its hint.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        section->setAutoFillBackground(false);
        // The scroll area takes ownership, so deleting m_content in select() deletes the section
        // with it.
        scroll->setWidget(section);
        return scroll;
    };
    switch (m_selected) {
        case ConfigSection::general:
            return scrolled(buildGeneralConfig());
        case ConfigSection::pasteFlow:
            return scrolled(new SettingsPasteFlowCardsWidget(
                m_ui.theme, {m_params.settings, m_params.pasteFlows, m_params.permission}));
        case ConfigSection::hotKeys:
            if (!m_params.shortcuts) return new QWidget;
            return new SettingsHotKeysWidget(m_ui.theme, *m_params.shortcuts);
        case ConfigSection::textViewerAdvanced:
            return scrolled(buildTextViewerAdvancedConfig());
    }
    return new QWidget;
}

QWidget* SettingsPage::buildGeneralConfig() {
    // Without a view model, or before it has a value, the controls show the defaults of a fresh
    // SettingsDto.
    const std::shared_ptr<const SettingsDto> s = m_params.settings && m_params.settings->hasValue()
                                                     ? m_params.settings->requireValue()
                                                     : std::make_shared<const SettingsDto>();
    GeneralConfigVm* settings = m_params.settings;
    m_trackBox = new ZvSimpleCheckbox(
        m_ui.theme, s->generalDto->trackActiveWindows,
        [settings](bool value) {
            if (!settings) return;
            // The new settings are built from c, which updateConfigAndSave() hands in, and not
            // from s, which dates from when the section was built and may miss later changes.
            settings->updateConfigAndSave([value](const SettingsDto& c) {
                return c.copyWith({.generalDto = std::make_shared<GeneralDto>(
                                       c.generalDto->copyWith({.trackActiveWindows = value}))});
            });
        },
        0.8);
    m_trackBox->setToolTip(
        QStringLiteral("When enabled, the app restores focus to the window that was active before the app appeared. If "
                       "disabled, the app will rely only on system focus behavior."));
    m_reportBox = new ZvSimpleCheckbox(
        m_ui.theme, s->errorReportingDto->allowAutoReporting,
        [settings](bool value) {
            if (!settings) return;
            settings->updateConfigAndSave([value](const SettingsDto& c) {
                return c.copyWith({.errorReportingDto = std::make_shared<ErrorReportingDto>(
                                       c.errorReportingDto->copyWith({.allowAutoReporting = value}))});
            });
        },
        0.8);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    // The toggle is created with the section, so the start-up state is asked for again whenever
    // General is opened.
    column->addWidget(settingsTable(
        m_ui.theme, QStringLiteral("General Settings"),
        {{QStringLiteral("Run At Startup"), new LaunchAtStartupToggle(m_ui.theme, m_params.launchAtStartup)},
         {QStringLiteral("Track Active Windows"), m_trackBox},
         {QStringLiteral("Allow Auto Reporting Errors"), m_reportBox}}));
    column->addStretch();
    return page;
}

QWidget* SettingsPage::buildTextViewerAdvancedConfig() {
    const int64_t value = m_params.settings && m_params.settings->hasValue()
                              ? m_params.settings->requireValue()->textViewerConfigDto->paragraphMaxLength
                              : TextViewerConfigDto().paragraphMaxLength;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(settingsTable(m_ui.theme, QStringLiteral("Text Viewer Advanced Settings"),
                                    {{QStringLiteral("Paragraph maximum length"), numericSetting(value)}}));
    column->addStretch();
    return page;
}

QWidget* SettingsPage::numericSetting(int64_t value) {
    // The number that the field currently stands for. It is set here, by an accepted edit and by
    // refreshFromSettings(); a number equal to it counts as known and is not saved again.
    m_paragraphBuiltValue = value;
    // The field, and its message below it in a box 200 wide: the message never covers the field, and its room is
    // kept while there is none, so that the table does not move as the user types.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_paragraphMessage = new QLabel;
    m_paragraphMessage->setTextFormat(Qt::PlainText);
    m_paragraphMessage->setWordWrap(true);
    m_paragraphMessage->setFixedWidth(200);
    m_paragraphMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy kept = m_paragraphMessage->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    m_paragraphMessage->setSizePolicy(kept);
    ThemeManager& theme = m_ui.theme;
    followTextStyle(
        theme, m_paragraphMessage, [&theme] { return theme.current().textTheme.bodySmall; },
        [&theme] { return theme.current().colorScheme.error; });
    m_paragraphMessage->hide();
    m_paragraphField = new QLineEdit(QString::number(value));
    m_paragraphField->setFixedSize(120, 28);
    column->addWidget(m_paragraphField, 0, Qt::AlignLeft);
    column->addWidget(m_paragraphMessage);
    // Runs on each edit, so values passed through on the way are saved too: cutting 5000 down to
    // 50 saves 500 as it goes by, then shows the range message at 50 and leaves 500 in force.
    connect(m_paragraphField, &QLineEdit::textChanged, this, [this](const QString& typed) {
        const ParagraphLengthInput input = checkParagraphLength(typed);
        m_paragraphMessage->setText(input.message);
        m_paragraphMessage->setVisible(!input.message.isEmpty());
        // The message is updated before this return, so an input that becomes valid again clears
        // it. Another spelling of the same number, such as "0x1F4" for 500, saves nothing.
        if (!input.value || *input.value == m_paragraphBuiltValue) return;
        const int64_t number = *input.value;
        log().fine("New paragraph max length: " + std::to_string(number));
        // The field keeps what the user typed; only a value changed elsewhere replaces its text.
        m_paragraphBuiltValue = number;
        if (!m_params.settings) return;
        m_params.settings->updateConfigAndSave([number](const SettingsDto& c) {
            return c.copyWith({.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(
                                   c.textViewerConfigDto->copyWith({.paragraphMaxLength = number}))});
        });
    });
    return box;
}

void SettingsPage::refreshFromSettings() {
    if (!m_params.settings->hasValue()) return;
    const std::shared_ptr<const SettingsDto> s = m_params.settings->requireValue();
    // The guarded pointers are null while another section is shown, so a change made then is
    // picked up when the section is next built.
    if (m_trackBox) m_trackBox->setValue(s->generalDto->trackActiveWindows);
    if (m_reportBox) m_reportBox->setValue(s->errorReportingDto->allowAutoReporting);
    const int64_t saved = s->textViewerConfigDto->paragraphMaxLength;
    if (m_paragraphField && saved != m_paragraphBuiltValue) {
        // Must come before setText(), which sends textChanged at once: the handler then finds the
        // number already known and returns. In the other order, a value that came from the
        // settings would be saved back to them.
        m_paragraphBuiltValue = saved;
        m_paragraphField->setText(QString::number(saved));
    }
}

}  // namespace mivra
