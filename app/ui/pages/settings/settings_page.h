#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "ui/widgets/shared/ui_context.h"

class QLabel;
class QPushButton;

namespace mivra {

class AccessibilityPermissionSource;
class GeneralConfigVm;
class LaunchAtStartupService;
class PasteFlowFactory;
class ShortcutsNotifier;
class ThemeManager;
class ZvSimpleCheckbox;

enum class ConfigSection { general, pasteFlow, hotKeys, textViewerAdvanced };
QString configSectionTitle(ConfigSection section);

// A whole number as the paragraph field reads it: surrounding white space ignored, an optional sign, an optional
// 0x prefix for hexadecimal, ASCII digits only. Nothing for anything else (or a number beyond 64 bits).
std::optional<int64_t> parseWholeNumber(const QString& text);

// What the paragraph field makes of a text: the number to apply, or the message to show.
struct ParagraphLengthInput {
    std::optional<int64_t> value;
    QString message;
};
ParagraphLengthInput checkParagraphLength(const QString& text);

// The "Run At Startup" button: asks the host whether the application starts at log-in, then offers to switch it.
class LaunchAtStartupToggle : public QWidget {
    Q_OBJECT
public:
    LaunchAtStartupToggle(ThemeManager& theme, LaunchAtStartupService* service, QWidget* parent = nullptr);
    // The shown button, or null while asking or after a failed query.
    QPushButton* button() const { return m_button; }
    QLabel* errorLabel() const { return m_error; }
    bool isAsking() const { return m_asking; }

private:
    void refreshStatus();
    void show(QWidget* content);

    ThemeManager& m_theme;
    LaunchAtStartupService* m_service;
    QPointer<QWidget> m_content;
    QPushButton* m_button = nullptr;
    QLabel* m_error = nullptr;
    bool m_asking = false;
};

// The settings page: the section menu on the left, the selected section on the right, "Ok" below.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    struct Params {
        ConfigSection initialSection = ConfigSection::general;
        GeneralConfigVm* settings = nullptr;
        LaunchAtStartupService* launchAtStartup = nullptr;
        ShortcutsNotifier* shortcuts = nullptr;
        const PasteFlowFactory* pasteFlows = nullptr;
        AccessibilityPermissionSource* permission = nullptr;
        // "Ok": closes the page; by default the top overlay.
        std::function<void()> close;
    };
    SettingsPage(UiContext ui, Params params, QWidget* parent = nullptr);

    ConfigSection selected() const { return m_selected; }
    QWidget* menuEntry(ConfigSection section) const;
    QWidget* content() const { return m_content; }
    QPushButton* okButton() const { return m_ok; }
    // The General rows' controls and the paragraph field (null while another section is shown).
    ZvSimpleCheckbox* trackActiveWindowsBox() const;
    ZvSimpleCheckbox* autoReportingBox() const;
    QLineEdit* paragraphField() const;
    QLabel* paragraphMessage() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void select(ConfigSection section);
    QWidget* buildConfigContent();
    QWidget* buildGeneralConfig();
    QWidget* buildTextViewerAdvancedConfig();
    QWidget* numericSetting(int64_t value);
    void refreshFromSettings();
    void logSectionGeometry();

    UiContext m_ui;
    Params m_params;
    ConfigSection m_selected;
    QWidget* m_menu = nullptr;
    QWidget* m_contentHolder = nullptr;
    QPointer<QWidget> m_content;
    QPushButton* m_ok = nullptr;
    QPointer<ZvSimpleCheckbox> m_trackBox;
    QPointer<ZvSimpleCheckbox> m_reportBox;
    QPointer<QLineEdit> m_paragraphField;
    QPointer<QLabel> m_paragraphMessage;
    int64_t m_paragraphBuiltValue = 0;
    bool m_focusedOnce = false;
};

}  // namespace mivra
