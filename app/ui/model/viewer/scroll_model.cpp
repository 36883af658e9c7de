// A scroll position in double pixels, always clamped to the known extents (a non-finite target counts as 0);
// positionChanged fires only on a real change, and an animation's callback runs once, also when it is stopped.

#include "ui/model/viewer/scroll_model.h"

#include <algorithm>
#include <cmath>

namespace mivra {

ScrollModel::ScrollModel(QObject* parent) : QObject(parent) {}

ScrollModel::~ScrollModel() {
    // Nobody is told: the owner is going away.
    m_animationDone = nullptr;
    if (m_animation) m_animation->stop();
}

double ScrollModel::clamp(double pixels) const {
    if (!std::isfinite(pixels)) pixels = 0;
    // The maximum may lie below 0 (the file's end is near the anchor line, content above it fills the view).
    const double low = std::min(m_min, 0.0);
    return std::clamp(pixels, low, std::max(m_max, low));
}

void ScrollModel::jumpTo(double pixels) {
    stopAnimation();
    const double target = clamp(pixels);
    if (target == m_pixels) return;
    m_pixels = target;
    emit positionChanged();
}

void ScrollModel::animateTo(double pixels, int durationMs, std::function<void()> done) {
    stopAnimation();
    const double target = clamp(pixels);
    if (target == m_pixels || durationMs <= 0) {
        if (target != m_pixels) {
            m_pixels = target;
            emit positionChanged();
        }
        if (done) done();
        return;
    }
    m_animation = std::make_unique<QVariantAnimation>();
    m_animation->setStartValue(m_pixels);
    m_animation->setEndValue(target);
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    m_animationDone = std::move(done);
    connect(m_animation.get(), &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double next = value.toDouble();
        if (next == m_pixels) return;
        m_pixels = next;
        emit positionChanged();
    });
    connect(m_animation.get(), &QVariantAnimation::finished, this, [this] {
        if (auto finished = std::exchange(m_animationDone, nullptr)) finished();
    });
    m_animation->start();
}

bool ScrollModel::isAnimating() const {
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void ScrollModel::stopAnimation() {
    if (!m_animation) return;
    auto animation = std::move(m_animation);
    animation->disconnect(this);
    animation->stop();
    if (auto done = std::exchange(m_animationDone, nullptr)) done();
}

void ScrollModel::setExtents(double min, double max) {
    m_min = min;
    m_max = max;
    if (!isAnimating()) m_pixels = clamp(m_pixels);
}

}  // namespace mivra
