#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "ui/widgets/shared/desktop_tree_controller.h"

namespace mivra {

class DesktopTreeView;
class ThemeManager;

// One shown row of the tree, as the row builder receives it.
struct TreeEntry {
    NodePtr node;
    int level = 0;
    bool isExpanded = false;
    bool hasChildren = false;
    bool hasNextSibling = false;
    QPointer<DesktopTreeView> view;
};

// A keyboard-driven tree: one selected node, arrow keys, a search field, rows made by the caller.
class DesktopTreeView : public QWidget {
    Q_OBJECT

public:
    using NodeBuilder =
        std::function<QWidget*(const TreeEntry& entry, const TreeSearchMatch* match, const TreeSearchPattern* pattern)>;

    struct Params {
        NodeBuilder nodeBuilder;
        std::vector<NodePtr> roots;
        std::function<void(const NodePtr&)> onSelectionChanged;
        std::function<void(DesktopTreeController*)> onControllerCreated;
        std::optional<QColor> selectedColor;
        bool defaultExpanded = false;
        std::optional<SearchFieldDeatails> searchFieldDetails;
        // The thickness of the guide lines in the indentation.
        qreal guideLineWidth = 1;
    };

    DesktopTreeView(ThemeManager& theme, Params params, QWidget* parent = nullptr);
    ~DesktopTreeView() override;

    DesktopTreeController* controller() const { return m_controller.get(); }
    NodePtr selectedNode() const { return m_selected; }
    QLineEdit* searchField() const { return m_searchField; }
    QWidget* treeBody() const { return m_body; }
    const TreeSearchResult* searchResult() const { return m_searchResult ? &*m_searchResult : nullptr; }
    const TreeSearchPattern* searchPattern() const { return m_searchPattern ? &*m_searchPattern : nullptr; }
    // The row widget of a shown node (nullptr when it is not shown). A large tree makes its rows over several turns
    // of the event loop, the first ones at once; asking for a row makes the remaining ones now.
    QWidget* rowOf(const NodePtr& node) const;
    // Makes the rows still waiting for a later turn now.
    void finishRows();
    bool rowsPending() const { return m_nextPending < m_pending.size(); }

    std::vector<NodePtr> getChildren(const NodePtr& node) const;
    bool defaultNodeMatcher(const NodePtr& node) const;
    void search(const QString& text);
    void clearSearch();
    std::vector<NodePtr> getVisibleNodes() const;
    NodePtr ensureSelection();
    void moveSelection(int delta);
    void expandSelection();
    void collapseSelection();
    void enterSelection();
    // A tap on a row.
    void handleRowTap(const NodePtr& node);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSearchQueryChanged();
    void select(const NodePtr& node);
    void rebuildRows();
    // Places the next waiting rows: at least `atLeast` new ones, then (when `timed`) until the slice's time is up.
    void placeRows(int atLeast, bool timed = true);
    void placeMoreRows(int pass);
    void destroyRetiredRows();
    void refreshSelection();
    void handleKey(QKeyEvent* event);

    ThemeManager& m_theme;
    Params m_params;
    std::unique_ptr<DesktopTreeController> m_controller;
    QLineEdit* m_searchField = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QVBoxLayout* m_rowsLayout;
    NodePtr m_selected;
    std::optional<TreeSearchResult> m_searchResult;
    std::optional<TreeSearchPattern> m_searchPattern;
    struct Row;
    struct PressKey {
        quint64 timestamp;
        QPointF global;
        int type;
        bool operator==(const PressKey&) const = default;
    };
    std::optional<PressKey> m_lastPress;
    std::map<const Node*, std::unique_ptr<Row>> m_rows;
    // The rows of the pass under way, in order; those before m_nextPending are in the layout (m_placed).
    struct PendingRow {
        NodePtr node;
        int level;
        bool hasNextSibling;
    };
    std::vector<PendingRow> m_pending;
    size_t m_nextPending = 0;
    std::set<const Node*> m_placed;
    int m_pass = 0;
    // Rows out of sight, waiting to be destroyed a slice per turn.
    std::vector<QPointer<QWidget>> m_retired;
};

// The default row: expand arrow, match badge, highlighted title and an optional trailing part.
class TreeTile : public QWidget {
    Q_OBJECT

public:
    TreeTile(ThemeManager& theme, const TreeEntry& entry, const TreeSearchMatch* match,
             const TreeSearchPattern* pattern, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    bool shouldShowBadge() const;
    int badgeCount() const { return m_match ? m_match->matches : 0; }
    // The title's pieces: (text, highlighted); a title with no match in a pattern is one dimmed piece.
    struct Piece {
        QString text;
        bool highlighted = false;
    };
    const std::vector<Piece>& titlePieces() const { return m_pieces; }
    bool titleDimmed() const { return m_dimmed; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 20}; }

private:
    TreeEntry m_entry;
    std::optional<TreeSearchMatch> m_match;
    std::vector<Piece> m_pieces;
    bool m_dimmed = false;
    QWidget* m_expandIcon = nullptr;
    QWidget* m_trailingHalf = nullptr;
};

// Right arrow when collapsed, down arrow when expanded; a tap toggles through the tree's controller.
class DesktopExpandIcon : public QWidget {
    Q_OBJECT

public:
    DesktopExpandIcon(ThemeManager& theme, const TreeEntry& entry, QWidget* parent = nullptr);
    void handlePressed();
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    TreeEntry m_entry;
};

}  // namespace mivra
