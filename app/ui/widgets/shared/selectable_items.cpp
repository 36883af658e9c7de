// Single-selection vertical lists: the selection follows taps, the arrow keys or the owner's controller, and the
// selected item is always scrolled into the enclosing view.
#include "ui/widgets/shared/selectable_items.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include "ui/themes/theme_manager.h"

namespace mivra {

namespace {

// One item: the built content, the selected background, hover/pressed feedback and the tap-down report.
class SelectableItemFrame : public QWidget {
public:
    // The layout reparents `content` to this frame, so discarding the frame discards the built
    // item too. A null `content` leaves an empty frame that still reports taps.
    SelectableItemFrame(ThemeManager& theme, QWidget* content, std::optional<QColor> background,
                        std::function<void()> onTapDown)
        : m_theme(theme), m_background(background), m_onTapDown(std::move(onTapDown)) {
        // Without this attribute Qt sends no HoverEnter or HoverLeave, and `event()` would have
        // nothing to repaint on.
        setAttribute(Qt::WA_Hover);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (content) layout->addWidget(content);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The callback can reach `rebuild()`, which discards this very frame; the `deleteLater()`
        // there keeps it alive for the lines below.
        if (event->button() == Qt::LeftButton && m_onTapDown) m_onTapDown();
        m_pressed = true;
        QWidget::update();
    }
    // The second press of a quick pair arrives as a double click.
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseReleaseEvent(QMouseEvent*) override {
        m_pressed = false;
        QWidget::update();
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) QWidget::update();
        return QWidget::event(e);
    }
    // The overlay goes over the selected background, and the child content is painted after both.
    // A press wins over hover: 10 % instead of 4 % of the onSurface colour.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_background) p.fillRect(rect(), *m_background);
        if (underMouse() || m_pressed) {
            QColor overlay = m_theme.current().colorScheme.onSurface;
            overlay.setAlphaF(m_pressed ? 0.10 : 0.04);
            p.fillRect(rect(), overlay);
        }
    }

private:
    ThemeManager& m_theme;
    std::optional<QColor> m_background;
    std::function<void()> m_onTapDown;
    bool m_pressed = false;
};

}  // namespace

SelectableItemsBase::SelectableItemsBase(ThemeManager& theme, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_layout(new QVBoxLayout(this)) {
    setFocusPolicy(Qt::StrongFocus);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_tapTimer.setSingleShot(true);
    // The double-tap window is this timer: a coarse one may end it up to 5 % early.
    m_tapTimer.setTimerType(Qt::PreciseTimer);
    m_tapTimer.setInterval(doubleTapMs);
    // When the interval passes with no second tap, the first is forgotten and the next tap starts
    // a new pair.
    connect(&m_tapTimer, &QTimer::timeout, this, [this] {
        m_tapCount = 0;
        m_lastTapped.reset();
    });
}

// The derived part is already destroyed here, and `handleControllerChanged()` relies on its
// virtual methods, so the controller is cut off.
SelectableItemsBase::~SelectableItemsBase() {
    m_tapTimer.stop();
    disconnect(m_controllerConnection);
}

QWidget* SelectableItemsBase::itemWidget(int index) const {
    return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[index].data() : nullptr;
}

// Called from the derived constructor, because `itemCount()` is virtual. A valid `selectedIndex`
// wins over `initialIndex`: with 3 items, 5 and 1 give item 1. If neither fits, both indices stay
// -1. Nobody is notified.
void SelectableItemsBase::initialise(std::optional<int> selectedIndex, int initialIndex, bool autofocus) {
    const int n = itemCount();
    if (selectedIndex && *selectedIndex >= 0 && *selectedIndex < n) {
        m_selected = m_highlighted = *selectedIndex;
    } else if (n > 0 && initialIndex >= 0 && initialIndex < n) {
        m_selected = m_highlighted = initialIndex;
    }
    // Waits for the event loop because the item frames are built by the `rebuild()` that follows
    // in the constructor; before that `ensureVisible()` would find no item.
    QPointer<SelectableItemsBase> self(this);
    QTimer::singleShot(0, this, [self, autofocus] {
        if (!self) return;
        if (autofocus) self->setFocus(Qt::OtherFocusReason);
        if (self->m_highlighted != -1) self->ensureVisible(self->m_highlighted);
    });
}

void SelectableItemsBase::attachController(SelectableItemsControllerBase* controller) {
    if (controller == m_controller) return;
    disconnect(m_controllerConnection);
    // Must precede the write: `writeController()` does nothing while this pointer is null. The
    // list's selection then replaces whatever the new controller held.
    m_controller = controller;
    writeController(m_selected);
    if (controller) {
        m_controllerConnection =
            connect(controller, &SelectableItemsControllerBase::changed, this, [this] { handleControllerChanged(); });
    }
}

// Runs after the new parameters are stored, so `itemCount()` is already the new count and the old
// values have to be passed in.
void SelectableItemsBase::ownerUpdated(int oldCount, std::optional<int> oldSelectedIndex,
                                       std::optional<int> selectedIndex, int initialIndex, bool oldAutofocus,
                                       bool autofocus, SelectableItemsControllerBase* controller) {
    const int n = itemCount();
    if (!oldAutofocus && autofocus) focusAfterFrame();
    // A selection past the new end is dropped, while the highlight falls back to the first item.
    // Going from 5 items to 3 with item 4 selected gives selected -1, highlighted 0.
    if (oldCount != n) {
        if (m_selected >= n) m_selected = -1;
        if (m_highlighted >= n) m_highlighted = n > 0 ? 0 : -1;
    }
    if (m_selected == -1 && n > 0 && initialIndex >= 0 && initialIndex < n) m_selected = m_highlighted = initialIndex;
    const bool inRange = selectedIndex && *selectedIndex >= 0 && *selectedIndex < n;
    if (inRange && *selectedIndex != m_selected) {
        // The owner chose this index itself, so its selection callback is not run.
        selectItem(*selectedIndex, false);
    } else if (!inRange && oldSelectedIndex && m_selected != -1) {
        // Only an owner that gave an index before and now gives none, or one out of range, clears
        // the list; otherwise the user's own choice survives the update.
        clearSelection();
    }
    if (controller != m_controller) {
        attachController(controller);
    } else {
        // The same index may now stand for a different item, so the controller's copy is
        // refreshed.
        writeController(m_selected);
    }
    rebuild();
}

void SelectableItemsBase::focusAfterFrame() {
    QPointer<SelectableItemsBase> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

// State, frames and controller are updated before the callback, so the callback sees the new
// selection. Selecting the current item again notifies nobody but still scrolls to it.
void SelectableItemsBase::selectItem(int index, bool notifySelection) {
    if (index < 0 || index >= itemCount()) return;
    const bool changed = index != m_selected;
    if (changed || index != m_highlighted) {
        m_selected = m_highlighted = index;
        rebuild();
    }
    writeController(index);
    if (changed && notifySelection) callItemSelected(index);
    ensureVisible(index);
}

void SelectableItemsBase::clearSelection(bool updateController) {
    if (m_selected != -1 || m_highlighted != -1) {
        m_selected = m_highlighted = -1;
        rebuild();
    }
    if (updateController) writeController(-1);
}

// A held item takes precedence over a held index and is looked up by position; one not found
// clears the selection. A valid new position goes through `selectItem()` and so notifies the
// owner.
void SelectableItemsBase::handleControllerChanged() {
    const ControllerState s = controllerState();
    std::optional<int> index;
    if (s.hasItem) {
        if (!s.itemIndex) {
            clearSelection(false);
            writeController(-1);
            return;
        }
        index = s.itemIndex;
    } else {
        index = s.index;
    }
    if (index && *index >= 0 && *index < itemCount()) {
        if (*index != m_selected) selectItem(*index);
        return;
    }
    if (!index && m_selected == -1 && m_highlighted == -1) return;
    clearSelection(false);
    writeController(-1);
}

void SelectableItemsBase::rebuild() {
    // Deletion is deferred because a tap reaches this point from inside a frame's own mouse
    // handler.
    for (auto& item : m_items) {
        if (item) item->deleteLater();
    }
    m_items.clear();
    while (QLayoutItem* li = m_layout->takeAt(0)) delete li;
    const int n = itemCount();
    for (int i = 0; i < n; ++i) {
        const bool selected = i == m_selected;
        std::optional<QColor> background;
        if (selected && m_hasSelectedColor) background = m_selectedColor;
        auto* frame = new SelectableItemFrame(m_theme, buildItem(i, selected, i == m_highlighted), background,
                                              [this, i] { handleTapDown(i); });
        m_layout->addWidget(frame);
        m_items.emplace_back(frame);
    }
}

// Scrolls each enclosing scroll area, so nested ones all follow. The item's centre is aimed at the
// viewport's middle and clamped to the bar's range: centre 500 in a 200 high viewport gives 400,
// centre 50 gives 0.
void SelectableItemsBase::ensureVisible(int index) {
    QWidget* item = itemWidget(index);
    if (!item) return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget()) continue;
        QScrollBar* bar = area->verticalScrollBar();
        const int centre = item->mapTo(area->widget(), QPoint(0, item->height() / 2)).y();
        const int target = qBound(bar->minimum(), centre - area->viewport()->height() / 2, bar->maximum());
        if (target == bar->value()) continue;
        // With no start value set, the animation begins at the bar's current position.
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Taps on one item at 0, 200 and 350 ms select it, report a double tap, then start a new pair. A
// tap on another item also starts afresh.
void SelectableItemsBase::handleTapDown(int index) {
    setFocus(Qt::MouseFocusReason);
    if (!m_lastTapped || *m_lastTapped != index) {
        m_tapTimer.stop();
        m_tapCount = 0;
    }
    if (m_tapCount == 1 && m_lastTapped == index && m_tapTimer.isActive()) {
        m_tapTimer.stop();
        m_tapCount = 0;
        m_lastTapped.reset();
        selectItem(index);
        callItemDoubleTap(index);
        return;
    }
    m_tapCount = 1;
    m_lastTapped = index;
    selectItem(index);
    // Started after `selectItem()`, so time spent in the owner's callback does not shorten the
    // double-tap window.
    m_tapTimer.start();
}

void SelectableItemsBase::keyPressEvent(QKeyEvent* event) {
    const int n = itemCount();
    // A held key moves one step only; ignored events pass on to the parent widget.
    if (event->isAutoRepeat() || n == 0) {
        event->ignore();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up: {
            int target = m_highlighted;
            if (event->key() == Qt::Key_Down && m_highlighted < n - 1) target = m_highlighted + 1;
            if (event->key() == Qt::Key_Up && m_highlighted >= 1) target = m_highlighted - 1;
            // The ends do not wrap. A highlighted but unselected item, as left by a shrunken list,
            // is still selected when the target cannot move: Up at highlight 0 selects item 0.
            if (!(target == m_highlighted && target == m_selected)) selectItem(target);
            event->accept();
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_highlighted == -1) {
                event->ignore();
                return;
            }
            selectItem(m_highlighted);
            event->accept();
            return;
        default:
            event->ignore();
    }
}

}  // namespace mivra
