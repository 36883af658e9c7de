#pragma once

#include <QLayout>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/themes/icon_font.h"

class QLabel;

namespace mivra {

class GeneralConfigVm;
class PasteFlowFactory;
class ThemeManager;
class ZvIconButton;

enum class PasteFlowStep { copy, hide, switchWindow, paste, restore };
QString pasteFlowStepTitle(PasteFlowStep step);

struct PasteFlowDelaySetting {
    int64_t value = 0;
    QString label;  // the tooltip: the description's start + value + " ms"
    std::function<void(int64_t)> onChanged;
};

struct PasteFlowStepDefinition {
    PasteFlowStep step;
    std::optional<PasteFlowDelaySetting> delay;
};

// A card's icon: an icon of the desktop theme when it has one, else a glyph of the icon font.
struct PasteFlowCardIcon {
    QString themeName;
    Icon glyph = Icon::none;
};

struct PasteFlowDefinition {
    QString title;
    std::vector<PasteFlowStepDefinition> steps;
    PasteFlowCardIcon icon;
};

int64_t clampDelay(int64_t value);

// The cards of the registered flows that have delays, in registration order, from the loaded settings; each
// delay's change saves only that one field of that one flow record.
std::vector<PasteFlowDefinition> buildPasteFlowDefinitions(const PasteFlowFactory& flows, GeneralConfigVm& settings);

// What the paste-flow section shows of the accessibility permission; the holder lives elsewhere.
class AccessibilityPermissionSource : public QObject {
    Q_OBJECT
public:
    enum class Status { asking, failed, granted, notGranted };
    virtual Status status() const = 0;
    virtual QString errorText() const = 0;
    // Asks again (with the system's prompt when `promptUser`) and publishes the answer.
    virtual void refreshPermission(bool promptUser) = 0;

signals:
    void changed();
};

// The row that says the pasting flows need the permission, with a button to ask for it; nothing when granted.
class PasteFlowAccessibilityWarning : public QWidget {
    Q_OBJECT
public:
    PasteFlowAccessibilityWarning(ThemeManager& theme, AccessibilityPermissionSource* permission,
                                  QWidget* parent = nullptr);
    QWidget* requestButton() const { return m_request; }

private:
    void rebuild();
    ThemeManager& m_theme;
    AccessibilityPermissionSource* m_permission;
    QWidget* m_request = nullptr;
};

// The clock and the value, with the delay's description as tooltip.
class TimeWidget : public QWidget {
    Q_OBJECT
public:
    TimeWidget(ThemeManager& theme, const QString& label, int64_t value, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_text;
};

// Minus, value, plus: steps of 100 ms, clamped to 0..10000.
class PasteFlowDelayControl : public QWidget {
    Q_OBJECT
public:
    PasteFlowDelayControl(ThemeManager& theme, PasteFlowDelaySetting setting, QWidget* parent = nullptr);
    ZvIconButton* decreaseButton() const { return m_decrease; }
    ZvIconButton* increaseButton() const { return m_increase; }
    TimeWidget* timeWidget() const { return m_time; }

private:
    ZvIconButton* m_decrease;
    ZvIconButton* m_increase;
    TimeWidget* m_time;
};

// The "Paste Flow" section: the permission row, then one card per flow with delays. Rebuilt on every change of the
// settings.
class SettingsPasteFlowCardsWidget : public QWidget {
    Q_OBJECT
public:
    struct Params {
        GeneralConfigVm* settings = nullptr;
        const PasteFlowFactory* flows = nullptr;
        AccessibilityPermissionSource* permission = nullptr;
    };
    SettingsPasteFlowCardsWidget(ThemeManager& theme, Params params, QWidget* parent = nullptr);
    // The shown delay controls, card by card, step by step.
    std::vector<PasteFlowDelayControl*> delayControls() const;
    QStringList cardTitles() const;

private:
    void rebuildCards();
    ThemeManager& m_theme;
    Params m_params;
    QWidget* m_cards;
};

}  // namespace mivra
