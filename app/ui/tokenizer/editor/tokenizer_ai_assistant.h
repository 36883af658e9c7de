#pragma once

#include <QCheckBox>
#include <QFuture>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/utils/error.h"
#include "sync/catalog/tokenizer_ai_client.h"

class QVBoxLayout;
class QLabel;

namespace mivra {

class TokenizerProcessorsRegistry;
class ThemeManager;
class TokenizerRegistry;
class ZvExpansionTile;
class ZvMemoField;
class EditorStatusBanner;

// An operation the editor cannot do with what it was given; shown as "Unsupported operation: <message>".
class UnsupportedOperationError : public Error {
public:
    using Error::Error;
};

// The collapsible "AI Assistant" section at the top of the tokenizer form: a prompt, an optional sample and example
// tokens go to the remote assistant; its answer selects an existing tokenizer or fills the form with a suggestion.
// Everything past its own fields goes through the editor's callbacks.
class TokenizerAiAssistant : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxTokenSamples = 4;
    static constexpr int kMaxTokenSampleChars = 4000;
    // What the section shows in a build without the assistant's address.
    static constexpr const char* kUnavailable = "This build has no tokenizer assistant.";

    struct Params {
        // The preview's sample (fails with the reason it cannot be read).
        std::function<QFuture<QString>()> readPreviewSample;
        // Fills the form with the suggestion; throws when it cannot.
        std::function<void(const TokenizerAiRecord&)> onApplyTokenizerRecord;
        std::function<void()> onConfirmSelection;
        // Makes the tokenizer the editor's selection; throws when it cannot.
        std::function<void(std::shared_ptr<const TokenizerRecordDto>)> onSelectTokenizer;
        const TokenizerProcessorsRegistry* processorsRegistry = nullptr;
        std::shared_ptr<TokenizerRegistry> tokenizerRegistry;
        QUrl askAiUri;
        std::chrono::milliseconds timeout = TokenizerAiClient::kDefaultTimeout;
    };

    TokenizerAiAssistant(ThemeManager& theme, Params params, QWidget* parent = nullptr);
    ~TokenizerAiAssistant() override;

    // The state the panel shows.
    bool isLoading() const { return m_isLoading; }
    bool isExpanded() const { return m_isExpanded; }
    bool includeSampleSource() const { return m_includeSampleSource; }
    bool includeTokenExamples() const { return m_includeTokenExamples; }
    bool sampleFromPreview() const { return m_sampleFromPreview; }
    bool existingTokenizerFound() const { return m_existingTokenizerFound; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& successMessage() const { return m_successMessage; }
    const std::optional<TokenizerAiHints>& hints() const { return m_hints; }
    // The banner now shown, or null.
    EditorStatusBanner* banner() const { return m_banner; }

    QPlainTextEdit* promptField() const;
    QPlainTextEdit* sampleField() const;
    const std::vector<QPointer<QPlainTextEdit>>& tokenSampleFields() const { return m_tokenFields; }
    QWidget* sendButton() const;
    // Whether questions can be sent at all (the build has the assistant's address).
    bool isAvailable() const { return m_available; }
    QWidget* unavailableNotice() const { return m_unavailableNotice; }
    ZvExpansionTile* section() const { return m_section; }

    void setExpanded(bool expanded);
    void setIncludeSampleSource(bool include);
    void setIncludeTokenExamples(bool include);
    void copyFromPreview();
    void clearSampleSource();
    void addTokenSample();
    void removeTokenSample(int index);
    void sendAiRequest();

    // The text a failure shows as.
    static QString failureText(std::exception_ptr error);

private:
    void refresh();
    void rebuildTokenRows();
    std::optional<std::vector<QString>> collectTokenExamples() const;
    void handleResult(const TokenizerAiClient::AiResult& result);

    ThemeManager& m_theme;
    Params m_params;
    std::unique_ptr<TokenizerAiClient> m_client;
    ZvExpansionTile* m_section = nullptr;
    ZvMemoField* m_prompt = nullptr;
    ZvMemoField* m_sample = nullptr;
    QWidget* m_sampleBox = nullptr;
    QWidget* m_warningRow = nullptr;
    QWidget* m_sendHolder = nullptr;
    QWidget* m_send = nullptr;
    QVBoxLayout* m_bannerSlot = nullptr;
    EditorStatusBanner* m_banner = nullptr;
    QCheckBox* m_includeSampleBox = nullptr;
    QCheckBox* m_includeTokensBox = nullptr;
    QWidget* m_sampleButtons = nullptr;
    QWidget* m_tokenBox = nullptr;
    QVBoxLayout* m_tokenRows = nullptr;
    QWidget* m_addTokenButton = nullptr;
    std::vector<QPointer<QPlainTextEdit>> m_tokenFields;

    bool m_includeSampleSource = false;
    bool m_includeTokenExamples = false;
    bool m_available = true;  // the build has the assistant's address
    QWidget* m_unavailableNotice = nullptr;
    bool m_isLoading = false;
    bool m_isExpanded = false;
    bool m_sampleFromPreview = false;
    bool m_existingTokenizerFound = false;
    std::optional<TokenizerAiHints> m_hints;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
};

}  // namespace mivra
