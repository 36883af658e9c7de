// The catalog sidebar: the toolbar and the catalog's tree. A change of the tree's structure (a pulse of the catalog
// state, or the label placeholder coming or going) gives the tree fresh nodes; rows drag onto rows: a drop on a label
// makes the dragged entry its last child, a drop on a file places it right after that file.
#include "ui/pages/sidebar/source_catalog_widget.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>
#include <utility>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {

namespace {

// Shows the catalog as a tree of rows and turns clicks, menus and drags on them into calls on the
// catalog. Control runs in a circle: a row or button changes the catalog, its listener brings the
// new state to onState(), and that rebuilds the nodes or swaps the body. Handlers that would
// destroy their own row therefore post the work to the sidebar and return first. A drag passes
// from the row through m_pendingDrag to runPendingDrag(), then to startDrag() or straight to
// dropAt(), and ends in dropOn(). The sidebar, not the rows, holds the drag's state, because rows
// are replaced while it lasts.
Logger& log() {
    return Logger::get("source_catalog_widget");
}

std::string text(const std::shared_ptr<CatalogItemDto>& entry) {
    return catalogItemLogText(entry);
}

// Compares by equals() and not by address, so an entry is still found when another object stands
// for it. Two nulls are the same, and a null never matches an entry.
bool sameEntry(const std::shared_ptr<CatalogItemDto>& a, const std::shared_ptr<CatalogItemDto>& b) {
    if (!a || !b) return a == b;
    return a->equals(*b);
}

// Gives the title of the tree node, which logRows() also writes. A path "/home/docs/notes.txt"
// gives "notes.txt", and a path that ends in a slash gives an empty title.
QString titleOf(const CatalogItemDto& entry) {
    switch (entry.type) {
        case CatalogItemTypeDto::label:
            return static_cast<const LabelCatalogItemDto&>(entry).title;
        case CatalogItemTypeDto::file:
            return QFileInfo(static_cast<const FileCatalogItemDto&>(entry).path).fileName();
        case CatalogItemTypeDto::folder:
            return QFileInfo(static_cast<const FolderCatalogItemDto&>(entry).path).fileName();
    }
    // Reached when the type holds a value outside the three cases.
    return {};
}

// The size of the card under the pointer in logical pixels. dragFeedback() takes 6 px off at both
// sides, so the row inside is 288 by 20.
constexpr QSize kDragFeedbackSize(300, 20);
constexpr qreal kDragFeedbackOpacity = 0.8;

// The row's arrow: a tap toggles the node and stores the new expansion in the entry ("exp"), which Right and Left
// do not.
class CatalogExpandIcon : public DesktopExpandIcon {
public:
    CatalogExpandIcon(ThemeManager& theme, const TreeEntry& entry, SourceCatalogVm& catalog, QWidget* parent)
        : DesktopExpandIcon(theme, entry, parent), m_entry(entry), m_catalog(catalog) {}

protected:
    // A press with another button is ignored so that it goes on to the row. A left press is
    // accepted, which keeps the row from taking it as the start of a drag.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        event->accept();
        ErrorHandler::runGuarded([this] {
            auto node = std::static_pointer_cast<CatalogItemNode>(m_entry.node);
            if (!m_entry.view || !node) return;
            log().finer([&] {
                return "ThreeNodeWidget.build() onTap() catalogItemDto=" + text(node->catalogItemDto) +
                       " isExpanded=" + (m_entry.isExpanded ? "true" : "false");
            });
            // The catalog outlives the row, which the toggle rebuilds.
            SourceCatalogVm& catalog = m_catalog;
            // Fetched before the toggle for the same reason as the catalog: after
            // toggleExpansion() this arrow may be gone, so what follows uses locals alone.
            DesktopTreeController* controller = m_entry.view->controller();
            controller->toggleExpansion(node);
            // Reads the state back after the toggle, so the value stored is the one the tree now
            // shows.
            catalog.catalogItemsFamily().read(node->catalogItemDto)->setExpanded(controller->getExpansionState(node));
        });
    }

private:
    // A copy, so its shared node stays alive as long as the arrow does.
    TreeEntry m_entry;
    SourceCatalogVm& m_catalog;
};

}  // namespace

// ---- ThreeNodeWidget ----

ThreeNodeWidget::ThreeNodeWidget(const TreeEntry& entry, const CatalogItemBuilder& builder,
                                 SourceCatalogWidget& sidebar, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_sidebar(sidebar) {
    // The local pointer keeps the node alive for the whole constructor, and `dto` refers into it.
    // The menu lambda below captures `dto` by value and so holds its own share of the entry.
    const CatalogItemNodePtr item = node();
    const std::shared_ptr<CatalogItemDto>& dto = item->catalogItemDto;
    log().finest(
        [&] { return "ThreeNodeWidget.build() catalogItemDto=" + text(dto) + " hash=" + std::to_string(dto->hash()); });
    CatalogRowContext& context = sidebar.m_context;
    // The second test compares addresses, not equals(): an existing entry that merely equals the
    // new label must not be taken for the placeholder.
    const SourceCatalogState& state = context.catalog.state();
    const bool placeholder =
        item->isPlaceholder || (state.creatingCatalogItem && state.creatingCatalogItem->catalogItemDto == dto);

    setMinimumHeight(kCatalogRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    const int arrowSide = qRound(context.theme.current().iconSize);
    if (entry.hasChildren) {
        row->addWidget(new CatalogExpandIcon(context.theme, entry, context.catalog, this), 0, Qt::AlignVCenter);
    } else {
        // Leaves keep the arrow's room, so that icons of one level line up.
        row->addSpacing(arrowSide);
    }
    // The editor needs the creating state as well as a builder for it. If the state has been
    // cleared by now, or the kind has no such builder, an ordinary row is made.
    if (placeholder && state.creatingCatalogItem && builder.creatingRowBuilder) {
        m_content = builder.creatingRowBuilder(context, *state.creatingCatalogItem);
    } else {
        context.catalog.catalogItemsFamily().read(dto);
        m_content = builder.rowBuilder(context, dto);
    }
    if (m_content) row->addWidget(m_content, 1);

    // The placeholder gets no menu and takes no drops. acceptDrops() doubles as the mark of a real
    // row: mousePressEvent() and dropAt() test it, so a label still being named can be neither
    // dragged nor dropped on.
    if (!placeholder) {
        // Plain pointers suffice: the builder set is static, and the context is a member of the
        // sidebar that holds this row.
        auto* menuBuilder = &builder.menuItemsBuilder;
        auto* ctx = &context;
        new ContextMenuRegion(this, [menuBuilder, ctx, dto](QMenu* menu) { (*menuBuilder)(menu, *ctx, dto); });
        setAcceptDrops(true);
    }
    connect(&context.catalog, &ChangeNotifier::changed, this, [this] { refreshSelected(); });
    connect(&context.theme, &ThemeManager::themeChanged, this, [this] { update(); });
    // The signal reports later changes only, so a row made for an entry that is already selected
    // has to look once itself.
    refreshSelected();
}

CatalogItemNodePtr ThreeNodeWidget::node() const {
    return std::static_pointer_cast<CatalogItemNode>(m_entry.node);
}

// Runs in every row on each change of the catalog, so a row repaints only when its own state
// flips. It looks in the whole set of selected entries, not at the single current one.
void ThreeNodeWidget::refreshSelected() {
    const auto& selection = m_sidebar.m_context.catalog.state().selectedCatalogDtos;
    const auto& dto = node()->catalogItemDto;
    const bool selected =
        std::any_of(selection.begin(), selection.end(), [&](const auto& e) { return sameEntry(e, dto); });
    if (selected == m_selected) return;
    m_selected = selected;
    update();
}

// Draws just the background of a selected row; the content is a child widget and comes on top. The
// tree's own selection colour is transparent, so this is the highlight the user sees.
void ThreeNodeWidget::paintEvent(QPaintEvent*) {
    if (!m_selected) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_sidebar.m_context.theme.extension().selectedItemColor);
    p.drawRoundedRect(QRectF(rect()), 2, 2);
}

// Accepting the press makes this row the receiver of the moves and the release that follow, which
// the drag detection needs.
void ThreeNodeWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !acceptDrops()) {
        event->ignore();
        return;
    }
    m_pressAt = event->position().toPoint();
    event->accept();
}

// Small movements stay a click. The distance is the sum of both axes: with a start distance of 10,
// a move of 6 across and 5 down counts as 11 and starts a drag.
void ThreeNodeWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared first, so further moves of the same press cannot queue a second drag.
    m_pressAt.reset();
    // The sidebar runs the drag once this handler is done: the drag rebuilds this row (it collapses, and a drop
    // replaces every row) while it lasts.
    m_sidebar.m_pendingDrag = node();
    // A release point left from an earlier attempt would make the new drag drop at once.
    m_sidebar.m_releasedBeforeDrag.reset();
    QPointer<SourceCatalogWidget> sidebar(&m_sidebar);
    QTimer::singleShot(0, sidebar, [sidebar] {
        if (sidebar) ErrorHandler::runGuarded([&] { sidebar->runPendingDrag(); });
    });
}

void ThreeNodeWidget::mouseReleaseEvent(QMouseEvent* event) {
    // m_pendingDrag equals this node only between the move that asked for the drag and
    // runPendingDrag(). A release outside that span records nothing.
    m_pressAt.reset();
    // A quick drag can end before the drag has begun: where the button went up is where it drops.
    if (m_sidebar.m_pendingDrag == node()) m_sidebar.m_releasedBeforeDrag = event->globalPosition().toPoint();
    event->ignore();
}

// Accepting the enter event is what makes Qt send the moves and the drop to this row. The hover
// target is set before dragMoved(), which may scroll the tree at once.
void ThreeNodeWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_sidebar.acceptsDrag(event->mimeData(), node())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_sidebar.dragEntered(node());
    m_sidebar.dragMoved(mapToGlobal(event->position().toPoint()));
}

// Tested again on each move, because the answer depends on the sidebar's current drag and the
// entry's present ancestors.
void ThreeNodeWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_sidebar.acceptsDrag(event->mimeData(), node())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_sidebar.dragMoved(mapToGlobal(event->position().toPoint()));
}

void ThreeNodeWidget::dragLeaveEvent(QDragLeaveEvent*) {
    m_sidebar.dragLeft(node());
}

void ThreeNodeWidget::dropEvent(QDropEvent* event) {
    if (!m_sidebar.acceptsDrag(event->mimeData(), node())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Must be set before QDrag::exec() returns: startDrag() reads it there and would otherwise
    // perform the drop a second time at the pointer.
    m_sidebar.m_dropDelivered = true;
    // The move rebuilds every row, this one and the drag's own included, so it runs once Qt has finished delivering
    // the drop and the drag has ended, not under this handler.
    const CatalogItemNodePtr target = node();
    // Taken now, since endDrag() clears the sidebar's dragged node and the posted call may run
    // after it.
    const CatalogItemNodePtr dragged = m_sidebar.draggedNode();
    // Between the drop and the move no row should fold open or shut and the view should not scroll
    // on.
    m_sidebar.m_hoverTimer.stop();
    m_sidebar.m_scrollTimer.stop();
    QPointer<SourceCatalogWidget> sidebar(&m_sidebar);
    QTimer::singleShot(0, sidebar, [sidebar, target, dragged] {
        if (sidebar) ErrorHandler::runGuarded([&] { sidebar->dropOn(target, dragged); });
    });
}

// ---- SourceCatalogWidget ----

SourceCatalogWidget::SourceCatalogWidget(UiContext ui, Params params, QWidget* parent)
    : QWidget(parent),
      m_params(std::move(params)),
      m_context{ui.theme, *m_params.catalog, m_params.shortcutOf, m_params.launchUrl} {
    // m_context is built from the stored m_params, not from the moved parameter. It keeps a
    // reference to the catalog, which must therefore be given and outlive this widget.
    log().finer("_SourceCatalogWidgetState.build()");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_toolbar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_toolbar);
    bar->setContentsMargins(5, 0, 5, 0);
    bar->setSpacing(2);
    // Wraps each action in the error guard, so an exception from a click ends there instead of
    // passing through Qt's event delivery.
    auto button = [this](Icon icon, const QString& tooltip, std::function<void()> action) {
        ZvIconButton::Params p;
        p.icon = icon;
        p.size = 20;
        p.tooltip = tooltip;
        p.onPressed = [action = std::move(action)] { ErrorHandler::runGuarded(action); };
        return new ZvIconButton(m_context.theme, p, m_toolbar);
    };
    m_createLabel = button(Icon::newLabel, QStringLiteral("Create Label"), [this] { createLabel(); });
    m_addFile = button(Icon::fileOpen, QStringLiteral("Add File"), [this] { pickFile(); });
    m_appMenu = new AppMenuButton(ui, m_params.menu, m_toolbar);
    m_toggleSidebar = button(Icon::viewSidebar, QStringLiteral("Toggle Sidebar"), [this] { toggleSidebar(); });
    bar->addWidget(m_createLabel);
    bar->addWidget(m_addFile);
    bar->addStretch(1);
    bar->addWidget(m_appMenu);
    bar->addWidget(m_toggleSidebar);

    m_layout->addSpacing(5);
    m_layout->addWidget(m_toolbar);
    m_layout->addSpacing(5);
    // A permanent host for the changing body: updateBody() replaces the widget inside while the
    // outer layout and its stretch stay as they are.
    m_bodyHost = new QWidget(this);
    auto* host = new QVBoxLayout(m_bodyHost);
    host->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_bodyHost, 1);

    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(kHoverToggleMs);
    // Fires when the pointer has rested on one row for the hover interval. It toggles, so resting
    // on an open row closes it. The node is tested because the drag may have left or ended.
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] {
        if (!m_hoverNode || !m_controller) return;
        ErrorHandler::runGuarded([this] { m_controller->toggleExpansion(m_hoverNode); });
    });
    // About 60 ticks a second; at the largest step of 20 px that is roughly 1250 px a second.
    m_scrollTimer.setInterval(16);
    connect(&m_scrollTimer, &QTimer::timeout, this, [this] { autoScrollStep(); });
    // With an interval of zero and a single shot, several requests within one turn of the event
    // loop restart the timer and give one log line.
    m_rowsLogTimer.setSingleShot(true);
    m_rowsLogTimer.setInterval(0);
    connect(&m_rowsLogTimer, &QTimer::timeout, this, [this] { logRows(); });

    // Registered after the layout and the timers are set up, because onState() reaches both
    // through updateBody(). The listener reports changes, so the first body needs the explicit
    // call below.
    m_listener = m_context.catalog.addListener(
        [this](const SourceCatalogState& previous, const SourceCatalogState& next) { onState(previous, next); });
    updateBody();
}

// The listener captures this widget and would be called on a destroyed object if it stayed
// registered.
SourceCatalogWidget::~SourceCatalogWidget() {
    m_context.catalog.removeListener(m_listener);
}

// Names at most three distinct paths in order of first appearance. For a, b, a, c, d the distinct
// list has four entries and the message ends in "a, b, c...".
QString SourceCatalogWidget::skippedFilesMessage(const QStringList& skippedPaths) {
    QStringList distinct;
    for (const QString& path : skippedPaths)
        if (!distinct.contains(path)) distinct << path;
    QString listed = distinct.mid(0, 3).join(QStringLiteral(", "));
    if (distinct.size() > 3) listed += QStringLiteral("...");
    return QStringLiteral("Some files were skipped because they already exist: ") + listed;
}

// Puts a placeholder with an empty title under the root; nothing is added to the children yet. The
// state change leads to onState(), childNodes() appends the placeholder's node, and its row is the
// label editor. The fresh UUID becomes that editor's widget key.
void SourceCatalogWidget::createLabel() {
    const auto& tree = m_context.catalog.state().srcCatalogDto;
    if (!tree) return;
    const std::shared_ptr<LabelCatalogItemDto> root = tree->rootCatalogItem;
    log().fine([&] { return "createLabelFunction() parentDto=" + text(root); });
    // The new label sits directly under the root, so the root is marked as expanded.
    root->exp = true;
    auto label = std::make_shared<LabelCatalogItemDto>(QString());
    // Without the parent, childNodes() would find no place for the placeholder, and the editor
    // would not know where to create the label.
    label->parent = root;
    m_context.catalog.setModifyingElement({label, QUuid::createUuid().toString(QUuid::WithoutBraces)});
}

// Uses the file chooser from the parameters when there is one, else Qt's dialog. A cancelled
// dialog gives an empty list and changes nothing.
void SourceCatalogWidget::pickFile() {
    const QStringList paths = m_params.pickFiles ? m_params.pickFiles(this) : QFileDialog::getOpenFileNames(this);
    if (paths.isEmpty()) {
        log().fine("No file selected");
        return;
    }
    const std::shared_ptr<CatalogItemVm> root = m_context.catalog.rootVm();
    log().finer([&] { return "pickFile() " + text(root->catalogItemDto()); });
    QStringList skipped;
    for (const QString& path : paths) {
        // The try block is inside the loop so that one file already in the catalog does not stop
        // the others. Any other exception ends the loop and goes to the button's guard.
        try {
            root->addChild(std::make_shared<FileCatalogItemDto>(path));
        } catch (const FileAlreadyExistsException& e) {
            skipped << e.path;
        }
    }
    if (!skipped.isEmpty() && m_params.showMessage) m_params.showMessage(skippedFilesMessage(skipped));
}

// The namespace is spelled out because the plain name would find this member function and not the
// free one.
void SourceCatalogWidget::toggleSidebar() {
    if (m_params.settings) mivra::toggleSidebar(*m_params.settings);
}

// ---- the tree ----

std::vector<NodePtr> SourceCatalogWidget::childNodes(const std::shared_ptr<CatalogItemDto>& entry) const {
    // Builds the nodes depth first, one subtree per child, each with the expansion stored in its
    // entry. That is how nodes made afresh after a change open as they were stored.
    std::vector<NodePtr> nodes;
    if (entry->children)
        for (const auto& child : *entry->children) {
            if (!child) continue;
            nodes.push_back(
                Node::create<CatalogItemNode>(titleOf(*child), childNodes(child), child->exp, child, false));
        }
    // The placeholder comes after the real children, so a new label shows as the last one. Its
    // parent is a weak pointer and is compared by address; if the parent is gone it matches no
    // entry.
    const auto& placeholder = m_context.catalog.state().creatingCatalogItem;
    if (placeholder && placeholder->catalogItemDto->parent.lock() == entry)
        nodes.push_back(Node::create<CatalogItemNode>(QStringLiteral("label"), std::vector<NodePtr>{}, std::nullopt,
                                                      placeholder->catalogItemDto, true));
    return nodes;
}

// The root entry gets no node of its own: its children are the top level of the tree.
std::vector<NodePtr> SourceCatalogWidget::buildRoots() const {
    const auto& tree = m_context.catalog.state().srcCatalogDto;
    if (!tree || !tree->rootCatalogItem) return {};
    return childNodes(tree->rootCatalogItem);
}

// Searches visible nodes only, so an entry inside a collapsed branch gives null even though it is
// in the catalog.
CatalogItemNodePtr SourceCatalogWidget::nodeOf(const std::shared_ptr<CatalogItemDto>& entry) const {
    if (!m_tree) return nullptr;
    for (const NodePtr& node : m_tree->getVisibleNodes()) {
        auto item = std::static_pointer_cast<CatalogItemNode>(node);
        if (sameEntry(item->catalogItemDto, entry)) return item;
    }
    return nullptr;
}

// Null also when the node has no row widget at the moment, or when its row is the plain tile that
// buildNode() uses for kinds without a builder.
ThreeNodeWidget* SourceCatalogWidget::rowOf(const std::shared_ptr<CatalogItemDto>& entry) const {
    const CatalogItemNodePtr node = nodeOf(entry);
    QWidget* frame = node ? m_tree->rowOf(node) : nullptr;
    return frame ? frame->findChild<ThreeNodeWidget*>() : nullptr;
}

QWidget* SourceCatalogWidget::buildNode(const TreeEntry& entry) {
    const auto node = std::static_pointer_cast<CatalogItemNode>(entry.node);
    try {
        return new ThreeNodeWidget(entry, CatalogItemWidgetBuilderFactory::getBuilder(*node->catalogItemDto), *this);
    } catch (const Error& e) {
        // A kind without rows (a folder, only ever written into catalog.json by hand) shows as a plain row.
        log().warning(std::string("No row for ") + text(node->catalogItemDto) + ": " + e.what());
        return new TreeTile(m_context.theme, entry, nullptr, nullptr);
    }
}

// The placeholder is not in the catalog yet, so selecting its row must not reach the catalog's
// selection.
void SourceCatalogWidget::onTreeSelection(const NodePtr& node) {
    const auto item = std::static_pointer_cast<CatalogItemNode>(node);
    if (!item || item->isPlaceholder) return;
    ErrorHandler::runGuarded([&] { m_context.catalog.setSelectedOnly(item->catalogItemDto); });
}

// Decides between new nodes and a mere move of the selection. Without a controller there is no
// tree to refresh; if one is wanted now, updateBody() builds it from the current state.
void SourceCatalogWidget::onState(const SourceCatalogState& previous, const SourceCatalogState& next) {
    const bool placeholderChanged = next.creatingCatalogItem.has_value() != previous.creatingCatalogItem.has_value();
    if (next.isTreeStructureChanging || placeholderChanged) {
        log().fine(" tree structure/creating_node changed - update roots and rebuild tree");
        if (m_controller) {
            m_controller->setRoots(buildRoots());
            keepTreeSelection();
        }
    } else if (next.selectedCatalogDto != previous.selectedCatalogDto) {
        // Selected elsewhere (a hit of the search panel): the keyboard goes on from there.
        keepTreeSelection();
    }
    // Comes last and mostly finds the same kind of body, in which case it returns at once and the
    // tree with its new roots stays.
    updateBody();
}

void SourceCatalogWidget::keepTreeSelection() {
    // The tree's own selection follows the catalog's: fresh nodes know none, and without this Up and Down would
    // start again from the first row.
    const auto& selected = m_context.catalog.state().selectedCatalogDto;
    if (!m_tree || !selected) return;
    // Goes the way of a tap on the row, so the tree's keyboard position moves along. An entry that
    // is not visible leaves the tree's selection as it is.
    if (const CatalogItemNodePtr node = nodeOf(selected)) m_tree->handleRowTap(node);
}

// The order counts: loading wins over whatever catalog is present, and a missing catalog is told
// apart from one without entries, since only the latter shows the hint and the toolbar.
SourceCatalogWidget::Body SourceCatalogWidget::wantedBody() const {
    const SourceCatalogState& state = m_context.catalog.state();
    if (state.isLoading) return Body::loading;
    if (!state.srcCatalogDto || !state.srcCatalogDto->rootCatalogItem) return Body::nothing;
    const auto& root = state.srcCatalogDto->rootCatalogItem;
    // A label being named shows in an empty catalog too, so that "Create Label" works from the start.
    if ((root->children && !root->children->empty()) || state.creatingCatalogItem) return Body::tree;
    return Body::empty;
}

void SourceCatalogWidget::updateBody() {
    const Body wanted = wantedBody();
    // The same kind of body is kept, so changes inside the tree go through setRoots() and do not
    // cost the whole view.
    if (m_body == wanted) return;
    m_body = wanted;
    if (m_bodyWidget) {
        // Later: the change may come from a row of the tree being replaced.
        m_bodyWidget->hide();
        m_bodyWidget->deleteLater();
    }
    // Cleared at once although the old widget lives until the event loop deletes it, so no later
    // call reaches into a body on its way out.
    m_tree = nullptr;
    m_controller = nullptr;
    m_emptyText = nullptr;
    // While loading or without a catalog there is nothing to add to, so the buttons are hidden.
    m_toolbar->setVisible(wanted == Body::empty || wanted == Body::tree);
    QWidget* body = nullptr;
    switch (wanted) {
        case Body::loading: {
            body = new QWidget();
            auto* centre = new QHBoxLayout(body);
            centre->addWidget(new ZvProgressIdicator(m_context.theme), 0, Qt::AlignCenter);
            break;
        }
        case Body::nothing:
            body = new QWidget();
            break;
        case Body::empty: {
            auto* hint = new QLabel(QStringLiteral("Add files (use button or drag and drop)"));
            hint->setAlignment(Qt::AlignCenter);
            hint->setWordWrap(true);
            hint->setContentsMargins(12, 0, 12, 0);
            ThemeManager& theme = m_context.theme;
            followTextStyle(
                theme, hint, [&theme] { return theme.current().textTheme.bodyMedium; },
                [&theme] {
                    const AppTheme& t = theme.current();
                    return AppColors::withAlphaF(t.textTheme.bodyMedium.colorOr(t.colorScheme.onSurface), 0.7);
                });
            m_emptyText = hint;
            body = hint;
            break;
        }
        case Body::tree: {
            DesktopTreeView::Params p;
            p.nodeBuilder = [this](const TreeEntry& e, const TreeSearchMatch*, const TreeSearchPattern*) {
                return buildNode(e);
            };
            p.roots = buildRoots();
            p.onSelectionChanged = [this](const NodePtr& node) { onTreeSelection(node); };
            // Called while the view is being constructed, so m_controller is set by the time the
            // connection below uses it. It must not be cleared after that point.
            p.onControllerCreated = [this](DesktopTreeController* controller) { m_controller = controller; };
            // Rows draw their own selection.
            p.selectedColor = QColor(Qt::transparent);
            p.defaultExpanded = true;
            p.guideLineWidth = 2;
            m_tree = new DesktopTreeView(m_context.theme, p);
            // The tree's own rebuild is connected first: the rows are in place when this runs.
            connect(m_controller, &DesktopTreeController::changed, this, [this] { scheduleRowsLog(); });
            // Scrolling moves the rows on the screen without any change in the controller, so it
            // needs its own trigger for the log.
            if (auto* scroll = m_tree->findChild<QScrollArea*>())
                connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleRowsLog(); });
            m_tree->installEventFilter(this);
            scheduleRowsLog();
            body = m_tree;
            break;
        }
    }
    m_bodyWidget = body;
    m_bodyHost->layout()->addWidget(body);
    // A new tree starts without a selection. For the other bodies m_tree is null and the call does
    // nothing.
    keepTreeSelection();
}

// The top-level window can change when the sidebar is given another parent, so the filter is moved
// from the old window to the new one. If the sidebar is itself the window, none is installed.
bool SourceCatalogWidget::event(QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        // The rows move on the screen with the window.
        QWidget* top = window();
        if (top != m_window) {
            if (m_window) m_window->removeEventFilter(this);
            m_window = top != this ? top : nullptr;
            if (m_window) m_window->installEventFilter(this);
        }
        scheduleRowsLog();
    }
    return QWidget::event(event);
}

// Only watches: the event goes on to its receiver unchanged.
bool SourceCatalogWidget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((watched == m_window || watched == m_tree) &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show))
        scheduleRowsLog();
    return QWidget::eventFilter(watched, event);
}

// Measuring rows costs time, so it is not even scheduled unless the log takes this level.
void SourceCatalogWidget::scheduleRowsLog() {
    if (m_tree && log().isLoggable(Level::FINE)) m_rowsLogTimer.start();
}

void SourceCatalogWidget::logRows() {
    if (!m_tree || !m_tree->isVisible()) return;
    // Rows of a large tree are made over several turns: the line waits for the last of them.
    if (m_tree->rowsPending()) {
        // Tries again in the next turn of the event loop, until no rows are pending.
        m_rowsLogTimer.start();
        return;
    }
    auto* scroll = m_tree->findChild<QScrollArea*>();
    if (!scroll) return;
    // Applies a layout that is still waiting; otherwise the positions read below could be those
    // from before the change.
    if (QLayout* rows = m_tree->treeBody()->layout()) rows->activate();
    const QRect sight(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
    // Only the rows in sight: the line stays as short as the view is high.
    std::string line = "rows on screen:";
    const char* separator = " ";
    for (const NodePtr& node : m_tree->getVisibleNodes()) {
        QWidget* frame = m_tree->rowOf(node);
        if (!frame || !frame->isVisible()) continue;
        auto* row = frame->findChild<ThreeNodeWidget*>();
        // A plain tile has no ThreeNodeWidget inside, so its frame is measured instead.
        const QWidget* shown = row ? static_cast<QWidget*>(row) : frame;
        const QRect at(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        if (!at.intersects(sight)) continue;
        // Position and size are in global screen coordinates, as in "notes.txt at 120,80 240x24",
        // with "; " between rows.
        line += separator + logPath(node->title) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                " " + std::to_string(at.width()) + "x" + std::to_string(at.height());
        separator = "; ";
    }
    log().fine(line);
}

// ---- drag and drop ----

QPixmap SourceCatalogWidget::dragFeedback(const std::shared_ptr<CatalogItemDto>& entry) {
    // Raises an Error for a kind without a builder. Such rows are plain tiles and do not start a
    // drag here.
    const CatalogItemBuilder& builder = CatalogItemWidgetBuilderFactory::getBuilder(*entry);
    // A temporary parent on the stack: it owns the row built below and destroys it on return,
    // while the pixmap keeps the picture.
    QWidget box;
    // Lets show() polish and lay out the row without a window appearing.
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.setFixedSize(kDragFeedbackSize);
    QWidget* content = builder.feedbackBuilder(m_context, entry);
    content->setParent(&box);
    // A row asks for at least 24 px, more than the card's 20, and setGeometry() would enlarge it
    // to that minimum.
    content->setMinimumHeight(0);
    content->setGeometry(QRect(QPoint(6, 0), kDragFeedbackSize - QSize(12, 0)));
    box.show();
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp: at a ratio of 2 it has 600 by 40 pixels and is still
    // drawn as 300 by 20.
    QPixmap rendered(kDragFeedbackSize * ratio);
    rendered.setDevicePixelRatio(ratio);
    rendered.fill(Qt::transparent);
    {
        // A card under the row keeps its text readable over the rows it passes.
        QPainter p(&rendered);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = m_context.theme.current();
        p.setPen(QPen(theme.colorScheme.outlineVariant, 1));
        p.setBrush(theme.extension.selectedItemColor);
        // Moved in by half a pixel, so the 1 px outline falls inside the picture and is not cut at
        // its edges.
        p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(kDragFeedbackSize)).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        // The painter has to be finished before render() below paints on the same pixmap.
        p.end();
    }
    // Draws the row and its children but not the window background, which would cover the card.
    content->render(&rendered, QPoint(6, 0), QRegion(), QWidget::DrawChildren);
    // The finished picture is faded as a whole in a second step; fading the card and the text
    // separately would let the card show through the letters.
    QPixmap faded(rendered.size());
    faded.setDevicePixelRatio(ratio);
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(kDragFeedbackOpacity);
    p.drawPixmap(0, 0, rendered);
    return faded;
}

// Marks the drag as running and returns its data, which startDrag() hands to the QDrag as owner.
// The data holds just a number, raised for each drag; acceptsDrag() compares it with the current
// one, so data from an earlier drag is refused.
QMimeData* SourceCatalogWidget::beginDrag(const CatalogItemNodePtr& node) {
    m_dragged = node;
    m_dropDelivered = false;
    ++m_dragToken;
    m_hoverNode.reset();
    // Collapsed, its descendants are no drop targets: an entry never moves into its own subtree.
    if (m_controller) m_controller->collapse(node);
    auto* mime = new QMimeData();
    mime->setData(kDragMimeType, QByteArray::number(m_dragToken));
    return mime;
}

// Leaves the drag number alone, so that the next drag gets a new one.
void SourceCatalogWidget::endDrag() {
    m_dragged.reset();
    m_hoverNode.reset();
    m_hoverTimer.stop();
    m_scrollTimer.stop();
}

void SourceCatalogWidget::runPendingDrag() {
    // Both fields are emptied before anything runs, so a request is handled once, even if events
    // are processed during the drag.
    const CatalogItemNodePtr dragged = std::exchange(m_pendingDrag, nullptr);
    const std::optional<QPoint> released = std::exchange(m_releasedBeforeDrag, std::nullopt);
    if (!dragged) return;
    // A recorded release means the gesture is already over and becomes a direct drop. With the
    // button still down a real drag starts; if neither holds, nothing happens.
    if (released) {
        dropAt(dragged, *released);
    } else if (QApplication::mouseButtons() & Qt::LeftButton) {
        startDrag(dragged);
    }
}

void SourceCatalogWidget::startDrag(const CatalogItemNodePtr& node) {
    // Made before beginDrag(): if it fails, no drag has been marked as running.
    const QPixmap feedback = dragFeedback(node->catalogItemDto);
    auto* drag = new QDrag(this);
    drag->setMimeData(beginDrag(node));
    drag->setPixmap(feedback);
    drag->setHotSpot(QPoint(0, 0));
    // exec() processes events until the drag ends, and the sidebar may be destroyed meanwhile.
    // After it returns, no member may be touched before this pointer is tested.
    QPointer<SourceCatalogWidget> self(this);
    drag->exec(Qt::MoveAction);
    if (!self) return;
    const bool delivered = m_dropDelivered;
    endDrag();
    // Qt loses the drop of a quick drag now and then (its target not yet known when the button goes up): a drag
    // that ended with the button up and no drop delivered drops where the pointer is. One that ended with the button
    // still down was cancelled (Escape).
    if (!delivered && !(QApplication::mouseButtons() & Qt::LeftButton)) dropAt(node, QCursor::pos());
}

// Data without this format, such as files dragged in from another program, is refused here; the
// row then ignores the event and a parent widget can take it.
bool SourceCatalogWidget::acceptsDrag(const QMimeData* mime, const CatalogItemNodePtr& target) const {
    if (!m_dragged || !mime || !mime->hasFormat(kDragMimeType)) return false;
    if (mime->data(kDragMimeType) != QByteArray::number(m_dragToken)) return false;
    return takesDrop(target, m_dragged);
}

// With label B inside label A, dragging A onto B is refused, because the walk up from B meets A.
// Dragging B onto A passes, because the walk from A meets only its own ancestors.
bool SourceCatalogWidget::takesDrop(const CatalogItemNodePtr& target, const CatalogItemNodePtr& dragged) {
    if (!target || !dragged || target->isPlaceholder) return false;
    // Not the dragged entry, nor one inside it: an entry never moves into its own subtree.
    for (auto at = target->catalogItemDto; at; at = at->parent.lock())
        if (sameEntry(at, dragged->catalogItemDto)) return false;
    return true;
}

ThreeNodeWidget* SourceCatalogWidget::rowAt(const QPoint& globalPos) const {
    if (!m_tree) return nullptr;
    auto* scroll = m_tree->findChild<QScrollArea*>();
    // Rows scrolled out of sight still have a position, so without this test a point above or
    // below the view could hit one of them.
    if (!scroll || !scroll->viewport()->rect().contains(scroll->viewport()->mapFromGlobal(globalPos))) return nullptr;
    for (const NodePtr& node : m_tree->getVisibleNodes()) {
        QWidget* frame = m_tree->rowOf(node);
        auto* row = frame ? frame->findChild<ThreeNodeWidget*>() : nullptr;
        if (row && row->isVisible() && row->rect().contains(row->mapFromGlobal(globalPos))) return row;
    }
    return nullptr;
}

// The way for drops that no row received as an event, so the tests the drag events would have made
// are made here. Outside any row nothing moves.
void SourceCatalogWidget::dropAt(const CatalogItemNodePtr& dragged, const QPoint& globalPos) {
    ThreeNodeWidget* row = rowAt(globalPos);
    if (!row || !row->acceptDrops() || !takesDrop(row->node(), dragged)) return;
    dropOn(row->node(), dragged);
}

// Starts at the parent, so the dragged node itself does not count. dragEntered() uses this to
// leave ancestors alone: toggling one would fold away the branch the drag came from.
bool SourceCatalogWidget::isAncestorOfDragged(const NodePtr& node) const {
    for (NodePtr at = m_dragged ? m_dragged->parentNode() : nullptr; at; at = at->parentNode())
        if (at == node) return true;
    return false;
}

void SourceCatalogWidget::dragEntered(const CatalogItemNodePtr& target) {
    // Entering the same row again must not restart its countdown.
    if (target == m_hoverNode) return;
    m_hoverNode = target;
    m_hoverTimer.stop();
    if (!isAncestorOfDragged(target)) m_hoverTimer.start();
}

void SourceCatalogWidget::dragLeft(const CatalogItemNodePtr& target) {
    // A leave from a row that is no longer the hover target must not stop the timers of the
    // current one.
    if (target != m_hoverNode) return;
    m_hoverNode.reset();
    m_hoverTimer.stop();
    m_scrollTimer.stop();
}

void SourceCatalogWidget::dragMoved(const QPoint& globalPos) {
    // Kept for the timer, which goes on scrolling while the pointer rests near an edge and no move
    // events come.
    m_dragPos = globalPos;
    if (m_tree) autoScrollStep();
}

// Makes one scroll step and keeps the timer running as long as another may follow. It stops when
// the drag is over, the pointer leaves the edge bands or the bar reaches its end.
void SourceCatalogWidget::autoScrollStep() {
    auto* scroll = m_tree ? m_tree->findChild<QScrollArea*>() : nullptr;
    if (!m_dragged || !scroll) {
        m_scrollTimer.stop();
        return;
    }
    const QWidget* viewport = scroll->viewport();
    const int y = viewport->mapFromGlobal(m_dragPos).y();
    // At most a third of the height, so that a low view keeps a middle part without scrolling.
    // With a band of 60 px, a pointer 15 px below the top gives (60 - 15) * 20 / 60, a step of 15
    // px up.
    const int band = qMin(kAutoScrollSensitivity, viewport->height() / 3);
    int step = 0;
    // Faster the nearer the edge: up to 20 px per tick.
    if (y < band)
        step = -qMax(1, (band - y) * 20 / qMax(1, band));
    else if (y > viewport->height() - band)
        step = qMax(1, (y - (viewport->height() - band)) * 20 / qMax(1, band));
    QScrollBar* bar = scroll->verticalScrollBar();
    // For a step of zero this looks at the lower end, which does no harm since the next test stops
    // on zero anyway.
    const bool canScroll = step < 0 ? bar->value() > bar->minimum() : bar->value() < bar->maximum();
    if (step == 0 || !canScroll) {
        m_scrollTimer.stop();
        return;
    }
    bar->setValue(bar->value() + step);
    if (!m_scrollTimer.isActive()) m_scrollTimer.start();
}

void SourceCatalogWidget::dropOn(const CatalogItemNodePtr& target, const CatalogItemNodePtr& dragged) {
    if (!dragged || !target) return;
    log().fine([&] { return "onNodeAccepted: " + text(target->catalogItemDto); });
    // Expanding comes before the move, while the target's node still belongs to the tree; the move
    // leads to fresh nodes. Whether the entry goes into the target or after it is decided by the
    // catalog.
    if (m_controller) m_controller->expand(target);
    m_context.catalog.moveCatalogItem(dragged->catalogItemDto, target->catalogItemDto);
}

}  // namespace mivra
