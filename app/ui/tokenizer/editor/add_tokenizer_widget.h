#pragma once

#include <QFuture>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/io/file_range.h"
#include "sync/catalog/tokenizer_ai_client.h"
#include "ui/tokenizer/editor/tokenizer_preview_source.h"
#include "ui/widgets/shared/selectable_items.h"
#include "ui/widgets/shared/ui_context.h"

class QLayout;
class QMenu;
class QVBoxLayout;
class QPushButton;

namespace mivra {

class DynamicListView;
class OverlayRoute;
class TokenEditingManager;
class TokenizerAiAssistant;
class TokenizerAutoTest;
class TokenizerCatalogPersistence;
class TokenizerEditorForm;
class TokenizerLists;
class TokenizerPreviewPane;
class TokenizerProcessorsRegistry;
class TokenParameterWidgetFactory;
class TokenOverlayLayer;
class TokensController;

// The tokenizer editor: pick the tokenizer of the open file, and create, clone, edit and remove custom tokenizers
// while the preview on the right shows what the chosen or edited tokenizer makes of the text.
//
// The screen holds the selection and the editing manager and carries out the actions; its parts build the views:
// TokenizerLists (list mode), TokenizerEditorForm (editor mode), TokenizerPreviewPane (the right column), and
// TokenizerAutoTest tests the form.
//
// Open it with showAddTokenizerWidget:
// - from the token toolbar: filePath = the viewed file, previewRange = TokenizerPreviewSource::previewRange(),
//   no title;
// - from the application menu: no file, no range, title "Tokenizers".
class AddTokenizerWidget : public QWidget {
    Q_OBJECT

public:
    using Record = std::shared_ptr<const TokenizerRecordDto>;

    struct Params {
        // The file whose tokenizer is being chosen (the viewed file's catalog path), if any.
        std::optional<QString> filePath;
        // The part of that file the preview shows.
        std::optional<FileRange> previewRange;
        const TokenizerProcessorsRegistry* processorsRegistry = nullptr;
        TokenizerCatalogPersistence* catalog = nullptr;
        // The sample file of the configuration folder.
        QString sampleFilePath;
        // The tokenizer assistant's address and the time it may take to answer.
        QUrl askAiUri;
        std::chrono::milliseconds assistantTimeout = TokenizerAiClient::kDefaultTimeout;
        // Closes the page; by default the top overlay is popped.
        std::function<void()> onClose;
    };

    AddTokenizerWidget(UiContext ui, Params params, QWidget* parent = nullptr);
    ~AddTokenizerWidget() override;

    // The state, for the views that follow it and for tests.
    bool isEditorMode() const { return static_cast<bool>(m_manager); }
    TokenEditingManager* tokenEditingManager() const { return m_manager.get(); }
    TokenizerAutoTest& autoTest() const { return *m_autoTest; }
    const Record& selectedTokenizerRecord() const { return m_selected; }
    PreviewOptions getEffectiveOption() const;
    QString previewFilePath() const;
    TokenizerAiAssistant* assistant() const;
    DynamicListView* previewViewer() const;
    TokensController* previewTokensController() const;
    TokenOverlayLayer* previewOverlay() const;
    QPushButton* selectButton() const { return m_selectButton; }
    // The editor's Save button, when shown.
    QPushButton* saveButton() const;
    SelectableItems<Record>* defaultList() const;
    SelectableItems<Record>* customList() const;
    QWidget* previewPane() const;
    // The custom section's add button, while the lists are shown.
    QWidget* addCustomButton() const;
    // The last row menu opened, while it is open.
    QMenu* rowMenu() const;

    // The screen's actions.
    QFuture<void> selectTokenizer(Record record);
    void confirmSelection();
    void addToken();
    void cloneToken(const Record& record);
    void editToken(const Record& record);
    void removeToken(const Record& record);
    void applyAiTokenizerRecord(const TokenizerAiRecord& suggestion);
    void chooseProcessor(const QString& processorKey);
    void setTokenizerName(const QString& name);
    void setProcessingMethod(TokenizerProcessingMethod method);
    void save();
    void cancelEditor();
    void setPreviewOption(PreviewOptions option);
    void doubleClick(const Record& record);
    // The assistant's sample of the preview.
    QFuture<QString> readPreviewSampleText() const;

private:
    void buildLayout();
    QLayout* buildBottomRow();
    void connectLists();
    // The left column: the lists in list mode, the form in editor mode.
    void rebuild();
    void dropLeftColumn();
    QWidget* buildForm();
    TokenizerAiAssistant* makeAssistant();
    // Runs `action` once the event being handled is over: the control that sent the event may sit in the column the
    // action rebuilds.
    void later(std::function<void()> action);
    void replaceManager(std::unique_ptr<TokenEditingManager> manager);
    void setTokenizerDescription(const QString& description);
    void onTokenParamChange();
    void onCatalogChanged();
    void clearTokenizerSelections();
    void close();

    UiContext m_ui;
    Params m_params;
    Record m_selected;
    std::unique_ptr<TokenEditingManager> m_manager;
    std::unique_ptr<TokenParameterWidgetFactory> m_factory;
    std::unique_ptr<TokenizerLists> m_lists;
    TokenizerAutoTest* m_autoTest = nullptr;
    TokenizerPreviewPane* m_preview = nullptr;
    QVBoxLayout* m_leftSlot = nullptr;
    QPointer<QWidget> m_left;
    QPointer<TokenizerEditorForm> m_form;
    QPointer<TokenizerAiAssistant> m_assistant;
    QPushButton* m_selectButton = nullptr;
};

// Pushes the editor as an overlay page ("Tokenizers" is the application menu's title; the token toolbar gives none).
OverlayRoute* showAddTokenizerWidget(UiContext ui, AddTokenizerWidget::Params params,
                                     const std::optional<QString>& title = std::nullopt);

}  // namespace mivra
