// Where Tab moved the keyboard focus, shown by a ring around the control.
#include "ui/themes/keyboard_focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace mivra {
namespace {

// The ring's face: a line along its edges, nothing inside, and no mouse events taken.
class RingFace : public QWidget {
public:
    RingFace(QWidget* window, const QColor& color) : QWidget(window), m_color(color) {
        setObjectName("keyboardFocusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_color, KeyboardFocusRing::kWidth));
        p.setBrush(Qt::NoBrush);
        const qreal half = KeyboardFocusRing::kWidth / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), KeyboardFocusRing::kRadius,
                          KeyboardFocusRing::kRadius);
    }

private:
    QColor m_color;
};

}  // namespace

KeyboardFocusRing::KeyboardFocusRing(QObject* parent) : QObject(parent) {
    if (qApp) qApp->installEventFilter(this);
}

KeyboardFocusRing::~KeyboardFocusRing() {
    if (qApp) qApp->removeEventFilter(this);
    delete m_ring;
}

void KeyboardFocusRing::setColor(const QColor& color) {
    m_color = color;
    if (m_ring) static_cast<RingFace*>(m_ring.data())->setColor(color);
}

QWidget* KeyboardFocusRing::ring() const {
    return m_ring && m_ring->isVisible() ? m_ring.data() : nullptr;
}

bool KeyboardFocusRing::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
                follow(widget);
                break;
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
                // The window or a closed menu gave the focus back: the ring stays, or goes from another control.
                if (m_target != widget) follow(nullptr);
                break;
            default:
                follow(nullptr);
                break;
        }
        return false;
    }
    // The control or one of its parents moved, changed size, showed or hid: the ring follows.
    if (m_target && m_ring && watched->isWidgetType() &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) &&
        (watched == m_target || static_cast<QWidget*>(watched)->isAncestorOf(m_target)))
        place();
    return false;
}

void KeyboardFocusRing::follow(QWidget* widget) {
    // A window of its own has nothing around it to draw the ring in.
    if (widget && widget->isWindow()) widget = nullptr;
    if (m_target) disconnect(m_target, nullptr, this, nullptr);
    m_target = widget;
    if (!widget) {
        if (m_ring) m_ring->hide();
        return;
    }
    connect(widget, &QObject::destroyed, this, [this] {
        if (m_ring) m_ring->hide();
    });
    QWidget* window = widget->window();
    if (!m_ring || m_ring->parentWidget() != window) {
        delete m_ring;
        m_ring = new RingFace(window, m_color);
    }
    place();
}

void KeyboardFocusRing::place() {
    if (!m_target || !m_ring) return;
    QWidget* window = m_ring->parentWidget();
    if (!m_target->isVisible() || m_target->window() != window) {
        m_ring->hide();
        return;
    }
    // What of the control shows, in its window: cut by each parent on the way up.
    QRect shown = m_target->rect();
    QRect ring = shown.adjusted(-kWidth, -kWidth, kWidth, kWidth);
    for (QWidget* w = m_target; w != window; w = w->parentWidget()) {
        ring.translate(w->pos());
        shown.translate(w->pos());
        shown &= w->parentWidget()->rect();
    }
    // Around the control where there is room, else along its shown edge.
    ring &= shown.adjusted(-kWidth, -kWidth, kWidth, kWidth) & window->rect();
    if (ring.width() <= 2 * kWidth || ring.height() <= 2 * kWidth) {
        m_ring->hide();
        return;
    }
    m_ring->setGeometry(ring);
    m_ring->raise();
    m_ring->show();
}

}  // namespace mivra
