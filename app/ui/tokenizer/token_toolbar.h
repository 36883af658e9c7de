#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

class ChangeNotifier;
class FileCatalogItemDto;
class GeneralConfigVm;
class PasteFlowFactory;
class SourceCatalogVm;
class ThemeManager;
class TokenizerCatalogPersistence;

// The token layer's group in the main viewer's toolbar: a toggle per tokenizer of the open file, "Add tokenizer",
// a button per paste flow to choose the default one, and the options menu. It keeps no state of its own: it shows
// what the holders it follows say and acts through them.
class TokenSelectionToolbar : public QWidget {
    Q_OBJECT

public:
    struct Deps {
        SourceCatalogVm* catalog = nullptr;
        TokenizerCatalogPersistence* tokenizers = nullptr;
        GeneralConfigVm* settings = nullptr;
        const PasteFlowFactory* flows = nullptr;
        // The accessibility permission: none while it is being asked.
        std::function<std::optional<bool>()> permission{};
        // Asks again, with the system's prompt.
        std::function<void()> requestPermission{};
        // Tells when the permission changes; may be none.
        ChangeNotifier* permissionChanges = nullptr;
        // Opens the tokenizer editor for the open file; may be none.
        std::function<void(const std::shared_ptr<FileCatalogItemDto>&)> openTokenizerEditor{};
        // Opens the settings at their paste-flow section; may be none.
        std::function<void()> openPasteBehaviorSettings{};
    };

    static constexpr qreal kButtonSize = 20;

    TokenSelectionToolbar(ThemeManager& theme, Deps deps, QWidget* parent = nullptr);

    // The buttons as they are now (for the tests): the tokenizer toggles, then the flows.
    const std::vector<QPointer<ZvIconButton>>& tokenizerToggles() const { return m_toggles; }
    const std::vector<QPointer<ZvIconButton>>& flowButtons() const { return m_flowButtons; }
    ZvIconButton* addTokenizerButton() const { return m_addButton; }
    ZvPopupMenuButton* optionsButton() const { return m_options; }
    bool hasDivider() const { return m_divider != nullptr; }
    // Fills `menu` with the options entries (what the options button opens).
    void buildOptionsMenu(QMenu* menu);
    // Builds the group anew from the holders.
    void rebuild();

private:
    void buildTokenizerToggles(QLayout* row, const QString& path);
    void buildFlowButtons(QLayout* row);

    ThemeManager& m_theme;
    Deps m_deps;
    QWidget* m_group = nullptr;
    std::optional<QString> m_shownPath;
    std::optional<QString> m_shownFlowKey;
    std::vector<QPointer<ZvIconButton>> m_toggles;
    std::vector<QPointer<ZvIconButton>> m_flowButtons;
    QPointer<ZvIconButton> m_addButton{};
    QPointer<ZvPopupMenuButton> m_options{};
    QPointer<QWidget> m_divider{};
};

}  // namespace mivra
