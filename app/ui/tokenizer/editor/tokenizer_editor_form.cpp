// The tokenizer editor's form: its fields, the processor and method choices, the test status and Save.
#include "ui/tokenizer/editor/tokenizer_editor_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStylePainter>
#include <QVBoxLayout>

#include "base/log/logging.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/editor_controls.h"
#include "ui/tokenizer/editor/editor_status_banner.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/token_parameter_widget_factory.h"
#include "ui/tokenizer/editor/tokenizer_ai_assistant.h"
#include "ui/tokenizer/editor/tokenizer_auto_test.h"
#include "ui/widgets/shared/input_components.h"

namespace mivra {

namespace {

// Every message from this file goes through the one logger named here, so filtering on that name
// covers both the build of the form and the Save button's state.
Logger& log() {
    return Logger::get("add_tokenizer_widget");
}

// Goes by the type name of the entry's attributes, not by its registry key. An entry without
// attributes gives an empty type name, which matches neither splitter, so it ends as "Regexp
// Matcher", as does any other type. The returned strings double as lookup keys for
// processorDescription, so the two functions must be changed together.
QString processorTitle(const RegistryEntry& entry) {
    const QString type = entry.tokenProcessorAttibutes ? entry.tokenProcessorAttibutes->typeName() : QString();
    if (type == QLatin1String("StringSplitterProcessorAttributes")) return QStringLiteral("String Splitter");
    if (type == QLatin1String("RegexpSplitterProcessorAttributes")) return QStringLiteral("Regexp Splitter");
    return QStringLiteral("Regexp Matcher");
}

// Expects a title exactly as processorTitle returns it; anything else gets the matcher's text from
// the last return. The texts carry ** and list marks, so they have to pass through FormattedText
// or richTooltip before they are shown.
QString processorDescription(const QString& title) {
    if (title == QLatin1String("String Splitter"))
        return QStringLiteral(
            "Splits text into blocks using one or more specified strings as delimiters. This processor is ideal for "
            "content that has consistent, recurring separators. For example, you can use it to split a document by "
            "chapters, sections, or any other predefined marker.\n\n**Key Features:**\n- **Multi-Delimiter Support:** "
            "Use a list of strings to define multiple separators.\n- **Case-Sensitivity Control:** Choose whether the "
            "delimiters should be case-sensitive.\n\n**Use Cases:**\nBest for structured text where separators are "
            "consistent and predictable, such as log files, formatted reports, or documents with clear headings.");
    if (title == QLatin1String("Regexp Splitter"))
        return QStringLiteral(
            "Splits text into blocks using a regular expression (regexp) as a delimiter. This is more powerful than a "
            "simple string splitter because it allows you to define a pattern for the separator.\n\n**Key "
            "Features:**\n- **Pattern-Based Splitting:** Use regular expressions to define complex delimiters.\n- "
            "**Case-Insensitive Mode:** Option to ignore case when matching the delimiter pattern.\n- **Multiline "
            "Mode:** Allows the delimiter pattern to match across multiple lines.\n\n**Use Cases:**\nIdeal for text "
            "where separators are not fixed strings but follow a predictable pattern. For example, splitting a "
            "document by any line that starts with 'Chapter [number]', or splitting a log file by timestamps that "
            "match a certain format.");
    return QStringLiteral(
        "Extracts text blocks that match a specified regular expression (regexp) pattern. This processor is highly "
        "versatile and can be used to capture complex, variable patterns in your text.\n\n**Key Features:**\n- "
        "**Powerful Pattern Matching:** Use the full power of regular expressions to define what constitutes a "
        "token.\n- **Case-Insensitive Mode:** Option to ignore case when matching patterns.\n- **Multiline Mode:** "
        "Allows patterns to match across multiple lines.\n\n**Use Cases:**\nIdeal for semi-structured or "
        "unstructured text where tokens follow a specific but complex format, such as extracting function "
        "definitions from code, finding all email addresses in a document, or capturing log entries that follow a "
        "certain pattern.");
}

// An unknown key gives an empty string, which buildProcessorBox takes as "add the entry without an
// icon".
QString badgeText(const QString& processorKey) {
    if (processorKey == QLatin1String("string_splitter")) return QStringLiteral("Ss");
    if (processorKey == QLatin1String("regexp_matcher")) return QStringLiteral("Rm");
    if (processorKey == QLatin1String("regexp_splitter")) return QStringLiteral("Rs");
    return QString();
}

// Turns the marked-up text into HTML first and replaces the line breaks last, because HTML shows a
// bare newline as a space: "a\n\nb" has to become "a<br><br>b" to keep its blank line.
QString richTooltip(const QString& text) {
    return formattedTextHtml(getFormattedTextSpan(text)).replace(u'\n', "<br>");
}

// One row of the method dropdown. `shown` is the text in the open menu and `label` the one in the
// closed box; they differ for the automatic method alone. `details` is marked-up text for the
// tooltip.
struct MethodEntry {
    TokenizerProcessingMethod value;
    QString label;
    QString shown;
    QString details;
};

// Built once, on the first call. The position in this vector is also the item's index in the
// dropdown: the fill loop, the painting and the activated handler all count on it, so the dropdown
// must hold exactly these entries in this order.
const std::vector<MethodEntry>& methodEntries() {
    static const std::vector<MethodEntry> entries = {
        {TokenizerProcessingMethod::auto_, QStringLiteral("Auto"), QStringLiteral("Auto (default)"),
         QStringLiteral("**Recommended.** Determines the best method based on file size and tokenizer configuration.")},
        {TokenizerProcessingMethod::lineInflight, QStringLiteral("Line"), QStringLiteral("Line"),
         QStringLiteral("Tokenizer is applied to a line only. Tokenizer supports **In-flight tokenization** and does "
                        "not require pre-processing.\n\n**Limitation:** no tokens across multiple lines.")},
        {TokenizerProcessingMethod::chunkedPreprocesing, QStringLiteral("Chunked"), QStringLiteral("Chunked"),
         QStringLiteral("File is processed in **chunks**.\n\nThis method is suitable for large files.")},
        {TokenizerProcessingMethod::fullPreprocessing, QStringLiteral("Full file"), QStringLiteral("Full file"),
         QStringLiteral("File is processed in **full**.\n\nThis method is not suitable for large files.")},
    };
    return entries;
}

// The method dropdown: the open menu shows "Auto (default)", the closed box "Auto".
class MethodComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Draws the box as QComboBox does, but swaps the text in the style option just before drawing.
    // The item itself keeps its longer text, so the open menu is unaffected.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const int index = currentIndex();
        // The current index is -1 while nothing is selected; the option then keeps the text that
        // initStyleOption gave it.
        if (index >= 0 && index < static_cast<int>(methodEntries().size()))
            option.currentText = methodEntries()[index].label;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

QLabel* sectionTitle(const QString& text) {
    auto* label = new QLabel(text);
    // Without this, QLabel would guess the format and could read a title that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// A scroll area for a column whose content fits its width: texts wrap and dropdowns shrink.
QScrollArea* verticalScrollArea() {
    auto* scroll = new QScrollArea;
    // Makes the content follow the viewport's width. With the horizontal bar switched off below,
    // anything wider than the viewport would be cut with no way to reach it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

// The layout is installed on the widget, which then owns it. Margins are zero so that nested
// columns line up; spacing stays at the style's default unless the caller sets it.
QVBoxLayout* plainColumn(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

// The order matters: buildFields makes the slot for the test banner and buildButtons makes the
// Save button, and refreshTestStatus, called last, fills in both. The processor choice is read
// while building, so a later change of processor needs a new form.
TokenizerEditorForm::TokenizerEditorForm(ThemeManager& theme, Params params, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_params(params) {
    log().finer([&] {
        const RegistryEntry* e = m_params.manager.selectedTokenizerProcessor();
        return "buildTokenEditorWidget() tokenEditingManager?.selectedTokenizerProcessor=" +
               (e ? e->toString() : QString("null")).toStdString();
    });
    QVBoxLayout* layout = plainColumn(this);
    QScrollArea* scroll = verticalScrollArea();
    auto* body = new QWidget;
    // Ignoring the horizontal hint lets the scroll area shrink the body to any width. With another
    // policy the body's minimum width would hold, and in a narrow column its right side would be
    // cut off.
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 4, 0);
    bodyLayout->setSpacing(8);
    if (m_params.assistant) {
        // Adding the panel to the layout makes `body` its Qt parent, and a Qt parent deletes its
        // children. To outlive the form, the panel has to be moved elsewhere before the form is
        // destroyed.
        bodyLayout->addWidget(m_params.assistant);
        // Changing a widget's parent hides it, and a panel hidden explicitly earlier would stay
        // hidden, so it is shown by hand.
        m_params.assistant->show();
    }
    bodyLayout->addWidget(
        new ZvExpansionTile(m_theme, QStringLiteral("Token Parameters"), Icon::settings, true, {buildFields()}));
    // Takes up the spare height, so that a short form stays at the top of the viewport.
    bodyLayout->addStretch();
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    // Placed outside the scroll area, so Save and Cancel stay in view however far the fields are
    // scrolled.
    layout->addWidget(buildButtons());
    // With the form as receiver, the connection ends when the form is destroyed, though the test
    // object belongs to someone else. The direct call after it is needed because the signal tells
    // only of later changes, while a test may already be running or finished.
    connect(&m_params.autoTest, &TokenizerAutoTest::changed, this, &TokenizerEditorForm::refreshTestStatus);
    refreshTestStatus();
}

// Null while no processor is chosen, since buildButtons creates the button only then; callers have
// to check.
QPushButton* TokenizerEditorForm::saveButton() const {
    return m_saveButton;
}

QWidget* TokenizerEditorForm::buildFields() {
    auto* fields = new QWidget;
    auto* layout = plainColumn(fields);
    layout->setSpacing(8);
    addNameField(layout);
    addDescriptionField(layout);
    layout->addWidget(new OutlinedContainer(m_theme, buildProcessorBox()));
    // An empty holder that keeps the banner's place between the processor box and the advanced
    // options. refreshTestStatus puts banners in and takes them out without touching the rest of
    // the column.
    auto* statusHolder = new QWidget;
    m_testStatusSlot = plainColumn(statusHolder);
    layout->addWidget(statusHolder);
    layout->addWidget(
        new ZvExpansionTile(m_theme, QStringLiteral("Advanced Options"), Icon::none, false, {buildAdvancedOptions()}));
    return fields;
}

void TokenizerEditorForm::addNameField(QVBoxLayout* layout) {
    auto* label = new QLabel(QStringLiteral("Tokenizer Name"));
    auto* name = new QLineEdit(m_params.manager.name());
    name->setAccessibleName(QStringLiteral("Tokenizer Name"));
    // textEdited reports typing only, not text set by code, so filling the field can't come back
    // as an edit.
    connect(name, &QLineEdit::textEdited, this, &TokenizerEditorForm::nameEdited);
    layout->addWidget(label);
    layout->addWidget(name);
}

void TokenizerEditorForm::addDescriptionField(QVBoxLayout* layout) {
    auto* description = new ZvMemoField(m_theme, {.hintText = QStringLiteral("Enter tokenizer description here"),
                                                  .labelText = QStringLiteral("Tokenizer Description"),
                                                  .minHeight = 50,
                                                  .maxHeight = 200});
    // Set before the connection below: textChanged also fires for text set by code, and the stored
    // description would otherwise be reported as an edit at once.
    description->editor()->setPlainText(m_params.manager.description());
    connect(description->editor(), &QPlainTextEdit::textChanged, this,
            [this, description] { emit descriptionEdited(description->editor()->toPlainText()); });
    layout->addWidget(description);
}

// Builds the dropdown from the registry and, once a processor is chosen, its description and
// parameter editors beneath. A new choice changes nothing here: it is only reported, and the box
// shows it when the form is built again from the manager.
QWidget* TokenizerEditorForm::buildProcessorBox() {
    auto* box = new QWidget;
    auto* layout = plainColumn(box);
    auto* processor = new QComboBox;
    // The width hint comes from the minimum length of 8 characters set below, not from the longest
    // title, so the dropdown can shrink with a narrow column.
    processor->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    processor->setMinimumContentsLength(8);
    processor->setPlaceholderText(QStringLiteral("Select Tokenizer processor"));
    processor->setToolTip(QStringLiteral("Select Tokenizer processor"));
    const RegistryEntry* chosen = m_params.manager.selectedTokenizerProcessor();
    if (m_params.processorsRegistry) {
        for (const auto& [key, entry] : m_params.processorsRegistry->tokenizerRegistryEntries()) {
            const QString title = processorTitle(entry);
            // Every entry shows its processor's badge in front of its title, the chosen one in the closed box too.
            const QString badge = badgeText(key);
            // Both branches store the registry key as the item's data. The key, not the title,
            // identifies the choice, because several entries may share the fallback title "Regexp
            // Matcher".
            if (badge.isEmpty())
                processor->addItem(title, key);
            else
                processor->addItem(TextIconBadge::icon(m_theme, badge, m_theme.extension().accentIconColor), title,
                                   key);
            // addItem appends, so the new entry is the last one: after the third addition count()
            // is 3 and the index is 2.
            const int index = processor->count() - 1;
            processor->setItemData(index, richTooltip(processorDescription(title)), Qt::ToolTipRole);
            if (chosen && chosen->tokenizerProcessorKey == key) processor->setCurrentIndex(index);
        }
    }
    // A combo box can select its first item by itself while it is being filled. Going back to -1
    // shows the placeholder instead of a processor nobody chose.
    if (!chosen) processor->setCurrentIndex(-1);
    // activated fires for a user's choice only, so the setCurrentIndex calls above send nothing.
    // It also fires when the current entry is picked again, so receivers may get the key they
    // already have.
    connect(processor, QOverload<int>::of(&QComboBox::activated), this,
            [this, processor](int index) { emit processorChosen(processor->itemData(index).toString()); });
    processor->setIconSize(QSize(20, 20));
    processor->setObjectName("processorChoice");
    layout->addWidget(processor);
    // Without a chosen processor there is nothing to describe or set up, and the box holds the
    // dropdown alone.
    if (chosen) {
        auto* text = new FormattedText(m_theme, processorDescription(processorTitle(*chosen)));
        text->setWordWrap(true);
        layout->addSpacing(8);
        layout->addWidget(text);
        layout->addSpacing(12);
        layout->addWidget(m_params.factory.create(m_params.manager));
    }
    return box;
}

QWidget* TokenizerEditorForm::buildAdvancedOptions() {
    auto* advanced = new QWidget;
    auto* layout = plainColumn(advanced);
    layout->addWidget(sectionTitle(QStringLiteral("Processing method")));
    auto* subtitle = new QLabel(
        QStringLiteral("This option will force tokenizer processor to use selected method while tokenizing a file."));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);
    auto* method = new MethodComboBox;
    method->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    method->setMinimumContentsLength(8);
    // A manager without a stored method is shown as "Auto", so the dropdown starts on a real entry
    // rather than empty.
    const TokenizerProcessingMethod current =
        m_params.manager.processingMethod().value_or(TokenizerProcessingMethod::auto_);
    for (const MethodEntry& entry : methodEntries()) {
        method->addItem(entry.shown);
        method->setItemData(method->count() - 1, richTooltip(entry.details), Qt::ToolTipRole);
        if (entry.value == current) method->setCurrentIndex(method->count() - 1);
    }
    // The index is looked up in methodEntries directly: picking the third row gives index 2 and
    // sends chunkedPreprocesing. Picking "Auto" sends auto_, not an absent value.
    connect(method, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(methodEntries().size()))
            emit methodChosen(methodEntries()[index].value);
    });
    layout->addWidget(method);
    return advanced;
}

// The stretches at both ends keep the buttons centred. Save exists only when a processor is
// chosen; otherwise m_saveButton stays null and the row holds Cancel alone.
QWidget* TokenizerEditorForm::buildButtons() {
    auto* buttons = new QWidget;
    buttons->setFixedHeight(30);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    if (m_params.manager.selectedTokenizerProcessor()) {
        m_saveButton = new QPushButton(QStringLiteral("Save"));
        connect(m_saveButton, &QPushButton::clicked, this, &TokenizerEditorForm::saveRequested);
        row->addWidget(m_saveButton);
    }
    QPushButton* cancel = editor_controls::cancelButton(m_theme);
    connect(cancel, &QPushButton::clicked, this, &TokenizerEditorForm::cancelRequested);
    row->addWidget(cancel);
    row->addStretch();
    return buttons;
}

// Runs once at the end of construction and again on each change of the test. The Save button is
// updated in place, while the banner is thrown away and made anew.
void TokenizerEditorForm::refreshTestStatus() {
    const TokenizerAutoTest& test = m_params.autoTest;
    if (m_saveButton) {
        const bool running = test.isTestRunning();
        log().fine([&] {
            return std::string("buildSaveButton() canCreate=") + (test.canCreate() ? "true" : "false") +
                   " testPassedValue=" + (test.testPassed() ? "true" : "false") +
                   " isRunning=" + (running ? "true" : "false");
        });
        // Text and state come from separate answers of the test: the text follows whether it is
        // running, the enabled state follows canSave(), so saving is decided there and not here.
        m_saveButton->setText(running ? QStringLiteral("Testing...") : QStringLiteral("Save"));
        m_saveButton->setEnabled(test.canSave());
    }
    if (!m_testStatusSlot) return;
    // The old banner goes before any of the returns below, so no outdated result stays on screen.
    // Deleting it also clears the QPointer, which lets the next call skip this step if no new
    // banner was made.
    if (m_testStatus) {
        m_testStatusSlot->removeWidget(m_testStatus);
        delete m_testStatus.data();
    }
    if (!m_params.manager.selectedTokenizerProcessor()) return;
    const TokenizerAutoTest::Banner banner = test.banner();
    EditorStatusBanner::Kind kind = EditorStatusBanner::Kind::info;
    switch (banner.kind) {
        case TokenizerAutoTest::BannerKind::none:
            // No banner is wanted, and the slot is already empty at this point.
            return;
        case TokenizerAutoTest::BannerKind::loading:
            kind = EditorStatusBanner::Kind::loading;
            break;
        case TokenizerAutoTest::BannerKind::error:
            kind = EditorStatusBanner::Kind::error;
            break;
        case TokenizerAutoTest::BannerKind::info:
            kind = EditorStatusBanner::Kind::info;
            break;
    }
    // Created without a parent; addWidget hands it to the slot's holder, which owns it from then
    // on. m_testStatus only watches it.
    m_testStatus = new EditorStatusBanner(m_theme, kind, banner.text);
    m_testStatusSlot->addWidget(m_testStatus);
}

}  // namespace mivra
