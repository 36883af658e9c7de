// The main page: sidebar card, splitter, search panel, hints and status bar; file drops and the app-wide
// shortcuts.
#include "ui/pages/main_page.h"

#include <algorithm>

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "base/log/logging.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/hints_controller.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/status_bar.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {
namespace {

// The logger is looked up on the first call; the static reference then serves every later one.
Logger& log() {
    static Logger& logger = Logger::get("main_page");
    return logger;
}

QString hintName(HintId id) {
    return id == HintId::showHideWindow ? "showHideWindow" : "tokenHotkeys";
}

}  // namespace

// ---- splitter handle

SplitterHandle::SplitterHandle(std::function<void(qreal)> onDrag, std::function<void()> onDragEnd, QWidget* parent)
    : QWidget(parent), m_onDrag(std::move(onDrag)), m_onDragEnd(std::move(onDragEnd)) {
    setObjectName("splitterHandle");
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

// A left press starts a drag, and a set `m_lastX` is the sign that one is under way. The position
// is taken in global coordinates because the handle itself moves during the drag, which would
// shift local ones.
void SplitterHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_lastX = event->globalPosition().x();
    event->accept();
}

void SplitterHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_lastX) return QWidget::mouseMoveEvent(event);
    const qreal x = event->globalPosition().x();
    // The step since the previous move, not since the press: from a press at 300, moves to 310 and
    // 305 report +10 and -5.
    const qreal dx = x - *m_lastX;
    m_lastX = x;
    if (dx != 0 && m_onDrag) m_onDrag(dx);
}

void SplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button leaves the drag running; only the left one clears `m_lastX`.
    if (!m_lastX || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_lastX.reset();
    if (m_onDragEnd) m_onDragEnd();
}

// ---- page

MainPage::MainPage(ThemeManager& theme, Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      m_theme(theme),
      m_deps(std::move(dependencies)),
      m_messages(std::make_unique<OverlayMessageController>()) {
    setObjectName("mainPage");
    setAcceptDrops(true);
    connect(m_deps.settings, &ChangeNotifier::changed, this, &MainPage::onSettings);
    // The signal only tells of later changes, so settings that were read before the page existed
    // are picked up here.
    onSettings();
}

MainPage::~MainPage() = default;

// Runs on each settings change. The first one that finds a value builds the widgets, with
// `m_wrapper` as the mark that this is done; later ones only take over the sidebar's width and
// visibility and lay out again.
void MainPage::onSettings() {
    if (!m_deps.settings->hasValue()) return;  // empty until the settings are read
    if (!m_wrapper) build();
    const auto& sidebar = m_deps.settings->requireValue()->sideBarConfigDto;
    m_sidebarWidth = sidebar->width;
    m_sidebarShown = sidebar->isShown;
    log().finer(std::string("isSideBarShown=") + (m_sidebarShown ? "true" : "false"));
    layoutWorkingArea();
}

// Must run once only, and with the card, panel and handle created before `rebuildHints()`, since
// that can call `layoutWorkingArea()`, which uses all three unchecked.
void MainPage::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_area = new QWidget();
    m_area->setObjectName("workingArea");
    m_wrapper = new OverlayMessageWrapper(m_theme, m_area, m_messages.get(), kMessageSeconds, this);
    outer->addWidget(m_wrapper, 1);
    m_status = new StatusBar(m_theme, m_deps.statusBar, this);
    outer->addWidget(m_status);

    m_sidebarCard = new SidebarCard(m_theme, m_area);
    QWidget* sidebar = m_deps.sidebar ? m_deps.sidebar(m_messages.get(), m_sidebarCard) : nullptr;
    // Without a factory, or when it returns null, an empty widget stands in, so the card gets
    // content either way.
    m_sidebarCard->setContent(sidebar ? sidebar : new QWidget(m_sidebarCard));

    SearchResultsComboWidget::Dependencies panel = m_deps.searchPanel;
    // The controller is a member of the page and is destroyed before the base class deletes the
    // child widgets, so the panel can outlive it. The QPointer turns null then and the message is
    // dropped.
    panel.showMessage = [messages = QPointer<OverlayMessageController>(m_messages.get())](const QString& text) {
        if (messages) messages->showMessage(text);
    };
    m_panel = new SearchResultsComboWidget(m_theme, std::move(panel), m_area);
    if (m_deps.searchBoxBuilt) m_deps.searchBoxBuilt(m_panel->searchBox());

    // Nothing is left to do at the end of a drag: `dragSplitter()` has stored the width and laid
    // out at each step.
    m_handle = new SplitterHandle([this](qreal dx) { dragSplitter(dx); }, {}, m_area);

    if (m_deps.hints) connect(m_deps.hints, &ChangeNotifier::changed, this, &MainPage::rebuildHints);
    // An open overlay page covers the hints: they would show through its translucent surround otherwise.
    if (m_deps.overlays)
        connect(m_deps.overlays, &OverlayNavigator::stackChanged, this, [this] {
            if (m_hints) m_hints->setVisible(m_deps.overlays->depth() == 0);
        });
    if (m_deps.shortcuts) connect(m_deps.shortcuts, &ChangeNotifier::changed, this, &MainPage::rebuildShortcuts);
    // The area is placed by the page's layouts, so its own resize is the moment to position its
    // children, not the page's.
    m_area->installEventFilter(this);
    rebuildShortcuts();
    rebuildHints();
    // The search box is the page's first focus, and its default: the keyboard given to the page goes there.
    setFocusProxy(m_panel->searchBox());
    m_panel->searchBox()->setFocus();
}

// Places the area's children by hand, with the split measured from the area's left edge. Suppose a
// padding of 8, a handle 10 wide, a split at 300 and an area 1000 wide: the card covers 8 to 295,
// the handle 295 to 305 and the panel 305 to 992. The `std::max` calls keep sizes from going
// negative in a small window.
void MainPage::layoutWorkingArea() {
    if (!m_area) return;
    const QRect area = m_area->rect();
    // Rounded for the geometry only; `m_sidebarWidth` keeps its fraction, so small drag steps add
    // up.
    const int split = int(std::lround(m_sidebarWidth));
    m_sidebarCard->setVisible(m_sidebarShown);
    if (m_sidebarShown) {
        m_sidebarCard->setGeometry(kPadding, kPadding, std::max(0, split - kPadding - SplitterHandle::kWidth / 2),
                                   std::max(0, area.height() - 2 * kPadding));
        m_panel->setGeometry(split + SplitterHandle::kWidth / 2, kPadding,
                             std::max(0, area.width() - split - SplitterHandle::kWidth / 2 - kPadding),
                             std::max(0, area.height() - 2 * kPadding));
    } else {
        m_panel->setGeometry(kPadding, kPadding, std::max(0, area.width() - 2 * kPadding),
                             std::max(0, area.height() - 2 * kPadding));
    }
    m_handle->setGeometry(split - SplitterHandle::kWidth / 2, 0, SplitterHandle::kWidth, area.height());
    m_handle->raise();
    if (m_hints) {
        // Inside the column they point into: the sidebar's card, as far in from its right edge as from its left; the
        // bubbles wrap their text to that width.
        const QRect column = m_sidebarShown ? m_sidebarCard->geometry() : m_panel->geometry();
        // The column already starts `kPadding` into the area, so adding this puts the hints
        // `kHintInset` from the area's left edge.
        const int inset = kHintInset - kPadding;
        const int room = std::max(0, column.width() - 2 * inset);
        const int width = std::min(m_hints->sizeHint().width(), room);
        // Text squeezed into a narrower width wraps onto more lines, so the height has to follow
        // from the width just chosen.
        const int height = m_hints->layout()->hasHeightForWidth() ? m_hints->layout()->totalHeightForWidth(width)
                                                                  : m_hints->sizeHint().height();
        m_hints->setGeometry(column.left() + inset, area.height() - kHintInset - height, width, height);
        m_hints->raise();
    }
}

// The resize is only observed: the base class's result lets the area go on to handle it itself.
bool MainPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area && event->type() == QEvent::Resize) layoutWorkingArea();
    return QWidget::eventFilter(watched, event);
}

void MainPage::dragSplitter(qreal dx) {
    const qreal windowWidth = window() ? window()->width() : width();
    // `std::clamp` needs an upper bound no lower than the lower one. With a minimum of 200 and a
    // window 300 wide, 300 - 200 gives 100, so the bound is raised to 200 and the width stays at
    // 200.
    const qreal upper = std::max(kMinSidePart, windowWidth - kMinSidePart);
    m_sidebarWidth = std::clamp(m_sidebarWidth + dx, kMinSidePart, upper);
    // Kept in the settings record held in memory, unsaved: the next save of the settings (at the latest the one at
    // the end of the process) writes it.
    if (m_deps.settings && m_deps.settings->hasValue())
        m_deps.settings->requireValue()->sideBarConfigDto->width = m_sidebarWidth;
    layoutWorkingArea();
}

// ---- shortcuts

void MainPage::rebuildShortcuts() {
    // Both tables start from nothing, so that entries of an earlier app-wide state do not linger.
    m_keys = {};
    m_actions.clear();
    m_actions[typeid(OpenFileInExtAppIntent)] = std::make_shared<const IntentAction>([this](const Intent&) {
        // The selection is read when the action runs, so a later change of file needs no rebuild;
        // with none selected the path is absent.
        const auto& file = m_deps.catalog->state().selectedFileCatalogDto;
        ZvActions::openFileInExternalAppAction(file ? std::optional<QString>(file->path) : std::nullopt,
                                               m_deps.launcher);
    });
    m_actions[typeid(SearchIntent)] = std::make_shared<const IntentAction>([this](const Intent&) {
        log().fine("SearchIntent onInvoke()");
        if (m_panel) m_panel->searchBox()->setFocus(Qt::ShortcutFocusReason);
    });
    if (!m_deps.shortcuts) return;
    const ShortcutsScopeState& appWide = m_deps.shortcuts->state().appWide;
    if (appWide.shortcuts) m_keys = *appWide.shortcuts;
    // The app-wide actions win over the page's own.
    for (const auto& [type, action] : appWide.actions) m_actions[type] = action;
    log().finer([&] {
        std::string keys;
        for (const auto& [combination, intent] : m_keys)
            keys += combination->toString() + "->" + intent->toString() + " ";
        return "appWideShortcuts=" + keys + "\nactionsMap=" + std::to_string(m_actions.size()) + " actions";
    });
}

bool MainPage::dispatchKey(int key, Qt::KeyboardModifiers modifiers, bool isAutoRepeat) {
    return m_dispatcher.dispatch(m_keys, m_actions, key, modifiers, isAutoRepeat);
}

void MainPage::keyPressEvent(QKeyEvent* event) {
    // The keys that no element inside took.
    if (dispatchKey(event->key(), event->modifiers(), event->isAutoRepeat())) {
        event->accept();
        return;
    }
    // The base class ignores a key it has no use for, which passes it on to the parent widget.
    QWidget::keyPressEvent(event);
}

// ---- hints

void MainPage::rebuildHints() {
    // Deleting the column deletes its bubbles too, so this must not run from inside a bubble's
    // handler. With no hints left `m_hints` stays null, which the layout and the overlay handler
    // check for.
    delete m_hints;
    m_hints = nullptr;
    if (!m_deps.hints || m_deps.hints->controller().hints.empty()) return;
    auto* column = new QWidget(m_area);
    column->setObjectName("hintColumn");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kHintSpacing);
    for (const OverlayHintEntry& hint : m_deps.hints->controller().hints) {
        // Copied because the callback runs long after the loop, when the entry it came from may be
        // gone.
        const HintId id = hint.id;
        layout->addWidget(new OverlayTip(m_theme, hint.text, [this, id] {
            log().fine("OverlayTip onDismiss() " + hintName(id).toStdString());
            // Called after the bubble's own handler returns: the dismissal rebuilds the column.
            QMetaObject::invokeMethod(
                this,
                [this, id] {
                    // Queued with the page as context object, so the call is dropped if the page
                    // is destroyed first.
                    if (m_deps.hints) m_deps.hints->controller().onDismiss(id);
                },
                Qt::QueuedConnection);
        }));
    }
    m_hints = column;
    // A child added to a parent already on screen stays hidden until shown explicitly; under an
    // open overlay page it remains so until the stack empties.
    column->setVisible(!m_deps.overlays || m_deps.overlays->depth() == 0);
    layoutWorkingArea();
}

// ---- dropping files

void MainPage::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the move and drop events only if the entry is accepted. URLs of any kind pass
    // here; `dropEvent()` picks out the local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainPage::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainPage::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // Dropping two files and a web link adds the two files; a web link alone leaves the drop
    // unaccepted.
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    ZvActions::addDroppedFileToCatalog(
        paths, [this](const QString& text) { m_messages->showMessage(text); }, *m_deps.catalog);
}

}  // namespace mivra
