// The entries of the application's pop-up menus: a tapped entry closes the menu before it runs its action, a
// disabled one takes no tap, and a hosting entry never closes the menu by itself.
#include "ui/widgets/shared/popup_menu_item.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QScreen>
#include <QVBoxLayout>

#include "base/log/logging.h"
#include "services/shortcuts/shortcut_serializer.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/plain_text.h"
#include "ui/widgets/shared/popup_placement.h"
#include "ui/widgets/shared/window_translucency.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

namespace {

// A fixed-size slot that paints one icon glyph.
class IconSlot : public QWidget {
public:
    // The icon and colour are taken once, at construction. A slot does not follow a later theme
    // change, which is enough for a row built anew with its menu.
    IconSlot(Icon icon, qreal size, QColor color) : m_icon(icon), m_size(size), m_color(color) {
        // Rounded up so that a fractional size keeps its last pixel: 17.5 gives an 18 by 18 slot.
        setFixedSize(qCeil(size), qCeil(size));
        // The slot covers part of its row. Without this the press would be addressed to the slot
        // instead of the row that handles taps.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        IconFont::paint(p, rect(), m_icon, m_color, m_size);
    }

private:
    Icon m_icon;
    qreal m_size;
    QColor m_color;
};

// Makes a label whose font and colour are fixed when it is made; the caller's layout takes it
// over.
QLabel* styledLabel(const QString& text, const TextStyle& style, const QColor& color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);  // labels may carry names from files and the assistant
    label->setFont(style.font());
    QPalette pal = label->palette();
    // Sets the colour for all palette groups, so a disabled row does not turn grey by itself. The
    // dimming comes from the colour passed in.
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Closes the menu that holds `widget` and every menu above it, innermost first.
void closeMenuChain(QWidget* widget) {
    // Climbs to the nearest enclosing menu. When there is none, the chain below stays empty and
    // nothing is closed.
    QWidget* w = widget;
    while (w && !qobject_cast<QMenu*>(w)) w = w->parentWidget();
    // The chain is collected before anything closes, and guarded, because closing one menu may
    // delete it or others in the list.
    std::vector<QPointer<QMenu>> chain;
    // Goes from menu to parent menu and ends at the first parent that is not a menu, such as the
    // widget a context menu was opened from.
    for (auto* m = qobject_cast<QMenu*>(w); m; m = qobject_cast<QMenu*>(m->parentWidget())) chain.emplace_back(m);
    for (auto& m : chain) {
        if (m) m->close();
    }
}

// An entry row with the hover tint while `showsHover` says so.
class HoverEntryRow : public MenuItemContent {
public:
    HoverEntryRow(ThemeManager& theme, Icon icon, const QString& label, const PopupMenuItemOptions& options)
        : MenuItemContent(theme, icon, label, options) {
        // Makes Qt send the hover events that event() turns into repaints; without them the tint
        // would lag behind the pointer.
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
    }

protected:
    // Asked afresh on each paint and not cached, so whatever changes the answer must also call
    // update().
    virtual bool showsHover() const = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return MenuItemContent::event(e);
    }
    // The tint goes down first. The icon and labels are child widgets, which Qt paints after their
    // parent, so they stay on top of it.
    void paintEvent(QPaintEvent* event) override {
        if (showsHover()) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(AppColors::withAlphaF(m_theme.current().colorScheme.onSurface, 0.08));
            p.drawRoundedRect(rect(), 6, 6);
        }
        MenuItemContent::paintEvent(event);
    }
};

// An entry row that acts on a tap when its action is enabled.
class MenuEntryRow : public HoverEntryRow {
public:
    MenuEntryRow(ThemeManager& theme, QWidgetAction* action, Icon icon, const QString& label,
                 const PopupMenuItemOptions& options)
        : HoverEntryRow(theme, icon, label, options), m_action(action) {}

protected:
    bool showsHover() const override { return m_action && m_action->isEnabled() && underMouse(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The action's state is read at the moment of the tap, so an action disabled while the
        // menu is open counts as disabled here.
        if (event->button() != Qt::LeftButton || !m_action || !m_action->isEnabled()) {
            event->accept();  // a disabled entry swallows the tap and keeps the menu open
            return;
        }
        // Closing the menus may delete this row along with them. The guarded local copy is all
        // that is used afterwards; no member may be touched after the next call.
        QPointer<QWidgetAction> action = m_action;
        closeMenuChain(this);
        if (action) action->trigger();
    }
    // Accepted so that the press does not travel up to the QMenu, which would handle it as its own
    // click on the entry. The tap acts on release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QPointer<QWidgetAction> m_action;
};

// The submenu's row: presses and moves go on to the menu, which opens the submenu on hover or on a click.
class SubmenuEntryRow : public HoverEntryRow {
public:
    SubmenuEntryRow(ThemeManager& theme, QMenu* submenu, Icon icon, const QString& label,
                    const PopupMenuItemOptions& options)
        : HoverEntryRow(theme, icon, label, options), m_submenu(submenu) {
        if (submenu) {
            // Opening or closing the submenu sends this row no hover event, so the tint has to be
            // refreshed from here. update() merely schedules the paint, so the one asked for at
            // aboutToHide normally runs once the submenu is hidden.
            connect(submenu, &QMenu::aboutToShow, this, [this] { update(); });
            connect(submenu, &QMenu::aboutToHide, this, [this] { update(); });
        }
    }

protected:
    // Stays tinted while the submenu is open, even with the pointer inside it, so the user sees
    // which row it belongs to.
    bool showsHover() const override { return underMouse() || (m_submenu && m_submenu->isVisible()); }
    // An ignored mouse event goes on to the parent widget, here the menu that opens the submenu.
    void mousePressEvent(QMouseEvent* event) override { event->ignore(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->ignore(); }

private:
    QPointer<QMenu> m_submenu;
};

}  // namespace

// Lays out one row from left to right: icon, label, shortcut, trailing widget, trailing icon.
// Theme values are read once here, so a row shown across a theme switch keeps its old look.
MenuItemContent::MenuItemContent(ThemeManager& themes, Icon icon, const QString& label,
                                 const PopupMenuItemOptions& options, QWidget* parent)
    : QWidget(parent), m_theme(themes), m_enabled(options.enabled) {
    const AppTheme& theme = themes.current();
    setMinimumHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    row->setSpacing(0);
    // An entry without an icon still gets an empty slot 20 wide, so its label starts at 20 + 10
    // past the side margin and not at the edge.
    const qreal iconSize = icon == Icon::none ? 20 : theme.iconSize;
    row->addWidget(new IconSlot(icon, iconSize, theme.iconColor));
    row->addSpacing(10);
    // labelColor() reads m_theme and m_enabled, which the initialiser list has already set. The
    // stretch of 1 gives the label the spare width and pushes what follows to the right edge.
    row->addWidget(styledLabel(label, theme.extension.menuLabelTextStyle, labelColor()), 1);
    // A ready-made text wins over a shortcut to be serialised; with neither, the string is empty
    // and no label is added.
    const QString shortcut = !options.shortcutText.isEmpty() ? options.shortcutText
                             : options.shortcut              ? ShortcutSerializer::asString(*options.shortcut)
                                                             : QString();
    if (!shortcut.isEmpty()) {
        row->addSpacing(8);
        const TextStyle& s = theme.extension.menuShortcutTextStyle;
        row->addWidget(styledLabel(shortcut, s, s.colorOr(theme.colorScheme.onSurface)));
    }
    // Adding it to the layout makes the row its parent, so it is deleted with the row.
    if (options.trailingWidget) row->addWidget(options.trailingWidget);
    if (options.trailingIcon != Icon::none)
        row->addWidget(new IconSlot(options.trailingIcon, iconSize, theme.iconColor));
    if (!options.tooltip.isEmpty()) setToolTip(plainToolTip(options.tooltip));
}

// The label colour falls back to onSurface when the style has none. A disabled entry gets alpha
// 128 of 255, about half; this replaces any alpha the colour had and does not scale it.
QColor MenuItemContent::labelColor() const {
    const AppTheme& theme = m_theme.current();
    QColor c = theme.extension.menuLabelTextStyle.colorOr(theme.colorScheme.onSurface);
    if (!m_enabled) c.setAlpha(128);
    return c;
}

// Draws nothing itself: the content is child widgets. Subclasses paint their background and then
// call this.
void MenuItemContent::paintEvent(QPaintEvent*) {}

// Builds the action and its row and appends them to the menu. A null menu is accepted: the action
// then has no parent and is in no menu, and the caller must keep and delete it.
QWidgetAction* popupMenuItem(ThemeManager& theme, QMenu* menu, Icon icon, const QString& label,
                             std::function<void()> onTap, PopupMenuItemOptions options) {
    auto* action = new QWidgetAction(menu);
    action->setText(label);
    // Dimming follows `enabled` alone; taking taps needs an action too.
    action->setEnabled(options.enabled && static_cast<bool>(onTap));
    // The action owns the row from here on. The row gets the options unchanged, so an entry with
    // enabled true but no onTap keeps its full label colour although its action is disabled.
    action->setDefaultWidget(new MenuEntryRow(theme, action, icon, label, options));
    // The action is also the context object, so the connection ends with it. The callback runs for
    // the row's trigger() as well as for a choice made by keyboard in the menu.
    if (onTap) QObject::connect(action, &QAction::triggered, action, [onTap] { onTap(); });
    if (menu) menu->addAction(action);
    return action;
}

// Adds an entry that opens a submenu filled by `items`, and returns that submenu. Unlike
// popupMenuItem, this needs a menu that is not null.
QMenu* popupMenuItemWithSubMenu(ThemeManager& themes, QMenu* menu, const std::function<void(QMenu*)>& items) {
    auto* submenu = new ZvMenu(menu);
    // The submenu can open and close several times while its parent menu is up, so it must survive
    // each close. It is deleted with its parent.
    submenu->setAttribute(Qt::WA_DeleteOnClose, false);
    submenu->setTitle(QStringLiteral("Report Issue / Provide Feedback"));
    const AppTheme& theme = themes.current();
    submenu->setIcon(IconFont::icon(Icon::feedback, theme.iconColor, theme.iconSize));
    if (items) items(submenu);
    // The row looks like every other entry; the menu itself opens the submenu on hover (its delay is 200 ms).
    auto* entry = new QWidgetAction(menu);
    entry->setText(submenu->title());
    PopupMenuItemOptions options;
    // The same chevron as any other entry that leads further.
    options.trailingIcon = Icon::chevronRight;
    entry->setDefaultWidget(new SubmenuEntryRow(themes, submenu, Icon::feedback, submenu->title(), options));
    // Makes the menu treat the entry as a submenu entry, which gives the opening on hover and on
    // click that SubmenuEntryRow leaves to it.
    entry->setMenu(submenu);
    menu->addAction(entry);
    // Placed against the window, not the screen: to the right of the row, or to its left near the window's edge.
    class Placer : public QObject {
    public:
        // Owned by the submenu it watches, so the plain submenu pointer cannot outlive its target;
        // the parent menu is guarded separately.
        Placer(QMenu* parentMenu, QAction* entry, QMenu* submenu)
            : QObject(submenu), m_parentMenu(parentMenu), m_entry(entry), m_submenu(submenu) {}

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseMove) {
                // The menu keeps a submenu open after the pointer has left it; ours goes at once, and the
                // row opens it again after the hover delay (the row is made current afresh).
                const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
                if (m_submenu->rect().contains(pos)) {
                    // Leaving counts only after the pointer has been inside. Otherwise the first
                    // move on the way from the row to the submenu would close it. In a submenu 200
                    // wide, a move at x = 50 sets the flag and a later one at x = -3 hides the
                    // submenu.
                    m_entered = true;
                } else if (m_entered) {
                    m_entered = false;
                    m_submenu->hide();
                    if (m_parentMenu) m_parentMenu->setActiveAction(nullptr);
                    // Taken here, so that the menu does not also process a move for the submenu
                    // just hidden.
                    return true;
                }
                return false;
            }
            if (event->type() != QEvent::Show || !m_parentMenu) return false;
            // The same submenu is shown again later, so each showing starts as not yet entered.
            m_entered = false;
            // The row's rectangle is in the parent menu's coordinates, which is why that menu is
            // passed as the reference for the placing.
            const QRect row = m_parentMenu->actionGeometry(m_entry);
            // Qt sends the Show event before the native window appears, so this replaces the
            // position the menu chose without a visible jump.
            m_submenu->move(placePopupInWindow(m_parentMenu, row, m_submenu->sizeHint(), PopupSide::beside));
            return false;
        }

    private:
        QPointer<QMenu> m_parentMenu;
        QAction* m_entry;
        QMenu* m_submenu;
        bool m_entered = false;
    };
    submenu->installEventFilter(new Placer(menu, entry, submenu));
    return submenu;
}

namespace {

// Takes the clicks that its content leaves, so that the menu never treats them as a choice of this entry.
class CustomEntryHost : public QWidget {
protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

// Hosts any widget as a menu entry. The action appends itself to the menu, so the caller must not
// add it again.
PopupMenuItemCustom::PopupMenuItemCustom(QMenu* menu, QWidget* child, int height, std::optional<QMargins> insets)
    : QWidgetAction(menu) {
    auto* host = new CustomEntryHost();
    host->setMinimumHeight(height);
    auto* layout = new QVBoxLayout(host);
    // Only missing insets give the default of 2 on each side; margins of zero passed explicitly
    // are kept.
    layout->setContentsMargins(insets.value_or(QMargins(2, 2, 2, 2)));
    // The alignment keeps the child at its preferred size at the left, centred vertically, instead
    // of stretching it over the row.
    layout->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The action takes the host, and with it the child.
    setDefaultWidget(host);
    setEnabled(true);
    if (menu) menu->addAction(this);
}

// Made a child of the widget it watches, so it needs no separate owner and goes away with that
// widget.
ContextMenuRegion::ContextMenuRegion(QWidget* child, std::function<void(QMenu*)> itemsBuilder,
                                     std::function<void()> onOpen)
    : QObject(child), m_child(child), m_itemsBuilder(std::move(itemsBuilder)), m_onOpen(std::move(onOpen)) {
    if (child) child->installEventFilter(this);
}

// Treats the pointer as an anchor of zero size and the window as the bounds, with its origin at
// (0, 0); pointer and result are in window coordinates.
QPoint ContextMenuRegion::placeInWindow(QPoint pointer, QSize menu, QSize window) {
    return placePopup(QRect(pointer, QSize(0, 0)), menu, QRect(QPoint(0, 0), window));
}

bool ContextMenuRegion::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_child || event->type() != QEvent::MouseButtonPress) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointingDevice* device = mouse->pointingDevice();
    // An event without a device counts as coming from a mouse; touch screens and pens open no menu
    // here.
    const bool fromMouse = !device || device->type() == QInputDevice::DeviceType::Mouse ||
                           device->type() == QInputDevice::DeviceType::TouchPad;
    // buttons() holds all buttons down at the time, so a right press while the left one is held
    // does not open the menu.
    if (!fromMouse || mouse->buttons() != Qt::RightButton) return false;
    // Runs before the items are built, so the builder sees whatever this callback changed, such as
    // a selection.
    if (m_onOpen) m_onOpen();
    const QPointF pos = mouse->position();
    Logger::get("context_menu").fine([&] {
        return QStringLiteral("ContextMenuRegion: onPointerDown: Offset(%1, %2) - mouse - %3")
            .arg(pos.x(), 0, 'f', 1)
            .arg(pos.y(), 0, 'f', 1)
            .arg(int(mouse->buttons()))
            .toStdString();
    });
    // Closes the menu of an earlier press first; the new one is built from scratch, so its items
    // reflect the present state.
    if (m_menu) m_menu->close();
    auto* menu = new ZvMenu(m_child);
    if (m_itemsBuilder) m_itemsBuilder(menu);
    m_menu = menu;
    popupMenuInWindow(menu, m_child, QRect(pos.toPoint(), QSize(0, 0)));
    return false;  // the press is observed, not taken
}

namespace {

// The panel of a hover details row: a tooltip-like window beside the row.
class HoverDetailsPanel : public QWidget {
public:
    // A top-level window without a parent: nothing in Qt's object tree deletes it, so its maker
    // must own it.
    HoverDetailsPanel(ThemeManager& theme, QWidget* details, int width)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), m_theme(theme) {
        // Showing the panel must not take the activation away from the window the user is working
        // in.
        setAttribute(Qt::WA_ShowWithoutActivating);
        makeTranslucentWhereShownThrough(this);
        setFixedWidth(width);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        if (details) layout->addWidget(details);
        m_details = details;
        applyTextStyle();
    }
    // The tooltip text style of the theme in force (also after a theme switch since the row was made).
    void applyTextStyle() {
        // The details are guarded because they may be missing or deleted while the panel lives on.
        if (!m_details) return;
        const AppTheme& theme = m_theme.current();
        m_details->setFont(theme.tooltipTextStyle.font());
        QPalette pal = m_details->palette();
        pal.setColor(QPalette::WindowText, theme.tooltipTextStyle.colorOr(theme.colorScheme.onInverseSurface));
        m_details->setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& theme = m_theme.current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A radius of zero or less in the theme gives 8 here.
        const qreal radius = theme.tooltipRadius > 0 ? theme.tooltipRadius : 8;
        p.setPen(QPen(theme.colorScheme.outline, 1));
        p.setBrush(theme.tooltipBackground);
        // Square where nothing would show through the corners (they would be black).
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (testAttribute(Qt::WA_TranslucentBackground))
            p.drawRoundedRect(box, radius, radius);
        else
            p.drawRect(box);
    }

private:
    ThemeManager& m_theme;
    QPointer<QWidget> m_details;
};

}  // namespace

// The panel is built with the row and then merely shown and hidden. Two single-shot timers drive
// it: entering starts the show timer, leaving the hide timer.
HoverDetailsMenuItem::HoverDetailsMenuItem(ThemeManager& theme, QWidget* child, QWidget* leading, QWidget* details,
                                           int detailsWidth, QWidget* parent)
    : QWidget(parent), m_details(details), m_detailsWidth(detailsWidth) {
    setFixedHeight(20);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (leading) {
        row->addWidget(leading);
        row->addSpacing(12);
    }
    if (child) row->addWidget(child, 1);
    m_panel = std::make_unique<HoverDetailsPanel>(theme, details, detailsWidth);
    // Lets the row notice when the pointer enters the panel, which is a window of its own and
    // sends the row no events.
    m_panel->installEventFilter(this);
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(kShowDelayMs);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kHideDelayMs);
    // The row may have been hidden while the timer ran; a panel opened then would have nothing to
    // belong to.
    connect(&m_showTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) showPanel();
    });
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) hidePanel();
    });
}

HoverDetailsMenuItem::~HoverDetailsMenuItem() {
    cancelTimers();
}

bool HoverDetailsMenuItem::isPanelShown() const {
    return m_panel && m_panel->isVisible();
}

QWidget* HoverDetailsMenuItem::panel() const {
    return m_panel.get();
}

void HoverDetailsMenuItem::cancelTimers() {
    m_showTimer.stop();
    m_hideTimer.stop();
}

// Styles, sizes and places the panel anew on each showing, in that order: the font affects the
// size, and the size the position.
void HoverDetailsMenuItem::showPanel() {
    if (isPanelShown() || !isVisible() || geometry().isEmpty()) return;
    static_cast<HoverDetailsPanel*>(m_panel.get())->applyTextStyle();
    m_panel->adjustSize();
    // A row 240 by 20 at global (100, 200) has its right centre at (340, 210). A panel 80 high
    // then goes to (344, 170): 4 to the right and centred on the row.
    const QPoint rightCentre = mapToGlobal(QPoint(width(), height() / 2));
    m_panel->move(rightCentre.x() + 4, rightCentre.y() - m_panel->height() / 2);
    m_panel->show();
}

void HoverDetailsMenuItem::hidePanel() {
    if (m_panel) m_panel->hide();
}

bool HoverDetailsMenuItem::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
            // One entry can arrive as both Enter and HoverEnter. The first starts the show timer;
            // the second finds it active and merely stops the hide timer, so the delay is not
            // restarted.
            if (!m_showTimer.isActive() && !isPanelShown()) {
                cancelTimers();
                m_showTimer.start();
            } else {
                m_hideTimer.stop();
            }
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            // A short pass over the row cancels the pending showing. The hide is delayed too,
            // which gives the pointer time to cross the gap to the panel.
            cancelTimers();
            m_hideTimer.start();
            break;
        case QEvent::Hide:
            // When the row itself is hidden there is no delay: the panel is a separate window and
            // would otherwise stay on screen.
            cancelTimers();
            hidePanel();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

bool HoverDetailsMenuItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel.get()) {
        // The pointer has arrived from the row, whose leaving started the hide timer. Stopping it
        // keeps the panel open for as long as the pointer is over it.
        if (event->type() == QEvent::Enter) cancelTimers();
        if (event->type() == QEvent::Leave) {
            cancelTimers();
            m_hideTimer.start();
        }
    }
    return false;
}

namespace {

// The anchored menu: a popup under its anchor; a press on the anchor while it is open only closes it.
class AnchoredPopup : public QFrame {
public:
    AnchoredPopup(ThemeManager& theme, QWidget* anchor, QWidget* content, int maxWidth)
        : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), m_theme(theme), m_anchor(anchor) {
        // Deletes itself once closed, so each opening makes a new popup and pointers to it must be
        // guarded.
        setAttribute(Qt::WA_DeleteOnClose);
        makeTranslucentWhereShownThrough(this);
        setMaximumWidth(maxWidth);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        if (content) layout->addWidget(content);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // While a popup is open, presses outside it are delivered to it as well. The anchor's
        // rectangle is mapped to global coordinates to compare it with the press.
        if (!rect().contains(event->position().toPoint()) && m_anchor &&
            QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size()).contains(event->globalPosition().toPoint())) {
            setAttribute(Qt::WA_NoMouseReplay);  // the same press must not reopen it
        }
        // The base class closes a popup on a press outside it, so the attribute above has to be
        // set before this call.
        QFrame::mousePressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        const AppTheme& theme = m_theme.current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor edge = AppColors::withAlphaF(Qt::black, 0.12);
        if (!testAttribute(Qt::WA_TranslucentBackground)) {
            // Opaque: square, its edge a line where the shadow would be.
            p.fillRect(rect(), theme.colorScheme.surfaceContainer);
            p.setPen(QPen(edge, 1));
            p.setBrush(Qt::NoBrush);
            // Inset by half a pixel so that the line of width 1 falls wholly inside: for a width
            // of 100 its centre runs at 0.5 and 99.5.
            p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
            return;
        }
        p.setBrush(edge);
        // The shadow is this shape, one pixel lower than the surface drawn over it. At a height of
        // 100 it covers 1 to 100 and the surface 0 to 99, which leaves a line one pixel high at
        // the bottom.
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, 0), 4, 4);
        p.setBrush(theme.colorScheme.surfaceContainer);
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -1), 4, 4);
    }

private:
    ThemeManager& m_theme;
    QPointer<QWidget> m_anchor;
};

}  // namespace

PopupOverlayMenuAnchorButton::PopupOverlayMenuAnchorButton(ThemeManager& theme, QWidget* button,
                                                           MenuBuilder menuBuilder, int maxWidth, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_menuBuilder(std::move(menuBuilder)), m_maxWidth(maxWidth) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (button) layout->addWidget(button);
}

PopupOverlayMenuAnchorButton::~PopupOverlayMenuAnchorButton() {
    if (m_popup) m_popup->close();
}

// A popup that has closed but is not yet deleted counts as not open, so the next toggle() makes a
// new one.
bool PopupOverlayMenuAnchorButton::isMenuOpen() const {
    return m_popup && m_popup->isVisible();
}

void PopupOverlayMenuAnchorButton::toggle() {
    if (isMenuOpen()) {
        m_popup->close();
        return;
    }
    // The builder runs on each opening, so the content is current. Without a builder the popup
    // opens empty.
    auto* popup = new AnchoredPopup(m_theme, this, m_menuBuilder ? m_menuBuilder() : nullptr, m_maxWidth);
    m_popup = popup;
    // The size must be settled before the placing, which depends on it.
    popup->adjustSize();
    popup->move(placePopupInWindow(this, rect(), popup->size()));
    popup->show();
}

// Reached when the press lands on the wrapper itself or the button inside ignores it; a button
// that accepts its presses has to call toggle() by itself.
void PopupOverlayMenuAnchorButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    toggle();
}

}  // namespace mivra
