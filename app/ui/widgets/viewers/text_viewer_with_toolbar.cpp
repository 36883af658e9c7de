// The main viewer with its toolbar: view switches and text size saved in general.json, the selection's auto-action
// and its menus under the permission rule, the plug-ins' toolbar groups, and the permission's refresh callback.
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/config/settings_dto.h"
#include "base/log/logging.h"
#include "core/error_handler.h"
#include "core/extension/text_viewer_extension_point.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/main_text_viewer_model.h"
#include "ui/model/viewer/selection_controller.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/popup_placement.h"
#include "ui/widgets/shared/wrap_layout.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"
#include "ui/widgets/viewers/custom_scrollbar.h"
#include "ui/widgets/viewers/selection_context_menu_items_defaults.h"

namespace mivra {

namespace {

// Shows the selected file in a list under a wrapping toolbar and acts on what the user selects
// there. The model's change signal drives rebuild, which replaces the whole content when the path
// changes; settings changes go to the list through applyListParameters and to the buttons through
// rebuildToolbar. Both work from member copies of the settings, so these must be set before
// listParameters is called. A finished selection runs the configured auto-action, and flows picked
// in the menus or run automatically all go through runOnSelection.
Logger& log() {
    return Logger::get("text_viewer_with_toolbar");
}

constexpr qreal kIconSize = 20;

// Between the toolbar's groups, across and down.
constexpr int kGroupGap = 8;

// A face of icons side by side, none of them pressable (the popup button around it takes the press).
QWidget* selectionActionFace(ThemeManager& theme, Icon actionIcon, const QString& tooltip) {
    auto* face = new QWidget();
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new ZvIconButton(theme, ZvIconButton::makeParams(Icon::selectAll, kIconSize, tooltip)));
    // Icon::none, as for "No Action", leaves the selection icon alone; any other action reads as
    // selection icon, chevron, action icon.
    if (actionIcon != Icon::none) {
        row->addWidget(new ZvIconButton(theme, ZvIconButton::makeParams(Icon::chevronRight, 10)));
        row->addWidget(new ZvIconButton(theme, ZvIconButton::makeParams(actionIcon, kIconSize)));
    }
    return face;
}

// A controller that is gone is answered with a success holding no text, so `done` still runs and
// the flow is not left waiting.
void readSelectedText(const QPointer<SelectionController>& controller, SelectionFlows::TextCallback done) {
    if (!controller) return done(Outcome<std::optional<QString>>::success(std::nullopt));
    controller->getSelectedText(std::move(done));
}

}  // namespace

TextViewerWithToolbar::TextViewerWithToolbar(ThemeManager& theme, Parameters parameters, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_parameters(std::move(parameters)), m_messages(new OverlayMessageController()) {
    // Qt's parent ownership frees the controller with this widget. It has to exist before the
    // rebuild at the end, which hands it to the list and the overlay wrapper.
    m_messages->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Deps& deps = m_parameters.deps;

    // Asked once without prompting; a yes rebuilds the menus' view of it.
    if (deps.queryPermission) {
        // The answer may come after this widget is destroyed, which the QPointer detects. An
        // answer equal to the stored one changes nothing and skips the rebuild.
        QPointer<TextViewerWithToolbar> self(this);
        deps.queryPermission([self](bool granted) {
            if (!self || granted == self->m_permissionAnswer) return;
            self->m_permissionAnswer = granted;
            self->rebuildToolbar();
        });
    }
    if (deps.setRefreshCallback)
        m_refreshToken = deps.setRefreshCallback([refresh = deps.refreshPermission] {
            if (refresh) refresh();
        });

    if (deps.model) connect(deps.model, &ChangeNotifier::changed, this, [this] { rebuild(); });
    if (deps.settings)
        connect(deps.settings, &ChangeNotifier::changed, this, [this] {
            const auto settings = settingsValue();
            // Without a list no file is shown; rebuild reads the settings itself once there is
            // one.
            if (!settings || !m_list) return;
            const auto& viewer = *settings->textViewerConfigDto;
            // Only the font size and the line limit rebuild the list; the toolbar follows the rest.
            if (viewer.fontSize != m_fontSize || viewer.paragraphMaxLength != m_paragraphMaxLength)
                applyListParameters();
            rebuildToolbar();
        });
    // The text colour is among the values listParameters copies from the theme, so a new theme has
    // the parameters handed over again.
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] {
        if (m_list) applyListParameters();
    });
    rebuild();
}

// The refresh callback is registered outside this widget and does not end with it, so the token
// from the constructor is handed back here. Without a registration there is no token and nothing
// to clear.
TextViewerWithToolbar::~TextViewerWithToolbar() {
    log().fine("TextViewerWithTollbarState.dispose() clearing global permission refresh callback");
    if (m_refreshToken && m_parameters.deps.clearRefreshCallback)
        m_parameters.deps.clearRefreshCallback(*m_refreshToken);
}

// Null means that there are no settings or that they hold no value yet, and callers then keep
// their fields or use defaults. The shared pointer keeps the settings object alive while a caller
// reads it, even if another one replaces it meanwhile.
std::shared_ptr<const SettingsDto> TextViewerWithToolbar::settingsValue() const {
    const GeneralConfigVm* settings = m_parameters.deps.settings;
    return settings && settings->hasValue() ? settings->requireValue() : nullptr;
}

void TextViewerWithToolbar::rebuild() {
    log().finer(" build()");
    const auto& model = m_parameters.deps.model;
    const std::optional<QString> path =
        model && model->state() ? std::optional<QString>(model->state()->selectedFilePath) : std::nullopt;
    log().finer([&] {
        return "TextViewerWithTollbarState.build() selectedFilePath=" +
               (path ? path->toStdString() : std::string("null"));
    });
    // The model also signals changes that leave the path alone, and then the list must stay as it
    // is. With "a.log" shown, another signal for "a.log" returns here, while "b.log" goes on and
    // replaces the content. The first call without a path returns too: no path is stored and no
    // content exists.
    if (path == m_shownPath && (m_content != nullptr) == path.has_value()) return;
    m_shownPath = path;
    if (m_content) {
        // The old content lives on until the event loop deletes it, so that a widget inside it may
        // still be on the call stack. Hiding it keeps it from showing beside the new content until
        // then.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
        // These pointers must not keep naming widgets that await deletion: the settings handler,
        // applyListParameters and rebuildToolbar test them to learn whether there is anything to
        // update.
        m_list = nullptr;
        m_scrollbar = nullptr;
        m_toolbar = nullptr;
    }
    if (!path) {
        log().fine("TextViewerWithTollbarState.build() selectedFilePath is null, returning empty container");
        return;
    }
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new QWidget(m_content);
    m_toolbar->setObjectName("viewerToolbar");
    // A narrow viewer wraps the groups onto more rows: laid out in one, they would be drawn over each other.
    m_toolbarLayout = new WrapLayout(kGroupGap, 4, m_toolbar);
    column->addWidget(m_toolbar);
    column->addSpacing(4);

    // The plug-ins' toolbar groups are made once per viewer; they follow their own holders.
    m_contributions.clear();
    // A path was found above, so the model and its state are not null here. A factory that is
    // empty or returns null adds no group.
    if (TextViewerExtensionPoint* point = model->state()->textViewerExtensionPoint)
        for (const auto& factory : point->toolbarWidgets().items())
            if (QWidget* widget = factory ? factory(m_toolbar) : nullptr) m_contributions.push_back(widget);

    const auto settings = settingsValue();
    // The fields must be filled before the list is made, since listParameters reads them and not
    // the settings. Without settings they keep the values they had.
    if (settings) {
        m_fontSize = int(settings->textViewerConfigDto->fontSize);
        m_paragraphMaxLength = settings->textViewerConfigDto->paragraphMaxLength;
        m_softWrap = settings->textViewerConfigDto->softWrap;
        m_showInvisibleCharacters = settings->textViewerConfigDto->showInvisibleChars;
    }
    log().finer([&] {
        return "TextViewerWithTollbarState.build() paragraphMaxLength=" + std::to_string(m_paragraphMaxLength);
    });
    m_list = new DynamicListView(m_theme, listParameters());
    m_scrollbar = new CustomScrollbar(
        m_theme,
        {m_parameters.bytePositionController, kScrollbarDebounceMs, m_parameters.deps.currentBytePositionController},
        m_list);
    // The wrapper holds the scrollbar, which in turn holds the list, so messages appear over the
    // text and not over the toolbar. The stretch of 1 gives this part the height the toolbar
    // leaves.
    column->addWidget(new OverlayMessageWrapper(m_theme, m_scrollbar, m_messages, kMessageSeconds, m_content), 1);
    layout()->addWidget(m_content);
    rebuildToolbar();
}

// Serves both the making of the list in rebuild and its later updates in applyListParameters, so a
// value added here reaches both.
DynamicListView::Parameters TextViewerWithToolbar::listParameters() const {
    DynamicListView::Parameters p;
    p.filePath = m_shownPath.value_or(QString());
    p.bytePositionController = m_parameters.bytePositionController;
    p.softWrap = m_softWrap;
    p.showInvisibleCharacters = m_showInvisibleCharacters;
    TextStyle style;
    style.family = m_parameters.deps.fontFamily;
    style.size = m_fontSize;
    style.color = m_theme.current().textTheme.bodyMedium.color;
    p.textStyle = style;
    p.paragraphMaxLength = m_paragraphMaxLength;
    p.textViewerExtensionPoint = m_parameters.deps.model && m_parameters.deps.model->state()
                                     ? m_parameters.deps.model->state()->textViewerExtensionPoint
                                     : nullptr;
    // The overlay wrapper shows this same controller, so a message from the list, such as a failed
    // copy, appears in the same place as the notice of runOnSelection.
    p.overlayMessageController = m_messages.data();
    p.currentBytePositionController = m_parameters.deps.currentBytePositionController;
    // The callbacks call methods that are not const, hence the cast in this const method. They go
    // through a QPointer because the list keeps them: once the viewer is gone, the builder gives
    // no entries and a finished selection is ignored.
    QPointer<TextViewerWithToolbar> self(const_cast<TextViewerWithToolbar*>(this));
    p.selectionContextMenuItemsBuilder = [self](QWidget* context, SelectionController* controller,
                                                const SelectionScopeTapDetails& details) {
        return self ? self->_buildSelectionContextMenuItems(context, controller, details)
                    : std::vector<ViewerMenuEntry>{};
    };
    p.onSelectionFinished = [self](QPointF position, SelectionController* controller) {
        if (self) self->_onSelectionFinished(position, controller);
    };
    return p;
}

// Reads only the font size and the line limit anew. Soft wrap and invisible characters come from
// the fields as they stand, so a caller that changes those sets the fields first, as flipSwitch
// does.
void TextViewerWithToolbar::applyListParameters() {
    if (const auto settings = settingsValue()) {
        m_fontSize = int(settings->textViewerConfigDto->fontSize);
        m_paragraphMaxLength = settings->textViewerConfigDto->paragraphMaxLength;
    }
    if (m_list) m_list->setParameters(listParameters());
}

// The member pointer names the switch to turn, so one method serves both buttons. For softWrap at
// false, `next` is true, the shared settings object and m_softWrap become true, and the list is
// given the new value.
void TextViewerWithToolbar::flipSwitch(bool TextViewerConfigDto::*field) {
    const auto settings = settingsValue();
    if (!settings) return;
    // These two are changed in place and saved without publishing: only this viewer follows at once.
    const bool next = !(settings->textViewerConfigDto.get()->*field);
    settings->textViewerConfigDto.get()->*field = next;
    m_parameters.deps.settings->writeConfig();
    // As nothing is published, the settings handler cannot be relied on here: the fields, the list
    // and the toolbar are updated by hand, in that order, because the later steps read the fields.
    m_softWrap = settings->textViewerConfigDto->softWrap;
    m_showInvisibleCharacters = settings->textViewerConfigDto->showInvisibleChars;
    applyListParameters();
    rebuildToolbar();
}

// Empties the toolbar and fills it again, so that the pressed states, the action's icon and its
// tooltip match the current settings. It does nothing while no file is shown.
void TextViewerWithToolbar::rebuildToolbar() {
    if (!m_toolbar) return;
    while (QLayoutItem* item = m_toolbarLayout->takeAt(0)) {
        QWidget* widget = item->widget();
        // The plug-ins' widgets are taken out of the layout but kept, because their factories run
        // only in rebuild and nothing here would make them again.
        const bool contribution = std::find(m_contributions.begin(), m_contributions.end(),
                                            QPointer<QWidget>(widget)) != m_contributions.end();
        // A press on one of these very buttons can lead here through flipSwitch, so the button
        // must outlive its own handler; deleting it at once would destroy it while its signal is
        // being delivered.
        if (widget && !contribution) widget->deleteLater();
        // takeAt hands the layout item to the caller. Deleting the item does not delete the widget
        // it held.
        delete item;
    }
    const auto settings = settingsValue();
    if (settings) {
        m_showInvisibleCharacters = settings->textViewerConfigDto->showInvisibleChars;
        m_softWrap = settings->textViewerConfigDto->softWrap;
    }
    log().finer([&] {
        return "TextViewerWithTollbarState.buildToolBar() extensionToolbarWidgets=" +
               std::to_string(m_contributions.size());
    });
    // They go first on every rebuild, which keeps their place before the viewer's own groups. A
    // widget destroyed in the meantime reads as null and is skipped.
    for (const auto& widget : m_contributions)
        if (widget) m_toolbarLayout->addWidget(widget);

    auto* viewRow = new QWidget();
    auto* view = new QHBoxLayout(viewRow);
    view->setContentsMargins(0, 0, 0, 0);
    view->setSpacing(2);
    m_invisibles = new ZvIconButton(
        m_theme, ZvIconButton::makeParams(
                     Icon::visibility, kIconSize, QStringLiteral("Show Invisible Characters"),
                     [this] { flipSwitch(&TextViewerConfigDto::showInvisibleChars); }, m_showInvisibleCharacters));
    m_softWrapButton =
        new ZvIconButton(m_theme, ZvIconButton::makeParams(
                                      Icon::wrapText, kIconSize, QStringLiteral("Soft Wrap"),
                                      [this] { flipSwitch(&TextViewerConfigDto::softWrap); }, m_softWrap));
    // The anchor button takes the press itself; its face has no action of its own.
    auto* styleFace =
        new ZvIconButton(m_theme, ZvIconButton::makeParams(Icon::formatSize, kIconSize, QStringLiteral("Text Style")));
    m_textStyle = new PopupOverlayMenuAnchorButton(m_theme, styleFace, [this] { return buildTextSizePanel(); });
    m_textStyle->setToolTip(QStringLiteral("Text Style"));
    view->addWidget(m_invisibles);
    view->addWidget(m_softWrapButton);
    view->addWidget(m_textStyle);
    m_toolbarLayout->addWidget(new ToolbarGroupContainer(m_theme, viewRow));

    const auto [title, icon] = currentActionTitleAndIcon();
    const QString tooltip = QStringLiteral("Auto-action on selection: ") + title;
    m_selectionAction = new ZvPopupMenuButton(
        m_theme, [this](QMenu* menu) { buildAutoActionMenu(menu); }, selectionActionFace(m_theme, icon, tooltip),
        tooltip);
    m_toolbarLayout->addWidget(new ToolbarGroupContainer(m_theme, m_selectionAction));
}

QWidget* TextViewerWithToolbar::buildTextSizePanel() {
    const AppTheme& theme = m_theme.current();
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const auto settings = settingsValue();
    // Without settings, the size the list was last given is marked as the current one.
    const int current = settings ? int(settings->textViewerConfigDto->fontSize) : m_fontSize;
    for (int size = kMinFontSize; size <= kMaxFontSize; ++size) {
        auto* button = new QPushButton(QStringLiteral("Aa"));
        button->setObjectName(QStringLiteral("textSize%1").arg(size));
        button->setFlat(true);
        button->setToolTip(QString::number(size));
        QFont font = button->font();
        font.setPixelSize(size);
        button->setFont(font);
        button->setCursor(Qt::PointingHandCursor);
        // The size goes into the sheet too: the application's style sheet sets every button's font size.
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { padding: 2px 4px; border-radius: 4px; min-width: 0; color: %1; font-size: %3px; %2 }")
                .arg(theme.colorScheme.onSurface.name(QColor::HexArgb),
                     size == current ? QStringLiteral("background: %1;").arg(theme.highlightColor.name(QColor::HexArgb))
                                     : QString())
                .arg(size));
        button->setProperty("highlighted", size == current);
        connect(button, &QPushButton::clicked, this, [this, size] {
            if (!m_parameters.deps.settings || !settingsValue()) return;
            // Only a changed copy of the settings is handed over. The list is not touched here:
            // the settings handler compares the new size with m_fontSize and applies it.
            m_parameters.deps.settings->updateConfigAndSave([size](const SettingsDto& s) {
                return s.copyWith({.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(
                                       s.textViewerConfigDto->copyWith({.fontSize = size}))});
            });
            // toggle would open a closed menu, hence the test.
            if (m_textStyle && m_textStyle->isMenuOpen()) m_textStyle->toggle();
        });
        layout->addWidget(button);
    }
    // A theme that leaves surfaceContainerLow unset has an invalid colour there, and the plain
    // surface is used instead.
    const QColor fill = theme.colorScheme.surfaceContainerLow.isValid() ? theme.colorScheme.surfaceContainerLow
                                                                        : theme.colorScheme.surface;
    return new OutlinedContainer(m_theme, row, fill);
}

std::pair<QString, Icon> TextViewerWithToolbar::currentActionTitleAndIcon() const {
    const auto settings = settingsValue();
    const auto action =
        settings ? *settings->textViewerConfigDto->selectionAutoAction : TextViewerSelectionAutoActionDto{};
    // pasteFlow leaves the switch, as its title and icon belong to the flow that the stored key
    // names. With no key, or one that flowItem cannot find, the result is "Unknown Action";
    // _onSelectionFinished runs nothing in that case.
    switch (action.action) {
        case TextViewerSelectionAutoAction::noAction:
            return {QStringLiteral("No Action"), Icon::none};
        case TextViewerSelectionAutoAction::showMenu:
            return {QStringLiteral("Show Menu"), Icon::menuOpen};
        case TextViewerSelectionAutoAction::pasteFlow:
            break;
    }
    if (action.value)
        if (const std::optional<SelectionFlowItem> item = flowItem(*action.value))
            return {item->title, IconFont::forFlow(item->iconThemeName, item->iconGlyph)};
    return {QStringLiteral("Unknown Action"), Icon::helpOutline};
}

// Asked anew on each call, so a menu shows the flows as they are when it is built. Without a
// provider the list is empty, and the menus simply have no flow entries.
std::vector<SelectionFlowItem> TextViewerWithToolbar::flowItems() const {
    return m_parameters.deps.selectionFlows ? m_parameters.deps.selectionFlows->selectionFlowItems()
                                            : std::vector<SelectionFlowItem>{};
}

std::optional<SelectionFlowItem> TextViewerWithToolbar::flowItem(const QString& key) const {
    // The loop keeps the returned vector alive until it ends and nobody else holds it, so the
    // match can be moved out.
    for (SelectionFlowItem& item : flowItems())
        if (item.key == key) return std::move(item);
    return std::nullopt;
}

bool TextViewerWithToolbar::flowAllowed(const SelectionFlowItem& item) const {
    // Read when the menu is built; loading or a failure counts as not granted.
    const std::optional<bool> granted = m_parameters.deps.permission ? m_parameters.deps.permission() : std::nullopt;
    // A flow that needs no accessibility is allowed whatever the answer. One that does need it is
    // allowed only for a known yes: an empty optional counts the same as false.
    return !item.requiresAccessibility || granted.value_or(false);
}

void TextViewerWithToolbar::buildAutoActionMenu(QMenu* menu) {
    const auto settings = settingsValue();
    const auto current =
        settings ? *settings->textViewerConfigDto->selectionAutoAction : TextViewerSelectionAutoActionDto{};
    // Each entry's handler copies this closure, because the local one is gone by the time the user
    // picks. It checks the settings again, since they are read later than the menu was built.
    auto choose = [this](TextViewerSelectionAutoActionDto chosen) {
        if (!m_parameters.deps.settings || !settingsValue()) return;
        // The change starts from the settings as they are at that moment and copies them, so the
        // other viewer settings are kept and objects shared with other holders are not altered.
        m_parameters.deps.settings->updateConfigAndSave([chosen](const SettingsDto& s) {
            auto viewer = s.textViewerConfigDto->copyWith(
                {.selectionAutoAction = std::make_shared<TextViewerSelectionAutoActionDto>(chosen)});
            return s.copyWith({.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(viewer)});
        });
    };
    auto checkIf = [](bool on) { return on ? Icon::check : Icon::none; };
    popupMenuItem(
        m_theme, menu, Icon::block, QStringLiteral("No Action"),
        [choose] {
            // The two fixed actions store no key, so choosing one of them forgets a flow chosen
            // earlier.
            choose({std::nullopt, TextViewerSelectionAutoAction::noAction});
        },
        PopupMenuItemOptions::make(true, {}, checkIf(current.action == TextViewerSelectionAutoAction::noAction)));
    popupMenuItem(
        m_theme, menu, Icon::menuOpen, QStringLiteral("Show Menu"),
        [choose] {
            choose({std::nullopt, TextViewerSelectionAutoAction::showMenu});
        },
        PopupMenuItemOptions::make(true, {}, checkIf(current.action == TextViewerSelectionAutoAction::showMenu)));
    menu->addSeparator();
    for (const SelectionFlowItem& item : flowItems()) {
        const bool allowed = flowAllowed(item);
        // Both parts must match: with showMenu stored no flow is checked, and with pasteFlow an
        // empty value equals no key.
        const bool checked = current.action == TextViewerSelectionAutoAction::pasteFlow && current.value == item.key;
        // A flow that lacks the permission stays in the menu, with a tooltip saying what it needs.
        popupMenuItem(
            m_theme, menu, IconFont::forFlow(item.iconThemeName, item.iconGlyph), item.title,
            [choose, key = item.key] {
                choose({key, TextViewerSelectionAutoAction::pasteFlow});
            },
            PopupMenuItemOptions::make(allowed, allowed ? QString() : QString::fromLatin1(kNeedsPermission),
                                       checkIf(checked)));
    }
}

// Runs when the list reports a finished selection. Without settings no action is known, so nothing
// happens.
void TextViewerWithToolbar::_onSelectionFinished(QPointF globalPosition, SelectionController* selectionController) {
    const auto settings = settingsValue();
    if (!settings) return;
    const TextViewerSelectionAutoActionDto action = *settings->textViewerConfigDto->selectionAutoAction;
    switch (action.action) {
        case TextViewerSelectionAutoAction::noAction:
            return;
        case TextViewerSelectionAutoAction::showMenu:
            _showUponSelectionActionMenu(globalPosition, selectionController);
            return;
        case TextViewerSelectionAutoAction::pasteFlow:
            break;
    }
    // A key that names no registered flow does nothing: handing it on would let the factory pick its default,
    // which may paste into another application the user never chose.
    const bool registered = action.value && flowItem(*action.value).has_value();
    if (!registered) {
        log().warning("Unknown selection auto action: " + toString(action.action) +
                      (action.value ? " value=" + action.value->toStdString() : std::string()));
        return;
    }
    // True asks for the notice over the viewer; the calls from the menus pass false.
    runOnSelection(*action.value, selectionController, true);
}

// Returns null, with no menu opened, when there are no flows. Otherwise the menu deletes itself on
// closing, so the returned pointer must not be used after that.
QMenu* TextViewerWithToolbar::_showUponSelectionActionMenu(QPointF globalPosition,
                                                           SelectionController* selectionController) {
    const auto items = flowItems();
    if (items.empty()) return nullptr;
    auto* menu = new ZvMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The controller may be destroyed while the menu is open. Its entries then pass null to
    // runOnSelection, and the flow is told that there is no text.
    QPointer<SelectionController> controller(selectionController);
    for (const SelectionFlowItem& item : items) {
        const bool allowed = flowAllowed(item);
        popupMenuItem(
            m_theme, menu, IconFont::forFlow(item.iconThemeName, item.iconGlyph), item.title,
            [this, key = item.key, controller] { runOnSelection(key, controller, false); },
            PopupMenuItemOptions::make(allowed, allowed ? QString() : QString::fromLatin1(kNeedsPermission)));
    }
    // The placement works in this widget's coordinates, so the global point is mapped first. The
    // empty rectangle makes that point itself the anchor.
    popupMenuInWindow(menu, this, QRect(mapFromGlobal(globalPosition.toPoint()), QSize(0, 0)));
    return menu;
}

std::vector<ViewerMenuEntry> TextViewerWithToolbar::_buildSelectionContextMenuItems(
    QWidget* context, SelectionController* selectionController, const SelectionScopeTapDetails& tapDetails) {
    std::vector<ViewerMenuEntry> entries = SelectionContextMenuItemsDefaults::buildDefaultSelectionContextMenuItems(
        context, selectionController, tapDetails);
    // A press beside the selection gets the default entries alone, as the flows act on the
    // selected text.
    if (!tapDetails.isTapOnSelection) return entries;
    QPointer<SelectionController> controller(selectionController);
    // The divider is added just before the first flow that is really listed. If there are no
    // flows, or the only one is skipped below, the menu does not end in a stray line.
    bool divided = false;
    for (const SelectionFlowItem& item : flowItems()) {
        // This key is left out of the context menu only; the auto-action menu and the menu shown
        // after a selection still list it.
        if (item.key == QLatin1String("_cf")) continue;
        if (!divided) {
            ViewerMenuEntry divider;
            divider.isDivider = true;
            entries.push_back(divider);
            divided = true;
        }
        const bool allowed = flowAllowed(item);
        ViewerMenuEntry entry;
        entry.icon = IconFont::forFlow(item.iconThemeName, item.iconGlyph);
        entry.title = item.title;
        entry.enabled = allowed;
        // An entry that is not allowed gets no handler at all, besides being disabled, and its
        // tooltip gives the reason.
        if (allowed)
            entry.onSelected = [this, key = item.key, controller] { runOnSelection(key, controller, false); };
        else
            entry.tooltip = QString::fromLatin1(kNeedsPermission);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Every flow run of this viewer passes here. The flow gets a function that reads the text instead
// of the text itself, so the selection is read when the flow asks for it.
void TextViewerWithToolbar::runOnSelection(const QString& flowKey, SelectionController* selectionController,
                                           bool showMessage) {
    if (!m_parameters.deps.selectionFlows) return;
    QPointer<SelectionController> controller(selectionController);
    // The false passed below turns off the flow's own notice; `showMessage` is used only in the
    // callback, so at most this viewer's notice appears.
    m_parameters.deps.selectionFlows->runFlowForSelection(
        flowKey, [controller](SelectionFlows::TextCallback done) { readSelectedText(controller, std::move(done)); },
        // The notice goes over this viewer, whose selection it was.
        false,
        [self = QPointer<TextViewerWithToolbar>(this), showMessage](Outcome<> ran) {
            // A failed flow ends here; nothing of its own is shown besides what the flow reported.
            if (!ran.ok()) return ErrorHandler::handleException(ran.error());
            // The flow may end after the viewer was closed, so both the viewer and its message
            // controller are checked first. A failed run has already returned above and never
            // shows the notice.
            if (showMessage && self && self->m_messages)
                self->m_messages->showMessage(QString::fromLatin1(SelectionFlows::kCopiedMessage));
        });
}

}  // namespace mivra
