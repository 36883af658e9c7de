// The search panel: typing searches after a pause, the hit list, and the viewer that opens the selected hit or the
// catalog's viewed file.
#include "ui/pages/search/search_results_combo_widget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "base/log/logging.h"
#include "core/extension/search_extension_point.h"
#include "core/status_bar_provider.h"
#include "services/inotify_watcher.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/pages/search/search_result_list.h"
#include "ui/pages/sidebar/app_menu.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/update_button_widget.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_theme_toggle_button.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {
namespace {

// Ties the search box, the hit list and the viewer area together around one shown path and one
// byte position controller. Edits restart a pause timer whose end starts a search, and the
// search's state listener turns a newly selected hit into a path, a position and a catalog
// selection. Catalog changes arrive through a second listener, which starts a newly viewed file at
// byte 0. Both routes end in rebuildViewerArea(), which compares path, controller and file state
// with what is on screen and replaces what no longer matches. The shown path is recorded before
// the catalog is told of a hit, so that the catalog's own change does not undo the jump.
Logger& log() {
    static Logger& logger = Logger::get("search_results_widget");
    return logger;
}

std::string orNull(const std::optional<QString>& text) {
    return text ? text->toStdString() : "null";
}

// The deleter of m_controller: resetting or reassigning that pointer calls dispose() at once,
// while the object itself goes when the event loop next runs.
void disposeController(BytePositionController* controller) {
    controller->dispose();
    // Deferred: the old viewer may still be inside a call that reads it.
    controller->deleteLater();
}

// The search box draws its clear button inside its right end.
class ClearButtonPlacer : public QObject {
public:
    // The box is the parent, so the placer goes with it and nobody has to keep a pointer to it.
    // The box may already have its size, hence one placement without waiting for a resize.
    ClearButtonPlacer(QLineEdit* box, QWidget* button) : QObject(box), m_box(box), m_button(button) {
        box->installEventFilter(this);
        place();
    }
    // Returning false lets the box handle the resize, and its other events, as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) place();
        return false;
    }

private:
    // With a 20x20 button in a box of 300x32 the margin is 6: the button stands at x 274, y 6. In
    // a box 24 high the margin is 2, but the gap on the right stays at 4, which gives x 276, y 2.
    void place() {
        const QSize size = m_button->sizeHint();
        const int margin = (m_box->height() - size.height()) / 2;
        m_button->move(m_box->width() - size.width() - std::max(margin, 4), margin);
        // Keeps typed text from running under the button; a button 20 wide reserves 24 pixels.
        m_box->setTextMargins(0, 0, size.width() + 4, 0);
    }
    QLineEdit* m_box;
    QWidget* m_button;
};

// The fallback of rebuildViewerArea() when no viewerFactory is given. Unlike a factory, it is also
// handed the slot.
QWidget* defaultViewer(ThemeManager& theme, const QString& path, BytePositionController* controller,
                       CurrentBytePositionController* slot, QWidget* parent) {
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    parameters.bytePositionController = controller;
    parameters.currentBytePositionController = slot;
    return new DynamicListView(theme, parameters, parent);
}

}  // namespace

// Widgets come first, then signals and listeners, then one run of each rebuild method to match the
// state already there. search and catalog are used without a check and must be set; settings,
// updates and shortcuts may be null, which leaves out what depends on them.
SearchResultsComboWidget::SearchResultsComboWidget(ThemeManager& theme, Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_deps(std::move(dependencies)) {
    setObjectName("searchResultsComboWidget");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The row of the search box.
    m_topRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_topRow);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(6);
    // Stays empty until rebuildTopRow() puts the sidebar and menu buttons in it.
    m_leadingButtons = new QHBoxLayout();
    m_leadingButtons->setSpacing(4);
    row->addLayout(m_leadingButtons);
    m_searchBox = new QLineEdit(m_topRow);
    m_searchBox->setObjectName("searchBox");
    m_searchBox->setPlaceholderText("Enter a search term");
    ZvIconButton::Params clear;
    clear.icon = Icon::close;
    clear.onPressed = [this] { clearSearch(); };
    clear.size = 16;
    clear.tooltip = "Clear search";
    m_clear = new ZvIconButton(m_theme, clear, m_searchBox);
    // A child widget takes over its parent's cursor, which in a line edit is the text beam.
    m_clear->setCursor(Qt::ArrowCursor);
    new ClearButtonPlacer(m_searchBox, m_clear);
    followTheme(m_theme, m_searchBox, [this, box = m_searchBox] {
        // Read from m_theme inside the callback instead of being captured, so that each run uses
        // the theme current at that time.
        const AppTheme& current = m_theme.current();
        const InputDecorationTheme& input = current.inputDecoration;
        box->setStyleSheet(QString("QLineEdit#searchBox { background: %1; color: %2; border: 1px solid %3; "
                                   "border-radius: 8px; padding: 4px 8px; font-size: 13px; }"
                                   "QLineEdit#searchBox:focus { border-color: %4; }")
                               .arg(input.fillColor.name(QColor::HexArgb),
                                    current.colorScheme.onSurface.name(QColor::HexArgb),
                                    current.colorScheme.outlineVariant.name(QColor::HexArgb),
                                    current.colorScheme.primary.name(QColor::HexArgb)));
    });
    row->addWidget(m_searchBox, 1);
    if (m_deps.settings) row->addWidget(new ZvThemeToggleButton(m_theme, m_deps.settings, m_topRow));
    if (m_deps.updates) row->addWidget(new UpdateButtonWidget(m_theme, m_deps.updates, m_topRow));
    m_layout->addWidget(m_topRow);

    // Said where the hits would be: a term of punctuation only searches nothing, which is no failure.
    m_note = new QLabel(QString::fromLatin1(SearchItemsProvider::kNoWordsMessage), this);
    m_note->setObjectName("searchNote");
    m_note->setWordWrap(true);
    m_note->setContentsMargins(10, 6, 10, 6);
    followTextStyle(
        m_theme, m_note, [this] { return m_theme.current().textTheme.bodyMedium; },
        [this] { return m_theme.current().colorScheme.onSurfaceVariant; });
    m_note->hide();
    m_layout->addWidget(m_note);

    // Whichever record the callback gets, focus returns to the search box, from where unused keys
    // climb to keyPressEvent().
    m_list = new SearchResultList(
        m_theme, *m_deps.search, [this](const SearchRecord&) { m_searchBox->setFocus(); }, this);
    m_layout->addWidget(m_list);
    connect(m_list, &SearchResultList::rowsChanged, this, &SearchResultsComboWidget::updateListHeight);

    m_viewerArea = new QWidget(this);
    m_viewerArea->setObjectName("viewerArea");
    auto* area = new QVBoxLayout(m_viewerArea);
    area->setContentsMargins(0, 8, 0, 0);
    // The stretch gives the viewer all height left over by the list, whose own height is fixed by
    // updateListHeight().
    m_layout->addWidget(m_viewerArea, 1);

    // Searching while typing: every change of text, caret or selection; one search per pause.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    // Qt's default coarse timer may be off by 5 percent, here 15 ms.
    m_debounce.setTimerType(Qt::PreciseTimer);
    connect(&m_debounce, &QTimer::timeout, this, &SearchResultsComboWidget::runSearch);
    // One keystroke can reach the slot through more than one of these signals; that only restarts
    // the same timer.
    connect(m_searchBox, &QLineEdit::textChanged, this, &SearchResultsComboWidget::onSearchBoxChanged);
    connect(m_searchBox, &QLineEdit::cursorPositionChanged, this, &SearchResultsComboWidget::onSearchBoxChanged);
    connect(m_searchBox, &QLineEdit::selectionChanged, this, &SearchResultsComboWidget::onSearchBoxChanged);

    // These listeners are plain callbacks that capture this, not Qt connections, so the ids are
    // kept for the destructor to remove them.
    m_searchListener = m_deps.search->addListener(
        [this](const SearchResultsState& previous, const SearchResultsState& next) { onSearchState(previous, next); });
    m_catalogListener = m_deps.catalog->addListener(
        [this](const SourceCatalogState& previous, const SourceCatalogState& next) { onCatalogState(previous, next); });
    if (m_deps.settings) {
        // The signal does not say which setting changed; both methods compare with the value in
        // use and return early when theirs is the same.
        connect(m_deps.settings, &ChangeNotifier::changed, this, [this] {
            rebuildTopRow();
            applyFontSize();
        });
    }
    if (m_deps.shortcuts) connect(m_deps.shortcuts, &ChangeNotifier::changed, this, [this] { rebuildActions(); });

    // followCatalog() makes no controller when no file is viewed, so this one ensures that
    // m_controller and the slot have one from the start.
    replaceController(0);
    rebuildTopRow();
    rebuildActions();
    applyFontSize();
    // Opens a file that is already selected in the catalog, without waiting for its next change.
    followCatalog();
}

SearchResultsComboWidget::~SearchResultsComboWidget() {
    log().fine(" dispose()");
    m_debounce.stop();
    // The callbacks use the panel's members, so they are removed before any of those go. Both
    // providers must still be alive here.
    m_deps.search->removeListener(m_searchListener);
    m_deps.catalog->removeListener(m_catalogListener);
    // The slot never keeps a disposed controller.
    if (m_deps.controllerSlot && m_deps.controllerSlot->get() == m_controller.get())
        m_deps.controllerSlot->set(nullptr);
    m_controller.reset();
}

// ---- searching

void SearchResultsComboWidget::onSearchBoxChanged() {
    log().fine("_handleSearchBoxListener()");
    // m_lastSearchText is set when a search runs. After a search for "ab", typing "c" and deleting
    // it within the pause returns here the second time, and the timer started by "c" still runs
    // and searches "ab" again. Before the first search it holds nothing, which differs even from
    // an empty box.
    if (m_searchBox->text() == m_lastSearchText) return;  // a caret move after the search: the pending one stays
    log().fine("_onSearchChanged()");
    // The search's memory is made ready while the pause runs.
    if (!m_searchBox->text().isEmpty()) m_deps.search->expectSearch();
    // Starting a running timer begins its interval anew: edits at 0, 200 and 400 ms give one
    // search, at 700 ms.
    m_debounce.start();
}

// Takes the text as it is when the pause ends. An empty text is searched like any other.
void SearchResultsComboWidget::runSearch() {
    const QString text = m_searchBox->text();
    m_lastSearchText = text;
    // A failure is not "no hits": it is shown and logged (a superseded search ends without one).
    m_deps.search->search(text).onFailed(this, [this, text](const std::exception& error) {
        // The term is the user's text: its length only.
        log().severe("search() failed for a term of " + std::to_string(text.size()) + " characters: " + error.what());
        if (m_deps.statusBar) m_deps.statusBar->addError("Search failed: " + std::string(error.what()));
    });
    // The listeners get the term whatever becomes of the search, so a failed one sets it too.
    if (m_deps.searchExtension)
        m_deps.searchExtension->searchListeners().forEach(
            [&](const std::shared_ptr<SearchListener>& listener) { listener->searchTerm = text; });
}

// Emptying the box leads through textChanged to a search for the empty text after the pause;
// clearResults() is called now so that the old hits need not wait for it.
void SearchResultsComboWidget::clearSearch() {
    m_searchBox->clear();
    m_deps.search->clearResults();
}

void SearchResultsComboWidget::rebuildActions() {
    // Both maps are emptied before the check, so the panel binds no keys once the notifier has
    // none for search records.
    m_keys = {};
    m_actions.clear();
    if (!m_deps.shortcuts || !m_deps.shortcuts->state().searchRecordsShortcuts) return;
    m_keys = *m_deps.shortcuts->state().searchRecordsShortcuts;
    m_actions[typeid(SearchRecordSelectionMoveIntent)] = std::make_shared<const IntentAction>([this](const Intent& i) {
        log().fine(i.toString() + " onInvoke()");
        // The cast is valid because the action is stored under exactly this intent type.
        if (static_cast<const SearchRecordSelectionMoveIntent&>(i).direction() == Direction::down)
            m_deps.search->selectNext();
        else
            m_deps.search->selectPrevious();
    });
}

void SearchResultsComboWidget::keyPressEvent(QKeyEvent* event) {
    // Reached by the keys the focused element (the search box) leaves alone.
    if (m_dispatcher.dispatch(m_keys, m_actions, event->key(), event->modifiers(), event->isAutoRepeat())) {
        event->accept();
        return;
    }
    // The base class normally ignores the key, which passes it on to the parent widget.
    QWidget::keyPressEvent(event);
}

// ---- opening hits

void SearchResultsComboWidget::onSearchState(const SearchResultsState& previous, const SearchResultsState& next) {
    // Set ahead of the early returns below, so the note also follows states without a selected
    // hit.
    m_note->setVisible(next.nothingToSearch);
    log().fine([&] {
        return "listener for searchResultsProvider selectedItem=" +
               (next.selectedItem ? std::to_string(*next.selectedItem) : std::string("null")) + " oldSelectedItem=" +
               (previous.selectedItem ? std::to_string(*previous.selectedItem) : std::string("null"));
    });
    // Positions are compared, not hits: a move from 2 to 3 opens hit 3, while a new list published
    // with 3 still selected opens nothing.
    if (!next.selectedItem || next.selectedItem == previous.selectedItem) return;
    const int index = *next.selectedItem;
    // With 5 items, 0 to 4 pass; in an empty list no index does.
    if (index < 0 || std::size_t(index) >= next.items->size()) return;
    log().fine("triggering _onSearchItemSelection()");
    // A copy: what the opening starts may publish a new search's list.
    const SearchRecord hit = next.items->at(std::size_t(index));
    onSearchItemSelection(hit);
}

// Works in a fixed order: path from the file id, catalog entry from the path, then the position,
// the extension listeners, the catalog and last the viewer area. Both lookups can end the opening,
// and neither has changed anything by then.
void SearchResultsComboWidget::onSearchItemSelection(const SearchRecord& hit) {
    log().fine([&] { return " onSearchItemSelection: " + hit.toString().toStdString(); });
    // A missing lookup function counts as a path not found.
    const std::optional<QString> path = m_deps.filePathOfFileId ? m_deps.filePathOfFileId(hit.fileId) : std::nullopt;
    if (!path) {
        // The hit's text is the user's: only where it stands is logged.
        log().info("_SearchResultState.build filePath appeared null for the selected hit of file id " +
                   std::to_string(hit.fileId) + " at " + std::to_string(hit.startOffset));
        return;
    }
    // Checked before anything changes: a hit of a file no longer catalogued leaves the viewer as it is.
    const std::shared_ptr<FileCatalogItemDto> entry = m_deps.catalog->getFileCatalogItemDto(*path);
    if (!entry) {
        const QString message = "File is not found in catalog: " + *path;
        // The user is shown the full path; the log gets it through logPath().
        log().warning("File is not found in catalog: " + logPath(*path));
        if (m_deps.showMessage) m_deps.showMessage(message);
        return;
    }
    // Each branch calls this after the controller has the hit's position, so a listener acts on a
    // controller that already points at the hit.
    auto tellListeners = [&] {
        if (m_deps.searchExtension)
            m_deps.searchExtension->searchListeners().forEach(
                [&](const std::shared_ptr<SearchListener>& listener) { listener->onSearchItemSelected(hit); });
    };
    // With a.txt shown, a hit at byte 5000 of a.txt moves the present controller and keeps the
    // viewer; one at 5000 of b.txt gets a new controller starting there, and so a new viewer.
    if (path == m_shownFilePath) {
        log().fine(" onSearchItemSelection: navigate within same file ");
        // The jump first: a hit outside the laid-out lines reloads them, which drops a token selected before it.
        m_controller->jumpTo(hit.startOffset);
        tellListeners();
    } else {
        log().fine(" onSearchItemSelection: file changed resetting BytePositionController with positionInFileToShow=" +
                   std::to_string(hit.startOffset));
        // Must come before setSelectedOnly(): the catalog's change runs followCatalog(), which
        // would otherwise see a new path and start the file at byte 0.
        m_shownFilePath = path;
        replaceController(hit.startOffset);
        tellListeners();
    }
    m_deps.catalog->setSelectedOnly(entry);
    // setSelectedOnly publishes nothing for the file already viewed; the viewer follows the new controller anyway.
    rebuildViewerArea();
}

// Does not touch the viewer on screen, which still uses the old controller. Callers have to get to
// rebuildViewerArea() afterwards, where the differing controller causes a new viewer.
void SearchResultsComboWidget::replaceController(std::int64_t initialBytePosition) {
    ControllerPtr next(new BytePositionController(initialBytePosition), &disposeController);
    // The slot moves to the new controller before the old one is disposed.
    if (m_deps.controllerSlot) m_deps.controllerSlot->set(next.get());
    // The assignment disposes the old controller and also brings in disposeController in place of
    // the empty deleter the member starts with.
    m_controller = std::move(next);
}

// ---- following the catalog

void SearchResultsComboWidget::onCatalogState(const SourceCatalogState& previous, const SourceCatalogState& next) {
    const auto pathOf = [](const SourceCatalogState& s) {
        return s.selectedFileCatalogDto ? std::optional<QString>(s.selectedFileCatalogDto->path) : std::nullopt;
    };
    // Changes that leave the viewed file alone are skipped. The second test catches a panel
    // showing another path than the catalog's although the catalog's own path stayed the same.
    if (pathOf(previous) != pathOf(next) || pathOf(next) != m_shownFilePath) followCatalog();
}

void SearchResultsComboWidget::followCatalog() {
    log().fine("_SearchResultComboState.build()");
    // A copy, because the member is overwritten before the two are compared.
    const std::optional<QString> previous = m_shownFilePath;
    const auto& selected = m_deps.catalog->state().selectedFileCatalogDto;
    const std::optional<QString> path = selected ? std::optional<QString>(selected->path) : std::nullopt;
    log().fine("_SearchResultComboState.build() selectedFileCatalogDto=" + orNull(path) +
               " prevShowingFile=" + orNull(previous));
    m_shownFilePath = path;
    // The same path keeps its controller and position. With no file selected the old controller
    // stays too, and only the viewer goes. Choosing the file again after that starts at 0, since
    // the previous path is then empty.
    if (path && path != previous) {
        log().finer(" build() resetting bytePositionController");
        replaceController(0);
    }
    rebuildViewerArea();
}

namespace {

// What the viewer area shows for a catalogued file: the viewer, "File not found", or why it cannot be read.
struct ShownFileState {
    // As missing is the default, the empty state used when there is no path does not count as
    // readable.
    enum Kind { readable, missing, unreadable } kind = missing;
    QString error;  // unreadable: the system's reason
    bool operator==(const ShownFileState& other) const { return kind == other.kind && error == other.error; }
};

// Looks at the file system on each call and keeps nothing. stat() follows links, so a link to
// nowhere is missing, as is a path for which stat() fails for some other reason.
ShownFileState stateOf(const QString& path) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    // A folder where the file was is no file to view.
    if (::stat(name.constData(), &info) != 0 || S_ISDIR(info.st_mode)) return {ShownFileState::missing, {}};
    // Pipes and devices are not opened as a test, since opening one can have effects of its own;
    // they are left to the viewer.
    if (!S_ISREG(info.st_mode)) return {ShownFileState::readable, {}};
    // Opened without waiting; what it finds is what the viewer's reader would.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is read straight after the failed open(), before another call can change it. A file
    // without read permission ends here.
    if (fd < 0) return {ShownFileState::unreadable, QString::fromLocal8Bit(std::strerror(errno))};
    ::close(fd);
    return {ShownFileState::readable, {}};
}

}  // namespace

void SearchResultsComboWidget::watchShownFile() {
    // The folder is watched, not the file, so the name is still followed when the file is deleted
    // or another is renamed over it. Going from /a/x to /a/y keeps the watch, as the callback
    // compares with the path shown at that moment.
    const QString folder = m_shownFilePath ? QFileInfo(*m_shownFilePath).absolutePath() : QString();
    if (folder == m_watchedFolder) return;
    if (m_watcher && m_watchId) m_watcher->cancel(m_watchId);
    m_watchId = 0;
    // Recorded before the attempt, so a folder that cannot be watched is not tried again on every
    // rebuild, only after another folder was shown.
    m_watchedFolder = folder;
    if (folder.isEmpty()) return;
    try {
        // Made on first need. If this or watch() throws, m_watchId stays 0 and there is nothing to
        // cancel later.
        if (!m_watcher) m_watcher = std::make_unique<InotifyWatcher>();
        m_watchId = m_watcher->watch(
            folder,
            [this](const FolderEvent& event) {
                if (!m_shownFilePath || event.path != *m_shownFilePath || m_rebuildScheduled) return;
                // After the turn: one look for a burst of events (a rename, then a write).
                m_rebuildScheduled = true;
                // With this as context, the call is dropped if the panel goes first. The flag is
                // cleared before the rebuild, so events during it can schedule another.
                QTimer::singleShot(0, this, [this] {
                    m_rebuildScheduled = false;
                    rebuildViewerArea();
                });
            },
            [](const QString& error) {
                log().fine("The shown file's folder is no longer watched: " + error.toStdString());
            });
    } catch (const std::exception& e) {
        // The panel works on without a watch; the file is then looked at again when a hit or the
        // catalog leads here.
        log().fine(std::string("The shown file's folder cannot be watched: ") + e.what());
    }
}

// May be called at any time and as often as needed. It first removes what is outdated, then adds
// what is lacking, so at most one of m_viewer and m_missing is set at the end.
void SearchResultsComboWidget::rebuildViewerArea() {
    const std::optional<QString> path = m_shownFilePath;
    // Done before stateOf(), so that a change between the two still brings an event.
    watchShownFile();
    const ShownFileState state = path ? stateOf(*path) : ShownFileState{};
    const bool exists = state.kind == ShownFileState::readable;
    // The controller counts as well as the path, because a viewer keeps the one it was built over.
    const bool viewerCurrent = m_viewer && m_viewerPath == path && m_viewerController == m_controller.get();
    if (m_viewer && (!exists || !viewerCurrent)) {
        // Hidden at once so that it does not stand beside its successor, but deleted later because
        // the call may come from inside it. The pointer is cleared by hand, as a QPointer turns
        // null only on deletion.
        m_viewer->hide();
        m_viewer->deleteLater();
        m_viewer = nullptr;
        m_viewerPath.reset();
        m_viewerController = nullptr;
    }
    // The notice carries its path and state as properties. The state is the kind's number and the
    // reason, "1" for a missing file or "2" followed by the system's text, so a changed reason
    // also replaces the notice.
    if (m_missing && (exists || !path || m_missing->property("path").toString() != *path ||
                      m_missing->property("state").toString() != QString::number(state.kind) + state.error)) {
        m_missing->hide();
        m_missing->deleteLater();
        m_missing = nullptr;
    }
    if (!path) return;
    log().fine([&] {
        return "rebuildViewerArea() " + logPath(*path) + ": " +
               (exists                                  ? std::string("the viewer")
                : state.kind == ShownFileState::missing ? std::string("File not found")
                                                        : "Could not read the file: " + state.error.toStdString());
    });
    if (exists) {
        // A viewer that got past the removal above fits path and controller.
        if (m_viewer) return;
        m_viewer = m_deps.viewerFactory
                       ? m_deps.viewerFactory(*path, m_controller.get(), m_viewerArea)
                       : defaultViewer(m_theme, *path, m_controller.get(), m_deps.controllerSlot, m_viewerArea);
        m_viewerPath = path;
        m_viewerController = m_controller.get();
        m_viewerArea->layout()->addWidget(m_viewer);
        m_viewer->show();
        return;
    }
    if (m_missing) return;
    auto* notice = new QWidget(m_viewerArea);
    notice->setObjectName(state.kind == ShownFileState::missing ? "fileNotFound" : "fileUnreadable");
    notice->setProperty("path", *path);
    notice->setProperty("state", QString::number(state.kind) + state.error);
    auto* column = new QVBoxLayout(notice);
    column->addStretch(1);
    auto* text = new QLabel(
        state.kind == ShownFileState::missing ? QString("File not found") : "Could not read the file: " + state.error,
        notice);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    followTextStyle(
        m_theme, text, [this] { return m_theme.current().textTheme.titleMedium; },
        [this] { return m_theme.current().colorScheme.onSurface; });
    column->addWidget(text);
    auto* remove = new QPushButton("Remove from catalog", notice);
    remove->setObjectName("removeFromCatalog");
    remove->setProperty("outlined", true);  // reads as a button under the notice
    // Keeps the notice's own path, since another file may be shown later. The entry is looked up
    // on the click, so one already removed is passed over.
    connect(remove, &QPushButton::clicked, this, [this, removed = *path] {
        if (const auto entry = m_deps.catalog->getFileCatalogItemDto(removed))
            m_deps.catalog->catalogItemsFamily().read(entry)->remove();
    });
    column->addWidget(remove, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_missing = notice;
    m_viewerArea->layout()->addWidget(notice);
    notice->show();
}

// ---- the row, the list's size and font

void SearchResultsComboWidget::rebuildTopRow() {
    // Without settings, or before they have a value, the sidebar counts as shown and the row gets
    // no extra buttons.
    const bool shown =
        !m_deps.settings || !m_deps.settings->hasValue() || m_deps.settings->requireValue()->sideBarConfigDto->isShown;
    // The member starts empty, which equals neither true nor false, so the first call goes
    // through.
    if (m_sidebarShown == shown) return;
    m_sidebarShown = shown;
    // Deleting null does nothing, which covers the first call. Afterwards both QPointers are null,
    // and showSidebarButton() returns null while the sidebar is shown.
    delete m_showSidebar;
    delete m_appMenu;
    if (shown || !m_deps.settings) return;
    ZvIconButton::Params button;
    button.icon = Icon::viewSidebar;
    button.size = 20;
    button.tooltip = "Toggle Sidebar";
    button.onPressed = [settings = m_deps.settings] { toggleSidebar(*settings); };
    m_showSidebar = new ZvIconButton(m_theme, button, m_topRow);
    m_leadingButtons->addWidget(m_showSidebar);
    if (m_deps.appMenuButton) {
        m_appMenu = m_deps.appMenuButton(m_topRow);
        if (m_appMenu) m_leadingButtons->addWidget(m_appMenu);
    }
}

void SearchResultsComboWidget::applyFontSize() {
    const qreal size = m_deps.settings && m_deps.settings->hasValue()
                           ? qreal(m_deps.settings->requireValue()->textViewerConfigDto->fontSize)
                           : 12;
    if (size == m_list->itemDelegate().fontSize()) return;
    m_list->itemDelegate().setFontSize(size);
    // The view does not notice a changed delegate font by itself; the rows are laid out again
    // before their height is measured.
    m_list->doItemsLayout();
    updateListHeight();
}

void SearchResultsComboWidget::updateListHeight() {
    // Rows wrap at the width the list gets in the column, not at the one it had while hidden (never laid out, it is
    // a hundred pixels wide and a row of one line counts as many).
    const QMargins margins = m_layout->contentsMargins();
    const int width = this->width() - margins.left() - margins.right();
    // The cast cuts the fraction off: a panel 801 pixels high passes 320, not 320.4.
    const int height = m_list->contentHeight(int(this->height() * kListHeightShare), width);
    m_list->setFixedHeight(height);
    // Without content the list is hidden and the viewer moves up.
    m_list->setVisible(height > 0);
}

void SearchResultsComboWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The width decides how rows wrap and the height sets the list's share, so either change can
    // alter the result.
    updateListHeight();
}

}  // namespace mivra
