// Keeps the viewer's byte position and fraction in step with its pixel scroll and moves to any byte or fraction;
// a file that grew or shrank falls back to byte positions until both its ends are laid out together again.

#include "ui/model/viewer/byte_position_controller.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "base/log/logging.h"
#include "core/error_handler.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("BytePositionController");
}

double clampFraction(double value) {
    if (!std::isfinite(value)) return value > 0 ? 1.0 : 0.0;  // NaN counts as the start
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

BytePositionController::BytePositionController(int64_t initial, QObject* parent)
    : QObject(parent), initialBytePosition(initial) {}

BytePositionController::~BytePositionController() = default;

void BytePositionController::_bindEssentials(DynamicListViewState* state, int64_t length, ScrollModel* scroll) {
    dynamicListViewState = state;
    scrollControllerVertical = scroll;
    setFileLength(length);
    listen();
}

void BytePositionController::setFileLength(int64_t length) {
    // A file that grew or shrank is no longer laid out whole: the fraction goes back to byte positions, whose range
    // reaches the new start and end, until both ends are laid out together again.
    if (fileLength && *fileLength != length) isFullFileRendered = false;
    fileLength = length;
    // An emptied file has nothing to scroll: its thumb goes instead of staying where the old content put it.
    if (length == 0 && (isScrollable || offsetPercentage != 0)) {
        isScrollable = false;
        offsetPercentage = 0;
        notify();
    }
}

void BytePositionController::listen() {
    disconnect(m_scrollConnection);
    if (!scrollControllerVertical) return;
    m_scrollConnection = connect(scrollControllerVertical, &ScrollModel::positionChanged, this,
                                 [this] { ErrorHandler::runGuarded([&] { _onScrollPositionChange(); }); });
}

void BytePositionController::_onScrollPositionChange() {
    if (!scrollControllerVertical) return;
    const double pixels = scrollControllerVertical->pixels();
    if (pixels != previousScrollOffset) {
        const double previous = previousScrollOffset;
        QTimer::singleShot(0, this,
                           [this, previous] { ErrorHandler::runGuarded([&] { _updatePercentage(previous); }); });
    }
    previousScrollOffset = pixels;
}

void BytePositionController::notify() {
    if (!m_disposed) emit changed();
}

void BytePositionController::_updatePercentage(double previous) {
    DynamicListViewState* state = dynamicListViewState;
    if (!scrollControllerVertical || !scrollControllerVertical->hasClients() || !state) return;
    const double current = scrollControllerVertical->pixels();
    const bool hasBox = state->scrollViewBox().has_value();
    const ViewerParagraphs visible = state->visibleParagraphs();
    if (!isFullFileRendered) updateIsFullFileRendered();
    if (isFullFileRendered) {
        // The range runs from the file's first line (the minimum, below 0 when opened at an anchor) to its last,
        // so the fraction is 0 exactly at the first line and 1 at the last. Everything fits (no range): the start.
        const double min = scrollControllerVertical->minScrollExtent();
        const double max = scrollControllerVertical->maxScrollExtent();
        const double range = max - min;
        offsetPercentage =
            std::isfinite(min) && std::isfinite(max) && range > 0 ? clampFraction((current - min) / range) : 0.0;
    } else if (!visible.empty() && hasBox && fileLength) {
        const Line& first = visible.front()->line();
        const Line& last = visible.back()->line();
        if (first.isStart && current < previous) {
            offsetPercentage = 0;
        } else if (last.isEnd && current > previous) {
            offsetPercentage = 1;
        } else {
            byteOffset = current > previous ? last.end : first.start;
            offsetPercentage = *fileLength > 0 ? clampFraction(double(byteOffset) / double(*fileLength)) : 0.0;
        }
    }
    notify();
}

void BytePositionController::updateIsFullFileRendered() {
    DynamicListViewState* state = dynamicListViewState;
    if (!state) return;
    if (!state->isMounted()) {
        log().info("updateIsFullFileRendered() dynamicListViewState is not mounted, return");
        return;
    }
    const ViewerParagraphs all = SliverParahraphHelperQueries::getAllParagraphs(*state);
    if (!all.empty() && all.front()->line().isStart && all.back()->line().isEnd) isFullFileRendered = true;
}

void BytePositionController::_updateIfScrollable() {
    if (!dynamicListViewState || isScrollable) return;
    if (!scrollControllerVertical || !scrollControllerVertical->hasClients()) {
        log().fine(" _updateIfScrollable() scrollControllerVertical has no clients, return");
        return;
    }
    const double pixels = scrollControllerVertical->pixels();
    // An empty file has nothing to scroll, whatever extents the list still has from the content it had.
    const bool scrollable =
        !(fileLength && *fileLength == 0) &&
        (pixels > scrollControllerVertical->minScrollExtent() || pixels < scrollControllerVertical->maxScrollExtent());
    if (scrollable != isScrollable) {
        isScrollable = scrollable;
        notify();
    }
}

void BytePositionController::jumpTo(int64_t b, std::function<void()> done) {
    DynamicListViewState* state = dynamicListViewState;
    if (!state) {
        log().info("jumpTo() dynamicListViewState is null, return");
        if (done) done();
        return;
    }
    if (const std::optional<int64_t> index = state->findIndexOfBytepositionInCache(b)) {
        const auto keys = state->indexToLineParagraphGlobalKeyCache();
        const auto key = keys.find(*index);
        if (key != keys.end() && state->isMounted(key->second)) {
            if (const std::optional<double> offset = state->laidOutOffsetOf(*index);
                offset && scrollControllerVertical) {
                scrollControllerVertical->animateTo(*offset, kEnsureVisibleMs, std::move(done));
                return;
            }
        }
    }
    state->clearAllCache();
    if (scrollControllerVertical && scrollControllerVertical->hasClients()) {
        // This jump is not a scroll of the user: the published position stays until the new lines show.
        disconnect(m_scrollConnection);
        scrollControllerVertical->jumpTo(0);
        previousScrollOffset = scrollControllerVertical->pixels();
        listen();
    }
    state->dataService()->startBytePosition = b;
    state->_loadInitialContent();
    if (done) done();
}

void BytePositionController::animateTo(double fraction, std::function<void()> done) {
    offsetPercentage = clampFraction(fraction);
    if (!fileLength) {
        log().finer([&] { return "animateTo  no fileLength yet offsetPercentage=" + std::to_string(fraction) + " "; });
        if (done) done();
        return;
    }
    // Half away from zero; the product of a 64-bit length and a fraction stays finite.
    const int64_t b = std::llround(double(*fileLength) * offsetPercentage);
    QPointer<BytePositionController> self(this);
    jumpTo(b, [self, done = std::move(done)] {
        if (self) self->notify();
        if (done) done();
    });
}

void BytePositionController::dispose() {
    m_disposed = true;
    disconnect(m_scrollConnection);
}

}  // namespace mivra
