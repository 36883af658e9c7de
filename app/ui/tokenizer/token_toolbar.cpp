// The token toolbar: tokenizer toggles of the open file, the tokenizer editor, the default paste flow and options.
#include "ui/tokenizer/token_toolbar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

#include "base/config/source_catalog_dto.h"
#include "base/log/logging.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/tokenizer_icon.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

namespace {

// Rebuilds a row of buttons from the open file, its tokenizer association, the settings and the
// accessibility permission whenever one of them changes. rebuild() is the single path to the
// screen: it drops the old group, records the path and flow key it is about to show, then adds
// toggles, add button, divider, flow buttons and options in that order. Clicks do not repaint
// buttons themselves; they write to the tokenizer catalog or the settings, whose change signal
// leads back to rebuild(). Handlers therefore hold values fixed at build time. With no file
// selected the toolbar stays empty.
Logger& log() {
    return Logger::get("TokenSelectionToolbar");
}

// A thin vertical line as high as the buttons, in the scheme's outline colour.
class ToolbarDivider : public QWidget {
public:
    // The theme is held by reference, so it must outlive the divider. No themeChanged connection
    // is needed here, since the toolbar creates a new divider on each theme change.
    ToolbarDivider(ThemeManager& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
        setFixedSize(9, qCeil(TokenSelectionToolbar::kButtonSize));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Centring a one-pixel line in the odd width lands it on whole pixels: 9 / 2.0 - 0.5 = 4,
        // so it fills x 4 to 5. With kButtonSize 20 it runs from y 2 for 16 pixels, leaving 2 free
        // at each end.
        p.fillRect(QRectF(width() / 2.0 - 0.5, 2, 1, height() - 4), m_theme.current().colorScheme.outline);
    }

private:
    ThemeManager& m_theme;
};

// Gives no value both for a missing catalog and for no selection, so callers compare and test one
// optional instead of a chain of pointers.
std::optional<QString> selectedPath(const SourceCatalogVm* catalog) {
    if (!catalog || !catalog->state().selectedFileCatalogDto) return std::nullopt;
    return catalog->state().selectedFileCatalogDto->path;
}

// hasValue() is checked first because requireValue() is meant only for settings that are already
// loaded.
std::optional<QString> selectedFlowKey(const GeneralConfigVm* settings) {
    if (!settings || !settings->hasValue()) return std::nullopt;
    return settings->requireValue()->selectedPasteFlowKey;
}

}  // namespace

// Each dependency may be null and is then simply not followed. Passing `this` as the context
// object ends the connections when the toolbar dies, so no lambda runs on a destroyed toolbar.
TokenSelectionToolbar::TokenSelectionToolbar(ThemeManager& theme, Deps deps, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_deps(std::move(deps)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only a change of the selected file rebuilds from the catalog; every tokenizer catalog change does.
    if (m_deps.catalog)
        connect(m_deps.catalog, &ChangeNotifier::changed, this, [this] {
            if (selectedPath(m_deps.catalog) != m_shownPath) rebuild();
        });
    if (m_deps.tokenizers) connect(m_deps.tokenizers, &ChangeNotifier::changed, this, [this] { rebuild(); });
    if (m_deps.settings)
        connect(m_deps.settings, &ChangeNotifier::changed, this, [this] {
            // Settings carry much more than the flow key, so unrelated edits leave the buttons
            // alone. Choosing another flow makes the keys differ, and the rebuild moves the
            // highlight.
            if (selectedFlowKey(m_deps.settings) != m_shownFlowKey) rebuild();
        });
    if (m_deps.permissionChanges)
        connect(m_deps.permissionChanges, &ChangeNotifier::changed, this, [this] { rebuild(); });
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { rebuild(); });
    // The signals report later changes only, so the first state has to be built here.
    rebuild();
}

// Safe to call repeatedly: members pointing into the old group are reset first, so an early return
// leaves the accessors empty rather than showing buttons about to go.
void TokenSelectionToolbar::rebuild() {
    m_toggles.clear();
    m_flowButtons.clear();
    m_addButton = nullptr;
    m_options = nullptr;
    m_divider = nullptr;
    if (m_group) {
        // A rebuild can start from the click handler of a button inside this group, so deletion
        // waits for the event loop. Hiding it at once keeps the old row from taking layout space
        // beside the new one meanwhile.
        m_group->hide();
        m_group->deleteLater();
        m_group = nullptr;
    }
    // Both values are stored before the early return, because the change handlers compare against
    // them and buildFlowButtons() reads m_shownFlowKey for its highlight.
    m_shownPath = selectedPath(m_deps.catalog);
    m_shownFlowKey = selectedFlowKey(m_deps.settings);
    if (!m_shownPath) {
        log().fine("TokenSelectionToolbar build() fileDto is null");
        return;
    }
    auto* row = new QWidget();
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(2);
    buildTokenizerToggles(rowLayout, *m_shownPath);

    m_addButton = new ZvIconButton(
        m_theme,
        ZvIconButton::makeParams(Icon::add, kButtonSize,
                                 QStringLiteral("Add tokenizer\n(tokenizer creates ready to paste blocks)"),
                                 [this] {
                                     if (!m_deps.openTokenizerEditor || !m_deps.catalog) return;
                                     // The entry is read at click time. A catalog change that
                                     // keeps the same path does not rebuild, so an entry captured
                                     // during the build could be outdated.
                                     if (auto entry = m_deps.catalog->state().selectedFileCatalogDto)
                                         m_deps.openTokenizerEditor(entry);
                                 }),
        row);
    rowLayout->addWidget(m_addButton);

    m_divider = nullptr;
    // The lambda runs only when no toggle was made. It still asks for a divider if the association
    // lists keys that yielded no button, for example one key while the registry is null.
    if (!m_toggles.empty() || [&] {
            const auto* dto = m_deps.tokenizers ? m_deps.tokenizers->state().tokenizerCatalogDto.get() : nullptr;
            const auto* association = dto && dto->associations ? dto->associations->find(*m_shownPath) : nullptr;
            return association && *association && (*association)->tkrzKeys && !(*association)->tkrzKeys->empty();
        }()) {
        m_divider = new ToolbarDivider(m_theme, row);
        rowLayout->addWidget(m_divider);
    }
    buildFlowButtons(rowLayout);

    auto* optionsFace =
        new ZvIconButton(m_theme, ZvIconButton::makeParams(Icon::moreVert, kButtonSize, QStringLiteral("Options")));
    m_options = new ZvPopupMenuButton(
        m_theme, [this](QMenu* menu) { buildOptionsMenu(menu); }, optionsFace, QStringLiteral("Options"), row);
    rowLayout->addWidget(m_options);

    m_group = new ToolbarGroupContainer(m_theme, row, this);
    layout()->addWidget(m_group);
}

void TokenSelectionToolbar::buildTokenizerToggles(QLayout* row, const QString& path) {
    const auto* dto = m_deps.tokenizers ? m_deps.tokenizers->state().tokenizerCatalogDto.get() : nullptr;
    const auto* found = dto && dto->associations ? dto->associations->find(path) : nullptr;
    // Copying the shared pointer keeps the association alive for the whole build, even if the
    // catalog state is replaced.
    const std::shared_ptr<FileTokenAssociationDto> association = found ? *found : nullptr;
    log().fine([&] {
        return "TokenSelectionToolbar build() fileAssociation=" +
               (association ? association->toString() : std::string("null"));
    });
    log().fine([&] {
        return "TokenSelectionToolbar build() selectedTokenizerKey=" +
               (association && association->selectedTokenizerKey ? association->selectedTokenizerKey->toStdString()
                                                                 : std::string("null"));
    });
    if (!association) {
        log().fine("TokenSelectionToolbar build() fileAssociation is null");
        return;
    }
    // m_deps.tokenizers needs no null check here: a non-null association can only have come from
    // it.
    const auto& registry = m_deps.tokenizers->tokenizerRegistry();
    if (!registry) return;
    const std::vector<QString> keys = association->tkrzKeys.value_or(std::vector<QString>{});
    const AppTheme& theme = m_theme.current();
    for (const auto& record : registry->getTokenizers(keys)) {
        if (!record) continue;
        const QString key = record->tokenKey;
        // An association without a selected key compares unequal to every key, so no toggle is
        // highlighted.
        const bool selected = association->selectedTokenizerKey == key;
        ZvIconButton::Params params = ZvIconButton::makeParams(Icon::none, kButtonSize, record->title, {}, selected);
        if (const auto glyph = TokenizerIcon::glyphFor(*record)) {
            params.icon = static_cast<Icon>(glyph->codePoint);
            params.color = theme.colorScheme.tertiary;
        } else {
            params.childText = TokenizerIcon::letterFor(*record);
        }
        // `selected` is the state at build time and decides what the click does. The catalog
        // change that follows rebuilds the toggle with the opposite action. Path and key are
        // copied, so the click applies to the file the toggle was built for.
        params.onPressed = [this, path, key, selected] {
            if (selected)
                m_deps.tokenizers->unselectTokenizerAssociationForFile(path);
            else
                m_deps.tokenizers->selectOrAndAddTokenizerAssociationForFile(path, key);
        };
        auto* toggle = new ZvIconButton(m_theme, params);
        new ContextMenuRegion(toggle, [this, path, key](QMenu* menu) {
            popupMenuItem(m_theme, menu, Icon::removeCircleOutline, QStringLiteral("Remove token association"),
                          [this, path, key] { m_deps.tokenizers->removeTokenizerAssociationForFile(path, key); });
        });
        row->addWidget(toggle);
        m_toggles.push_back(toggle);
    }
}

void TokenSelectionToolbar::buildFlowButtons(QLayout* row) {
    if (!m_deps.flows) return;
    // An unknown permission, whether still being asked or without a callback, counts as not
    // granted. Flows that need no accessibility stay usable either way.
    const std::optional<bool> permission = m_deps.permission ? m_deps.permission() : std::nullopt;
    const bool granted = permission.value_or(false);
    const AppTheme& theme = m_theme.current();
    for (const auto& [key, record] : m_deps.flows->getPasteFlowRecords()) {
        const FlowMenuItem item = record.menuItem;
        const bool allowed = !item.requiresAccessibility || granted;
        ZvIconButton::Params params = ZvIconButton::makeParams(IconFont::forFlow(item.icon.themeName, item.icon.glyph),
                                                               kButtonSize, {}, {}, m_shownFlowKey == item.key);
        params.tooltip =
            item.title + " " + (allowed ? QString() : QStringLiteral("(Requires Accessibility Permission)"));
        if (!allowed) {
            // The button is only dimmed, not disabled, because a click on it is what requests the
            // permission.
            QColor dimmed = theme.iconColor;
            dimmed.setAlphaF(0.3);
            params.color = dimmed;
        }
        // `allowed` is fixed here too; a permission change reaches the button through the rebuild
        // tied to permissionChanges.
        params.onPressed = [this, allowed, flowKey = item.key] {
            if (!allowed) {
                if (m_deps.requestPermission) m_deps.requestPermission();
                return;
            }
            if (m_deps.settings)
                m_deps.settings->updateConfigAndSave(
                    [flowKey](const SettingsDto& s) { return s.copyWith({.selectedPasteFlowKey = flowKey}); });
        };
        auto* button = new ZvIconButton(m_theme, params);
        row->addWidget(button);
        m_flowButtons.push_back(button);
    }
}

// The flag is read each time a menu is filled, and counts as on while there is no tokenizer
// catalog.
void TokenSelectionToolbar::buildOptionsMenu(QMenu* menu) {
    const bool outlineAll = m_deps.tokenizers && m_deps.tokenizers->state().tokenizerCatalogDto
                                ? m_deps.tokenizers->state().tokenizerCatalogDto->outlineAllTokens
                                : true;
    // A guarded pointer, since the menu's actions run later: if the catalog object is gone by
    // then, the toggle does nothing.
    QPointer<TokenizerCatalogPersistence> tokenizers = m_deps.tokenizers;
    auto toggle = [tokenizers] {
        if (tokenizers) tokenizers->toggleOutlineAllTokens();
    };
    // The check box flips the flag itself and closes the menu, so one click flips it once.
    auto* check = new ZvSimpleCheckbox(m_theme, outlineAll, [toggle, menu](bool) {
        toggle();
        menu->close();
    });
    popupMenuItem(m_theme, menu, Icon::cropFree, QStringLiteral("Outline All Tokens"), toggle,
                  PopupMenuItemOptions::make(true, {}, Icon::none, check));
    // The callback is copied into the entry, so it does not depend on the toolbar when triggered.
    popupMenuItem(m_theme, menu, Icon::settings, QStringLiteral("Paste Behavior Settings"),
                  [open = m_deps.openPasteBehaviorSettings] {
                      if (open) open();
                  });
}

}  // namespace mivra
