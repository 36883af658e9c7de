// The tokenizer editor's preview: its source switch, its viewer and plug-in surface, and what it is outlined with.
#include "ui/tokenizer/editor/tokenizer_preview_pane.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPromise>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/log/logging.h"
#include "core/extension/text_viewer_extension_point.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/editor_futures.h"
#include "ui/tokenizer/token_overlay_layer.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {

namespace {

// Shows a piece of a file, or the sample file, in a viewer of its own and outlines it with the
// tokenizer record being edited. The constructor prepares the extension point, the controller and
// an empty slot; the first viewer appears only when showSource() is called. setOption() replaces
// the viewer and then configures again with the kept record. configure() first tries the record on
// the pool and only then hands it to the controller. The counter m_generation, raised by each
// configure() and by the destructor, tells an outdated trial that its result no longer counts.
Logger& log() {
    return Logger::get("add_tokenizer_widget");
}

}  // namespace

TokenizerPreviewPane::TokenizerPreviewPane(ThemeManager& theme, const TokenizerProcessorsRegistry* processorsRegistry,
                                           std::optional<QString> filePath, std::optional<FileRange> previewRange,
                                           QString sampleFilePath, QWidget* parent)
    : QWidget(parent),
      m_theme(theme),
      m_processorsRegistry(processorsRegistry),
      m_filePath(std::move(filePath)),
      m_previewRange(previewRange),
      m_sampleFilePath(std::move(sampleFilePath)) {
    // Must come before any viewer is made, because showSource() passes this one extension point to
    // each new viewer.
    setUpExtensionPoint();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_filePath) buildSourceSwitch(column);
    m_viewerSlot = new QVBoxLayout;
    column->addLayout(m_viewerSlot, 1);
}

TokenizerPreviewPane::~TokenizerPreviewPane() {
    // The QPointer to the pane is cleared only after this body has run, so the raised counter is
    // what outdates a trial that answers during the teardown.
    ++m_generation;
    // The viewer goes before its extension point, which tells its listeners and empties itself.
    if (m_viewer) delete m_viewer.data();
    // Tells the controller it is disposed: a load or test still under way no longer reaches it.
    m_extensionPoint->dispose();
    // Let go only after dispose(), so the controller is still alive while the extension point
    // tells its listeners.
    m_tokensController.reset();
}

void TokenizerPreviewPane::setUpExtensionPoint() {
    m_extensionPoint = std::make_unique<TextViewerExtensionPoint>();
    // Without a registry there is an extension point but neither controller nor outline layer: the
    // viewer shows plain text and configure() ends at once.
    if (!m_processorsRegistry) return;
    m_tokensController =
        std::make_shared<TokensController>(QStringLiteral("addwidget_preview"), *m_processorsRegistry, true);
    m_extensionPoint->registerLifecycleListener(m_tokensController);
    QPointer<TokenizerPreviewPane> self(this);
    m_extensionPoint->registerStackedWidgetWithPaintContext(
        [self](QWidget* parent, const std::shared_ptr<PaintContext>& context) -> QWidget* {
            return self ? self->buildOverlayLayer(parent, context) : nullptr;
        });
}

QWidget* TokenizerPreviewPane::buildOverlayLayer(QWidget* parent, const std::shared_ptr<PaintContext>& context) {
    if (!m_tokensController) return nullptr;
    const AppThemeExtension& styles = m_theme.extension();
    TokenOverlayLayer::Parameters p;
    p.paintContext = context;
    p.outlineAllTokens = true;
    p.defaultStyle = styles.defaultTokenOutlineStyle;
    p.hoveredStyle = styles.hoveredTokenOutlineStyle;
    p.selectedStyle = styles.selectedTokenOutlineStyle;
    // The tap callback adds no owner to the controller; a tap that comes after the controller is
    // gone does nothing.
    std::weak_ptr<TokensController> weak = m_tokensController;
    p.onTokenTap = [weak](const LineRange& range) {
        if (auto c = weak.lock()) c->tokenSelectionDelegate().updateSelection(range);
    };
    p.controller = m_tokensController;
    auto* layer = new TokenOverlayLayer(std::move(p), parent);
    // Each new viewer can ask for a layer, so this follows the latest one and turns null when that
    // layer is deleted.
    m_overlay = layer;
    return layer;
}

void TokenizerPreviewPane::buildSourceSwitch(QVBoxLayout* column) {
    auto* switchRow = new QHBoxLayout;
    // A button group is exclusive by default, so checking one side unchecks the other.
    auto* group = new QButtonGroup(this);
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
    styleSourceSwitch();
    connect(&m_theme, &ThemeManager::themeChanged, this, &TokenizerPreviewPane::styleSourceSwitch);
    // The signal is pressed, so the source changes on mouse down. The release that follows cannot
    // uncheck the chosen button, because its group is exclusive.
    connect(m_currentFileButton, &QToolButton::pressed, this, [this] { setOption(PreviewOptions::currentFile); });
    connect(m_sampleButton, &QToolButton::pressed, this, [this] { setOption(PreviewOptions::sample); });
    column->addLayout(switchRow);
}

// Reached only from buildSourceSwitch() and the theme connection made there, so both buttons
// exist. The sheet holds fixed colour values and has to be rebuilt when the theme changes.
void TokenizerPreviewPane::styleSourceSwitch() {
    // The chosen side is filled with the theme's primary colour, so it reads as chosen in both looks.
    const ColorScheme& colors = m_theme.current().colorScheme;
    const QString sheet = QStringLiteral(
                              "QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; }"
                              "QToolButton:checked { background: %4; color: %5; border-color: %4; }")
                              .arg(colors.surfaceContainerHigh.name(), colors.onSurface.name(),
                                   colors.outlineVariant.name(), colors.primary.name(), colors.onPrimary.name());
    for (QToolButton* b : {m_currentFileButton, m_sampleButton}) b->setStyleSheet(sheet);
}

DynamicListView* TokenizerPreviewPane::viewer() const {
    return m_viewer;
}

TokenOverlayLayer* TokenizerPreviewPane::overlay() const {
    return m_overlay;
}

// The stored option may name a source that does not exist: it starts as currentFile, and without a
// file that resolves to sample while m_option stays as it is.
PreviewOptions TokenizerPreviewPane::effectiveOption() const {
    return m_option == PreviewOptions::currentFile && m_filePath ? PreviewOptions::currentFile : PreviewOptions::sample;
}

QString TokenizerPreviewPane::filePath() const {
    // The option is currentFile only when m_filePath has a value, so the dereference needs no
    // check of its own.
    return effectiveOption() == PreviewOptions::currentFile ? *m_filePath : m_sampleFilePath;
}

std::optional<FileRange> TokenizerPreviewPane::shownRange() const {
    return effectiveOption() == PreviewOptions::currentFile ? m_previewRange : std::nullopt;
}

void TokenizerPreviewPane::showSource() {
    if (m_currentFileButton) {
        // Qt ignores unchecking the checked button of an exclusive group. On a change to the
        // sample this call therefore does nothing, and the next one moves the mark.
        m_currentFileButton->setChecked(effectiveOption() == PreviewOptions::currentFile);
        m_sampleButton->setChecked(effectiveOption() == PreviewOptions::sample);
    }
    // The old viewer is deleted at once, before the new one is made, so two viewers never use the
    // extension point together.
    if (m_viewer) {
        m_viewerSlot->removeWidget(m_viewer);
        delete m_viewer.data();
    }
    DynamicListView::Parameters parameters;
    parameters.filePath = filePath();
    parameters.limitToFileRange = shownRange();
    parameters.showInvisibleCharacters = false;
    parameters.softWrap = true;
    // Equal to the length at which the trial run cuts its lines. A line of 4500 characters is
    // tried as 2000, 2000 and 500; with another value here the trial would test other pieces than
    // the viewer shows.
    parameters.paragraphMaxLength = 2000;
    parameters.textViewerExtensionPoint = m_extensionPoint.get();
    m_viewer = new DynamicListView(m_theme, std::move(parameters));
    m_viewerSlot->addWidget(m_viewer);
}

// The option is stored first because showSource() reads it through effectiveOption(). The queued
// configure() takes m_record when it runs, so a record set in the meantime is the one used.
void TokenizerPreviewPane::setOption(PreviewOptions option) {
    log().finer(std::string("selected index=") + (option == PreviewOptions::currentFile ? "currentFile" : "sample"));
    m_option = option;
    showSource();
    // The new viewer's lines are outlined once it has laid them out.
    QTimer::singleShot(0, this, [this] { configure(m_record); });
}

QFuture<QString> TokenizerPreviewPane::readSampleText() const {
    // Path and range are copied here on the UI thread, so the pool's work never touches the pane.
    const QString path = filePath();
    const std::optional<FileRange> range = shownRange();
    // Bounded, but a file on a slow disk still must not hold the UI thread.
    return onPool<QString>(WorkPool::tokenOf(m_work),
                           [path, range] { return TokenizerPreviewSource::readSampleText(path, range); });
}

QFuture<void> TokenizerPreviewPane::configure(Record record) {
    m_record = record;
    // With two calls in a row numbered 5 and 6, the trial of the first ends, finds 6 in
    // m_generation and leaves the controller alone. Counting before the branch below lets a
    // clearing call outdate a running trial too.
    const int generation = ++m_generation;
    if (!record || !m_processorsRegistry) {
        if (m_tokensController) return m_tokensController->configure(std::nullopt);
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    QFuture<void> trial;
    // Building the tokenizer can throw right here. The catch turns that into a failed future, so
    // callers have one way to learn of errors, and the controller keeps what it had.
    try {
        // First a bounded run off the UI thread: a pattern too complex for the text fails here, where the editor
        // shows why, before the controller runs it on the preview's lines.
        trial = TokenizerPreviewSource::tryTokenizer(*m_processorsRegistry, *record, filePath(), shownRange(),
                                                     WorkPool::tokenOf(m_work));
    } catch (...) {
        return editor_futures::failed<void>(std::current_exception());
    }
    return configureAfterTrial(std::move(trial), generation, std::move(record));
}

// Joins the trial and the controller's configuration into one future. The shared promise is
// finished on each path through the callbacks, with an exception where one of the two steps
// failed.
QFuture<void> TokenizerPreviewPane::configureAfterTrial(QFuture<void> trial, int generation, Record record) {
    auto outcome = std::make_shared<QPromise<void>>();
    outcome->start();
    QPointer<TokenizerPreviewPane> self(this);
    trial.then(this, [self, generation, record, outcome](QFuture<void> done) {
        try {
            // The continuation takes the future itself, so it also runs for a failed trial, and
            // waiting on it rethrows the trial's exception.
            done.waitForFinished();
        } catch (...) {
            outcome->setException(std::current_exception());
            outcome->finish();
            return;
        }
        // A preview the screen has moved on from, or closed, is not configured.
        if (!self || generation != self->m_generation || !self->m_tokensController) {
            // Ends without an error, since being overtaken by a newer call is not a failure of the
            // record.
            outcome->finish();
            return;
        }
        self->m_tokensController->configure(*record).then(self, [outcome](QFuture<void> configured) {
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

}  // namespace mivra
