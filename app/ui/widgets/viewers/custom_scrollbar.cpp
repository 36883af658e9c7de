// The byte-position scrollbar: the thumb follows the controller's fraction, a drag asks for a fraction of the file
// (debounced) or, with the whole file laid out, scrolls the list between its first and last line.

#include "ui/widgets/viewers/custom_scrollbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/themes/theme_manager.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("scrollbar");
}

// A press turns into a drag once the pointer moved this far; a click alone moves nothing.
constexpr double kDragSlop = 1.0;

}  // namespace

// The track on the right edge: paints the thumb and takes hover and vertical drags.
class CustomScrollbar::Track : public QWidget {
public:
    explicit Track(CustomScrollbar* bar) : QWidget(bar), m_bar(bar) { setAttribute(Qt::WA_Hover); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_bar->thumbColor());
        painter.drawRoundedRect(QRectF(0, m_bar->m_thumbTop, width(), m_bar->m_thumbHeight), kRadius, kRadius);
    }
    void enterEvent(QEnterEvent*) override { m_bar->setHovering(true); }
    void leaveEvent(QEvent*) override { m_bar->setHovering(false); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        m_pressY = m_lastY = event->position().y();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // m_pressY is empty unless the left button went down on the track, so merely hovering
        // moves nothing.
        if (!m_pressY || !(event->buttons() & Qt::LeftButton)) return;
        const double y = event->position().y();
        if (!m_bar->m_isDragging) {
            // m_lastY stays at the press until the drag starts, so the first step covers the whole
            // way: a press at 50, then moves to 50.6 and 51.5, give one step of 1.5.
            if (std::abs(y - *m_pressY) < kDragSlop) return;
            m_bar->onDragStart();
        }
        m_bar->onDragUpdate(y - m_lastY);
        m_lastY = y;
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        m_pressY.reset();
        if (m_bar->m_isDragging) m_bar->onDragEnd();
    }

private:
    CustomScrollbar* m_bar;
    std::optional<double> m_pressY;
    double m_lastY = 0;
};

CustomScrollbar::CustomScrollbar(ThemeManager& theme, Parameters parameters, QWidget* child, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_parameters(std::move(parameters)), m_child(child) {
    if (m_child) m_child->setParent(this);
    m_track = new Track(this);
    // Each start() during a drag begins the wait again, so a request goes out only once the
    // pointer has rested for the whole delay.
    m_debounceTimer.setSingleShot(true);
    connect(&m_debounceTimer, &QTimer::timeout, this, [this] { ErrorHandler::runGuarded([&] { sendDebounced(); }); });
    if (BytePositionController* controller = m_parameters.controller)
        connect(controller, &BytePositionController::changed, this, &CustomScrollbar::onControllerChanged);
    relayout();
}

CustomScrollbar::~CustomScrollbar() {
    m_debounceTimer.stop();
}

// The track lies over the child and adds nothing to its size.
QSize CustomScrollbar::sizeHint() const {
    return m_child ? m_child->sizeHint() : QWidget::sizeHint();
}

QSize CustomScrollbar::minimumSizeHint() const {
    return m_child ? m_child->minimumSizeHint() : QWidget::minimumSizeHint();
}

bool CustomScrollbar::isTrackShown() const {
    const BytePositionController* controller = m_parameters.controller;
    return controller && !controller->isDisposed() && controller->isScrollable;
}

// Looked up anew at each drag step and each debounced request, so a controller swapped in
// meanwhile gets them. When currentBytePositionController is set but holds null there is no
// target: m_parameters.controller is no fallback then.
BytePositionController* CustomScrollbar::dragTarget() const {
    BytePositionController* target = m_parameters.currentBytePositionController
                                         ? m_parameters.currentBytePositionController->get()
                                         : m_parameters.controller.data();
    // A disposed controller belongs to a file no longer shown: nothing drives it any more.
    return target && !target->isDisposed() ? target : nullptr;
}

QColor CustomScrollbar::thumbColor() const {
    const AppTheme& theme = m_theme.current();
    QColor color = theme.colorScheme.onSurface;
    const bool dark = theme.isDark();
    // Dragging is tested before hovering, as the pointer is usually over the track during a drag.
    // The alphas are out of 255: 191 is about 75%, 25 about 10%.
    color.setAlpha(m_isDragging ? (dark ? 191 : 153) : m_isHovering ? (dark ? 165 : 127) : (dark ? 76 : 25));
    return color;
}

void CustomScrollbar::relayout() {
    if (m_child) m_child->setGeometry(rect());
    const bool shown = isTrackShown();
    const std::string message = std::string("CustomScrollbar build() controller=") +
                                (m_parameters.controller ? "set" : "null") +
                                " isScrollable=" + (shown ? "true" : "false");
    log().finer(message, std::nullopt, std::nullopt);
    // A fifth of the height, within limits: 400 gives 80, 30 gives 10 instead of 6, and 2000 gives
    // 200 instead of 400.
    m_thumbHeight = std::clamp(0.2 * height(), 10.0, 200.0);
    m_track->setGeometry(width() - kTrackMargin - kTrackWidth, 0, kTrackWidth, height());
    m_track->setVisible(shown);
    // The child covers the same area, so the track has to lie above it to be seen and to get the
    // mouse.
    if (shown) m_track->raise();
    m_track->update();
}

void CustomScrollbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void CustomScrollbar::onControllerChanged() {
    // The controller may have become scrollable, stopped being so or been disposed, which shows or
    // hides the track.
    if (m_track->isVisible() != isTrackShown()) relayout();
    // During a drag the pointer places the thumb, not the controller. Notifications that arrive
    // while a placement is waiting share it.
    if (m_isDragging || m_placeScheduled) return;
    // After the frame: the controller's fraction comes from the lines laid out for it.
    m_placeScheduled = true;
    QPointer<CustomScrollbar> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->m_placeScheduled = false;
        self->placeFromController();
    });
}

void CustomScrollbar::placeFromController() {
    const BytePositionController* controller = m_parameters.controller;
    // Tested again, as a drag may have begun between the scheduling and this call.
    if (m_isDragging || !controller) return;
    // A fraction of 0.5 with height 500 and a thumb of 100 gives 200. The lower bound serves a
    // widget lower than the thumb's least height of 10, where the difference is negative.
    m_thumbTop = std::max(0.0, controller->offsetPercentage * (height() - m_thumbHeight));
    m_track->update();
}

void CustomScrollbar::onDragStart() {
    m_isDragging = true;
    log().finer(" _onDragStart() percentage");
    m_track->update();
}

void CustomScrollbar::onDragUpdate(double dy) {
    const double travel = height() - m_thumbHeight;
    // Not taller than the thumb: there is no track to move along.
    if (travel <= 0) return;
    // A thumb at 100 with 400 of travel, moved by 20, comes to 120, which is fraction 0.3.
    // Movement past an end is dropped.
    const double top = std::clamp(m_thumbTop + dy, 0.0, travel);
    const double fraction = top / travel;
    m_thumbTop = top;
    m_track->update();
    BytePositionController* target = dragTarget();
    ScrollModel* scroll = target ? target->scrollControllerVertical.data() : nullptr;
    if (target && target->isFullFileRendered && scroll) {
        // The range runs from the file's first line to its last: the top shows the first, the bottom the last.
        const double min = scroll->minScrollExtent();
        const double max = scroll->maxScrollExtent();
        // Extents of -500 and 1500 turn fraction 0.3 into a jump to 100. With an extent that is
        // not finite there is nothing to map onto, and the request goes the debounced way below.
        if (std::isfinite(min) && std::isfinite(max)) {
            scroll->jumpTo(min + (max - min) * fraction);
            return;
        }
    }
    // Replaces a fraction not yet sent: of the steps made within the delay only the last is
    // requested.
    m_pendingFraction = fraction;
    m_debounceTimer.start(m_parameters.debounceMilliseconds);
}

void CustomScrollbar::sendDebounced() {
    if (!m_pendingFraction) return;
    // Taken and cleared in one step, so that the same fraction is not sent twice.
    const double fraction = *std::exchange(m_pendingFraction, std::nullopt);
    log().fine([&] { return " _onDragUpdate() request percentage=" + std::to_string(fraction); });
    // The target may have gone during the delay; the request is then dropped.
    if (BytePositionController* target = dragTarget()) target->animateTo(fraction);
}

// Leaves the debounce timer running, so the last fraction of the drag is still requested after the
// release. From here on the controller's notifications place the thumb again.
void CustomScrollbar::onDragEnd() {
    m_isDragging = false;
    log().finer(" _onDragEnd()");
    m_track->update();
}

void CustomScrollbar::setHovering(bool hovering) {
    if (m_isHovering == hovering) return;
    m_isHovering = hovering;
    m_track->update();
}

}  // namespace mivra
