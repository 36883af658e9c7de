#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/extension/text_viewer_extension_point.h"
#include "core/io/file_range.h"
#include "themes/text_style.h"
#include "ui/widgets/viewers/model/dynamic_list_viewer_context.h"
#include "ui/widgets/viewers/model/scroll_model.h"
#include "ui/widgets/viewers/model/text_viewer_data_service.h"
#include "ui/widgets/viewers/model/viewer_lines.h"

namespace mivra {

class BytePositionController;
class CurrentBytePositionController;

// Measures the lines for the layout: the view lays them out with QTextLayout; headless tests use fixed heights.
class LineMeasurer {
public:
    virtual ~LineMeasurer() = default;
    // Height of the line's text laid out `wrapWidth` wide (negative: no width limit).
    virtual double lineHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) = 0;
    // Width of the line's text without a width limit.
    virtual double naturalWidth(const ParagraphLineCacheEntry& entry) = 0;
    // The line left the laid-out band: what was kept for painting it may go.
    virtual void unmount(const ParagraphLineCacheEntry&) {}
    // Whether lineHeight() answers without laying the line out now. Measurers whose heights cost nothing say yes.
    virtual bool isLaidOut(const ParagraphLineCacheEntry&, double /*wrapWidth*/) { return true; }
    // A stand-in for the height of a line that is not laid out yet, without laying it out.
    virtual double estimatedHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) {
        return lineHeight(entry, wrapWidth);
    }
};

// One laid-out paragraph as the plug-ins see it: its line and its box in the scroll view's coordinates.
class ViewerParagraph : public VisibleParagraph {
public:
    ViewerParagraph(ParagraphLineCacheEntryPtr entry, QRectF rect) : entry(std::move(entry)), box(rect) {}
    int64_t lineIndex() const override { return entry->index; }
    QRectF rect() const override { return box; }
    const Line& line() const { return entry->line; }

    const ParagraphLineCacheEntryPtr entry;
    const QRectF box;
};
using ViewerParagraphs = std::vector<std::shared_ptr<const ViewerParagraph>>;

// The state of a windowed line list, without widgets: a centre-anchored list of two slivers over one file (the
// centre sliver holds the anchor line, index 0, and the lines below it; the above sliver holds indexes -1, -2, ...
// upwards). Lines are cached in an insertion-ordered map, children are built lazily in a band around the viewport,
// unloaded lines stand in as 100-pixel placeholders while their chunk loads, and loads run one at a time on the event
// loop. A view (DynamicListView) gives it a viewport size and a measurer and paints what it laid out.
class DynamicListViewState : public QObject, public SliverParahraphHelper {
    Q_OBJECT

public:
    struct Options {
        QString filePath;
        QPointer<BytePositionController> bytePositionController;
        bool showInvisibleCharacters = false;
        bool softWrap = true;
        std::optional<FileRange> limitToFileRange;
        std::optional<TextStyle> textStyle;
        int64_t paragraphMaxLength = 2000;
        // Without one the list behaves as with an empty extension point.
        TextViewerExtensionPoint* textViewerExtensionPoint = nullptr;
        QPointer<QObject> overlayMessageController;
        // The process-wide slot of the main viewer's controller; told after every frame (none: nobody is).
        QPointer<CurrentBytePositionController> currentBytePositionController;
    };

    enum class ChildKind { line, placeholder, endBox };
    struct Child {
        ChildKind kind = ChildKind::line;
        ParagraphLineCacheEntryPtr entry;  // line children only
    };
    // A laid-out child: its index and its box in content coordinates (y relative to the top of index 0).
    struct Item {
        int64_t index = 0;
        ChildKind kind = ChildKind::line;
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

    DynamicListViewState(Options options, LineMeasurer* measurer, QObject* parent = nullptr);
    ~DynamicListViewState() override;

    // Start of the state and its first dependencies: data layer initialised, first load queued.
    void start(const TextStyle& resolvedTextStyle);
    // Rebuilt with new options (the view's didUpdateWidget).
    void update(Options options, const TextStyle& resolvedTextStyle);

    // The style the lines are drawn with: the given one in the theme's body colour, or JetBrains Mono 12.
    static TextStyle resolveViewerStyles(const std::optional<TextStyle>& textStyle, const QColor& bodyMediumColor);
    const TextStyle& resolvedTextStyle() const { return m_resolvedTextStyle; }
    const Options& options() const { return m_options; }

    // --- the line cache (read-only to plug-ins) ---
    ParagraphLineCacheEntryPtr entry(int64_t index) const;
    size_t entryCount() const { return m_entries.size(); }
    // Sliver indexes in insertion order.
    std::vector<int64_t> entryIndexes() const { return {m_order.begin(), m_order.end()}; }
    const std::unordered_map<int64_t, GlobalKey>& indexToLineParagraphGlobalKeyCache() const { return m_keys; }
    // First cached line in insertion order with start <= byte <= end.
    std::optional<int64_t> findIndexOfBytepositionInCache(int64_t byte) const;

    TextViewerDataService* dataService() const { return m_dataService.get(); }
    ScrollModel* verticalScrollController() const { return m_vertical; }
    ScrollModel* horizontalScrollController() const { return m_horizontal; }
    const std::shared_ptr<DynamicListViewerContext>& viewerContext() const { return m_context; }
    const std::shared_ptr<PaintContext>& paintContext() const { return m_paintContext; }
    std::optional<int64_t> aboveChildCount() const { return m_aboveChildCount; }
    std::optional<int64_t> belowChildCount() const { return m_belowChildCount; }
    double longestLineWidth() const { return m_longestLineWidth; }
    bool isDataLayerInitialized() const { return m_isDataLayerInitialized; }
    // No load runs or waits.
    bool isIdle() const { return m_pendingLoad.empty() && !m_loadRunning && !m_chainScheduled; }

    // The child builder of both slivers, with its side effects (child counts, queued loads).
    std::optional<Child> getLineForIndex(int64_t index);
    void clearAllCache();
    void _loadInitialContent();
    void _loadMore(int64_t index, bool forward = true, std::optional<Line> fromLine = std::nullopt);

    // --- layout ---
    // The scroll view's size; a state with a size is mounted and lays out.
    void setViewportSize(QSizeF size);
    QSizeF viewportSize() const { return m_viewport; }
    bool isMounted() const { return m_viewport.height() > 0 && m_viewport.width() > 0; }
    // The width lines wrap at (negative: soft wrap off).
    double wrapWidth() const;
    // Lays the children out around the scroll position; one call is one frame.
    void layout();
    const std::vector<Item>& laidOutItems() const { return m_items; }
    bool isMounted(const GlobalKey& key) const;
    // Lines of the band wait for their layout (their heights are estimates).
    bool hasDeferredLayout() const { return m_deferredLayoutScheduled; }
    // Content offset of a laid-out line, or none.
    std::optional<double> laidOutOffsetOf(int64_t index) const;
    // Moves the content by `pixels` (wheel, keys); kept inside the known extents.
    void scrollBy(double pixels);

    // --- visible paragraphs, in the scroll view's coordinates ---
    std::optional<QRectF> scrollViewBox() const override;
    std::vector<std::shared_ptr<const VisibleParagraph>> getVisibleParagraphs(QSizeF viewport) const override;
    // The visible lines of the current viewport, top to bottom (empty before the first layout).
    ViewerParagraphs visibleParagraphs() const;

    // Called whenever the laid-out content changed and must be painted again.
    std::function<void()> onLayoutChanged;

    // Listener order is part of the plug-in contract; tests observe it.
    const std::set<ViewerLifecycleListener*>& attachedLifecycleListeners() const { return m_attached; }

private:
    friend class SliverParahraphHelperQueries;
    template <typename F>
    void forEachListener(F&& call);
    void initializeDataLayer();
    void replaceDataService();
    void makeDataService(int64_t anchor);
    void onDataServiceFileChange();
    void enqueue(std::function<void()> task);
    void scheduleChain();
    void runNextLoad();
    void runLoad(int64_t index, bool forward, std::optional<Line> fromLine);
    void pruneAround(int64_t index);
    void putEntry(ParagraphLineCacheEntryPtr entry);
    void refreshParagraphEntries();
    void rebuild();
    void layoutPass();
    // `mayWait`: the child lies outside the viewport, so its layout may wait once the turn's budget is spent.
    double measure(const Child& child, bool mayWait, bool& estimated);
    void scheduleDeferredLayout();
    std::vector<Item> itemsInViewport() const;
    bool childExists(int64_t index) const;
    void scheduleAfterFrame();

    Options m_options;
    LineMeasurer* m_measurer;
    std::unique_ptr<TextViewerDataService> m_dataService;
    TextStyle m_resolvedTextStyle;

    struct Slot {
        ParagraphLineCacheEntryPtr entry;
        std::list<int64_t>::iterator order;
    };
    std::unordered_map<int64_t, Slot> m_entries;
    std::list<int64_t> m_order;
    std::unordered_map<int64_t, GlobalKey> m_keys;

    QPointer<ScrollModel> m_vertical;
    QPointer<ScrollModel> m_horizontal;
    std::set<ViewerLifecycleListener*> m_attached;
    std::shared_ptr<DynamicListViewerContext> m_context;
    std::shared_ptr<PaintContext> m_paintContext;
    QMetaObject::Connection m_fileChangeSubscription;
    bool m_isDataLayerInitialized = false;
    bool m_isRefreshingAfterFileChange = false;

    std::deque<std::function<void()>> m_pendingLoad;
    bool m_loadRunning = false;
    bool m_chainScheduled = false;
    // A load asked for by the builder waits in the chain: further builds show placeholders instead of asking again.
    bool m_loadQueued = false;
    // The index whose load failed last: the builder does not ask for it again until the user scrolls or the list
    // reloads, so a failing read cannot spin the event loop.
    std::optional<int64_t> m_failedLoadIndex;

    double m_longestLineWidth = 0;
    std::optional<int64_t> m_aboveChildCount;
    std::optional<int64_t> m_belowChildCount;

    QSizeF m_viewport;
    std::vector<Item> m_items;
    bool m_inLayout = false;
    bool m_afterFrameScheduled = false;
    int64_t m_layoutBudget = kLayoutBudgetPerTurn;
    bool m_deferredLayoutScheduled = false;
};

// The paragraph queries over a list's laid-out lines, in screen order (the above sliver reversed, then the centre
// sliver). Each answers empty before the list has a viewport.
class SliverParahraphHelperQueries {
public:
    static ViewerParagraphs getVisibleParagraphs(const DynamicListViewState& state, QSizeF viewport);
    static ViewerParagraphs getVisibleParagraphsOrBelowContainers(const DynamicListViewState& state);
    // Bottom to top.
    static ViewerParagraphs getVisibleParagraphsOrAboveContainers(const DynamicListViewState& state);
    static ViewerParagraphs getAllParagraphs(const DynamicListViewState& state);

    static bool isParagraphVisible(const QRectF& box, QSizeF viewport);
    static bool isParagraphVisibleOrBelowContainer(const QRectF& box);
    static bool isParagraphVisibleOrAboveContainer(const QRectF& box, double scrollViewHeight);
};

}  // namespace mivra
