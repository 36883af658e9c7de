#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/pages/sidebar/app_menu.h"
#include "ui/pages/sidebar/catalog_item_builder.h"
#include "ui/widgets/shared/desktop_tree_view.h"

class QLabel;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace mivra {

class AppMenuButton;
class GeneralConfigVm;
class SourceCatalogVm;
class SourceCatalogWidget;
class ZvIconButton;
struct SourceCatalogState;

// A tree node that carries one catalog entry (or the placeholder of a label being named).
class CatalogItemNode : public Node {
public:
    CatalogItemNode(QString label, std::vector<NodePtr> below, std::optional<bool> expanded,
                    std::shared_ptr<CatalogItemDto> entry, bool placeholder)
        : Node(std::move(label), std::move(below), expanded),
          catalogItemDto(std::move(entry)),
          isPlaceholder(placeholder) {}

    std::shared_ptr<CatalogItemDto> catalogItemDto;
    bool isPlaceholder;
};
using CatalogItemNodePtr = std::shared_ptr<CatalogItemNode>;

// One row of the catalog tree: the arrow when the entry has children, the entry kind's row, the selected look,
// the row's menu, and dragging and dropping of entries.
class ThreeNodeWidget : public QWidget {
    Q_OBJECT

public:
    ThreeNodeWidget(const TreeEntry& entry, const CatalogItemBuilder& builder, SourceCatalogWidget& sidebar,
                    QWidget* parent = nullptr);

    const TreeEntry& entry() const { return m_entry; }
    CatalogItemNodePtr node() const;
    QWidget* content() const { return m_content; }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refreshSelected();

    TreeEntry m_entry;
    SourceCatalogWidget& m_sidebar;
    QWidget* m_content = nullptr;
    bool m_selected = false;
    std::optional<QPoint> m_pressAt;
};

// The catalog sidebar: a toolbar ("Create Label", "Add File", the application menu, "Toggle Sidebar") over the
// catalog's tree, or the hint for an empty catalog. It changes the catalog only through its holder.
class SourceCatalogWidget : public QWidget {
    Q_OBJECT

public:
    struct Params {
        // Required; outlives the sidebar.
        SourceCatalogVm* catalog = nullptr;
        // "Toggle Sidebar" flips its sidebar flag; the button does nothing without it.
        GeneralConfigVm* settings = nullptr;
        // The key combination bound to a command id now, for the row menus.
        std::function<KeyCombinationPtr(const std::string& intentId)> shortcutOf;
        // A short notice over the main page; nothing is shown without it.
        ZvActions::MessageSink showMessage;
        // The multi-select open-file dialog; the platform's own when empty. An empty list is a cancel.
        std::function<QStringList(QWidget* parent)> pickFiles;
        // Opens a file in its associated application; the system's launcher when empty.
        ZvActions::UrlLauncher launchUrl;
        AppMenuParams menu;
    };

    SourceCatalogWidget(UiContext ui, Params params, QWidget* parent = nullptr);
    ~SourceCatalogWidget() override;

    // "Some files were skipped because they already exist: " + the first three distinct paths, "..." after them
    // when there are more.
    static QString skippedFilesMessage(const QStringList& skippedPaths);

    void createLabel();
    void pickFile();
    void toggleSidebar();

    // The tree (none while loading or for an empty catalog) and its controller.
    DesktopTreeView* treeView() const { return m_tree; }
    DesktopTreeController* treeController() const { return m_controller; }
    CatalogItemNodePtr nodeOf(const std::shared_ptr<CatalogItemDto>& entry) const;
    ThreeNodeWidget* rowOf(const std::shared_ptr<CatalogItemDto>& entry) const;
    QLabel* emptyCatalogText() const { return m_emptyText; }
    QWidget* toolbar() const { return m_toolbar; }
    ZvIconButton* createLabelButton() const { return m_createLabel; }
    ZvIconButton* addFileButton() const { return m_addFile; }
    ZvIconButton* toggleSidebarButton() const { return m_toggleSidebar; }
    AppMenuButton* appMenuButton() const { return m_appMenu; }

    // Dragging a row: the drag's data (the dragged row collapses), and the end of the drag.
    QMimeData* beginDrag(const CatalogItemNodePtr& node);
    void endDrag();
    CatalogItemNodePtr draggedNode() const { return m_dragged; }
    // The picture that follows the pointer: the entry's drag feedback in a 300 x 20 box at 80 % opacity.
    QPixmap dragFeedback(const std::shared_ptr<CatalogItemDto>& entry);

    static constexpr int kHoverToggleMs = 1000;
    static constexpr int kAutoScrollSensitivity = 100;
    static constexpr const char* kDragMimeType = "application/x-mivra-catalog-entry";

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ThreeNodeWidget;
    enum class Body { loading, nothing, empty, tree };

    QWidget* buildNode(const TreeEntry& entry);
    std::vector<NodePtr> buildRoots() const;
    std::vector<NodePtr> childNodes(const std::shared_ptr<CatalogItemDto>& entry) const;
    void onState(const SourceCatalogState& previous, const SourceCatalogState& next);
    void updateBody();
    Body wantedBody() const;
    void onTreeSelection(const NodePtr& node);
    void keepTreeSelection();

    // The drag a row's move asked for, once that move's handler is done.
    void runPendingDrag();
    void startDrag(const CatalogItemNodePtr& node);
    bool acceptsDrag(const QMimeData* mime, const CatalogItemNodePtr& target) const;
    static bool takesDrop(const CatalogItemNodePtr& target, const CatalogItemNodePtr& dragged);
    // The row shown under a point of the screen, if any.
    ThreeNodeWidget* rowAt(const QPoint& globalPos) const;
    // A drop that Qt did not deliver: on the row under the point, when that row takes it.
    void dropAt(const CatalogItemNodePtr& dragged, const QPoint& globalPos);
    void dragEntered(const CatalogItemNodePtr& target);
    void dragMoved(const QPoint& globalPos);
    void dragLeft(const CatalogItemNodePtr& target);
    // Run after the drop's delivery: the drag has ended by then, so the dragged node comes with it.
    void dropOn(const CatalogItemNodePtr& target, const CatalogItemNodePtr& dragged);
    bool isAncestorOfDragged(const NodePtr& node) const;
    void autoScrollStep();
    // At fine: where the rows in sight are on the screen, once the rows and the window have settled after a change.
    void scheduleRowsLog();
    void logRows();

    Params m_params;
    CatalogRowContext m_context;
    int m_listener = 0;
    QVBoxLayout* m_layout;
    QWidget* m_toolbar;
    ZvIconButton* m_createLabel;
    ZvIconButton* m_addFile;
    AppMenuButton* m_appMenu;
    ZvIconButton* m_toggleSidebar;
    QWidget* m_bodyHost;
    std::optional<Body> m_body;
    QPointer<QWidget> m_bodyWidget;
    QPointer<DesktopTreeView> m_tree;
    QPointer<DesktopTreeController> m_controller;
    QPointer<QLabel> m_emptyText;

    CatalogItemNodePtr m_dragged;
    CatalogItemNodePtr m_pendingDrag;
    std::optional<QPoint> m_releasedBeforeDrag;
    bool m_dropDelivered = false;
    quint64 m_dragToken = 0;
    CatalogItemNodePtr m_hoverNode;
    QTimer m_hoverTimer;
    QTimer m_scrollTimer;
    QPoint m_dragPos;
    QTimer m_rowsLogTimer;
    QPointer<QWidget> m_window;
};

}  // namespace mivra
