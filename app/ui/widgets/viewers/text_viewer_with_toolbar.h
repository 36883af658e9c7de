#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "base/config/settings_dto.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"
#include "ui/widgets/viewers/dynamic_list_view.h"
#include "ui/widgets/viewers/selection_flows.h"

namespace mivra {

class BytePositionController;
class CustomScrollbar;
class WrapLayout;
class CurrentBytePositionController;
class GeneralConfigVm;
class ThemeManager;
class TextViewerModelSyncedWithSourceCatalog;

// The main viewer: a toolbar row (the plug-ins' groups, the view switches, the selection's auto-action) over the
// line list of the catalog's selected file. It saves the view settings in general.json, runs the chosen auto-action
// after a mouse selection and keeps the accessibility permission fresh while it is shown.
class TextViewerWithToolbar : public QWidget {
    Q_OBJECT

public:
    // The process-wide things it reads and acts through.
    struct Deps {
        TextViewerModelSyncedWithSourceCatalog* model = nullptr;
        GeneralConfigVm* settings = nullptr;
        // The flows the selection's menus offer, and how one runs; none: no flows.
        const SelectionFlows* selectionFlows = nullptr;
        // The permission's current value: none while it is being asked or after a failure.
        std::function<std::optional<bool>()> permission{};
        // Asks the host once, without prompting.
        std::function<void(std::function<void(bool)>)> queryPermission{};
        // Asks again without prompting (what the window's focus gain runs).
        std::function<void()> refreshPermission{};
        // The process-wide refresh callback: `set` replaces it and answers a token for this registration; `clear`
        // clears it only while the token's registration is still the one in place.
        std::function<int(std::function<void()>)> setRefreshCallback{};
        std::function<void(int)> clearRefreshCallback{};
        QPointer<CurrentBytePositionController> currentBytePositionController{};
        // How the lines are drawn; none: the line list's default.
        QString fontFamily = QStringLiteral("RobotoMono");
    };
    struct Parameters {
        QPointer<BytePositionController> bytePositionController{};
        Deps deps;
    };

    static constexpr int kMessageSeconds = 1;
    static constexpr int kScrollbarDebounceMs = 5;
    static constexpr int kMinFontSize = 8;
    static constexpr int kMaxFontSize = 18;
    static constexpr const char* kNeedsPermission = "Requires Accessibility Permission";

    TextViewerWithToolbar(ThemeManager& theme, Parameters parameters, QWidget* parent = nullptr);
    ~TextViewerWithToolbar() override;

    // What the tests and the main page reach: none while no file is selected.
    DynamicListView* listView() const { return m_list; }
    CustomScrollbar* scrollbar() const { return m_scrollbar; }
    ZvIconButton* invisibleCharactersButton() const { return m_invisibles; }
    ZvIconButton* softWrapButton() const { return m_softWrapButton; }
    PopupOverlayMenuAnchorButton* textStyleButton() const { return m_textStyle; }
    ZvPopupMenuButton* selectionActionButton() const { return m_selectionAction; }
    OverlayMessageController* messages() const { return m_messages; }
    QWidget* toolbar() const { return m_toolbar; }

    // The "Aa" panel of the text sizes (what the text-style button opens).
    QWidget* buildTextSizePanel();
    // The auto-action menu's entries (what the selection button opens).
    void buildAutoActionMenu(QMenu* menu);
    // The title and icon shown for the current auto-action.
    std::pair<QString, Icon> currentActionTitleAndIcon() const;
    // After a mouse selection: the auto-action of the settings.
    void _onSelectionFinished(QPointF globalPosition, SelectionController* selectionController);
    // The flows to run on the selection, at the given position; returns the menu shown (none without flows).
    QMenu* _showUponSelectionActionMenu(QPointF globalPosition, SelectionController* selectionController);
    std::vector<ViewerMenuEntry> _buildSelectionContextMenuItems(QWidget* context,
                                                                 SelectionController* selectionController,
                                                                 const SelectionScopeTapDetails& tapDetails);

private:
    void rebuild();
    void rebuildToolbar();
    void applyListParameters();
    DynamicListView::Parameters listParameters() const;
    void flipSwitch(bool TextViewerConfigDto::*field);
    bool flowAllowed(const SelectionFlowItem& item) const;
    std::vector<SelectionFlowItem> flowItems() const;
    std::optional<SelectionFlowItem> flowItem(const QString& key) const;
    void runOnSelection(const QString& flowKey, SelectionController* selectionController, bool showMessage);
    std::shared_ptr<const SettingsDto> settingsValue() const;

    ThemeManager& m_theme;
    Parameters m_parameters;
    QPointer<OverlayMessageController> m_messages{};
    std::optional<int> m_refreshToken;
    bool m_permissionAnswer = false;
    bool m_softWrap = true;
    bool m_showInvisibleCharacters = false;
    int m_fontSize = 12;
    int64_t m_paragraphMaxLength = 2000;
    std::optional<QString> m_shownPath;

    QWidget* m_content = nullptr;
    QWidget* m_toolbar = nullptr;
    WrapLayout* m_toolbarLayout = nullptr;
    DynamicListView* m_list = nullptr;
    CustomScrollbar* m_scrollbar = nullptr;
    QPointer<ZvIconButton> m_invisibles{};
    QPointer<ZvIconButton> m_softWrapButton{};
    QPointer<PopupOverlayMenuAnchorButton> m_textStyle{};
    QPointer<ZvPopupMenuButton> m_selectionAction{};
    std::vector<QPointer<QWidget>> m_contributions;
};

}  // namespace mivra
