// Lays out the two slivers of the viewer's list in a band around the viewport, the lines of the band beyond it one
// per turn after the frame, and keeps the scroll extents.

#include "ui/model/viewer/sliver_layout.h"

#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <deque>

#include "core/error_handler.h"

namespace mivra {
namespace {

// A layout walks at most this many children: a jump far beyond the laid-out lines costs placeholders, never a hang.
constexpr int kMaxChildrenPerLayout = 200000;

}  // namespace

SliverLayout::SliverLayout(SliverChildSource& children, ScrollModel* vertical, LineMeasurer* measurer, QObject* parent)
    : QObject(parent), m_children(children), m_vertical(vertical), m_measurer(measurer) {}

bool SliverLayout::setViewportSize(QSizeF size) {
    if (size == m_viewport) return false;
    m_viewport = size;
    return true;
}

bool SliverLayout::childExists(int64_t index) const {
    if (index >= 0) {
        const std::optional<int64_t> count = m_children.belowChildCount();
        return !count || index < *count;
    }
    const std::optional<int64_t> count = m_children.aboveChildCount();
    return !count || -index - 1 < *count;
}

double SliverLayout::wrapWidth() const {
    return m_softWrap ? std::max(1.0, m_viewport.width() - 2 * kLinePadding) : -1;
}

void SliverLayout::notifyChanged() {
    if (!m_quiet && onChanged) onChanged();
}

void SliverLayout::replaceEntries(const std::function<ParagraphLineCacheEntryPtr(int64_t)>& entryOf) {
    for (Item& item : m_items)
        if (item.entry) item.entry = entryOf(item.index);
}

double SliverLayout::measure(const SliverChild& child, bool mayWait, bool& estimated) {
    estimated = false;
    switch (child.kind) {
        case SliverChildKind::endBox:
            return 0;
        case SliverChildKind::placeholder:
            return kPlaceholderHeight;
        case SliverChildKind::line: {
            if (!m_measurer) return kMissingEntryHeight;
            const double wrap = wrapWidth();
            if (mayWait && !m_measurer->isLaidOut(*child.entry, wrap)) {
                if (m_linesAhead <= 0) {
                    estimated = true;
                    return m_measurer->estimatedHeight(*child.entry, wrap);
                }
                --m_linesAhead;
            }
            return m_measurer->lineHeight(*child.entry, wrap);
        }
    }
    return 0;
}

bool SliverLayout::anyEstimated() const {
    return std::any_of(m_items.begin(), m_items.end(), [](const Item& item) { return item.estimated; });
}

bool SliverLayout::hasDeferredLayout() const {
    return m_aheadScheduled || !m_left.empty() || (isMounted() && anyEstimated());
}

void SliverLayout::startTurn() {
    if (anyEstimated() || !m_left.empty()) scheduleLayoutAhead();
}

void SliverLayout::unmountLeft() {
    const std::vector<std::weak_ptr<ParagraphLineCacheEntry>> left = std::move(m_left);
    m_left.clear();
    if (!m_measurer) return;
    for (const auto& weak : left) {
        const ParagraphLineCacheEntryPtr entry = weak.lock();
        if (!entry) continue;
        const bool back =
            std::any_of(m_items.begin(), m_items.end(), [&](const Item& item) { return item.entry == entry; });
        if (!back) m_measurer->unmount(*entry);
    }
}

void SliverLayout::scheduleLayoutAhead() {
    if (m_aheadScheduled) return;
    m_aheadScheduled = true;
    // Queued from the turn after the frame, this runs once the frame is painted, and each turn queues the next: a
    // turn lays out one line, so input and paints wait at most one line's layout.
    QTimer::singleShot(0, this, [this] {
        m_aheadScheduled = false;
        ErrorHandler::runGuarded([&] {
            unmountLeft();
            layOutAhead();
        });
        if (isMounted() && anyEstimated()) scheduleLayoutAhead();
    });
}

void SliverLayout::layOutAhead() {
    if (!isMounted() || !anyEstimated()) return;
    // Lines that waited lie outside the viewport: the screen is painted again only if it changed.
    const double pixels = m_vertical->pixels();
    const std::vector<Item> before = itemsInViewport();
    m_quiet = true;
    m_linesAhead = 1;
    const auto restore = qScopeGuard([&] {
        m_quiet = false;
        m_linesAhead = 0;
    });
    layout();
    m_quiet = false;
    const std::vector<Item> after = itemsInViewport();
    const bool same =
        pixels == m_vertical->pixels() &&
        std::equal(before.begin(), before.end(), after.begin(), after.end(), [](const Item& a, const Item& b) {
            return a.index == b.index && a.kind == b.kind && a.entry == b.entry && a.y == b.y && a.height == b.height;
        });
    if (!same) notifyChanged();
}

void SliverLayout::layout() {
    if (m_inLayout || !isMounted()) return;
    m_inLayout = true;
    m_vertical->setHasClients(true);
    // A position outside the new extents is pulled back and laid out again (at most twice more).
    for (int pass = 0; pass < 3; ++pass) {
        const double before = m_vertical->pixels();
        layoutPass();
        if (m_vertical->pixels() == before) break;
    }
    m_inLayout = false;
    notifyChanged();
    if (afterLayout) afterLayout();
}

std::vector<SliverLayout::Item> SliverLayout::itemsInViewport() const {
    std::vector<Item> out;
    const double top = m_vertical->pixels();
    for (const Item& item : m_items)
        if (item.y + item.height > top && item.y < top + m_viewport.height()) out.push_back(item);
    return out;
}

void SliverLayout::layoutPass() {
    const double pixels = m_vertical->pixels();
    const double height = m_viewport.height();
    const double top = pixels - kCacheExtent;
    const double bottom = pixels + height + kCacheExtent;

    // Start from a child laid out last time (offsets are never summed up from index 0): the first line in the
    // viewport, so that what the user reads stays in place while placeholders around it turn into lines; else the
    // first child in the viewport, else the first one in the band.
    int64_t anchorIndex = 0;
    double anchorY = 0;
    if (!m_items.empty()) {
        auto inViewport = [&](const Item& i) { return i.y + i.height > pixels && i.y < pixels + height; };
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [&](const Item& i) { return i.kind == SliverChildKind::line && inViewport(i); });
        if (it == m_items.end()) it = std::find_if(m_items.begin(), m_items.end(), inViewport);
        if (it == m_items.end())
            it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.y + i.height > top; });
        const Item& anchor = it == m_items.end() ? m_items.back() : *it;
        anchorIndex = anchor.index;
        anchorY = anchor.y;
    }

    std::deque<Item> placed;
    bool endedBelow = false;
    bool endedAbove = false;
    int walked = 0;
    // Downwards a child is placed by its top, upwards by its bottom: either tells whether it reaches the viewport.
    auto place = [&](int64_t index, double y, bool inViewport) -> std::optional<Item> {
        auto child = m_children.childAt(index);
        if (!child) return std::nullopt;
        bool estimated = false;
        const double h = measure(*child, !inViewport, estimated);
        return Item{index, child->kind, child->entry, y, h, estimated};
    };

    int64_t i = anchorIndex;
    double y = anchorY;
    if (!childExists(i)) {
        i = 0;
        y = 0;
    }
    bool atAnchor = true;
    for (;;) {
        if (++walked > kMaxChildrenPerLayout) break;
        if (!childExists(i)) {
            if (i >= 0) {
                endedBelow = true;
                break;
            }
            i = 0;  // the above sliver ends before -1: go on with the centre sliver
            continue;
        }
        std::optional<Item> item = place(i, y, y < pixels + height);
        if (!item && atAnchor && i != 0) {
            // The anchor child is gone (cleared or pruned): start again from the top of index 0.
            i = 0;
            y = 0;
            atAnchor = false;
            continue;
        }
        atAnchor = false;
        if (!item) {
            if (i >= 0) {
                endedBelow = true;
                break;
            }
            i = 0;
            continue;
        }
        placed.push_back(*item);
        y += item->height;
        ++i;
        if (y >= bottom) break;
    }
    const double endBottom = y;

    int64_t j = placed.empty() ? anchorIndex : placed.front().index;
    double yt = placed.empty() ? anchorY : placed.front().y;
    if (placed.empty()) {
        j = 0;
        yt = 0;
    }
    while (yt > top && walked++ <= kMaxChildrenPerLayout) {
        const int64_t k = j - 1;
        if (k < 0 && !childExists(k)) {
            endedAbove = true;
            break;
        }
        std::optional<Item> item = place(k, 0, yt > pixels);
        if (!item) {
            if (k < 0) endedAbove = true;
            break;
        }
        yt -= item->height;
        item->y = yt;
        placed.push_front(*item);
        j = k;
    }
    double endTop = yt;

    // Index 0 starts at offset 0 by definition: when heights above the anchor changed, shift the content and the
    // position together so that nothing moves on screen.
    double delta = 0;
    for (const Item& item : placed) {
        if (item.index == 0) {
            delta = -item.y;
            break;
        }
        if (item.index == -1) delta = -(item.y + item.height);
    }
    if (delta != 0) {
        for (Item& item : placed) item.y += delta;
        endTop += delta;
        m_vertical->correctBy(delta);
    }
    const double endBottomShifted = endBottom + delta;

    // Keep the band only: children outside it are unmounted.
    const double p = m_vertical->pixels();
    std::vector<Item> previous = std::move(m_items);
    m_items.clear();
    double lineHeights = 0;
    int lineCount = 0;
    for (const Item& item : placed) {
        if (item.kind == SliverChildKind::line) {
            lineHeights += item.height;
            ++lineCount;
        }
        if (item.y + item.height >= p - kCacheExtent && item.y <= p + height + kCacheExtent) m_items.push_back(item);
    }
    const double average = lineCount ? lineHeights / lineCount : kPlaceholderHeight;
    if (m_measurer) {
        for (const Item& item : previous) {
            if (!item.entry) continue;
            const bool stays =
                std::any_of(m_items.begin(), m_items.end(), [&](const Item& now) { return now.entry == item.entry; });
            if (!stays) m_left.push_back(item.entry);
        }
    }

    const std::optional<int64_t> aboveCount = m_children.aboveChildCount();
    const std::optional<int64_t> belowCount = m_children.belowChildCount();
    double minExtent = -ScrollModel::kInfinity;
    if (endedAbove) {
        minExtent = std::min(endTop, 0.0);
    } else if (aboveCount) {
        const Item* topItem = placed.empty() ? nullptr : &placed.front();
        const bool above = topItem && topItem->index < 0;
        minExtent =
            std::min(0.0, (above ? topItem->y : 0.0) - average * double(*aboveCount - (above ? -topItem->index : 0)));
    }
    double maxExtent = ScrollModel::kInfinity;
    if (endedBelow) {
        // The file's end is laid out: a viewer opened at one of its last lines stops with the last line at the
        // bottom, content above filling the view; it reaches below 0 while the content above the anchor allows.
        maxExtent = std::max(std::min(minExtent, 0.0), endBottomShifted - height);
    } else if (belowCount) {
        const Item* last = placed.empty() ? nullptr : &placed.back();
        const bool below = last && last->index >= 0;
        const double extent =
            (below ? last->y + last->height : 0.0) + average * double(*belowCount - (below ? last->index + 1 : 0));
        maxExtent = std::max(0.0, extent - height);
    }
    m_vertical->setExtents(minExtent, maxExtent);
}

bool SliverLayout::isMounted(const GlobalKey& key) const {
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const Item& item) { return item.entry && item.entry->key == key; });
}

std::optional<double> SliverLayout::offsetOf(int64_t index) const {
    for (const Item& item : m_items)
        if (item.index == index) return item.y;
    return std::nullopt;
}

}  // namespace mivra
