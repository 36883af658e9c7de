// The keyboard-driven tree: one selected node, moved by the arrow keys, expansion through the controller, a search
// field that filters the rows; rows are built by the caller's row builder or the default tile.
#include "ui/widgets/shared/desktop_tree_view.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "base/log/logging.h"
#include "ui/themes/icon_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/immediate_tap_gesture_detector.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("desktop_tree_view");
}

constexpr int kIndent = 20;
// The rows made in the turn of a change whatever they take (a view's height of them), and the time a later turn
// spends on making more.
constexpr int kRowsAtOnce = 32;
constexpr qint64 kSliceMs = 8;
// How long destroying rows out of sight waits while a button is down or a popup is open.
constexpr int kRetryMs = 50;

// The focusable body: it takes the tree's keys, also those its rows leave unhandled.
class TreeBody : public QWidget {
public:
    explicit TreeBody(std::function<void(QKeyEvent*)> onKey) : m_onKey(std::move(onKey)) {
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override { m_onKey(event); }

private:
    std::function<void(QKeyEvent*)> m_onKey;
};

// One row: indentation with guide lines, the selected background, the built content.
class TreeRowFrame : public QWidget {
public:
    TreeRowFrame(ThemeManager& theme, QWidget* parent, qreal lineWidth)
        : QWidget(parent), m_theme(theme), m_lineWidth(lineWidth) {
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
    }
    void setContent(QWidget* content, int level) {
        if (m_content) {
            // Out of the row at once (the row may be asked for its content before the event loop runs again).
            m_content->hide();
            m_content->setParent(nullptr);
            m_content->deleteLater();
        }
        m_content = content;
        m_level = level;
        m_layout->setContentsMargins(level * kIndent, 0, 0, 0);
        if (content) m_layout->addWidget(content);
        update();
    }
    void setSelectedColor(std::optional<QColor> color) {
        if (color == m_selected) return;
        m_selected = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_selected) p.fillRect(rect(), *m_selected);
        QPen pen(m_theme.extension().treeLinesColor, m_lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.setPen(pen);
        // Odd widths on the pixel's centre, even ones on its edge: sharp either way.
        const qreal offset = qRound(m_lineWidth) % 2 ? 0.5 : 0.0;
        for (int i = 0; i < m_level; ++i) {
            const qreal x = i * kIndent + kIndent / 2 + offset;
            p.drawLine(QPointF(x, 0), QPointF(x, height()));
        }
    }

private:
    ThemeManager& m_theme;
    QHBoxLayout* m_layout;
    QPointer<QWidget> m_content;
    int m_level = 0;
    std::optional<QColor> m_selected;
    qreal m_lineWidth;
};

struct RowSignature {
    QString title;
    int level;
    bool expanded, hasChildren, hasNextSibling;
    std::optional<std::tuple<bool, int, int>> match;
    std::optional<QString> pattern;
    bool operator==(const RowSignature&) const = default;
};

}  // namespace

struct DesktopTreeView::Row {
    NodePtr node;
    QPointer<TreeRowFrame> frame;
    std::unique_ptr<ImmediateTapGestureDetector> tap;
    std::optional<RowSignature> signature;
    ~Row() {
        if (frame) {
            frame->hide();
            frame->deleteLater();
        }
    }
};

DesktopTreeView::DesktopTreeView(ThemeManager& theme, Params params, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_params(std::move(params)) {
    log().fine("initState");
    m_controller = std::make_unique<DesktopTreeController>(
        m_params.roots, [this](const NodePtr& node) { return getChildren(node); }, m_params.defaultExpanded);
    if (m_params.onControllerCreated) m_params.onControllerCreated(m_controller.get());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_params.searchFieldDetails) {
        m_searchField = new QLineEdit(this);
        m_searchField->setPlaceholderText(m_params.searchFieldDetails->hintText);
        auto* magnifier = m_searchField->addAction(QIcon(), QLineEdit::LeadingPosition);
        magnifier->setEnabled(false);
        auto* clear = m_searchField->addAction(QIcon(), QLineEdit::TrailingPosition);
        clear->setVisible(false);
        followTheme(m_theme, m_searchField, [this, magnifier, clear] {
            const QColor iconColor = m_theme.current().iconColor;
            magnifier->setIcon(IconFont::icon(Icon::search, iconColor, 16));
            clear->setIcon(IconFont::icon(Icon::close, iconColor, 16));
        });
        connect(clear, &QAction::triggered, m_searchField, &QLineEdit::clear);
        connect(m_searchField, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
            clear->setVisible(!text.isEmpty());
            onSearchQueryChanged();
        });
        auto* wrap = new QVBoxLayout();
        wrap->setContentsMargins(2, 2, 2, 2);
        wrap->addWidget(m_searchField);
        column->addLayout(wrap);
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_body = new TreeBody([this](QKeyEvent* e) { handleKey(e); });
    m_rowsLayout = new QVBoxLayout(m_body);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    m_body->installEventFilter(this);
    m_scroll->setWidget(m_body);
    // The tree lies on its owner's background (the catalog's sidebar card); setWidget turned filling on.
    m_body->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    connect(m_controller.get(), &DesktopTreeController::changed, this, [this] { rebuildRows(); });
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] {
        for (auto& [key, row] : m_rows) row->signature.reset();
        rebuildRows();
    });
    rebuildRows();
}

DesktopTreeView::~DesktopTreeView() {
    m_searchResult.reset();
    m_searchPattern.reset();
}

QWidget* DesktopTreeView::rowOf(const NodePtr& node) const {
    // Asked for a row, the tree makes the rest of its rows first: the answer does not depend on the slices.
    const_cast<DesktopTreeView*>(this)->finishRows();
    const auto it = m_rows.find(node.get());
    return it == m_rows.end() ? nullptr : it->second->frame.data();
}

std::vector<NodePtr> DesktopTreeView::getChildren(const NodePtr& node) const {
    if (!node) return {};
    if (!m_searchResult) return node->children;
    std::vector<NodePtr> shown;
    for (const NodePtr& child : node->children) {
        if (child && m_searchResult->contains(child.get())) shown.push_back(child);
    }
    return shown;
}

bool DesktopTreeView::defaultNodeMatcher(const NodePtr& node) const {
    if (!m_searchPattern) return true;
    return m_searchPattern->containsMatch(node->title);
}

void DesktopTreeView::onSearchQueryChanged() {
    const QString text = m_searchField ? m_searchField->text().trimmed() : QString();
    if (text.isEmpty()) {
        clearSearch();
    } else {
        search(text);
    }
}

void DesktopTreeView::search(const QString& text) {
    m_searchResult.reset();
    m_searchPattern.emplace(text);
    TreeSearchResult result = m_controller->search([this](const NodePtr& n) { return defaultNodeMatcher(n); });
    m_searchResult = std::move(result);
    const std::vector<NodePtr> held = m_searchResult->nodes();
    for (const NodePtr& node : held) m_controller->expand(node);
    m_controller->notifyListeners();
}

void DesktopTreeView::clearSearch() {
    if (!m_searchResult) return;
    m_searchResult.reset();
    m_searchPattern.reset();
    m_controller->notifyListeners();
    if (m_searchField && !m_searchField->text().isEmpty()) m_searchField->clear();
}

std::vector<NodePtr> DesktopTreeView::getVisibleNodes() const {
    std::vector<NodePtr> out;
    std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
        out.push_back(node);
        if (!m_controller->getExpansionState(node)) return;
        for (const NodePtr& child : getChildren(node)) walk(child);
    };
    for (const NodePtr& root : m_controller->roots()) {
        if (root) walk(root);
    }
    return out;
}

void DesktopTreeView::select(const NodePtr& node) {
    m_selected = node;
    refreshSelection();
    if (m_params.onSelectionChanged) m_params.onSelectionChanged(node);
}

NodePtr DesktopTreeView::ensureSelection() {
    const std::vector<NodePtr> visible = getVisibleNodes();
    if (visible.empty()) return nullptr;
    if (m_selected && std::find(visible.begin(), visible.end(), m_selected) != visible.end()) return m_selected;
    select(visible.front());
    return visible.front();
}

void DesktopTreeView::moveSelection(int delta) {
    const std::vector<NodePtr> visible = getVisibleNodes();
    if (visible.empty()) return;
    const auto it = m_selected ? std::find(visible.begin(), visible.end(), m_selected) : visible.end();
    int target = 0;
    if (it != visible.end()) {
        target = std::clamp(static_cast<int>(it - visible.begin()) + delta, 0, static_cast<int>(visible.size()) - 1);
    }
    if (visible[target] == m_selected) return;
    select(visible[target]);
}

void DesktopTreeView::expandSelection() {
    const NodePtr node = ensureSelection();
    if (!node || getChildren(node).empty()) return;
    if (!m_controller->getExpansionState(node)) {
        m_controller->expand(node);
    }
}

void DesktopTreeView::collapseSelection() {
    const NodePtr node = ensureSelection();
    if (!node || getChildren(node).empty()) return;
    if (m_controller->getExpansionState(node)) {
        m_controller->collapse(node);
    }
}

void DesktopTreeView::enterSelection() {
    ensureSelection();
}

void DesktopTreeView::handleKey(QKeyEvent* event) {
    if (event->modifiers() & ~Qt::KeypadModifier) {
        event->ignore();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Up:
            moveSelection(-1);
            break;
        case Qt::Key_Down:
            moveSelection(1);
            break;
        case Qt::Key_Right:
            expandSelection();
            break;
        case Qt::Key_Left:
            collapseSelection();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            enterSelection();
            break;
        default:
            event->ignore();
            return;
    }
    event->accept();
}

void DesktopTreeView::handleRowTap(const NodePtr& node) {
    log().fine([&] { return "onTapDown: " + node->title.toStdString(); });
    if (node == m_selected) return;
    select(node);
}

bool DesktopTreeView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    // The filter sits on every widget of the body and a press that a widget ignores travels up to its parent:
    // act once per press.
    auto* mouse = static_cast<QMouseEvent*>(event);
    const PressKey key{mouse->timestamp(), mouse->globalPosition(), event->type()};
    if (m_lastPress && *m_lastPress == key) return false;
    m_lastPress = key;

    const bool hasFocus = m_body->hasFocus() || m_body->isAncestorOf(QApplication::focusWidget());
    log().fine([&] { return std::string("onPointerDown: hasFocus=") + (hasFocus ? "true" : "false"); });
    if (!hasFocus) {
        QPointer<DesktopTreeView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->isVisible()) return;
            if (self->m_body->hasFocus() || self->m_body->isAncestorOf(QApplication::focusWidget())) return;
            self->m_body->setFocus(Qt::MouseFocusReason);
        });
    }
    // A tap is the primary button; a secondary press (a row's context menu) leaves the selection alone.
    if (mouse->button() != Qt::LeftButton) return false;
    for (QWidget* w = widget; w && w != m_body; w = w->parentWidget()) {
        if (qobject_cast<DesktopExpandIcon*>(w)) return false;  // the arrow handles its own tap
    }
    for (auto& [node, row] : m_rows) {
        if (row->frame && (row->frame == widget || row->frame->isAncestorOf(widget))) {
            const QPointF global = mouse->globalPosition();
            row->tap->handleTapDown({row->frame->mapFromGlobal(global), global});
            break;
        }
    }
    return false;
}

void DesktopTreeView::refreshSelection() {
    const QColor selected = m_params.selectedColor.value_or(m_theme.current().colorScheme.secondaryContainer);
    for (auto& [key, row] : m_rows) {
        if (row->frame)
            row->frame->setSelectedColor(row->node == m_selected ? std::optional<QColor>(selected) : std::nullopt);
    }
}

void DesktopTreeView::rebuildRows() {
    log().fine("build");
    // Flatten as the kit does: roots, and children of expanded nodes.
    std::vector<PendingRow> items;
    std::function<void(const std::vector<NodePtr>&, int)> walk = [&](const std::vector<NodePtr>& nodes, int level) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i]) continue;
            items.push_back({nodes[i], level, i + 1 < nodes.size()});
            if (m_controller->getExpansionState(nodes[i])) walk(getChildren(nodes[i]), level + 1);
        }
    };
    walk(m_controller->roots(), 0);

    // A pass still under way starts over: what it placed is reused like any other row.
    ++m_pass;
    m_placed.clear();
    m_pending = std::move(items);
    m_nextPending = 0;
    while (m_rowsLayout->count() > 0) delete m_rowsLayout->takeAt(0);
    placeRows(kRowsAtOnce);
    if (m_nextPending < m_pending.size()) {
        // Rows of the last pass that this one has not reached yet would lie over the new ones until then. Hidden
        // with the body's updates left on: turning them on again updates every row of the body, shown or not, and
        // the next paint then walks them all.
        for (auto& [key, row] : m_rows)
            if (row->frame && !m_placed.count(key)) row->frame->hide();
        QTimer::singleShot(0, this, [this, pass = m_pass] { placeMoreRows(pass); });
    }
}

void DesktopTreeView::placeMoreRows(int pass) {
    if (pass != m_pass || m_nextPending >= m_pending.size()) return;
    placeRows(1);
    if (m_nextPending < m_pending.size()) QTimer::singleShot(0, this, [this, pass] { placeMoreRows(pass); });
}

void DesktopTreeView::destroyRetiredRows() {
    // A zero timer also fires inside the event loops that a drag, a menu or a dialog run, which may have been entered
    // from an event still being delivered to one of these rows: they wait until the pointer and the popups are done.
    if (QApplication::mouseButtons() != Qt::NoButton || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget()) {
        QTimer::singleShot(kRetryMs, this, [this] { destroyRetiredRows(); });
        return;
    }
    const size_t count = std::min<size_t>(m_retired.size(), kRowsAtOnce);
    for (size_t i = 0; i < count; ++i) delete m_retired[i].data();
    m_retired.erase(m_retired.begin(), m_retired.begin() + std::ptrdiff_t(count));
    if (!m_retired.empty()) QTimer::singleShot(0, this, [this] { destroyRetiredRows(); });
}

void DesktopTreeView::finishRows() {
    if (m_nextPending < m_pending.size()) placeRows(std::numeric_limits<int>::max(), false);
}

void DesktopTreeView::placeRows(int atLeast, bool timed) {
    // Each new row is a few widgets to make, style and lay out: a thousand of them take longer than a frame, so
    // after the first ones (enough to fill the view) each turn of the event loop makes only a slice.
    QElapsedTimer clock;
    clock.start();
    const QColor selected = m_params.selectedColor.value_or(m_theme.current().colorScheme.secondaryContainer);
    int built = 0;
    while (m_nextPending < m_pending.size()) {
        if (built >= atLeast && timed && clock.elapsed() >= kSliceMs) break;
        const PendingRow& item = m_pending[m_nextPending++];
        const Node* key = item.node.get();
        auto found = m_rows.find(key);
        Row* row = found != m_rows.end() && !m_placed.count(key) ? found->second.get() : nullptr;
        if (!row) {
            auto made = std::make_unique<Row>();
            made->node = item.node;
            made->frame = new TreeRowFrame(m_theme, m_body, m_params.guideLineWidth);
            made->frame->installEventFilter(this);
            NodePtr node = item.node;
            QPointer<DesktopTreeView> self(this);
            made->tap = std::make_unique<ImmediateTapGestureDetector>(nullptr, [self, node](const TapDownDetails&) {
                if (self) self->handleRowTap(node);
            });
            row = made.get();
            m_rows[key] = std::move(made);
        }
        TreeEntry entry{item.node,
                        item.level,
                        m_controller->getExpansionState(item.node),
                        !getChildren(item.node).empty(),
                        item.hasNextSibling,
                        this};
        const TreeSearchMatch* match = m_searchResult ? m_searchResult->find(key) : nullptr;
        RowSignature sig{item.node->title,     entry.level,  entry.isExpanded, entry.hasChildren,
                         entry.hasNextSibling, std::nullopt, std::nullopt};
        if (match) sig.match = std::make_tuple(match->isDirectMatch, match->total, match->matches);
        if (m_searchPattern) sig.pattern = m_searchPattern->text();
        if (!row->signature || !(*row->signature == sig)) {
            QWidget* content = m_params.nodeBuilder ? m_params.nodeBuilder(entry, match, searchPattern()) : nullptr;
            if (content) {
                content->installEventFilter(this);
                for (QWidget* w : content->findChildren<QWidget*>()) w->installEventFilter(this);
            }
            row->frame->setContent(content, entry.level);
            row->signature = sig;
            ++built;
        }
        row->frame->setSelectedColor(row->node == m_selected ? std::optional<QColor>(selected) : std::nullopt);
        m_rowsLayout->addWidget(row->frame);
        row->frame->show();
        m_placed.insert(key);
    }
    if (m_nextPending < m_pending.size()) return;
    m_rowsLayout->addStretch(1);
    // Rows no longer shown go out of sight now and are destroyed a slice per turn: a thousand at once take as long
    // as making them.
    std::erase_if(m_rows, [this](auto& entry) {
        if (m_placed.count(entry.first)) return false;
        if (TreeRowFrame* frame = entry.second->frame) {
            frame->hide();
            m_retired.push_back(frame);
            entry.second->frame = nullptr;
        }
        return true;
    });
    if (!m_retired.empty()) QTimer::singleShot(0, this, [this] { destroyRetiredRows(); });
    // Every row left was placed in this pass with the selection of its time; select() updated the earlier ones.
    m_pending.clear();
    m_nextPending = 0;
    m_placed.clear();
}

}  // namespace mivra
