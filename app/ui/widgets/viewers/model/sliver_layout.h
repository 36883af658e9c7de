#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ui/widgets/viewers/model/scroll_model.h"
#include "ui/widgets/viewers/model/viewer_lines.h"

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
// out the time before (offsets are never summed up from index 0), and keeps the scroll extents. Lines beyond the
// viewport are laid out within a budget per turn of the event loop; the rest get an estimated height and are laid
// out a frame later.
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
        // A line outside the viewport whose layout waits for a later turn: its height is an estimate until then.
        bool estimated = false;
    };

    static constexpr double kPlaceholderHeight = 100;
    static constexpr double kMissingEntryHeight = 10;
    // Children are laid out this far beyond the viewport's top and bottom; it defines "laid out" and "mounted".
    static constexpr double kCacheExtent = 250;
    // The text's inset inside the scroll view on the left and the right.
    static constexpr double kLinePadding = 4;
    // Characters of lines laid out anew per turn of the event loop. Lines in the viewport are always laid out; lines
    // beyond it in the band wait for later turns once this is spent, so a load that lands with many long lines
    // spreads their layout over several frames.
    static constexpr int64_t kLayoutBudgetPerTurn = 4096;
    // The wait before laying out lines that waited, when nothing else lays out sooner: about one frame.
    static constexpr int kDeferredLayoutMs = 16;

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
    bool hasDeferredLayout() const { return m_deferredLayoutScheduled; }
    std::optional<double> offsetOf(int64_t index) const;

    // The laid-out children showed lines that are gone: the next layout starts afresh at index 0.
    void clear() { m_items.clear(); }
    // Laid-out lines take the entries that now stand for their indexes.
    void replaceEntries(const std::function<ParagraphLineCacheEntryPtr(int64_t)>& entryOf);
    // A new turn of the event loop: layout gets a budget of its own.
    void startTurn() { m_layoutBudget = kLayoutBudgetPerTurn; }

    // After every layout that changed what is laid out.
    std::function<void()> onChanged;
    // At the end of every layout.
    std::function<void()> afterLayout;

private:
    void layoutPass();
    // `mayWait`: the child lies outside the viewport, so its layout may wait once the turn's budget is spent.
    double measure(const SliverChild& child, bool mayWait, bool& estimated);
    void scheduleDeferredLayout();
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
    int64_t m_layoutBudget = kLayoutBudgetPerTurn;
    bool m_deferredLayoutScheduled = false;
};

}  // namespace mivra
