#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "services/shortcuts/shortcut_registry.h"
#include "services/view_model/zv_actions.h"
#include "ui/pages/search/search_results_combo_widget.h"
#include "ui/pages/sidebar_card.h"

namespace mivra {

class GeneralConfigVm;
class HintsControllerNotifier;
class OverlayMessageController;
class OverlayMessageWrapper;
class OverlayNavigator;
class ShortcutsNotifier;
class SourceCatalogVm;
class StatusBar;
class StatusBarProvider;
class ThemeManager;

// The strip between the sidebar and the search panel that resizes the sidebar; there also while the sidebar is
// hidden.
class SplitterHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 8;
    explicit SplitterHandle(std::function<void(qreal dx)> onDrag, std::function<void()> onDragEnd,
                            QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(qreal)> m_onDrag;
    std::function<void()> m_onDragEnd;
    std::optional<qreal> m_lastX;
};

// The home screen of the window: the catalog sidebar on a card, the splitter, the search panel, the hint bubbles
// and the status bar; the window's drop target for files and the holder of the app-wide shortcuts. Empty until the
// general settings are loaded.
class MainPage : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        GeneralConfigVm* settings = nullptr;
        SourceCatalogVm* catalog = nullptr;
        HintsControllerNotifier* hints = nullptr;
        // The overlay pages: the hints hide while one is open.
        OverlayNavigator* overlays = nullptr;
        StatusBarProvider* statusBar = nullptr;
        ShortcutsNotifier* shortcuts = nullptr;
        // The panel's own dependencies; its message sink is the page's bubble.
        SearchResultsComboWidget::Dependencies searchPanel;
        // The catalog sidebar, given the page's message controller.
        std::function<QWidget*(OverlayMessageController* messages, QWidget* parent)> sidebar;
        ZvActions::UrlLauncher launcher;
        // Told the search box once it is built, so that the token commands know it as the page's own field.
        std::function<void(QWidget* searchBox)> searchBoxBuilt;
    };

    static constexpr qreal kInitialSidebarWidth = 200;
    static constexpr qreal kMinSidePart = 150;
    static constexpr int kMessageSeconds = 2;
    static constexpr int kPadding = 8;
    static constexpr int kHintInset = 16, kHintSpacing = 12;

    MainPage(ThemeManager& theme, Dependencies dependencies, QWidget* parent = nullptr);
    ~MainPage() override;

    qreal sidebarWidth() const { return m_sidebarWidth; }
    OverlayMessageController* overlayMessageController() const { return m_messages.get(); }
    SearchResultsComboWidget* searchPanel() const { return m_panel; }
    QWidget* sidebar() const { return m_sidebarCard; }
    SplitterHandle* splitterHandle() const { return m_handle; }
    StatusBar* statusBar() const { return m_status; }
    QWidget* hintColumn() const { return m_hints; }
    // A horizontal drag of the splitter by `dx`, as the handle reports it.
    void dragSplitter(qreal dx);
    // Runs the page's or the app-wide action bound to a key press; whether one ran.
    bool dispatchKey(int key, Qt::KeyboardModifiers modifiers, bool isAutoRepeat);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build();
    void onSettings();
    void rebuildShortcuts();
    void rebuildHints();
    void layoutWorkingArea();

    ThemeManager& m_theme;
    Dependencies m_deps;
    std::unique_ptr<OverlayMessageController> m_messages;
    qreal m_sidebarWidth = kInitialSidebarWidth;
    bool m_sidebarShown = true;
    OverlayMessageWrapper* m_wrapper = nullptr;
    QWidget* m_area = nullptr;
    SidebarCard* m_sidebarCard = nullptr;
    SearchResultsComboWidget* m_panel = nullptr;
    SplitterHandle* m_handle = nullptr;
    QPointer<QWidget> m_hints;
    StatusBar* m_status = nullptr;

    ShortcutMap m_keys;
    ActionsMap m_actions;
    LoggingActionDispatcher m_dispatcher;
};

}  // namespace mivra
