// The tokenizer editor's lists: the built-in and the custom tokenizers, their rows and the rows' menus.
#include "ui/tokenizer/editor/tokenizer_lists.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/editor_icons.h"
#include "ui/tokenizer/tokenizer_icon.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/popup_placement.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

namespace {

// The secondary-click menu of a list row. The menu belongs to the screen, not to the row: opening it selects the
// row, and a selection builds the rows anew, which would take a menu of the row's own with them.
class RowContextMenu : public QObject {
public:
    // The row is the QObject parent, so this filter dies with its row and nobody has to keep a
    // pointer to it. The callbacks run in a fixed order for each press: `onOpen` selects the row,
    // `items` fills the new menu, `opened` hands the menu over after it has been popped up.
    RowContextMenu(QWidget* row, QWidget* owner, std::function<void(QMenu*)> items, std::function<void()> onOpen,
                   std::function<void(QMenu*)> opened)
        : QObject(row),
          m_row(row),
          m_owner(owner),
          m_items(std::move(items)),
          m_onOpen(std::move(onOpen)),
          m_opened(std::move(opened)) {
        // A press on a label or icon inside the row gets here only if that child leaves it
        // unaccepted and Qt passes it on to the row.
        row->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_row || event->type() != QEvent::MouseButtonPress || !m_owner) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // buttons() holds all buttons that are down, so the right one must be the only one: with
        // the left button held as well the value is left plus right and no menu opens.
        if (!fromMouse(*mouse) || mouse->buttons() != Qt::RightButton) return false;
        focusList();
        // In the row's own coordinates, as is the rectangle given to the popup below.
        const QPoint at = mouse->position().toPoint();
        QPointer<QWidget> owner = m_owner;
        // Reports the selection, upon which the rows may be replaced. This object and its row are
        // still used further down, so whoever replaces the rows has to leave the old ones alive
        // until this press has been handled.
        if (m_onOpen) m_onOpen();
        // The receivers of the selection may have destroyed the screen; with no owner left for a
        // menu, the press ends here.
        if (!owner) return true;
        auto* menu = new ZvMenu(owner);
        if (m_items) m_items(menu);
        // An empty rectangle at the press position makes the menu open from that point instead of
        // from the row's edge.
        popupMenuInWindow(menu, m_row, QRect(at, QSize(0, 0)));
        if (m_opened) m_opened(menu);
        return false;  // the press is observed, not taken
    }

private:
    // Lets through mice and touchpads, so a touch or pen press opens no menu here. An event
    // without a device counts as a mouse.
    static bool fromMouse(const QMouseEvent& mouse) {
        const QPointingDevice* device = mouse.pointingDevice();
        return !device || device->type() == QInputDevice::DeviceType::Mouse ||
               device->type() == QInputDevice::DeviceType::TouchPad;
    }

    // Climbs from the row to the nearest list around it and focuses that, so the keyboard follows
    // the click. If no list is found, the focus stays where it is.
    void focusList() {
        for (QWidget* w = m_row->parentWidget(); w; w = w->parentWidget()) {
            if (auto* list = qobject_cast<SelectableItemsBase*>(w)) {
                list->setFocus(Qt::MouseFocusReason);
                return;
            }
        }
    }

    QWidget* m_row;
    // Guarded because the screen's lifetime isn't tied to the row's. m_row can be a plain pointer,
    // since this object is the row's child.
    QPointer<QWidget> m_owner;
    std::function<void(QMenu*)> m_items;
    std::function<void()> m_onOpen;
    std::function<void(QMenu*)> m_opened;
};

}  // namespace

// The catalog may be null; build then shows both sections without tokenizers.
TokenizerLists::TokenizerLists(ThemeManager& theme, TokenizerCatalogPersistence* catalog, QWidget* owner)
    : m_theme(theme), m_catalog(catalog), m_owner(owner) {}

TokenizerLists::~TokenizerLists() = default;

QWidget* TokenizerLists::addCustomButton() const {
    return m_addCustomButton;
}

QMenu* TokenizerLists::rowMenu() const {
    return m_rowMenu;
}

void TokenizerLists::clearSelections() {
    m_defaultController.selectIndex();
    m_customController.selectIndex();
}

// A timer of zero fires when control is back in the event loop, after the click handler has
// returned. With `this` as context, the request is dropped if this object is destroyed first.
void TokenizerLists::later(void (TokenizerLists::*request)()) {
    QTimer::singleShot(0, this, [this, request] { emit(this->*request)(); });
}

// The record is captured by value: the shared pointer keeps it alive even if the row that supplied
// the reference is gone when the timer fires.
void TokenizerLists::later(void (TokenizerLists::*request)(const Record&), const Record& record) {
    QTimer::singleShot(0, this, [this, request, record] { emit(this->*request)(record); });
}

namespace {

// The position of `selected` in `list`, by identity or key.
std::optional<int> positionOf(const std::vector<TokenizerLists::Record>& list, const TokenizerLists::Record& selected) {
    if (!selected) return std::nullopt;
    for (size_t i = 0; i < list.size(); ++i) {
        // The key also finds a tokenizer whose record object has been replaced, say by a reload of
        // the catalog. The first match wins. Entries are dereferenced unchecked, so the list must
        // hold no null records.
        if (list[i] == selected || list[i]->tokenKey == selected->tokenKey) return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace

// Returns a column without a parent, which the caller has to place. The pointers to the lists and
// the add button are set to the new widgets, so ones fetched before this call are out of date.
QWidget* TokenizerLists::build(const Record& selected) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows wrap their titles to the column: nothing to scroll sideways to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    std::vector<Record> defaults;
    std::vector<Record> customs;
    if (m_catalog) {
        for (const auto& r : m_catalog->state().defaultTokenizers) defaults.push_back(r);
        for (const auto& r : m_catalog->state().customTokenizers) customs.push_back(r);
    }
    // At most one list asks for the focus. A selected custom tokenizer gives it to the custom
    // list; otherwise the default list gets it, or the custom list when there are no default
    // tokenizers. With both empty, neither does.
    const bool selectedIsCustom = positionOf(customs, selected).has_value();
    QWidget* defaultList = buildSection(defaults, selected, false, !defaults.empty() && !selectedIsCustom);
    QWidget* customList =
        buildSection(customs, selected, true, !customs.empty() && (selectedIsCustom || defaults.empty()));
    // An empty section is a plain label, for which the cast gives null; defaultList() and
    // customList() then return null too.
    m_defaultList = dynamic_cast<SelectableItems<Record>*>(defaultList);
    m_customList = dynamic_cast<SelectableItems<Record>*>(customList);

    // The callback stores each opening and closing in this object, and the next build reads it
    // back, so a section the user closed stays closed when a selection rebuilds the column.
    column->addWidget(new ZvExpansionTile(m_theme, QStringLiteral("Default Tokenizers"), Icon::none,
                                          m_defaultListExpanded, {defaultList},
                                          [this](bool open) { m_defaultListExpanded = open; }));
    auto* customSection =
        new ZvExpansionTile(m_theme, QStringLiteral("Custom Tokenizers"), Icon::none, m_customListExpanded,
                            {customList}, [this](bool open) { m_customListExpanded = open; });
    addCustomHeaderButton(customSection);
    column->addWidget(customSection);
    column->addStretch();
    scroll->setWidget(body);
    return scroll;
}

QWidget* TokenizerLists::buildSection(const std::vector<Record>& items, const Record& selected, bool isCustom,
                                      bool autofocus) {
    if (items.empty()) {
        auto* none = new QLabel(QStringLiteral("No tokenizers"));
        none->setContentsMargins(8, 4, 8, 4);
        return none;
    }
    // The two lists act as one selection: choosing a row here clears the other list's controller,
    // and does so before the signal goes out, so receivers don't find two selected rows.
    SelectableItemsController<Record>* other = isCustom ? &m_defaultController : &m_customController;
    const std::optional<int> at = positionOf(items, selected);
    typename SelectableItems<Record>::Params p;
    p.items = items;
    p.itemBuilder = [this, isCustom](const Record& r, bool, bool) { return buildRow(r, isCustom); };
    p.onItemSelected = [this, other](const Record& r) {
        other->selectIndex();
        emit tokenizerSelected(r);
    };
    p.onItemDoubleTap = [this](const Record& r) { emit tokenizerDoubleClicked(r); };
    // Both come from the same lookup: a record found third gives 2 for both, while the section
    // that doesn't hold it gets no selected index and -1 as the initial one.
    p.selectedIndex = at;
    p.initialIndex = at.value_or(-1);
    p.autofocus = autofocus;
    p.selectedColor = m_theme.extension().selectedItemColor;
    p.controller = isCustom ? &m_customController : &m_defaultController;
    return new SelectableItems<Record>(m_theme, std::move(p));
}

void TokenizerLists::addCustomHeaderButton(ZvExpansionTile* section) {
    QWidget* header = section->header();
    if (!header) return;
    // The header paints its title and its arrow itself; the add button sits just left of the arrow.
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, ThemeMetrics::cardPaddingX + 18 + ThemeMetrics::spaceXs, 0);
    headerRow->addStretch();
    m_addCustomButton = editor_icons::button(
        m_theme, editor_icons::add, [this] { later(&TokenizerLists::addRequested); }, 20,
        QStringLiteral("Add Custom Widget"));
    headerRow->addWidget(m_addCustomButton, 0, Qt::AlignVCenter);
}

QWidget* TokenizerLists::buildRow(const Record& record, bool isCustom) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(4, 2, 4, 2);
    auto* title = new QLabel(record->title);
    title->setTextFormat(Qt::PlainText);
    // A long title wraps rather than being cut where the column ends.
    title->setWordWrap(true);
    title->setMinimumWidth(0);
    // Together with the minimum width of 0, this lets the label become narrower than its longest
    // word, so a title can't push the buttons out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    // A custom row gets Edit whatever its processor key is; a built-in row gets Clone unless its
    // key counts as fake, and then has no button at all.
    const bool fake = TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record->tokenizerProcKey);
    if (isCustom) {
        row->addWidget(editor_icons::button(
            m_theme, editor_icons::edit, [this, record] { later(&TokenizerLists::editRequested, record); }, 16,
            "Edit"));
    } else if (!fake) {
        row->addWidget(editor_icons::button(
            m_theme, Icon::copy, [this, record] { later(&TokenizerLists::cloneRequested, record); }, 16, "Clone"));
    }
    // Stays null when the description is absent or empty, so the row gets no details widget.
    QWidget* details = nullptr;
    if (record->description && !record->description->isEmpty()) {
        details = new FormattedText(m_theme, *record->description);
        static_cast<QLabel*>(details)->setWordWrap(true);
    }
    auto* item = new HoverDetailsMenuItem(m_theme, content, new TokenizerIcon(m_theme, record, 18), details, 250);
    // A row is 20 high, and higher when its title wraps.
    item->setMaximumHeight(QWIDGETSIZE_MAX);
    // The callbacks live as long as the row, which belongs to the widget tree and not to this
    // object, so each one checks that this object still exists.
    QPointer<TokenizerLists> self(this);
    new RowContextMenu(
        item, m_owner,
        [self, record, isCustom](QMenu* menu) {
            if (self) self->fillRowMenu(menu, record, isCustom);
        },
        [self, record] {
            if (self) emit self->tokenizerSelected(record);
        },
        [self](QMenu* menu) {
            if (self) self->m_rowMenu = menu;
        });
    return item;
}

// Built-in tokenizers can only be cloned; custom ones offer Add, Edit and Remove. Add concerns no
// particular row, so its request carries no record.
void TokenizerLists::fillRowMenu(QMenu* menu, const Record& record, bool isCustom) {
    // The menu belongs to the screen, which owns this object: its entries never outlive it.
    if (!isCustom) {
        PopupMenuItemOptions cloneOptions;
        // Where the row leaves out its Clone button, the menu shows the entry disabled: it is the
        // only one, and without it the menu would be empty.
        cloneOptions.enabled = !TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(record->tokenizerProcKey);
        popupMenuItem(
            m_theme, menu, editor_icons::add, QStringLiteral("Clone"),
            [this, record] { later(&TokenizerLists::cloneRequested, record); }, cloneOptions);
        return;
    }
    popupMenuItem(m_theme, menu, editor_icons::add, QStringLiteral("Add"),
                  [this] { later(&TokenizerLists::addRequested); });
    popupMenuItem(m_theme, menu, editor_icons::edit, QStringLiteral("Edit"),
                  [this, record] { later(&TokenizerLists::editRequested, record); });
    popupMenuItem(m_theme, menu, editor_icons::remove, QStringLiteral("Remove"),
                  [this, record] { later(&TokenizerLists::removeRequested, record); });
}

}  // namespace mivra
