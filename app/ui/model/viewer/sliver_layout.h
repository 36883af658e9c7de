#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/model/viewer/scroll_model.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

// Measures the lines for the layout: the view lays them out with QTextLayout; headless tests use fixed heights.
class LineMeasurer {
public:
    virtual ~LineMeasurer() = default;
    // Height of the line's text laid out `wrapWidth` wide (negative: no width limit).
    virtual double lineHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) = 0;
    // Width of the line's text without a width limit.
    virtual double naturalWidth(const ParagraphLineCacheEntry& entry) = 0;
    // The same when it costs no text layout now; none when it would.
    virtual std::optional<double> cheapNaturalWidth(const ParagraphLineCacheEntry& entry) {
        return naturalWidth(entry);
    }
    // The line left the laid-out band: what was kept for painting it may go.
    virtual void unmount(const ParagraphLineCacheEntry&) {}
    // Whether lineHeight() answers without laying the line out now. Measurers whose heights cost nothing say yes.
    virtual bool isLaidOut(const ParagraphLineCacheEntry&, double /*wrapWidth*/) { return true; }
    // A stand-in for the height of a line that is not laid out yet, without laying it out.
    virtual double estimatedHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) {
        return lineHeight(entry, wrapWidth);
    }
};

enum class SliverChildKind { line, placeholder, endBox };

struct SliverChild {
    SliverChildKind kind = SliverChildKind::line;
    ParagraphLineCacheEntryPtr entry;  // line children only
};

// The children of the two slivers, as the layout asks for them.
class SliverChildSource {
public:
    virtual ~SliverChildSource() = default;
    // The child of a sliver index, built with its side effects; none: the sliver ends there for this layout.
    virtual std::optional<SliverChild> childAt(int64_t index) = 0;
    // Child counts of the two slivers once the start or the end of the file was met; none: open-ended.
    virtual std::optional<int64_t> aboveChildCount() const = 0;
    virtual std::optional<int64_t> belowChildCount() const = 0;
};

// Lays the children of a centre-anchored list of two slivers out in a band around the viewport, from a child laid
// out the time before (offsets are never summed up from index 0), and keeps the scroll extents. A frame lays out
// only the lines in the viewport; lines of the band beyond it that are new get an estimated height and are laid out
// ahead, one per turn of the event loop after the frame, so that they are ready when they scroll into view.
class SliverLayout : public QObject {
    Q_OBJECT

public:
    // A laid-out child: its index and its box in content coordinates (y relative to the top of index 0).
    struct Item {
        int64_t index = 0;
        SliverChildKind kind = SliverChildKind::line;
        ParagraphLineCacheEntryPtr entry;
        double y = 0;
        double height = 0;
        // A line outside the viewport whose layout waits for a turn after the frame: its height is an estimate
        // until then.
        bool estimated = false;
    };

    static constexpr double kPlaceholderHeight = 100;
    static constexpr double kMissingEntryHeight = 10;
    // Children are laid out this far beyond the viewport's top and bottom; it defines "laid out" and "mounted".
    static constexpr double kCacheExtent = 250;
    // The text's inset inside the scroll view on the left and the right.
    static constexpr double kLinePadding = 4;

    SliverLayout(SliverChildSource& children, ScrollModel* vertical, LineMeasurer* measurer, QObject* parent = nullptr);

    void setSoftWrap(bool softWrap) { m_softWrap = softWrap; }
    // Whether the size changed.
    bool setViewportSize(QSizeF size);
    QSizeF viewportSize() const { return m_viewport; }
    bool isMounted() const { return m_viewport.height() > 0 && m_viewport.width() > 0; }
    // The width lines wrap at (negative: soft wrap off).
    double wrapWidth() const;

    // Lays the children out around the scroll position; one call is one frame.
    void layout();
    const std::vector<Item>& items() const { return m_items; }
    bool isMounted(const GlobalKey& key) const;
    // Lines of the band wait for their layout (their heights are estimates), lines that left it wait to let go of
    // theirs, or a turn for either is queued.
    bool hasDeferredLayout() const;
    std::optional<double> offsetOf(int64_t index) const;

    // The laid-out children showed lines that are gone: the next layout starts afresh at index 0.
    void clear() { m_items.clear(); }
    // Laid-out lines take the entries that now stand for their indexes.
    void replaceEntries(const std::function<ParagraphLineCacheEntryPtr(int64_t)>& entryOf);
    // The turn after a frame: lines of the band that wait are laid out from the next turn on, one per turn.
    void startTurn();

    // After every layout that changed what is laid out.
    std::function<void()> onChanged;
    // At the end of every layout.
    std::function<void()> afterLayout;

private:
    void layoutPass();
    // `mayWait`: the child lies outside the viewport, so its layout may wait for a turn after the frame.
    double measure(const SliverChild& child, bool mayWait, bool& estimated);
    bool anyEstimated() const;
    void scheduleLayoutAhead();
    // One turn's work ahead: the first line of the band that waits is laid out.
    void layOutAhead();
    // Lines that left the band and did not come back let go of what was kept for painting them.
    void unmountLeft();
    std::vector<Item> itemsInViewport() const;
    bool childExists(int64_t index) const;
    void notifyChanged();

    SliverChildSource& m_children;
    QPointer<ScrollModel> m_vertical;
    LineMeasurer* m_measurer;
    bool m_softWrap = true;
    QSizeF m_viewport;
    std::vector<Item> m_items;
    bool m_inLayout = false;
    // A deferred layout tells only when the screen changed.
    bool m_quiet = false;
    // Lines outside the viewport that may still be laid out in this layout; none in a frame.
    int m_linesAhead = 0;
    bool m_aheadScheduled = false;
    // Lines that left the band in a frame: freeing their layouts waits for the turn after it.
    std::vector<std::weak_ptr<ParagraphLineCacheEntry>> m_left;
};

}  // namespace mivra
