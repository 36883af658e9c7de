// The tokenizer editor screen: the selection, the editing manager and the actions on them, and the page's layout.
#include "ui/tokenizer/editor/add_tokenizer_widget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/tokenizer/editor/editor_controls.h"
#include "ui/tokenizer/editor/editor_futures.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/token_parameter_widget_factory.h"
#include "ui/tokenizer/editor/tokenizer_ai_assistant.h"
#include "ui/tokenizer/editor/tokenizer_ai_matching.h"
#include "ui/tokenizer/editor/tokenizer_auto_test.h"
#include "ui/tokenizer/editor/tokenizer_editor_form.h"
#include "ui/tokenizer/editor/tokenizer_lists.h"
#include "ui/tokenizer/editor/tokenizer_preview_pane.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {

namespace {

// Runs the tokenizer editor page, whose left column is swapped between the tokenizer lists and an
// editing form while the preview on the right stays in place. The mode is decided by m_manager
// alone: null means lists, set means form, and replaceManager is the step that exchanges it and
// has rebuild fill the column again. Selecting a record configures the preview, and confirming it
// ties the record to the open file and closes the page. Form edits go into the manager and then to
// the auto test, which runs the tokenizer through the same preview and decides whether save may
// proceed.
Logger& log() {
    return Logger::get("add_tokenizer_widget");
}

}  // namespace

// The order of the body matters. buildLayout creates m_preview, m_leftSlot and m_selectButton, and
// both showSource and rebuild dereference what it made, so they come after it. The auto test is
// created earlier, but its callbacks read m_preview only when they are called.
AddTokenizerWidget::AddTokenizerWidget(UiContext ui, Params params, QWidget* parent)
    : QWidget(parent),
      m_ui(ui),
      m_params(std::move(params)),
      m_factory(std::make_unique<TokenParameterWidgetFactory>(ui.theme)),
      m_lists(std::make_unique<TokenizerLists>(ui.theme, m_params.catalog, this)) {
    m_autoTest =
        new TokenizerAutoTest({.runTest =
                                   [this](const TokenizerRecordDto& record) {
                                       // The record arrives as a reference, so the preview is
                                       // given a shared copy of its own that lives as long as the
                                       // preview's work needs it.
                                       return m_preview->configure(std::make_shared<const TokenizerRecordDto>(record));
                                   },
                               .clearPreview = [this] { m_preview->configure(nullptr); }},
                              this);
    connectLists();
    buildLayout();
    if (m_params.catalog)
        connect(m_params.catalog, &ChangeNotifier::changed, this, &AddTokenizerWidget::onCatalogChanged);
    m_preview->showSource();
    rebuild();
}

// The teardown is explicit because child widgets left to QWidget's destructor would go only after
// this class's members are destroyed. The auto test is cancelled first, since its callbacks use
// m_preview, and the preview goes last.
AddTokenizerWidget::~AddTokenizerWidget() {
    log().fine("AddTokenizerWidget dispose()");
    m_autoTest->cancel();
    // The assistant is created with the first form, so the pointer is still null if no form was
    // ever opened.
    if (m_assistant) delete m_assistant.data();
    m_manager.reset();
    // With its viewer, its controller and its work on the pool: nothing the preview started reaches the screen now.
    delete m_preview;
}

// Only the content of m_leftSlot changes later; the columns, the preview and the bottom row are
// built once. The stretch factors 2 and 3 share the width: with 500 pixels to divide, the left
// column gets 200 and the preview 300, as far as their minimum sizes allow.
void AddTokenizerWidget::buildLayout() {
    // The page takes the overlay's full width: the lists' titles and buttons and the form need it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    auto* left = new QWidget;
    m_leftSlot = new QVBoxLayout(left);
    m_leftSlot->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(left, 2);
    m_preview = new TokenizerPreviewPane(m_ui.theme, m_params.processorsRegistry, m_params.filePath,
                                         m_params.previewRange, m_params.sampleFilePath);
    columns->addWidget(m_preview, 3);
    outer->addLayout(columns, 1);
    outer->addLayout(buildBottomRow());
}

// The stretches on both ends keep the two buttons centred. The Select button must exist before the
// first rebuild, which sets its enabled state.
QLayout* AddTokenizerWidget::buildBottomRow() {
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_selectButton = new QPushButton(QStringLiteral("Select"));
    connect(m_selectButton, &QPushButton::clicked, this, &AddTokenizerWidget::confirmSelection);
    QPushButton* cancel = editor_controls::cancelButton(m_ui.theme);
    connect(cancel, &QPushButton::clicked, this, &AddTokenizerWidget::close);
    bottom->addWidget(m_selectButton);
    bottom->addWidget(cancel);
    bottom->addStretch();
    return bottom;
}

void AddTokenizerWidget::connectLists() {
    TokenizerLists* lists = m_lists.get();
    connect(lists, &TokenizerLists::tokenizerSelected, this, &AddTokenizerWidget::selectTokenizer);
    connect(lists, &TokenizerLists::tokenizerDoubleClicked, this, &AddTokenizerWidget::doubleClick);
    connect(lists, &TokenizerLists::addRequested, this, &AddTokenizerWidget::addToken);
    connect(lists, &TokenizerLists::cloneRequested, this, &AddTokenizerWidget::cloneToken);
    connect(lists, &TokenizerLists::editRequested, this, &AddTokenizerWidget::editToken);
    connect(lists, &TokenizerLists::removeRequested, this, &AddTokenizerWidget::removeToken);
}

TokenizerAiAssistant* AddTokenizerWidget::assistant() const {
    return m_assistant;
}

DynamicListView* AddTokenizerWidget::previewViewer() const {
    return m_preview->viewer();
}

TokensController* AddTokenizerWidget::previewTokensController() const {
    return m_preview->tokensController();
}

TokenOverlayLayer* AddTokenizerWidget::previewOverlay() const {
    return m_preview->overlay();
}

QWidget* AddTokenizerWidget::previewPane() const {
    return m_preview;
}

// m_form is a guarded pointer that clears itself when the left column is deleted, so this returns
// null in list mode.
QPushButton* AddTokenizerWidget::saveButton() const {
    return m_form ? m_form->saveButton() : nullptr;
}

SelectableItems<AddTokenizerWidget::Record>* AddTokenizerWidget::defaultList() const {
    return m_lists->defaultList();
}

SelectableItems<AddTokenizerWidget::Record>* AddTokenizerWidget::customList() const {
    return m_lists->customList();
}

QWidget* AddTokenizerWidget::addCustomButton() const {
    return m_lists->addCustomButton();
}

QMenu* AddTokenizerWidget::rowMenu() const {
    return m_lists->rowMenu();
}

PreviewOptions AddTokenizerWidget::getEffectiveOption() const {
    return m_preview->effectiveOption();
}

QString AddTokenizerWidget::previewFilePath() const {
    return m_preview->filePath();
}

QFuture<QString> AddTokenizerWidget::readPreviewSampleText() const {
    return m_preview->readSampleText();
}

void AddTokenizerWidget::setPreviewOption(PreviewOptions option) {
    m_preview->setOption(option);
}

// Makes the record the selection at once and lets the preview catch up: the returned future
// finishes when the preview is configured and carries its failure if it cannot be. A null record
// clears the selection and disables Select.
QFuture<void> AddTokenizerWidget::selectTokenizer(Record record) {
    m_selected = record;
    m_selectButton->setEnabled(static_cast<bool>(m_selected));
    // The lists show the new selection from their next build; the row that asked may still be handling its event.
    if (!m_manager)
        later([this] {
            // The mode is checked again because a form may have been opened between the request
            // and this deferred call.
            if (!m_manager) rebuild();
        });
    QFuture<void> configured = m_preview->configure(record);
    const QString title = record ? record->title : QString();
    // The continuation takes the future rather than a plain value, so it also runs when
    // configuring failed and can log the reason.
    return configured.then(this, [title](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            log().warning(("The preview cannot show tokenizer " + title).toStdString(),
                          describeError(std::current_exception()).first);
            // Rethrowing keeps the failure in the returned future; doubleClick relies on it to
            // tell a working tokenizer from a broken one.
            throw;
        }
    });
}

// Selects the record and confirms it only once the preview has accepted it.
void AddTokenizerWidget::doubleClick(const Record& record) {
    QPointer<AddTokenizerWidget> self(this);
    selectTokenizer(record).then(this, [self, record](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            // A tokenizer the preview cannot run is never associated with the file.
            return;
        }
        // The selection may have moved on while the preview was working: after a double click on A
        // and a click on B, m_selected is B, so A is not confirmed. The comparison is by pointer,
        // not by content.
        if (self && self->m_selected == record) self->confirmSelection();
    });
}

// Associates and closes only if the selected key is still in the catalog and the page was opened
// for a file. Otherwise, for example when opened from the application menu, the page stays open
// and returns to the lists, dropping any form.
void AddTokenizerWidget::confirmSelection() {
    log().fine([&] {
        return std::string(" _confirmSelection() selectedTokenizerRecord=") +
               (m_selected ? m_selected->toString() : "null");
    });
    const bool exists = m_selected && m_params.catalog && m_params.catalog->getTokenizer(m_selected->tokenKey);
    if (exists && m_params.filePath) {
        m_params.catalog->selectOrAndAddTokenizerAssociationForFile(*m_params.filePath, m_selected->tokenKey);
        close();
        return;
    }
    replaceManager(nullptr);
}

// A given onClose takes over entirely: the overlay is then not popped here.
void AddTokenizerWidget::close() {
    if (m_params.onClose) {
        m_params.onClose();
        return;
    }
    OverlayNavigator& navigator = m_ui.overlays;
    if (navigator.hasState()) navigator.pop();
}

// Every change between lists and form goes through here; null leads to the lists. The auto test
// keeps a plain pointer to the manager, so it is told of the new one before rebuild creates a form
// that uses both. Dropping the column first also matters to rebuild, which leaves an existing form
// untouched.
void AddTokenizerWidget::replaceManager(std::unique_ptr<TokenEditingManager> manager) {
    // The form's widgets hold the old manager: they go before it.
    dropLeftColumn();
    m_manager = std::move(manager);
    if (m_manager) m_manager->setOnParamChange([this](const QString&) { onTokenParamChange(); });
    m_autoTest->setManager(m_manager.get());
    rebuild();
}

void AddTokenizerWidget::addToken() {
    replaceManager(std::make_unique<TokenEditingManager>());
    m_autoTest->reset();
}

// Opens the form on a copy titled "Copy of " plus the old title, so "Logs" becomes "Copy of Logs".
// Records with a fake processor key are refused before the current form or lists are touched.
void AddTokenizerWidget::cloneToken(const Record& record) {
    if (!record || !m_params.processorsRegistry) return;
    if (TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record->tokenizerProcKey)) {
        log().fine(" _cloneToken() isFakeTokenizerProcessorKey(tokenizerRecord.tokenizerProcKey) = true");
        return;
    }
    replaceManager(TokenEditingManager::cloneTokenRecord(*m_params.processorsRegistry, *record,
                                                         QStringLiteral("Copy of ") + record->title));
    m_autoTest->formChanged();
}

// Unlike a clone, the manager made here is expected to carry an edited record, whose key save
// reuses.
void AddTokenizerWidget::editToken(const Record& record) {
    if (!record || !m_params.processorsRegistry) return;
    replaceManager(TokenEditingManager::editTokenRecord(*m_params.processorsRegistry, *record));
    m_autoTest->formChanged();
}

// The screen is not updated here; onCatalogChanged drops a selection whose key is gone when the
// catalog reports a change.
void AddTokenizerWidget::removeToken(const Record& record) {
    if (record && m_params.catalog) m_params.catalog->removeCustomTokenizer(*record);
}

void AddTokenizerWidget::clearTokenizerSelections() {
    m_selected.reset();
    m_lists->clearSelections();
}

// Opens the form on the assistant's suggestion. Both checks come before any state changes, so when
// one throws, the selection and the form on screen are as they were.
void AddTokenizerWidget::applyAiTokenizerRecord(const TokenizerAiRecord& suggestion) {
    log().fine(" _applyAiTokenizerRecord() aiRecord: " + suggestion.toString());
    if (!m_params.processorsRegistry ||
        !m_params.processorsRegistry->tokenizerRegistryEntries().find(suggestion.tokenizerProcKey))
        throw UnsupportedOperationError("Unknown tokenizer processor: " + suggestion.tokenizerProcKey.toStdString());
    if (const auto wrong = tokenizer_ai_matching::wrongParameterType(*m_params.processorsRegistry,
                                                                     suggestion.tokenizerProcKey, suggestion.params))
        throw Error(wrong->toStdString());
    TokenizerRecordDto record;
    // A temporary key built from the clock in milliseconds: 1700000000000 gives
    // "ai-temp-1700000000000".
    record.tokenKey = QStringLiteral("ai-temp-%1").arg(QDateTime::currentMSecsSinceEpoch());
    record.tokenizerProcKey = suggestion.tokenizerProcKey;
    record.title = suggestion.title;
    record.description = suggestion.description;
    record.params = suggestion.params;
    clearTokenizerSelections();
    replaceManager(TokenEditingManager::cloneTokenRecord(*m_params.processorsRegistry, record, suggestion.title));
    m_autoTest->formChanged();
}

// Switches the edited tokenizer to another processor, which needs a new form. An unknown key
// passes a null entry on to the manager.
void AddTokenizerWidget::chooseProcessor(const QString& processorKey) {
    if (!m_manager || !m_params.processorsRegistry) return;
    const RegistryEntry* entry = m_params.processorsRegistry->tokenizerRegistryEntries().find(processorKey);
    log().finer([&] {
        return "_onSelectTokenizerProcessor registryEntry=" +
               (entry ? entry->toString() : QString("null")).toStdString();
    });
    m_manager->selectProcessor(entry);
    // The same manager is taken out and put back: the by-value parameter owns it while the old
    // column is deleted, and rebuild then makes a form for the new processor. Calling rebuild
    // alone would keep the old form.
    replaceManager(std::move(m_manager));
    onTokenParamChange();
}

void AddTokenizerWidget::setTokenizerName(const QString& name) {
    if (!m_manager) return;
    m_manager->setName(name);
    m_autoTest->formChanged();
}

void AddTokenizerWidget::setTokenizerDescription(const QString& description) {
    if (m_manager) m_manager->setDescription(description);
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

// The conditions are checked here as well as at the button, because the request is queued and the
// state may have changed since the click.
void AddTokenizerWidget::save() {
    if (!m_manager || !m_autoTest->canSave() || !m_params.catalog) return;
    QString key;
    if (m_manager->editedRecord()) {
        log().fine(" cloning TokenizerRecordDto");
        // An edited tokenizer keeps its key, so files associated with that key still refer to it;
        // a new or cloned one gets a generated key.
        key = m_manager->editedRecord()->tokenKey;
    } else {
        key = m_params.catalog->tokenizerRegistry()->generateTokenizerKey(
            m_manager->selectedTokenizerProcessor()->tokenizerProcessorKey);
    }
    const TokenizerRecordDto record = m_manager->buildRecord(key);
    try {
        m_params.catalog->saveCustomTokenizer(record);
    } catch (...) {
        // No one else handles it: it ends in the error handler. The form stays so nothing typed is lost.
        ErrorHandler::handleException(std::current_exception());
        return;
    }
    // Pending tests are stopped before replaceManager destroys the manager they work on.
    m_autoTest->cancel();
    // The selection is read back from the catalog rather than taken from the local record. It is
    // set before replaceManager so that the rebuilt lists already show it.
    m_selected = m_params.catalog->getTokenizer(key);
    replaceManager(nullptr);
}

void AddTokenizerWidget::cancelEditor() {
    m_autoTest->cancel();
    replaceManager(nullptr);
}

// The selection is checked by key, in both modes. The lists are rebuilt only when no form is open.
void AddTokenizerWidget::onCatalogChanged() {
    // A removed tokenizer cannot stay selected: "Select" would associate a key that names nothing.
    if (m_selected && m_params.catalog && !m_params.catalog->getTokenizer(m_selected->tokenKey)) {
        clearTokenizerSelections();
        m_preview->configure(nullptr);
    }
    if (!m_manager) rebuild();
}

// The zero timer fires on a later pass of the event loop. With this widget as its context, the
// action is dropped if the widget is destroyed first.
void AddTokenizerWidget::later(std::function<void()> action) {
    QTimer::singleShot(0, this, std::move(action));
}

// Deletes the column immediately, not with deleteLater, so it must not run inside an event handler
// of a form control. Afterwards m_left is null, and so is m_form if the column was the form.
void AddTokenizerWidget::dropLeftColumn() {
    if (!m_left) return;
    // The assistant lives as long as the screen; it only moves from one form to the next.
    if (m_assistant && m_left->isAncestorOf(m_assistant)) {
        // Without this move the assistant would be deleted along with the form, its current
        // parent, and its state would be lost.
        m_assistant->hide();
        m_assistant->setParent(this);
    }
    m_leftSlot->removeWidget(m_left);
    delete m_left.data();
}

// The two modes differ: an existing column is kept in editor mode, while the lists are built anew
// on each call. To go from lists to form, the caller must therefore drop the column first, as
// replaceManager does.
void AddTokenizerWidget::rebuild() {
    log().fine("build()");
    m_selectButton->setEnabled(static_cast<bool>(m_selected));
    if (m_manager) {
        if (!m_left) {
            m_left = buildForm();
            m_leftSlot->addWidget(m_left);
        }
        return;
    }
    dropLeftColumn();
    m_left = m_lists->build(m_selected);
    m_leftSlot->addWidget(m_left);
}

// Needs a manager, since the form holds a reference to it and must be deleted before it.
QWidget* AddTokenizerWidget::buildForm() {
    // The assistant keeps its state for the editor's whole life: it moves into each new form.
    if (!m_assistant) m_assistant = makeAssistant();
    auto* form = new TokenizerEditorForm(m_ui.theme, {.manager = *m_manager,
                                                      .factory = *m_factory,
                                                      .processorsRegistry = m_params.processorsRegistry,
                                                      .assistant = m_assistant,
                                                      .autoTest = *m_autoTest});
    // Name, description and method edits leave the form in place, so direct connections are enough
    // for them.
    connect(form, &TokenizerEditorForm::nameEdited, this, &AddTokenizerWidget::setTokenizerName);
    connect(form, &TokenizerEditorForm::descriptionEdited, this, &AddTokenizerWidget::setTokenizerDescription);
    connect(form, &TokenizerEditorForm::methodChosen, this, &AddTokenizerWidget::setProcessingMethod);
    // These rebuild the form: they run once the event of the control that sent them is over.
    connect(form, &TokenizerEditorForm::processorChosen, this, &AddTokenizerWidget::chooseProcessor,
            Qt::QueuedConnection);
    connect(form, &TokenizerEditorForm::saveRequested, this, &AddTokenizerWidget::save, Qt::QueuedConnection);
    connect(form, &TokenizerEditorForm::cancelRequested, this, &AddTokenizerWidget::cancelEditor, Qt::QueuedConnection);
    m_form = form;
    return form;
}

// The callbacks hold a guarded pointer instead of this, so a late answer does nothing once the
// page is gone. A sample request in that case gets a failed future, not an empty text. Without a
// catalog the assistant receives a null tokenizer registry.
TokenizerAiAssistant* AddTokenizerWidget::makeAssistant() {
    TokenizerAiAssistant::Params ap;
    QPointer<AddTokenizerWidget> self(this);
    ap.readPreviewSample = [self]() -> QFuture<QString> {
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
        if (self) self->selectTokenizer(std::move(r));
    };
    ap.processorsRegistry = m_params.processorsRegistry;
    ap.tokenizerRegistry = m_params.catalog ? m_params.catalog->tokenizerRegistry() : nullptr;
    ap.askAiUri = m_params.askAiUri;
    ap.timeout = m_params.assistantTimeout;
    return new TokenizerAiAssistant(m_ui.theme, std::move(ap));
}

// The page is created without a parent and handed to the overlay, whose route is returned. Unless
// the parameters set onClose, the page closes itself by popping the top overlay.
OverlayRoute* showAddTokenizerWidget(UiContext ui, AddTokenizerWidget::Params params,
                                     const std::optional<QString>& title) {
    return showOverlayAnywhere(ui.overlays, new AddTokenizerWidget(ui, std::move(params)), title);
}

}  // namespace mivra
