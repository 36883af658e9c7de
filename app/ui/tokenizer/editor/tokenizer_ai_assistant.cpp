// The assistant panel of the tokenizer form: builds the question, sends it, and hands the answer to the editor.
#include "ui/tokenizer/editor/tokenizer_ai_assistant.h"
#include "ui/tokenizer/editor/editor_futures.h"
#include "ui/tokenizer/editor/editor_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QVBoxLayout>

#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "services/package_info.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/editor_status_banner.h"
#include "ui/tokenizer/editor/tokenizer_ai_matching.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("tokenizer_ai_assistant");
}

// Joins version and build number with a plus sign: version "1.4.0" with build "27" gives
// "1.4.0+27". Without a version the result is none, and the question is still sent.
std::optional<QString> clientVersion() {
    const PackageInfo info = readPackageInfo();
    if (info.version.isEmpty()) {
        log().warning("Failed to get package info for client version: no version");
        return std::nullopt;
    }
    return info.version + u'+' + info.buildNumber;
}

// The client's failure text as a sentence for the user: what went wrong, then the detail it gave.
QString failureSentence(QString text) {
    // These prefixes, and the patterns below, must match the client's wording exactly. A text that
    // matches neither prefix is taken as the assistant's own message and goes to the last return.
    static const QString called = QStringLiteral("Failed to call askAi: ");
    static const QString status = QStringLiteral("askAi call failed with status ");
    // Makes a fragment read as a sentence: "connection refused" becomes "Connection refused." An
    // empty text stays empty, and an existing full stop, exclamation or question mark is kept.
    const auto sentence = [](QString s) {
        s = s.trimmed();
        if (!s.isEmpty()) s[0] = s[0].toUpper();
        if (!s.isEmpty() && !s.endsWith(u'.') && !s.endsWith(u'!') && !s.endsWith(u'?')) s += u'.';
        return s;
    };
    if (text.startsWith(called)) {
        const QString detail = text.mid(called.size());
        static const QRegularExpression timeout(QStringLiteral("^no answer within (\\d+) ms$"));
        if (const QRegularExpressionMatch m = timeout.match(detail); m.hasMatch()) {
            // Milliseconds become seconds without trailing zeros: 30000 gives "30 seconds", 1500
            // gives "1.5 seconds" and 1000 gives "1 second".
            const double seconds = m.captured(1).toDouble() / 1000;
            return QStringLiteral("The tokenizer assistant did not answer within %1 %2. Try again later.")
                .arg(QString::number(seconds), seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
        }
        if (detail == QStringLiteral("the client is disposed"))
            return QStringLiteral("The request to the tokenizer assistant was stopped.");
        return QStringLiteral("No usable answer came from the tokenizer assistant: ") + sentence(detail);
    }
    if (text.startsWith(status)) {
        const QString rest = text.mid(status.size());
        // The first colon parts the code from the detail: "503: overloaded" gives status 503 and
        // the sentence "Overloaded." Without a colon the whole rest is the code and no detail
        // follows.
        const qsizetype colon = rest.indexOf(u':');
        const QString code = colon < 0 ? rest : rest.left(colon);
        const QString detail = colon < 0 ? QString() : rest.mid(colon + 1);
        QString s = QStringLiteral("The tokenizer assistant could not answer the request (status %1).").arg(code);
        if (!detail.trimmed().isEmpty()) s += u' ' + sentence(detail);
        return s;
    }
    // What the assistant itself said went wrong.
    return QStringLiteral("The tokenizer assistant could not answer the request: ") + sentence(text);
}

QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

}  // namespace

// Creates the lasting widgets once and leaves what depends on state, such as the send button, the
// banner and what is visible, to refresh(). That is why refresh() runs last, when all the widgets
// it touches exist.
TokenizerAiAssistant::TokenizerAiAssistant(ThemeManager& theme, Params params, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_params(std::move(params)) {
    m_client = std::make_unique<TokenizerAiClient>(std::make_unique<QNetworkAccessManager>(), m_params.askAiUri,
                                                   m_params.timeout);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(6);

    m_prompt = new ZvMemoField(m_theme, {.hintText = QStringLiteral("Describe how to form the blocks of text"),
                                         .labelText = QStringLiteral("Prompt:"),
                                         .minHeight = 50,
                                         .maxHeight = 200});
    column->addWidget(m_prompt);
    // Whether sending is possible depends on the prompt being non-blank, so each change of the
    // text has to update the send button.
    connect(m_prompt->editor(), &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    // Return on the main keyboard and Enter on the number pad are different keys in Qt, so both
    // get a shortcut.
    for (const QKeyCombination key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        // The widget context limits the shortcut to the time the prompt itself has the focus, so
        // the sample fields do not trigger a request.
        auto* shortcut = new QShortcut(QKeySequence(key), m_prompt->editor(), nullptr, nullptr, Qt::WidgetShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The same condition as canSend in refresh(), so the keyboard cannot send what the
            // button would not.
            if (!m_isLoading && !m_prompt->editor()->toPlainText().trimmed().isEmpty()) sendAiRequest();
        });
    }

    auto* sendRow = new QHBoxLayout;
    sendRow->setSpacing(6);
    m_warningRow = new QWidget;
    auto* warning = new QHBoxLayout(m_warningRow);
    warning->setContentsMargins(0, 0, 0, 0);
    const QColor errorColor = m_theme.current().colorScheme.error;
    auto* warningIcon = new QLabel;
    warningIcon->setPixmap(IconFont::icon(editor_icons::warning, errorColor, 16).pixmap(16, 16));
    auto* warningText =
        new QLabel(QStringLiteral("Sample source now includes preview content that will be shared with the AI."));
    warningText->setWordWrap(true);
    QPalette pal = warningText->palette();
    pal.setColor(QPalette::WindowText, errorColor);
    warningText->setPalette(pal);
    warning->addWidget(warningIcon, 0, Qt::AlignTop);
    warning->addWidget(warningText, 1);
    sendRow->addWidget(m_warningRow, 1);
    sendRow->addStretch();
    m_sendHolder = new QWidget;
    auto* sendLayout = new QHBoxLayout(m_sendHolder);
    sendLayout->setContentsMargins(0, 0, 0, 0);
    sendRow->addWidget(m_sendHolder);
    column->addLayout(sendRow);

    m_bannerSlot = new QVBoxLayout;
    m_bannerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_bannerSlot);

    m_includeSampleBox = new QCheckBox(QStringLiteral("Include sample source"));
    // clicked is emitted for the user's click and not for setChecked, so refresh() can set the box
    // from the state without running this handler again.
    connect(m_includeSampleBox, &QCheckBox::clicked, this, [this](bool on) {
        if (m_isLoading) {
            // The box stays clickable while a request runs, and by now the click has already
            // flipped it, so the mark is put back to the state the request was built from.
            m_includeSampleBox->setChecked(m_includeSampleSource);
            return;
        }
        setIncludeSampleSource(on);
    });
    column->addWidget(m_includeSampleBox);

    m_sampleBox = new QWidget;
    auto* sampleColumn = new QVBoxLayout(m_sampleBox);
    sampleColumn->setContentsMargins(0, 0, 0, 0);
    m_sampleButtons = new QWidget;
    auto* buttons = new QHBoxLayout(m_sampleButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    auto* copy = new QPushButton(IconFont::icon(editor_icons::arrowDown, palette().color(QPalette::ButtonText), 14),
                                 QStringLiteral("Copy from preview"));
    copy->setFlat(true);
    connect(copy, &QPushButton::clicked, this, [this] { copyFromPreview(); });
    auto* clear = new QPushButton(IconFont::icon(Icon::clear, palette().color(QPalette::ButtonText), 14),
                                  QStringLiteral("Clear sample source"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] { clearSampleSource(); });
    buttons->addWidget(copy);
    buttons->addWidget(clear);
    m_sample = new ZvMemoField(m_theme, {.hintText = QStringLiteral("Enter sample source here"),
                                         .labelText = QStringLiteral("Sample source:"),
                                         .minHeight = 50,
                                         .maxHeight = 400,
                                         .header = m_sampleButtons});
    sampleColumn->addWidget(m_sample);
    column->addWidget(m_sampleBox);

    m_includeTokensBox = new QCheckBox(QStringLiteral("Include sample tokens"));
    // Works like the sample source box: clicked ignores changes made by refresh(), and a click
    // during a request is undone.
    connect(m_includeTokensBox, &QCheckBox::clicked, this, [this](bool on) {
        if (m_isLoading) {
            m_includeTokensBox->setChecked(m_includeTokenExamples);
            return;
        }
        setIncludeTokenExamples(on);
    });
    column->addWidget(m_includeTokensBox);
    m_tokenBox = new QWidget;
    auto* tokenColumn = new QVBoxLayout(m_tokenBox);
    tokenColumn->setContentsMargins(0, 0, 0, 0);
    m_tokenRows = new QVBoxLayout;
    tokenColumn->addLayout(m_tokenRows);
    auto* add = new QPushButton(IconFont::icon(editor_icons::add, palette().color(QPalette::ButtonText), 14),
                                QStringLiteral("Add token sample"));
    add->setFlat(true);
    connect(add, &QPushButton::clicked, this, [this] { addTokenSample(); });
    m_addTokenButton = add;
    tokenColumn->addWidget(add, 0, Qt::AlignLeft);
    column->addWidget(m_tokenBox);

    // A build without the assistant's address offers no question: the section says so, and nothing can be sent.
    m_available = GcpEndpoints::isAllowedUrl(m_params.askAiUri);
    QWidget* content = body;
    if (!m_available) {
        body->setParent(this);  // kept for the state the rest reads, never shown
        body->hide();
        content = new EditorStatusBanner(m_theme, EditorStatusBanner::Kind::info, QString::fromLatin1(kUnavailable));
        m_unavailableNotice = content;
    }
    // The callback keeps m_isExpanded in step with the tile, whether the user or setExpanded
    // changes it.
    m_section = new ZvExpansionTile(m_theme, QStringLiteral("AI Assistant"), editor_icons::robot, false, {content},
                                    [this](bool expanded) { m_isExpanded = expanded; });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_section);
    refresh();
}

TokenizerAiAssistant::~TokenizerAiAssistant() {
    // A question still under way ends here; its answer finds the panel gone and is dropped.
    if (m_client) m_client->dispose();
}

QPlainTextEdit* TokenizerAiAssistant::promptField() const {
    return m_prompt->editor();
}

QPlainTextEdit* TokenizerAiAssistant::sampleField() const {
    return m_sample->editor();
}

// refresh() replaces the button, so a pointer from here must not be kept across a change of state.
// It is null when the assistant is not available.
QWidget* TokenizerAiAssistant::sendButton() const {
    return m_send;
}

void TokenizerAiAssistant::setExpanded(bool expanded) {
    m_section->setExpanded(expanded);
}

// Brings the widgets in line with the members, which hold the real state. Code that changes
// m_isLoading, a message, a hint or one of the include flags has to call this afterwards, or the
// panel keeps showing the old state.
void TokenizerAiAssistant::refresh() {
    const bool canSend = !m_isLoading && !m_prompt->editor()->toPlainText().trimmed().isEmpty();
    m_prompt->editor()->setReadOnly(m_isLoading);
    m_prompt->editor()->setEnabled(!m_isLoading);
    m_warningRow->setVisible(m_sampleFromPreview);

    if (m_send) {
        // Gone from view now; deleted once the event that may have come from it has been handled.
        m_send->hide();
        m_sendHolder->layout()->removeWidget(m_send);
        m_send->deleteLater();
        m_send = nullptr;
    }
    if (m_available) {
        // Loading and enabled state are passed at construction, so each refresh makes a new button
        // instead of updating the old one.
        auto* send = new ZvIconWithProgress(
            m_theme, m_isLoading, [this] { sendAiRequest(); }, canSend);
        m_send = send;
        m_sendHolder->layout()->addWidget(send);
    }

    if (m_banner) {
        m_bannerSlot->removeWidget(m_banner);
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    // At most one banner shows, in the order error, success, hint. A hint's reason therefore stays
    // hidden while a message of either other kind is set.
    if (m_errorMessage && !m_errorMessage->isEmpty()) {
        m_banner = new EditorStatusBanner(m_theme, EditorStatusBanner::Kind::error, *m_errorMessage);
    } else if (m_successMessage && !m_successMessage->isEmpty()) {
        QPushButton* select = nullptr;
        // The Select button appears only with a tokenizer found in the registry, since there is
        // nothing to confirm otherwise.
        if (m_existingTokenizerFound) {
            select = new QPushButton(QStringLiteral("Select"));
            connect(select, &QPushButton::clicked, this, [this] {
                if (m_params.onConfirmSelection) m_params.onConfirmSelection();
            });
        }
        m_banner = new EditorStatusBanner(m_theme, EditorStatusBanner::Kind::success, *m_successMessage, select);
    } else if (m_hints && m_hints->reason && !m_hints->reason->isEmpty()) {
        m_banner = new EditorStatusBanner(m_theme, EditorStatusBanner::Kind::info, *m_hints->reason);
    }
    if (m_banner) m_bannerSlot->addWidget(m_banner);

    m_includeSampleBox->setChecked(m_includeSampleSource);
    m_sampleBox->setVisible(m_includeSampleSource);
    m_sample->editor()->setEnabled(!m_isLoading);
    m_sampleButtons->setEnabled(!m_isLoading);
    m_includeTokensBox->setChecked(m_includeTokenExamples);
    m_tokenBox->setVisible(m_includeTokenExamples);
    for (const auto& field : m_tokenFields) {
        if (field) field->setEnabled(!m_isLoading);
    }
    // Disabling the whole row also blocks its remove button, so the samples cannot change while a
    // request runs.
    for (int i = 0; i < m_tokenRows->count(); ++i) {
        if (QWidget* row = m_tokenRows->itemAt(i)->widget()) row->setEnabled(!m_isLoading);
    }
    // Hides the button once the limit is reached; addTokenSample checks the same limit itself.
    m_addTokenButton->setVisible(static_cast<int>(m_tokenFields.size()) < kMaxTokenSamples);
    m_addTokenButton->setEnabled(!m_isLoading);
}

// Makes the rows anew around the existing fields, so the text typed in them survives while labels
// and captured indexes are renumbered. It ends in refresh(), so callers need not call it
// themselves.
void TokenizerAiAssistant::rebuildTokenRows() {
    while (QLayoutItem* item = m_tokenRows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The fields live on in m_tokenFields; only the row around them goes.
            for (const auto& field : m_tokenFields) {
                // Deleting a row deletes its children, so a field still in use has to be detached
                // first. A field already dropped from m_tokenFields is left in place and goes with
                // its row.
                if (field && field->parentWidget() == w) field->setParent(nullptr);
            }
            // The click on a row's own remove button leads here, so the row must last until that
            // handler has returned.
            w->deleteLater();
        }
        delete item;
    }
    for (size_t i = 0; i < m_tokenFields.size(); ++i) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout;
        auto* label = new QLabel(QStringLiteral("Token sample %1").arg(i + 1));
        QFont f = label->font();
        f.setPixelSize(10);
        label->setFont(f);
        column->addWidget(label);
        column->addWidget(m_tokenFields[i]);
        layout->addLayout(column, 1);
        // Held by value in the handler, which stays right because every addition or removal
        // rebuilds the rows.
        const int index = static_cast<int>(i);
        auto* remove = editor_icons::button(
            m_theme, editor_icons::remove, [this, index] { removeTokenSample(index); }, 18,
            QStringLiteral("Remove token sample"));
        layout->addWidget(remove, 0, Qt::AlignBottom);
        m_tokenRows->addWidget(row);
    }
    refresh();
}

void TokenizerAiAssistant::setIncludeSampleSource(bool include) {
    m_includeSampleSource = include;
    if (include) {
        // The preview may answer later, so this shows the sample box at once; copyFromPreview
        // refreshes again when the text arrives.
        refresh();
        copyFromPreview();
        return;
    }
    // Switching off discards the sample text, and clearing the flag takes the sharing warning away
    // with it.
    m_sample->editor()->clear();
    m_sampleFromPreview = false;
    refresh();
}

// Replaces the sample with the preview's text once it arrives. A reader that throws at once and
// one whose future fails later both end in the catch block below, because started() turns the
// throw into a failed future.
void TokenizerAiAssistant::copyFromPreview() {
    if (!m_params.readPreviewSample) return;
    QPointer<TokenizerAiAssistant> self(this);
    QFuture<QString> sample = editor_futures::started<QString>(m_params.readPreviewSample);
    // The continuation takes the future instead of its value so that it also runs after a failure;
    // result() then rethrows the error inside the try. Passing this as context runs it on the
    // panel's thread, where widgets may be touched.
    sample.then(this, [self](QFuture<QString> done) {
        if (!self) return;
        try {
            const QString text = done.result();
            if (text.isEmpty()) {
                // An empty preview leaves the field's present text alone and only takes the
                // warning away.
                self->m_sampleFromPreview = false;
            } else {
                self->m_sample->editor()->setPlainText(text);
                // This flag drives the warning that preview content will be shared. Editing the
                // text by hand does not reset it.
                self->m_sampleFromPreview = true;
            }
        } catch (...) {
            self->m_errorMessage = QStringLiteral("Failed to load sample: ") + failureText(std::current_exception());
            self->m_sampleFromPreview = false;
        }
        self->refresh();
    });
}

void TokenizerAiAssistant::clearSampleSource() {
    // The include box stays ticked, so the user can type a sample or copy the preview again.
    m_sample->editor()->clear();
    m_sampleFromPreview = false;
    refresh();
}

void TokenizerAiAssistant::setIncludeTokenExamples(bool include) {
    m_includeTokenExamples = include;
    if (include) {
        // The first switch-on opens one empty sample to type into. addTokenSample refreshes by way
        // of rebuildTokenRows, hence the early return.
        if (m_tokenFields.empty()) {
            addTokenSample();
            return;
        }
    } else {
        // Switching off drops the samples and their text. The list has to be empty before the
        // rebuild, or rows would be made again for fields about to be deleted.
        for (const auto& field : m_tokenFields) {
            if (field) field->deleteLater();
        }
        m_tokenFields.clear();
        rebuildTokenRows();
        return;
    }
    refresh();
}

void TokenizerAiAssistant::addTokenSample() {
    // Refused while a request runs, so a caller handling an answer must clear m_isLoading first,
    // as handleResult does.
    if (static_cast<int>(m_tokenFields.size()) >= kMaxTokenSamples || m_isLoading) return;
    auto* field = new QPlainTextEdit;
    field->setFixedHeight(50);
    connect(field, &QPlainTextEdit::textChanged, field, [field] {
        const QString text = field->toPlainText();
        if (text.size() <= kMaxTokenSampleChars) return;
        // setPlainText would emit textChanged and enter this handler again; the blocker prevents
        // that for the rest of the scope.
        QSignalBlocker block(field);
        field->setPlainText(text.left(kMaxTokenSampleChars));
        // setPlainText puts the cursor at the start, so without this the user's next character
        // would land in front of the text.
        field->moveCursor(QTextCursor::End);
    });
    m_tokenFields.emplace_back(field);
    rebuildTokenRows();
}

// Later samples move up: after removing the first of three, the former second is labelled "Token
// sample 1". The last one may go too, which leaves the section open with just the add button.
void TokenizerAiAssistant::removeTokenSample(int index) {
    if (index < 0 || index >= static_cast<int>(m_tokenFields.size())) return;
    if (m_tokenFields[index]) m_tokenFields[index]->deleteLater();
    // Erased before the rebuild, so rebuildTokenRows does not detach the field and it disappears
    // together with its old row.
    m_tokenFields.erase(m_tokenFields.begin() + index);
    rebuildTokenRows();
}

// Gives none both when the section is off and when all samples are blank, so the request never
// carries an empty list. Fields holding "  a " and "" give a list with just "a".
std::optional<std::vector<QString>> TokenizerAiAssistant::collectTokenExamples() const {
    if (!m_includeTokenExamples) return std::nullopt;
    std::vector<QString> examples;
    for (const auto& field : m_tokenFields) {
        const QString text = field ? field->toPlainText().trimmed() : QString();
        if (!text.isEmpty()) examples.push_back(text);
    }
    if (examples.empty()) return std::nullopt;
    return examples;
}

// Rethrows the error to tell its type apart, as an exception_ptr cannot be inspected directly. It
// must not be null, which rethrow_exception does not allow.
QString TokenizerAiAssistant::failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UnsupportedOperationError& e) {
        return QStringLiteral("Unsupported operation: ") + QString::fromStdString(e.what());
    } catch (...) {
        return QString::fromStdString(describeError(std::current_exception()).first);
    }
}

// Takes the question from the form and sends it; the outcome arrives later in handleResult. Just
// one request runs at a time, because m_isLoading is set here and cleared there.
void TokenizerAiAssistant::sendAiRequest() {
    if (m_isLoading || !m_available) return;
    const QString prompt = m_prompt->editor()->toPlainText().trimmed();
    if (prompt.isEmpty()) {
        m_errorMessage = QStringLiteral("Prompt is required");
        refresh();
        return;
    }
    m_isLoading = true;
    // The last outcome goes before the refresh below, so no old banner stands beside the running
    // request.
    m_errorMessage.reset();
    m_successMessage.reset();
    m_hints.reset();
    m_existingTokenizerFound = false;
    std::optional<QString> sample;
    if (m_includeSampleSource) {
        const QString text = m_sample->editor()->toPlainText();
        // The sample is sent untrimmed, unlike the prompt, and left out when the box is off or the
        // field is empty.
        if (!text.isEmpty()) sample = text;
    }
    const std::optional<std::vector<QString>> examples = collectTokenExamples();
    refresh();
    // The panel may be gone when the answer comes, so the continuation checks this pointer before
    // using it.
    QPointer<TokenizerAiAssistant> self(this);
    m_client->askAi(clientVersion(), prompt, sample, examples)
        .then(this, [self](const TokenizerAiClient::AiResult& result) {
            if (self) self->handleResult(result);
        });
}

// Handles the answer in a fixed order. An error ends it, and so does the key of an existing
// tokenizer; otherwise a suggested record is applied first and hints are looked at after it, so
// one answer can bring both.
void TokenizerAiAssistant::handleResult(const TokenizerAiClient::AiResult& result) {
    log().fine([&] {
        std::string text = "askAi() result: ";
        if (const auto* error = result.asError()) return text + "Error(" + describeError(error->exception).first + ")";
        return text + "Ok";
    });
    // Cleared before anything else, since the refresh on each path unlocks the form from it and
    // addTokenSample refuses to work while it is set.
    m_isLoading = false;
    if (const auto* error = result.asError()) {
        m_errorMessage = failureSentence(QString::fromStdString(describeError(error->exception).first));
        refresh();
        return;
    }
    const TokenizerAiResponse& response = result.asOk()->value;
    QPointer<TokenizerAiAssistant> self(this);
    if (response.existingTokenizer && !response.existingTokenizer->tokenKey.isEmpty()) {
        const QString key = response.existingTokenizer->tokenKey;
        // Without a registry the lookup counts as not found, so the user sees the message with the
        // key.
        auto record = m_params.tokenizerRegistry ? m_params.tokenizerRegistry->getTokenizer(key) : nullptr;
        if (!record) {
            m_errorMessage = QStringLiteral("Tokenizer with key ") + quoted(key) + QStringLiteral(" was not found");
        } else {
            try {
                m_params.onSelectTokenizer(record);
                // The callback may have destroyed the panel, so no member can be touched before
                // this check; the same holds after the other callbacks below and in the catch
                // blocks.
                if (!self) return;
                m_existingTokenizerFound = true;
                m_successMessage =
                    QStringLiteral("An existing tokenizer matching your request was found: ") + quoted(record->title);
            } catch (...) {
                if (!self) return;
                m_errorMessage = failureText(std::current_exception());
            }
        }
        refresh();
        return;
    }
    if (response.tokenizerRecord) {
        const TokenizerAiRecord& suggestion = *response.tokenizerRecord;
        try {
            // The suggestion goes into the form before the search for an equal tokenizer, so the
            // form is filled even when none is found. A match is then selected through the second
            // callback.
            m_params.onApplyTokenizerRecord(suggestion);
            if (!self) return;
            std::shared_ptr<const TokenizerRecordDto> existing;
            // The search needs both registries; without them the suggestion simply stays in the
            // form.
            if (m_params.processorsRegistry && m_params.tokenizerRegistry) {
                existing = tokenizer_ai_matching::findExistingTokenizer(*m_params.processorsRegistry,
                                                                        m_params.tokenizerRegistry->allTokenizers(),
                                                                        suggestion.tokenizerProcKey, suggestion.params);
            }
            if (!existing) {
                // No message is set in this case, which leaves the banner free for the reason of a
                // hint.
                m_existingTokenizerFound = false;
            } else {
                m_params.onSelectTokenizer(existing);
                if (!self) return;
                m_existingTokenizerFound = true;
                m_successMessage =
                    QStringLiteral("An existing tokenizer matching your request was found: ") + quoted(existing->title);
            }
        } catch (...) {
            if (!self) return;
            m_errorMessage = failureText(std::current_exception());
            refresh();
            // Returning here skips the hints, so after a failed callback the error alone is shown.
            return;
        }
    }
    if (response.hintsNeeded) {
        m_hints = response.hintsNeeded;
        if (m_hints->tokenExamples) {
            // The assistant asks for examples, so the section opens with a field ready to fill.
            // That call refreshes the panel itself, showing the hint's reason as well if no other
            // message is set.
            setIncludeTokenExamples(true);
            return;
        }
    }
    refresh();
}

}  // namespace mivra
