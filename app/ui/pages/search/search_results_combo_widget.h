#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/db/search/search_repository.h"
#include "services/shortcuts/shortcut_registry.h"
#include "ui/widgets/shared/zv_icon_button.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace mivra {

class InotifyWatcher;

class BytePositionController;
class CurrentBytePositionController;
class GeneralConfigVm;
class SearchExtensionPoint;
class SearchItemsProvider;
class SearchResultList;
class ShortcutsNotifier;
class SourceCatalogVm;
class StatusBarProvider;
class ThemeManager;
class UpdateNotifier;
struct SearchResultsState;
struct SourceCatalogState;

// The search panel (`SearchResultsComboWidget`): the search box with its row, the hit list and the viewer of the
// catalog's viewed file. Edits of the box start a search 300 ms after the last one; a selected hit opens its file at
// the hit's byte offset; a file chosen in the catalog opens at its start. It owns the controller of the viewer's
// byte position and keeps the process-wide slot pointing at it. UI thread only.
class SearchResultsComboWidget : public QWidget {
    Q_OBJECT
public:
    // Builds the viewer of a file over the panel's controller (the viewer with its toolbar in the application).
    using ViewerFactory =
        std::function<QWidget*(const QString& path, BytePositionController* controller, QWidget* parent)>;

    struct Dependencies {
        SearchItemsProvider* search = nullptr;
        SourceCatalogVm* catalog = nullptr;
        GeneralConfigVm* settings = nullptr;
        CurrentBytePositionController* controllerSlot = nullptr;
        // The path of a file row by its id; none without such a row (or before the file table exists).
        std::function<std::optional<QString>(std::int64_t fileId)> filePathOfFileId;
        // The search listeners of the extensions (none: nobody is told).
        const SearchExtensionPoint* searchExtension = nullptr;
        // The search-record keys (Down, Up); none: the panel binds no keys.
        ShortcutsNotifier* shortcuts = nullptr;
        UpdateNotifier* updates = nullptr;
        // The application menu's button, shown in the row while the sidebar is hidden; none: no such button.
        std::function<QWidget*(QWidget* parent)> appMenuButton;
        ViewerFactory viewerFactory;
        // Tells the user something short (the main page's message bubble).
        std::function<void(const QString& text)> showMessage;
        // Where a failed search is shown; none: it is only logged.
        StatusBarProvider* statusBar = nullptr;
    };

    static constexpr int kDebounceMs = 300;
    static constexpr double kListHeightShare = 0.4;

    SearchResultsComboWidget(ThemeManager& theme, Dependencies dependencies, QWidget* parent = nullptr);
    ~SearchResultsComboWidget() override;

    QLineEdit* searchBox() const { return m_searchBox; }
    SearchResultList* resultList() const { return m_list; }
    // The note in the hits' place for a term without a word to search for; hidden otherwise.
    QLabel* searchNote() const { return m_note; }
    // The viewer shown, or null (nothing viewed, or the file is missing).
    QWidget* viewer() const { return m_viewer; }
    // The notice shown instead of the viewer, or null: "File not found" (no file at the path, or a folder), or the
    // error of a file that cannot be read.
    QWidget* missingFileNotice() const { return m_missing; }
    const std::optional<QString>& shownFilePath() const { return m_shownFilePath; }
    BytePositionController* controller() const { return m_controller.get(); }
    bool isSearchPending() const { return m_debounce.isActive(); }
    ZvIconButton* clearButton() const { return m_clear; }
    // The row's button that shows the sidebar again; null while the sidebar is shown.
    ZvIconButton* showSidebarButton() const { return m_showSidebar; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    using ControllerPtr = std::unique_ptr<BytePositionController, void (*)(BytePositionController*)>;

    void onSearchBoxChanged();
    void runSearch();
    void clearSearch();
    void onSearchState(const SearchResultsState& previous, const SearchResultsState& next);
    void onSearchItemSelection(const SearchRecord& hit);
    void onCatalogState(const SourceCatalogState& previous, const SourceCatalogState& next);
    void followCatalog();
    void replaceController(std::int64_t initialBytePosition);
    void rebuildViewerArea();
    // Follows the shown file's folder, so that the file turning into a folder, unreadable or back again changes
    // what the area shows.
    void watchShownFile();
    void rebuildTopRow();
    void rebuildActions();
    void updateListHeight();
    void applyFontSize();

    ThemeManager& m_theme;
    Dependencies m_deps;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_topRow = nullptr;
    QHBoxLayout* m_leadingButtons = nullptr;
    QLineEdit* m_searchBox = nullptr;
    ZvIconButton* m_clear = nullptr;
    QPointer<ZvIconButton> m_showSidebar;
    QPointer<QWidget> m_appMenu;
    QLabel* m_note = nullptr;
    SearchResultList* m_list = nullptr;
    QWidget* m_viewerArea = nullptr;
    QPointer<QWidget> m_viewer;
    QPointer<QWidget> m_missing;
    std::unique_ptr<InotifyWatcher> m_watcher;
    int m_watchId = 0;
    QString m_watchedFolder;
    bool m_rebuildScheduled = false;
    // What the viewer shows: its path and the controller it was built over.
    std::optional<QString> m_viewerPath;
    BytePositionController* m_viewerController = nullptr;

    QTimer m_debounce;
    std::optional<QString> m_shownFilePath;
    std::optional<QString> m_lastSearchText;
    ControllerPtr m_controller{nullptr, [](BytePositionController*) {}};
    std::optional<bool> m_sidebarShown;

    FixedShortcutMap m_keys;
    ActionsMap m_actions;
    LoggingActionDispatcher m_dispatcher;
    int m_searchListener = 0;
    int m_catalogListener = 0;
};

}  // namespace mivra
