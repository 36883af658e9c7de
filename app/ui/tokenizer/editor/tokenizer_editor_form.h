#pragma once

#include <QPointer>
#include <QWidget>

#include "base/config/tokenizer_catalog_dto.h"

class QPushButton;
class QVBoxLayout;

namespace mivra {

class ThemeManager;
class TokenEditingManager;
class TokenizerAiAssistant;
class TokenizerAutoTest;
class TokenizerProcessorsRegistry;
class TokenParameterWidgetFactory;

// The editor mode's column: the assistant panel at the top, then the form of the tokenizer being edited (name,
// description, processor with its parameter editors, test status, processing method), and Save and Cancel under it.
// It is built anew for each editing manager and each processor; the parameter editors write into the manager
// themselves, the other fields report their changes through the signals.
class TokenizerEditorForm : public QWidget {
    Q_OBJECT

public:
    struct Params {
        TokenEditingManager& manager;
        const TokenParameterWidgetFactory& factory;
        const TokenizerProcessorsRegistry* processorsRegistry = nullptr;
        // Moved into the form's top; it outlives the form.
        TokenizerAiAssistant* assistant = nullptr;
        // Its outcome shows in the status banner and decides the Save button.
        TokenizerAutoTest& autoTest;
    };

    TokenizerEditorForm(ThemeManager& theme, Params params, QWidget* parent = nullptr);

    // The Save button, shown once a processor is chosen.
    QPushButton* saveButton() const;

signals:
    void nameEdited(const QString& name);
    void descriptionEdited(const QString& description);
    // Sent from the processor box's own event: the receiver rebuilds the form, so it should take it queued.
    void processorChosen(const QString& processorKey);
    void methodChosen(TokenizerProcessingMethod method);
    // Sent from the buttons' own events, as processorChosen.
    void saveRequested();
    void cancelRequested();

private:
    QWidget* buildFields();
    void addNameField(QVBoxLayout* layout);
    void addDescriptionField(QVBoxLayout* layout);
    QWidget* buildProcessorBox();
    QWidget* buildAdvancedOptions();
    QWidget* buildButtons();
    // The Save button's state and the banner of the automatic test.
    void refreshTestStatus();

    ThemeManager& m_theme;
    Params m_params;
    QPointer<QVBoxLayout> m_testStatusSlot;
    QPointer<QWidget> m_testStatus;
    QPointer<QPushButton> m_saveButton;
};

}  // namespace mivra
