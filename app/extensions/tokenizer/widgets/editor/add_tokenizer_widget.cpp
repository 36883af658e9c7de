// The tokenizer editor screen: the lists, the form, the automatic test, the preview and the assistant's hooks.
#include "extensions/tokenizer/widgets/editor/add_tokenizer_widget.h"

#include "extensions/tokenizer/widgets/tokenizer_icon.h"
#include "extensions/tokenizer/widgets/editor/editor_futures.h"
#include "extensions/tokenizer/widgets/editor/editor_icons.h"
#include "extensions/tokenizer/widgets/tokenizer_icon.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <thread>

#include "core/extension/text_viewer_extension_point.h"
#include "core/utils/logging.h"
#include "extensions/tokenizer/tokenization/tokenizer_processors_registry.h"
#include "extensions/tokenizer/tokenization/tokenizer_registry.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "extensions/tokenizer/widgets/editor/editor_status_banner.h"
#include "extensions/tokenizer/widgets/editor/token_editing_manager.h"
#include "extensions/tokenizer/widgets/editor/token_parameter_widget_factory.h"
#include "extensions/tokenizer/widgets/editor/tokenizer_ai_assistant.h"
#include "extensions/tokenizer/widgets/editor/tokenizer_ai_matching.h"
#include "extensions/tokenizer/widgets/editor/tokenizer_auto_test.h"
#include "extensions/tokenizer/widgets/token_overlay_layer.h"
#include "extensions/tokenizer/widgets/token_selection_delegate.h"
#include "extensions/tokenizer/widgets/tokens_controller.h"
#include "themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/selectable_items.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("add_tokenizer_widget");
}

// The title comes from the type name of the entry's attributes, not from its registry key. An
// entry without attributes yields an empty type name and, like any type other than the two
// splitters, ends up titled "Regexp Matcher".
QString processorTitle(const RegistryEntry& entry) {
    const QString type = entry.tokenProcessorAttibutes ? entry.tokenProcessorAttibutes->typeName() : QString();
    if (type == QLatin1String("StringSplitterProcessorAttributes")) return QStringLiteral("String Splitter");
    if (type == QLatin1String("RegexpSplitterProcessorAttributes")) return QStringLiteral("Regexp Splitter");
    return QStringLiteral("Regexp Matcher");
}

// Looks the text up by the title that processorTitle() returns, so the two functions must agree
// letter for letter. A title changed there but not here falls through to the matcher's
// description.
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

// Works on the registry key, unlike the two functions above. An unknown key gives an empty string,
// and buildTokenEditorWidget() then leaves the badge out.
QString badgeText(const QString& processorKey) {
    if (processorKey == QLatin1String("string_splitter")) return QStringLiteral("Ss");
    if (processorKey == QLatin1String("regexp_matcher")) return QStringLiteral("Rm");
    if (processorKey == QLatin1String("regexp_splitter")) return QStringLiteral("Rs");
    return QString();
}

// HTML treats a newline as ordinary white space, so each one is turned into a line break: "a\n\nb"
// becomes "a<br><br>b" and keeps its blank line in the tooltip.
QString richTooltip(const QString& text) {
    return formattedTextHtml(getFormattedTextSpan(text)).replace(u'\n', "<br>");
}

// One row of the method dropdown: value is handed to the manager, shown is the text in the open
// list, label is the text painted in the closed box, and details is marked-up text for the row's
// tooltip.
struct MethodEntry {
    TokenizerProcessingMethod value;
    QString label;
    QString shown;
    QString details;
};

// The position in this list is also the row number in the combo box. The paint code, the form
// builder and the activated handler all index it that way, so rows must be added to the box in
// this order with none skipped. The list is built on the first call and lives until the program
// ends, so the reference stays valid.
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
    // Paints the box with the usual two style calls, the frame and then the label, and swaps just
    // the text in between. With row 0 current, the item text "Auto (default)" is replaced by
    // "Auto", while the item itself keeps its long text for the open list.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const int index = currentIndex();
        // With nothing selected the index is -1; the text from initStyleOption() then stays, and
        // the list is not read out of range.
        if (index >= 0 && index < static_cast<int>(methodEntries().size()))
            option.currentText = methodEntries()[index].label;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

QLabel* sectionTitle(const QString& text) {
    auto* label = new QLabel(text);
    // Plain text keeps Qt from guessing that a title containing angle brackets is rich text.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QPushButton* textButton(const QString& text, std::optional<QColor> color = std::nullopt) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    // Without a colour the button keeps the palette it inherits. With one, just the text role of a
    // palette copy is changed.
    if (color) {
        QPalette pal = button->palette();
        pal.setColor(QPalette::ButtonText, *color);
        button->setPalette(pal);
    }
    return button;
}

// The secondary-click menu of a list row. The menu belongs to the screen, not to the row: opening it selects the
// row, and a selection builds the rows anew, which would take a menu of the row's own with them.
class RowContextMenu : public QObject {
public:
    // The filter is a child of the row, so it is deleted with it and nobody has to keep the
    // pointer. The owner is held weakly, because it is the screen that will parent the menu and it
    // may close first.
    RowContextMenu(QWidget* row, QWidget* owner, std::function<void(QMenu*)> items, std::function<void()> onOpen,
                   std::function<void(QMenu*)> opened)
        : QObject(row),
          m_row(row),
          m_owner(owner),
          m_items(std::move(items)),
          m_onOpen(std::move(onOpen)),
          m_opened(std::move(opened)) {
        row->installEventFilter(this);
    }

protected:
    // Handles a secondary press in a fixed order: focus the list, compute the position, let onOpen
    // select the row, build the menu, show it, then report it through opened. Presses that do not
    // qualify return false, so the row handles them as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_row || event->type() != QEvent::MouseButtonPress || !m_owner) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointingDevice* device = mouse->pointingDevice();
        // A press that carries no device counts as a mouse press. Touch screens and pens are left
        // out, so a touch on a row does not open this menu.
        const bool fromMouse = !device || device->type() == QInputDevice::DeviceType::Mouse ||
                               device->type() == QInputDevice::DeviceType::TouchPad;
        // The comparison is with the whole set of held buttons: a right press while the left
        // button is still down gives a different set and is ignored.
        if (!fromMouse || mouse->buttons() != Qt::RightButton) return false;
        // Climbs from the row to the nearest enclosing selectable list and gives it the keyboard
        // focus. If no ancestor is such a list, the focus stays where it is.
        for (QWidget* w = m_row->parentWidget(); w; w = w->parentWidget()) {
            if (auto* list = qobject_cast<SelectableItemsBase*>(w)) {
                list->setFocus(Qt::MouseFocusReason);
                break;
            }
        }
        QWidget* window = m_row->window();
        // The position is taken before onOpen runs, while the row is sure to be in its place;
        // afterwards the selection may have changed the layout.
        const QPoint inWindow = m_row->mapTo(window, mouse->position().toPoint());
        // A local copy, because onOpen can end in the screen being closed. The row and this filter
        // would go with it, and a member could no longer be read to find that out.
        QPointer<QWidget> owner = m_owner;
        if (m_onOpen) m_onOpen();
        // With the screen gone there is no parent for a menu and no row left to receive the press,
        // so the event is reported as handled.
        if (!owner) return true;
        auto* menu = new ZvMenu(owner);
        if (m_items) m_items(menu);
        // The placement is worked out in window coordinates from the press, the menu's size hint
        // and the window size, so the items must already be in the menu. popup() wants screen
        // coordinates, hence the mapping on the next line.
        const QPoint at = ContextMenuRegion::placeInWindow(inWindow, menu->sizeHint(), window->size());
        menu->popup(window->mapToGlobal(at));
        // popup() returns at once instead of waiting for a choice, so the callback receives the
        // menu while it is open.
        if (m_opened) m_opened(menu);
        return false;  // the press is observed, not taken
    }

private:
    QWidget* m_row;
    QPointer<QWidget> m_owner;
    std::function<void(QMenu*)> m_items;
    std::function<void()> m_onOpen;
    std::function<void(QMenu*)> m_opened;
};

}  // namespace

// Builds the fixed frame of the screen: the automatic test, the preview's extension point, two
// columns and the bottom buttons. The contents of the columns come last, from rebuildPreview() and
// rebuild(), since those use the slots and the Select button created before them.
AddTokenizerWidget::AddTokenizerWidget(UiContext ui, Params params, QWidget* parent)
    : QWidget(parent),
      m_ui(ui),
      m_params(std::move(params)),
      m_factory(std::make_unique<TokenParameterWidgetFactory>(ui.theme)),
      m_defaultController(std::make_unique<SelectableItemsController<Record>>()),
      m_customController(std::make_unique<SelectableItemsController<Record>>()) {
    // A test and the visible preview are one and the same run: the test hands its record to
    // configurePreview() and judges the future that comes back. Clearing the preview is the same
    // call with a null record.
    m_autoTest =
        new TokenizerAutoTest({.runTest =
                                   [this](const TokenizerRecordDto& record) {
                                       return configurePreview(std::make_shared<const TokenizerRecordDto>(record));
                                   },
                               .clearPreview = [this] { configurePreview(nullptr); }},
                              this);
    // A test result changes just the Save button and the banner. The form is not rebuilt, so the
    // field being typed in keeps its cursor and focus.
    connect(m_autoTest, &TokenizerAutoTest::changed, this, [this] { rebuildTestStatus(); });

    // The preview's own plug-in surface: its controller and one outline layer, nothing of the main viewer's (no
    // menu entries, no paste flows).
    m_previewExtensionPoint = std::make_unique<TextViewerExtensionPoint>();
    // Without a processors registry there is no controller and no outline layer. The preview still
    // shows its text, and configurePreview() finishes at once without tokens.
    if (m_params.processorsRegistry) {
        m_previewTokensController =
            std::make_shared<TokensController>(QStringLiteral("addwidget_preview"), *m_params.processorsRegistry, true);
        m_previewExtensionPoint->registerLifecycleListener(m_previewTokensController);
        // The layer factory is stored inside the extension point, so it holds the controller and
        // the screen weakly. Strong references would keep the controller alive after the
        // destructor has let go of it.
        std::weak_ptr<TokensController> weak = m_previewTokensController;
        QPointer<AddTokenizerWidget> self(this);
        m_previewExtensionPoint->registerStackedWidgetWithPaintContext(
            [weak, self](QWidget* parent, const std::shared_ptr<PaintContext>& context) -> QWidget* {
                auto controller = weak.lock();
                if (!controller || !self) return nullptr;
                const AppThemeExtension& styles = self->m_ui.theme.extension();
                TokenOverlayLayer::Parameters p;
                p.paintContext = context;
                p.outlineAllTokens = true;
                p.defaultStyle = styles.defaultTokenOutlineStyle;
                p.hoveredStyle = styles.hoveredTokenOutlineStyle;
                p.selectedStyle = styles.selectedTokenOutlineStyle;
                // A tap on an outlined token hands its line range to the controller's selection
                // delegate. A tap after the controller is gone does nothing.
                p.onTokenTap = [weak](const LineRange& range) {
                    if (auto c = weak.lock()) c->tokenSelectionDelegate().updateSelection(range);
                };
                p.controller = controller;
                auto* layer = new TokenOverlayLayer(std::move(p), parent);
                self->m_previewOverlay = layer;
                return layer;
            });
    }

    // The page takes the overlay's full width: the lists' titles and buttons and the form need it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    auto* left = new QWidget;
    m_leftSlot = new QVBoxLayout(left);
    m_leftSlot->setContentsMargins(0, 0, 0, 0);
    // The stretch factors are 2 here and 3 for the preview. With 1012 pixels for both columns, 12
    // go to the gap and the remaining 1000 split into 400 and 600, as long as no minimum size
    // forces another split.
    columns->addWidget(left, 2);

    m_previewPane = new QWidget;
    auto* preview = new QVBoxLayout(m_previewPane);
    preview->setContentsMargins(0, 0, 0, 0);
    // The switch is built just when there is a current file to switch to. Otherwise both buttons
    // stay unset, and rebuildPreview() tests the first of them on behalf of both.
    if (m_params.filePath) {
        auto* switchRow = new QHBoxLayout;
        // A button group is exclusive by default, so checking one side unchecks the other.
        auto* group = new QButtonGroup(m_previewPane);
        m_currentFileButton = new QToolButton;
        m_currentFileButton->setText(QStringLiteral("Current File"));
        m_currentFileButton->setToolTip(
            QStringLiteral("A portion of text from the currently viewed file — scroll to "
                           "the desired position to use it as a sample here."));
        m_sampleButton = new QToolButton;
        m_sampleButton->setText(QStringLiteral("Sample"));
        for (QToolButton* b : {m_currentFileButton, m_sampleButton}) {
            b->setCheckable(true);
            b->setFixedSize(100, 20);
            group->addButton(b);
            switchRow->addWidget(b);
        }
        switchRow->addStretch();
        // The chosen side is filled with the theme's primary colour, so it reads as chosen in both looks.
        const auto styleSwitch = [this] {
            const ColorScheme& colors = m_ui.theme.current().colorScheme;
            // The theme's colours are written into the sheet as text and do not follow a theme
            // change by themselves. For that reason the same lambda runs once now and again on
            // each themeChanged signal.
            const QString sheet =
                QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; }"
                               "QToolButton:checked { background: %4; color: %5; border-color: %4; }")
                    .arg(colors.surfaceContainerHigh.name(), colors.onSurface.name(), colors.outlineVariant.name(),
                         colors.primary.name(), colors.onPrimary.name());
            for (QToolButton* b : {m_currentFileButton, m_sampleButton}) b->setStyleSheet(sheet);
        };
        styleSwitch();
        connect(&m_ui.theme, &ThemeManager::themeChanged, this, styleSwitch);
        // The switch acts on the press, not on the release. rebuildPreview() checks the button
        // during the press, and the exclusive group keeps the release from unchecking it again.
        connect(m_currentFileButton, &QToolButton::pressed, this,
                [this] { setPreviewOption(PreviewOptions::currentFile); });
        connect(m_sampleButton, &QToolButton::pressed, this, [this] { setPreviewOption(PreviewOptions::sample); });
        preview->addLayout(switchRow);
    }
    // Holds the viewer alone, so rebuildPreview() can exchange it without disturbing the switch
    // above it.
    m_viewerSlot = new QVBoxLayout;
    preview->addLayout(m_viewerSlot, 1);
    columns->addWidget(m_previewPane, 3);
    outer->addLayout(columns, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_selectButton = new QPushButton(QStringLiteral("Select"));
    connect(m_selectButton, &QPushButton::clicked, this, [this] { confirmSelection(); });
    auto* cancel = textButton(QStringLiteral("Cancel"), m_ui.theme.extension().cancelTextColor);
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(m_selectButton);
    bottom->addWidget(cancel);
    bottom->addStretch();
    outer->addLayout(bottom);

    // The catalog is optional. Without one both lists are empty, and save() and confirmSelection()
    // find nothing to write to.
    if (m_params.catalog) connect(m_params.catalog, &ChangeNotifier::changed, this, [this] { onCatalogChanged(); });
    rebuildPreview();
    rebuild();
}

// The order matters. Pending tests are cancelled and the preview generation is moved on first, so
// late results are dropped; then the assistant, the manager, the viewer, the extension point and
// the controller go, users before what they use.
AddTokenizerWidget::~AddTokenizerWidget() {
    log().fine("AddTokenizerWidget dispose()");
    m_autoTest->cancel();
    // A trial still running compares its own generation with this one when it ends, and skips
    // configuring the controller once they differ.
    ++m_previewGeneration;
    // Deleted by hand while the members its callbacks use are still in place. Left to the child
    // clean-up in the QWidget base destructor, it would outlive them.
    if (m_assistant) delete m_assistant.data();
    m_manager.reset();
    // The viewer goes before its extension point, which tells its listeners and empties itself.
    if (m_viewer) delete m_viewer.data();
    // Tells the controller it is disposed: a load or test still under way no longer reaches it.
    m_previewExtensionPoint->dispose();
    m_previewTokensController.reset();
}

// Null until the first form has been built, because buildTokenEditorWidget() creates the assistant
// on demand.
TokenizerAiAssistant* AddTokenizerWidget::assistant() const {
    return m_assistant;
}

DynamicListView* AddTokenizerWidget::previewViewer() const {
    return m_viewer;
}

TokenOverlayLayer* AddTokenizerWidget::previewOverlay() const {
    return m_previewOverlay;
}

QPushButton* AddTokenizerWidget::saveButton() const {
    return m_saveButton;
}

// The choice of the current file counts just when a file path was given; in all other cases the
// answer is the sample. Other methods must ask here and not read m_previewOption, which may name a
// file that does not exist for this screen.
PreviewOptions AddTokenizerWidget::getEffectiveOption() const {
    return m_previewOption == PreviewOptions::currentFile && m_params.filePath ? PreviewOptions::currentFile
                                                                               : PreviewOptions::sample;
}

// The optional path is dereferenced without a test of its own, relying on getEffectiveOption() to
// answer currentFile only when the path is set.
QString AddTokenizerWidget::previewFilePath() const {
    return getEffectiveOption() == PreviewOptions::currentFile ? *m_params.filePath : m_params.sampleFilePath;
}

// Path and range are copied on the UI thread before the reader starts. The thread touches no
// member, so the screen may close while it is still reading. The promise is shared with the
// thread, which outlives this call.
QFuture<QString> AddTokenizerWidget::readPreviewSampleText() const {
    const QString path = previewFilePath();
    // The range belongs to the current file. The sample file is read with no range, since the same
    // offsets would mean nothing there.
    const std::optional<FileRange> range =
        getEffectiveOption() == PreviewOptions::currentFile ? m_params.previewRange : std::nullopt;
    // Bounded, but a file on a slow disk still must not hold the UI thread.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    std::thread([promise, path, range] {
        try {
            promise->addResult(TokenizerPreviewSource::readSampleText(path, range));
        } catch (...) {
            // The error travels to the caller through the future. An exception that left the
            // thread function would end the whole program.
            promise->setException(std::current_exception());
        }
        // Reached after a result and after an error alike. Without it, anyone waiting on the
        // future would never be told that it is done.
        promise->finish();
    }).detach();
    return future;
}

// Shows a record's tokens in the preview in two stages: a trial run off the UI thread, then the
// controller's own configuration. The returned future fails if either stage fails. A call
// overtaken by a newer one finishes without error and without touching the controller, so success
// does not prove that this record is the one on display.
QFuture<void> AddTokenizerWidget::configurePreview(Record record) {
    // Remembered before anything can fail, so setPreviewOption() can apply the same record to the
    // other text.
    m_previewRecord = record;
    // Each call takes a new number. If call 5 is still in its trial when call 6 starts, the trial
    // of 5 later finds 6 in the member and gives way, whichever of the two ends first.
    const int generation = ++m_previewGeneration;
    auto controller = m_previewTokensController;
    if (!record || !m_params.processorsRegistry) {
        // An empty configuration removes the tokens. It also comes after the generation was
        // raised, so an earlier trial cannot bring them back.
        if (controller) return controller->configure(std::nullopt);
        // Without a controller there is nothing to clear. A future that is already finished lets
        // the caller's continuation run as in the other cases.
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    const std::optional<FileRange> range =
        getEffectiveOption() == PreviewOptions::currentFile ? m_params.previewRange : std::nullopt;
    QFuture<void> trial;
    try {
        // First a bounded run off the UI thread: the controller tokenizes the preview's lines on this thread, so a
        // pattern too complex for the text must fail here, not there.
        trial = TokenizerPreviewSource::tryTokenizer(*m_params.processorsRegistry, *record, previewFilePath(), range);
    } catch (...) {
        // An exception thrown while the trial is being started is turned into a failed future, so
        // callers have one place to look for errors.
        return editor_futures::failed<void>(std::current_exception());
    }
    // One promise spans both stages. The continuations share it, and each path through them must
    // finish it exactly once.
    auto outcome = std::make_shared<QPromise<void>>();
    outcome->start();
    QPointer<AddTokenizerWidget> self(this);
    // The screen as context brings the continuation back to its own thread, where the controller
    // may be used. Taking the future itself as argument makes it run after a failure too, and
    // waitForFinished() then rethrows the error.
    trial.then(this, [self, generation, record, outcome](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            outcome->setException(std::current_exception());
            outcome->finish();
            return;
        }
        // A preview the screen has moved on from, or closed, is not configured.
        if (!self || generation != self->m_previewGeneration || !self->m_previewTokensController) {
            outcome->finish();
            return;
        }
        // The second stage starts here, still on the UI thread. Its result or its error is what
        // finally completes the outcome.
        self->m_previewTokensController->configure(*record).then(self, [outcome](QFuture<void> configured) {
            try {
                configured.waitForFinished();
            } catch (...) {
                outcome->setException(std::current_exception());
            }
            outcome->finish();
        });
    });
    return outcome->future();
}

// The selection is set at once, while the preview follows through the returned future. A failed
// preview does not undo the selection; it is logged and passed on, and the caller decides what it
// means. Row clicks ignore the future, whereas doubleClick() acts on it.
QFuture<void> AddTokenizerWidget::selectTokenizer(Record record) {
    m_selected = record;
    m_selectButton->setEnabled(static_cast<bool>(m_selected));
    // The lists show the new selection from their next build; the row that asked may still be handling its event.
    if (!m_manager)
        later([this] {
            // Checked a second time because a form may have been opened between the request and
            // this turn of the event loop, and the lists must not be built then.
            if (!m_manager) rebuild();
        });
    QFuture<void> configured = configurePreview(record);
    const QString title = record ? record->title : QString();
    return configured.then(this, [title](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            log().warning(("The preview cannot show tokenizer " + title).toStdString(),
                          describeError(std::current_exception()).first);
            // Rethrown so the returned future fails as well; swallowing the error would let
            // doubleClick() confirm a tokenizer that cannot run.
            throw;
        }
    });
}

// Selects first and confirms after the preview has run the record without error, so confirmation
// comes a little later than the click.
void AddTokenizerWidget::doubleClick(const Record& record) {
    QPointer<AddTokenizerWidget> self(this);
    selectTokenizer(record).then(this, [self, record](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            // A tokenizer the preview cannot run is never associated with the file.
            return;
        }
        // The selection may have moved while the trial was running. If A was double-clicked and B
        // picked before A finished, A's overtaken preview still ends without error, and this
        // comparison is what keeps B from being confirmed in its place.
        if (self && self->m_selected == record) self->confirmSelection();
    });
}

// The common end of the Select button, a double click and the assistant. With a known tokenizer
// and a current file it records the association and closes the screen. In the other cases the
// screen stays open and returns to the lists, dropping any open form.
void AddTokenizerWidget::confirmSelection() {
    log().fine([&] {
        return std::string(" _confirmSelection() selectedTokenizerRecord=") +
               (m_selected ? m_selected->toString() : "null");
    });
    // Looked up again by key, since the catalog may have changed since the row was chosen.
    const bool exists = m_selected && m_params.catalog && m_params.catalog->getTokenizer(m_selected->tokenKey);
    if (exists && m_params.filePath) {
        m_params.catalog->selectOrAndAddTokenizerAssociationForFile(*m_params.filePath, m_selected->tokenKey);
        close();
        return;
    }
    replaceManager(nullptr);
}

// A caller-supplied onClose replaces the default entirely; otherwise the top overlay is popped, if
// there is one. Either way the screen may be on its way out afterwards, so callers do nothing more
// once this returns.
void AddTokenizerWidget::close() {
    if (m_params.onClose) {
        m_params.onClose();
        return;
    }
    OverlayNavigator& navigator = m_ui.overlays;
    if (navigator.hasState()) navigator.pop();
}

// The one route between lists and form: a manager opens the form, null brings back the lists.
// Because the left column is dropped first, rebuild() finds no form to keep and builds a new one
// from the given manager.
void AddTokenizerWidget::replaceManager(std::unique_ptr<TokenEditingManager> manager) {
    // The form's widgets hold the old manager: they go before it.
    dropLeftColumn();
    m_manager = std::move(manager);
    if (m_manager) m_manager->setOnParamChange([this](const QString&) { onTokenParamChange(); });
    // The test works on a plain pointer to the manager, so it must be told of each change,
    // including the change to null, before the rebuild asks it for its state.
    m_autoTest->setManager(m_manager.get());
    rebuild();
}

// Opens an empty form. The test is reset and not started, as no processor has been chosen yet.
void AddTokenizerWidget::addToken() {
    replaceManager(std::make_unique<TokenEditingManager>());
    m_autoTest->reset();
}

// Opens a form filled from an existing record under a new title: "Words" becomes "Copy of Words".
// A null record, a missing registry or a fake processor key leaves the screen as it is.
void AddTokenizerWidget::cloneToken(const Record& record) {
    if (!record || !m_params.processorsRegistry) return;
    if (TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record->tokenizerProcKey)) {
        log().fine(" _cloneToken() isFakeTokenizerProcessorKey(tokenizerRecord.tokenizerProcKey) = true");
        return;
    }
    replaceManager(TokenEditingManager::cloneTokenRecord(*m_params.processorsRegistry, *record,
                                                         QStringLiteral("Copy of ") + record->title));
    // The copy is tested straight away, before the first edit, because Save depends on the test's
    // state.
    m_autoTest->formChanged();
}

// Differs from a clone in that the manager remembers the edited record. save() sees this and
// writes back under the same key.
void AddTokenizerWidget::editToken(const Record& record) {
    if (!record || !m_params.processorsRegistry) return;
    replaceManager(TokenEditingManager::editTokenRecord(*m_params.processorsRegistry, *record));
    m_autoTest->formChanged();
}

// Changes just the catalog. When it signals the change, onCatalogChanged() drops a selection that
// no longer exists and refreshes the lists.
void AddTokenizerWidget::removeToken(const Record& record) {
    if (record && m_params.catalog) m_params.catalog->removeCustomTokenizer(*record);
}

// Clears the selection in all three places that hold it: the record and the highlight of each
// list. Calling selectIndex() without an index removes the highlight. The preview is left alone,
// so a caller that wants it empty clears it separately.
void AddTokenizerWidget::clearTokenizerSelections() {
    m_selected.reset();
    m_defaultController->selectIndex();
    m_customController->selectIndex();
}

// Turns the assistant's suggestion into a filled form. Both checks throw before any state is
// changed, so a rejected suggestion leaves the selection and any open form as they were.
void AddTokenizerWidget::applyAiTokenizerRecord(const TokenizerAiRecord& suggestion) {
    log().fine(" _applyAiTokenizerRecord() aiRecord: " + suggestion.toString());
    if (!m_params.processorsRegistry ||
        !m_params.processorsRegistry->tokenizerRegistryEntries().find(suggestion.tokenizerProcKey))
        throw UnsupportedOperationError("Unknown tokenizer processor: " + suggestion.tokenizerProcKey.toStdString());
    // Returns a message when a suggested parameter does not fit the processor's definition, and
    // nothing when all is well. The message becomes the text of the exception.
    if (const auto wrong = tokenizer_ai_matching::wrongParameterType(*m_params.processorsRegistry,
                                                                     suggestion.tokenizerProcKey, suggestion.params))
        throw Error(wrong->toStdString());
    TokenizerRecordDto record;
    // A working key for the draft, made from the clock: 1000 milliseconds would give
    // "ai-temp-1000". When the manager holds no edited record, save() asks the registry for
    // another key.
    record.tokenKey = QStringLiteral("ai-temp-%1").arg(QDateTime::currentMSecsSinceEpoch());
    record.tokenizerProcKey = suggestion.tokenizerProcKey;
    record.title = suggestion.title;
    record.description = suggestion.description;
    record.params = suggestion.params;
    // Done before the form opens, so cancelling it later returns to lists with no row selected.
    clearTokenizerSelections();
    replaceManager(TokenEditingManager::cloneTokenRecord(*m_params.processorsRegistry, record, suggestion.title));
    m_autoTest->formChanged();
}

// Changes the processor inside the current manager and then rebuilds the form around it, so the
// rest of what the manager holds is carried over.
void AddTokenizerWidget::chooseProcessor(const QString& processorKey) {
    if (!m_manager || !m_params.processorsRegistry) return;
    const RegistryEntry* entry = m_params.processorsRegistry->tokenizerRegistryEntries().find(processorKey);
    log().finer([&] {
        return "_onSelectTokenizerProcessor registryEntry=" +
               (entry ? entry->toString() : QString("null")).toStdString();
    });
    m_manager->selectProcessor(entry);
    // The manager is moved out and handed back in, which forces a new form where a plain rebuild()
    // would keep the old one. While the old widgets are being deleted m_manager is null, so
    // handlers that test it ignore signals sent at that moment.
    replaceManager(std::move(m_manager));
    onTokenParamChange();
}

void AddTokenizerWidget::setTokenizerName(const QString& name) {
    if (!m_manager) return;
    m_manager->setName(name);
    m_autoTest->formChanged();
}

void AddTokenizerWidget::setProcessingMethod(TokenizerProcessingMethod method) {
    if (!m_manager) return;
    m_manager->setProcessingMethod(method);
    // The method decides how the tokenizer runs: the form is tested again before it can be saved.
    m_autoTest->formChanged();
}

void AddTokenizerWidget::onTokenParamChange() {
    log().finer("onTokenParamChange() ");
    m_autoTest->formChanged();
}

// Writes the form to the catalog and returns to the lists with the saved record selected.
// canSave() is asked again here because the click is handled one turn of the event loop later, and
// the form may have changed in between.
void AddTokenizerWidget::save() {
    if (!m_manager || !m_autoTest->canSave() || !m_params.catalog) return;
    QString key;
    if (m_manager->editedRecord()) {
        log().fine(" cloning TokenizerRecordDto");
        // An edited tokenizer keeps its key. File associations are made by key, so a new one would
        // cut them off.
        key = m_manager->editedRecord()->tokenKey;
    } else {
        // Relies on a chosen processor; the Save button is built just for a form that has one.
        key = m_params.catalog->tokenizerRegistry()->generateTokenizerKey(
            m_manager->selectedTokenizerProcessor()->tokenizerProcessorKey);
    }
    const TokenizerRecordDto record = m_manager->buildRecord(key);
    try {
        m_params.catalog->saveCustomTokenizer(record);
    } catch (...) {
        // The holder reports the failure; the form stays so nothing typed is lost.
        log().severe("Saving the tokenizer failed", describeError(std::current_exception()).first);
        return;
    }
    // Cancelled after the write has succeeded, so a late test result does not reach a form that is
    // about to go. After a failed write the test state stays with the form.
    m_autoTest->cancel();
    // Read back from the catalog, so the selection is the stored record and not the local copy. If
    // the lookup finds nothing, the selection is null and Select is disabled.
    m_selected = m_params.catalog->getTokenizer(key);
    replaceManager(nullptr);
}

// Leaves m_selected untouched, so the lists come back with the row that was selected before,
// unless opening the form had cleared it.
void AddTokenizerWidget::cancelEditor() {
    m_autoTest->cancel();
    replaceManager(nullptr);
}

// Changes the text under the preview and keeps the tokenizer: the viewer is exchanged at once,
// then the remembered record is configured again for the new text.
void AddTokenizerWidget::setPreviewOption(PreviewOptions option) {
    log().finer(std::string("selected index=") + (option == PreviewOptions::currentFile ? "currentFile" : "sample"));
    m_previewOption = option;
    rebuildPreview();
    QPointer<AddTokenizerWidget> self(this);
    // Runs after the press has been handled and the new viewer is in its slot. The record is read
    // at that moment, so one chosen in the meantime is used in place of the older one.
    QTimer::singleShot(0, this, [self] {
        if (self) self->configurePreview(self->m_previewRecord);
    });
}

// Exchanges the whole viewer, as its file and range are given at construction. The tokens are not
// applied here; setPreviewOption() does that afterwards.
void AddTokenizerWidget::rebuildPreview() {
    if (m_currentFileButton) {
        m_currentFileButton->setChecked(getEffectiveOption() == PreviewOptions::currentFile);
        m_sampleButton->setChecked(getEffectiveOption() == PreviewOptions::sample);
    }
    if (m_viewer) {
        m_viewerSlot->removeWidget(m_viewer);
        // The old viewer goes before the new one is made, so the shared extension point does not
        // serve two viewers at once.
        delete m_viewer.data();
    }
    DynamicListView::Parameters parameters;
    parameters.filePath = previewFilePath();
    // Limits the viewer to the same range that the trial run and the assistant's sample use, so
    // all three see the same part of the file. The sample file gets no limit.
    if (getEffectiveOption() == PreviewOptions::currentFile) parameters.limitToFileRange = m_params.previewRange;
    parameters.showInvisibleCharacters = false;
    parameters.softWrap = true;
    parameters.paragraphMaxLength = 2000;
    parameters.textViewerExtensionPoint = m_previewExtensionPoint.get();
    m_viewer = new DynamicListView(m_ui.theme, std::move(parameters));
    m_viewerSlot->addWidget(m_viewer);
}

void AddTokenizerWidget::onCatalogChanged() {
    // A removed tokenizer cannot stay selected: "Select" would associate a key that names nothing.
    if (m_selected && m_params.catalog && !m_params.catalog->getTokenizer(m_selected->tokenKey)) {
        clearTokenizerSelections();
        configurePreview(nullptr);
    }
    // An open form is left alone so that typing is not lost. The lists catch up when the form
    // closes, because replaceManager() ends in a rebuild.
    if (!m_manager) rebuild();
}

// Puts an action off to the next turn of the event loop. Row and button handlers need this because
// the action may delete the widget whose event is still being handled. With the screen as
// receiver, the action is dropped if the screen is deleted first.
void AddTokenizerWidget::later(std::function<void()> action) {
    QTimer::singleShot(0, this, std::move(action));
}

// Deletes the column at once and not through deleteLater(). It must therefore not run inside an
// event of one of the column's own widgets.
void AddTokenizerWidget::dropLeftColumn() {
    if (!m_left) return;
    // The assistant lives as long as the screen; it only moves from one form to the next.
    if (m_assistant && m_left->isAncestorOf(m_assistant)) {
        m_assistant->hide();
        // Moved out before the delete below, since a Qt parent deletes its children. As a direct
        // child of the screen it would otherwise lie over the page, hence the hide().
        m_assistant->setParent(this);
    }
    m_leftSlot->removeWidget(m_left);
    delete m_left.data();
}

// Treats its two modes differently. A form already on show is kept, with its cursor and its field
// contents; the lists are thrown away and built afresh on each call, which is how they pick up a
// new selection or catalog.
void AddTokenizerWidget::rebuild() {
    log().fine("build()");
    m_selectButton->setEnabled(static_cast<bool>(m_selected));
    if (m_manager) {
        if (!m_left) {
            m_left = buildTokenEditorWidget();
            m_leftSlot->addWidget(m_left);
        }
        return;
    }
    dropLeftColumn();
    m_left = buildLists();
    m_leftSlot->addWidget(m_left);
}

// Builds one row: title, icon, hover details, one quick button and the context menu. The record is
// captured as a shared pointer, so a handler that runs after the row is gone still has it.
QWidget* AddTokenizerWidget::buildTokenizerItem(const Record& record, bool isCustom) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(4, 2, 4, 2);
    auto* title = new QLabel(record->title);
    title->setTextFormat(Qt::PlainText);
    // A long title wraps rather than being cut where the column ends.
    title->setWordWrap(true);
    title->setMinimumWidth(0);
    // With Ignored the label's own text width does not count, so the layout may make it narrower
    // than the title and the title wraps to the width it gets.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    // A fake processor key has nothing to copy: such a row gets no Clone button, and the Clone
    // entry in its menu is greyed out.
    const bool fake = TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record->tokenizerProcKey);
    if (isCustom) {
        // Opening the form deletes this row together with the button, so the work waits until the
        // click has been handled.
        row->addWidget(editor_icons::button(
            m_ui.theme, editor_icons::edit, [this, record] { later([this, record] { editToken(record); }); }, 16,
            "Edit"));
    } else if (!fake) {
        row->addWidget(editor_icons::button(
            m_ui.theme, Icon::copy, [this, record] { later([this, record] { cloneToken(record); }); }, 16, "Clone"));
    }
    QWidget* details = nullptr;
    // A missing description and an empty one are treated alike: no details are shown on hover.
    if (record->description && !record->description->isEmpty()) {
        details = new FormattedText(m_ui.theme, *record->description);
        static_cast<QLabel*>(details)->setWordWrap(true);
    }
    auto* item = new HoverDetailsMenuItem(m_ui.theme, content, new TokenizerIcon(m_ui.theme, record, 18), details, 250);
    // A row is 20 high, and higher when its title wraps.
    item->setMaximumHeight(QWIDGETSIZE_MAX);
    QPointer<AddTokenizerWidget> self(this);
    // Not stored anywhere: the object makes itself a child of the item and installs itself as the
    // item's event filter.
    new RowContextMenu(
        item, this,
        [self, record, isCustom, fake](QMenu* menu) {
            if (!self) return;
            // A default tokenizer cannot be edited or removed here, so its menu ends after Clone.
            // Custom rows get Add, Edit and Remove instead.
            if (!isCustom) {
                PopupMenuItemOptions cloneOptions;
                cloneOptions.enabled = !fake;
                popupMenuItem(
                    self->m_ui.theme, menu, editor_icons::add, QStringLiteral("Clone"),
                    [self, record] {
                        // The screen is tested when the entry is chosen, since the menu may stay
                        // open for a while. The inner lambda needs no test of its own, as later()
                        // ties it to the screen.
                        if (self) self->later([self, record] { self->cloneToken(record); });
                    },
                    cloneOptions);
                return;
            }
            ThemeManager& theme = self->m_ui.theme;
            popupMenuItem(theme, menu, editor_icons::add, QStringLiteral("Add"), [self] {
                if (self) self->later([self] { self->addToken(); });
            });
            popupMenuItem(theme, menu, editor_icons::edit, QStringLiteral("Edit"), [self, record] {
                if (self) self->later([self, record] { self->editToken(record); });
            });
            popupMenuItem(theme, menu, editor_icons::remove, QStringLiteral("Remove"), [self, record] {
                if (self) self->later([self, record] { self->removeToken(record); });
            });
        },
        [self, record] {
            // The secondary press selects the row as a click would. The lists are rebuilt in a
            // later turn, when the menu already has the screen as its parent.
            if (self) self->selectTokenizer(record);
        },
        [self](QMenu* menu) {
            if (self) self->m_rowMenu = menu;
        });
    return item;
}

// Builds both lists from the catalog's state at this moment. Everything that must survive a
// rebuild is kept outside the widgets: the selection, the two controllers and the open state of
// both sections.
QWidget* AddTokenizerWidget::buildLists() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows wrap their titles to the column: nothing to scroll sideways to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    std::vector<Record> defaults;
    std::vector<Record> customs;
    if (m_params.catalog) {
        for (const auto& r : m_params.catalog->state().defaultTokenizers) defaults.push_back(r);
        for (const auto& r : m_params.catalog->state().customTokenizers) customs.push_back(r);
    }
    // Compares by key as well as by pointer, because the catalog may hold a new object for the
    // same tokenizer, for instance after an edit. No selection and no match both give an empty
    // result.
    const auto positionOf = [this](const std::vector<Record>& list) -> std::optional<int> {
        if (!m_selected) return std::nullopt;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == m_selected || list[i]->tokenKey == m_selected->tokenKey) return static_cast<int>(i);
        }
        return std::nullopt;
    };
    const std::optional<int> inCustom = positionOf(customs);
    // Makes one of the two lists, or a plain label when there is nothing to list. The other list's
    // controller is passed in so that a selection here can clear the highlight there.
    const auto makeList = [&](const std::vector<Record>& items, bool isCustom,
                              SelectableItemsController<Record>* controller, SelectableItemsController<Record>* other,
                              bool autofocus) -> QWidget* {
        if (items.empty()) {
            auto* none = new QLabel(QStringLiteral("No tokenizers"));
            none->setContentsMargins(8, 4, 8, 4);
            return none;
        }
        const std::optional<int> at = positionOf(items);
        typename SelectableItems<Record>::Params p;
        p.items = items;
        p.itemBuilder = [this, isCustom](const Record& r, bool, bool) { return buildTokenizerItem(r, isCustom); };
        p.onItemSelected = [this, other](const Record& r) {
            // The two lists act as one choice: picking a custom row removes the highlight from the
            // default list before the new record is selected.
            other->selectIndex();
            selectTokenizer(r);
        };
        p.onItemDoubleTap = [this](const Record& r) { doubleClick(r); };
        p.selectedIndex = at;
        // -1 stands for no starting row.
        p.initialIndex = at.value_or(-1);
        p.autofocus = autofocus;
        p.selectedColor = m_ui.theme.extension().selectedItemColor;
        p.controller = controller;
        return new SelectableItems<Record>(m_ui.theme, std::move(p));
    };

    // At most one list takes the focus. With three defaults, two customs and a custom row
    // selected, this is false and the next one true. With no selection it is the other way round.
    // With no defaults at all, the custom list takes it.
    QWidget* defaultList =
        makeList(defaults, false, m_defaultController.get(), m_customController.get(), !defaults.empty() && !inCustom);
    QWidget* customList = makeList(customs, true, m_customController.get(), m_defaultController.get(),
                                   !customs.empty() && (inCustom || defaults.empty()));
    // The cast gives null when makeList() returned the "No tokenizers" label, so these pointers
    // show whether a real list is on screen.
    m_defaultList = dynamic_cast<SelectableItems<Record>*>(defaultList);
    m_customList = dynamic_cast<SelectableItems<Record>*>(customList);

    // The open state is written back to the screen on each toggle. The tile itself is deleted at
    // the next rebuild, and its successor starts from the stored value.
    auto* defaultSection =
        new ZvExpansionTile(m_ui.theme, QStringLiteral("Default Tokenizers"), Icon::none, m_defaultListExpanded,
                            {defaultList}, [this](bool open) { m_defaultListExpanded = open; });
    column->addWidget(defaultSection);
    auto* customSection =
        new ZvExpansionTile(m_ui.theme, QStringLiteral("Custom Tokenizers"), Icon::none, m_customListExpanded,
                            {customList}, [this](bool open) { m_customListExpanded = open; });
    if (QWidget* header = customSection->header()) {
        // The header paints its title and its arrow itself; the add button sits just left of the arrow.
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, ThemeMetrics::cardPaddingX + 18 + ThemeMetrics::spaceXs, 0);
        headerRow->addStretch();
        m_addCustomButton = editor_icons::button(
            m_ui.theme, editor_icons::add, [this] { later([this] { addToken(); }); }, 20,
            QStringLiteral("Add Custom Widget"));
        headerRow->addWidget(m_addCustomButton, 0, Qt::AlignVCenter);
    }
    column->addWidget(customSection);
    column->addStretch();
    scroll->setWidget(body);
    return scroll;
}

// Brings the Save button and the banner in line with the test. It is called for each change the
// test reports and once at the end of building a form, and touches nothing else in the form.
void AddTokenizerWidget::rebuildTestStatus() {
    if (m_saveButton) {
        const bool running = m_autoTest->isTestRunning();
        log().fine([&] {
            return std::string("buildSaveButton() canCreate=") + (m_autoTest->canCreate() ? "true" : "false") +
                   " testPassedValue=" + (m_autoTest->testPassed() ? "true" : "false") +
                   " isRunning=" + (running ? "true" : "false");
        });
        m_saveButton->setText(running ? QStringLiteral("Testing...") : QStringLiteral("Save"));
        m_saveButton->setEnabled(m_autoTest->canSave());
    }
    if (!m_testStatusSlot) return;
    // The old banner goes before the checks below, so leaving early shows no banner and not an
    // outdated one.
    if (m_testStatus) {
        m_testStatusSlot->removeWidget(m_testStatus);
        delete m_testStatus.data();
    }
    // Without a form or a chosen processor nothing can be tested, so there is nothing to report.
    if (!m_manager || !m_manager->selectedTokenizerProcessor()) return;
    const TokenizerAutoTest::Banner banner = m_autoTest->banner();
    EditorStatusBanner::Kind kind = EditorStatusBanner::Kind::info;
    switch (banner.kind) {
        case TokenizerAutoTest::BannerKind::none:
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
    m_testStatus = new EditorStatusBanner(m_ui.theme, kind, banner.text);
    m_testStatusSlot->addWidget(m_testStatus);
}

// Needs a manager. Fields are filled from it once, and edits flow back through the signal
// handlers, so the manager and not the widgets holds the truth. The Save button and the banner
// slot must be in place before the final call to rebuildTestStatus().
QWidget* AddTokenizerWidget::buildTokenEditorWidget() {
    log().finer([&] {
        const RegistryEntry* e = m_manager->selectedTokenizerProcessor();
        return "buildTokenEditorWidget() tokenEditingManager?.selectedTokenizerProcessor=" +
               (e ? e->toString() : QString("null")).toStdString();
    });
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form fits the column's width: its texts wrap and its dropdowns shrink.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 4, 0);
    bodyLayout->setSpacing(8);

    // The assistant keeps its state for the editor's whole life: it moves into each new form.
    if (!m_assistant) {
        TokenizerAiAssistant::Params ap;
        // The assistant may call back long after a request began, so each callback tests whether
        // the screen still exists.
        QPointer<AddTokenizerWidget> self(this);
        ap.readPreviewSample = [self]() -> QFuture<QString> {
            // A closed screen is reported through the future, where read errors arrive too, so the
            // assistant needs one kind of error handling.
            if (!self) return editor_futures::failed<QString>(std::make_exception_ptr(Error("the editor is closed")));
            return self->readPreviewSampleText();
        };
        ap.onApplyTokenizerRecord = [self](const TokenizerAiRecord& r) {
            if (self) self->applyAiTokenizerRecord(r);
        };
        ap.onConfirmSelection = [self] {
            if (self) self->confirmSelection();
        };
        ap.onSelectTokenizer = [self](std::shared_ptr<const TokenizerRecordDto> r) {
            // The future is dropped here: a preview that fails is logged by selectTokenizer() and
            // does not reach the assistant through this callback.
            if (self) self->selectTokenizer(std::move(r));
        };
        ap.processorsRegistry = m_params.processorsRegistry;
        ap.tokenizerRegistry = m_params.catalog ? m_params.catalog->tokenizerRegistry() : nullptr;
        ap.askAiUri = m_params.askAiUri;
        ap.timeout = m_params.assistantTimeout;
        m_assistant = new TokenizerAiAssistant(m_ui.theme, std::move(ap));
    }
    // Adding it to the layout makes the new form its parent. From then on it would be deleted with
    // that form, unless dropLeftColumn() takes it out first.
    bodyLayout->addWidget(m_assistant);
    // Needed from the second form on, because dropLeftColumn() hid the assistant when it left the
    // previous one.
    m_assistant->show();

    auto* params = new QWidget;
    auto* paramsLayout = new QVBoxLayout(params);
    paramsLayout->setContentsMargins(0, 0, 0, 0);
    paramsLayout->setSpacing(8);

    auto* nameLabel = new QLabel(QStringLiteral("Tokenizer Name"));
    auto* name = new QLineEdit(m_manager->name());
    name->setAccessibleName(QStringLiteral("Tokenizer Name"));
    // textEdited fires for the user's typing and not for text set by code, so filling the field
    // cannot start a test.
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { setTokenizerName(text); });
    paramsLayout->addWidget(nameLabel);
    paramsLayout->addWidget(name);

    auto* description = new ZvMemoField(m_ui.theme, {.hintText = QStringLiteral("Enter tokenizer description here"),
                                                     .labelText = QStringLiteral("Tokenizer Description"),
                                                     .minHeight = 50,
                                                     .maxHeight = 200});
    // Filled before the signal is connected, so the first text is not written back to the manager
    // as if it were an edit.
    description->editor()->setPlainText(m_manager->description());
    connect(description->editor(), &QPlainTextEdit::textChanged, this, [this, description] {
        // Goes straight to the manager without formChanged(), so typing a description does not
        // start a new test.
        if (m_manager) m_manager->setDescription(description->editor()->toPlainText());
    });
    paramsLayout->addWidget(description);

    auto* processorBox = new QWidget;
    auto* processorLayout = new QVBoxLayout(processorBox);
    processorLayout->setContentsMargins(0, 0, 0, 0);
    auto* processor = new QComboBox;
    // The width follows a minimum of eight characters and not the longest title, which lets the
    // box shrink with the column.
    processor->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    processor->setMinimumContentsLength(8);
    processor->setPlaceholderText(QStringLiteral("Select Tokenizer processor"));
    processor->setToolTip(QStringLiteral("Select Tokenizer processor"));
    const RegistryEntry* chosen = m_manager->selectedTokenizerProcessor();
    if (m_params.processorsRegistry) {
        for (const auto& [key, entry] : m_params.processorsRegistry->tokenizerRegistryEntries()) {
            const QString title = processorTitle(entry);
            // The registry key travels with the item as its data. The handler below reads it back,
            // so the order of the rows carries no meaning.
            processor->addItem(title, key);
            const int index = processor->count() - 1;
            processor->setItemData(index, richTooltip(processorDescription(title)), Qt::ToolTipRole);
            if (chosen && chosen->tokenizerProcessorKey == key) processor->setCurrentIndex(index);
        }
    }
    // -1 means no current row, which lets the box show its placeholder until a processor is
    // picked.
    if (!chosen) processor->setCurrentIndex(-1);
    // activated reports the user's choices and not changes made by code, so the setCurrentIndex()
    // calls above start nothing. It also fires when the current entry is picked again, which
    // rebuilds the form once more.
    connect(processor, QOverload<int>::of(&QComboBox::activated), this, [this, processor](int index) {
        const QString key = processor->itemData(index).toString();
        // The form is rebuilt around the new processor after this signal has been handled.
        QTimer::singleShot(0, this, [this, key] { chooseProcessor(key); });
    });
    auto* processorRow = new QHBoxLayout;
    if (chosen && !badgeText(chosen->tokenizerProcessorKey).isEmpty()) {
        auto* badge = new TextIconBadge(m_ui.theme, badgeText(chosen->tokenizerProcessorKey),
                                        m_ui.theme.extension().accentIconColor);
        badge->setToolTip(processorTitle(*chosen));
        processorRow->addWidget(badge);
    }
    processorRow->addWidget(processor, 1);
    processorLayout->addLayout(processorRow);
    if (chosen) {
        auto* text = new FormattedText(m_ui.theme, processorDescription(processorTitle(*chosen)));
        text->setWordWrap(true);
        processorLayout->addSpacing(8);
        processorLayout->addWidget(text);
        processorLayout->addSpacing(12);
        // The fields for the chosen processor are made from the manager's state. A change in them
        // comes back through setOnParamChange() and ends in a new test.
        processorLayout->addWidget(m_factory->create(*m_manager));
    }
    paramsLayout->addWidget(new OutlinedContainer(m_ui.theme, processorBox));

    auto* statusHolder = new QWidget;
    // An empty holder fixes the banner's place in the form, so rebuildTestStatus() can add and
    // remove banners without moving its neighbours.
    m_testStatusSlot = new QVBoxLayout(statusHolder);
    m_testStatusSlot->setContentsMargins(0, 0, 0, 0);
    paramsLayout->addWidget(statusHolder);

    auto* advanced = new QWidget;
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->setContentsMargins(0, 0, 0, 0);
    advancedLayout->addWidget(sectionTitle(QStringLiteral("Processing method")));
    auto* subtitle = new QLabel(
        QStringLiteral("This option will force tokenizer processor to use selected method while tokenizing a file."));
    subtitle->setWordWrap(true);
    advancedLayout->addWidget(subtitle);
    auto* method = new MethodComboBox;
    method->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    method->setMinimumContentsLength(8);
    // A method that was never set is shown as Auto. The manager is not changed by this; it gets a
    // value when the user picks one.
    const TokenizerProcessingMethod current = m_manager->processingMethod().value_or(TokenizerProcessingMethod::auto_);
    for (const MethodEntry& entry : methodEntries()) {
        method->addItem(entry.shown);
        method->setItemData(method->count() - 1, richTooltip(entry.details), Qt::ToolTipRole);
        if (entry.value == current) method->setCurrentIndex(method->count() - 1);
    }
    // The row number leads back to the entry's value. This works because the loop above added the
    // entries in list order.
    connect(method, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(methodEntries().size()))
            setProcessingMethod(methodEntries()[index].value);
    });
    advancedLayout->addWidget(method);
    paramsLayout->addWidget(
        new ZvExpansionTile(m_ui.theme, QStringLiteral("Advanced Options"), Icon::none, false, {advanced}));

    bodyLayout->addWidget(
        new ZvExpansionTile(m_ui.theme, QStringLiteral("Token Parameters"), Icon::settings, true, {params}));
    bodyLayout->addStretch();
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    auto* buttons = new QWidget;
    buttons->setFixedHeight(30);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    // Cleared first, because a form without a processor gets no Save button and
    // rebuildTestStatus() must then find none.
    m_saveButton = nullptr;
    if (chosen) {
        m_saveButton = new QPushButton(QStringLiteral("Save"));
        // A successful save deletes the form and this button with it, so it runs after the click
        // has been handled.
        connect(m_saveButton, &QPushButton::clicked, this, [this] { later([this] { save(); }); });
        row->addWidget(m_saveButton);
    }
    auto* cancel = textButton(QStringLiteral("Cancel"), m_ui.theme.extension().cancelTextColor);
    connect(cancel, &QPushButton::clicked, this, [this] { later([this] { cancelEditor(); }); });
    row->addWidget(cancel);
    row->addStretch();
    layout->addWidget(buttons);
    // A new form starts with the test's present state. Without this call the Save button would
    // stay enabled and the banner missing until the test next reports a change.
    rebuildTestStatus();
    return column;
}

// Creates the screen and shows it as an overlay. Unless params.onClose is set, close() later pops
// it from the same navigator.
OverlayRoute* showAddTokenizerWidget(UiContext ui, AddTokenizerWidget::Params params,
                                     const std::optional<QString>& title) {
    return showOverlayAnywhere(ui.overlays, new AddTokenizerWidget(ui, std::move(params)), title);
}

}  // namespace mivra
