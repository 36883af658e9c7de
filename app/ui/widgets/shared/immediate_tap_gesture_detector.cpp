// Tap detection that fires on pointer-down rather than release, with its own double-tap limits (300 ms, 40 px);
// it watches the child's events and never consumes them.
#include "ui/widgets/shared/immediate_tap_gesture_detector.h"

#include <QEvent>
#include <QLineF>
#include <QMouseEvent>

namespace mivra {

ImmediateTapGestureDetector::ImmediateTapGestureDetector(QWidget* child, TapHandler onTap, TapHandler onDoubleTap)
    : QObject(child), m_child(child), m_onTap(std::move(onTap)), m_onDoubleTap(std::move(onDoubleTap)) {
    m_clock.start();
    m_now = [this] { return m_clock.nsecsElapsed() / 1000; };
    m_forgetTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early and forget a tap that is still inside the window.
    m_forgetTimer.setTimerType(Qt::PreciseTimer);
    m_forgetTimer.setInterval(static_cast<int>(doubleTapTimeoutUs / 1000));
    connect(&m_forgetTimer, &QTimer::timeout, this, [this] { forget(); });
    if (child) child->installEventFilter(this);
}

ImmediateTapGestureDetector::~ImmediateTapGestureDetector() {
    m_forgetTimer.stop();
}

void ImmediateTapGestureDetector::forget() {
    m_lastTapUs.reset();
    m_lastTap.reset();
}

void ImmediateTapGestureDetector::handleTapDown(const TapDownDetails& details) {
    if (!m_onDoubleTap) {
        if (m_onTap) m_onTap(details);
        return;
    }
    const qint64 now = m_now();
    if (m_lastTapUs && now - *m_lastTapUs <= doubleTapTimeoutUs &&
        QLineF(m_lastTap->localPosition, details.localPosition).length() <= doubleTapSlop) {
        m_forgetTimer.stop();
        forget();
        m_onDoubleTap(details);
        return;
    }
    if (m_onTap) m_onTap(details);
    m_lastTapUs = now;
    m_lastTap = details;
    m_forgetTimer.start();
}

bool ImmediateTapGestureDetector::eventFilter(QObject* watched, QEvent* event) {
    // Qt turns the second press of a quick pair into a DblClick event: it is a tap-down too.
    if (watched == m_child &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) handleTapDown({mouse->position(), mouse->globalPosition()});
    }
    return false;
}

}  // namespace mivra
