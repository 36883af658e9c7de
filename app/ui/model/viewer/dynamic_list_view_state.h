#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/io/file_range.h"
#include "core/extension/text_viewer_extension_point.h"
#include "ui/model/viewer/dynamic_list_viewer_context.h"
#include "ui/model/viewer/load_chain.h"
#include "ui/model/viewer/scroll_model.h"
#include "ui/model/viewer/sliver_layout.h"
#include "ui/model/viewer/sliver_paragraph_queries.h"
#include "ui/model/viewer/text_viewer_data_service.h"
#include "ui/model/viewer/viewer_line_cache.h"
#include "ui/model/viewer/viewer_lines.h"
#include "ui/themes/text_style.h"

namespace mivra {

class BytePositionController;
class CurrentBytePositionController;

// The state of a windowed line list, without widgets: a centre-anchored list of two slivers over one file (the
// centre sliver holds the anchor line, index 0, and the lines below it; the above sliver holds indexes -1, -2, ...
// upwards). It ties together the data service, the line cache (ViewerLineCache), the serial load chain (LoadChain),
// the layout in a band around the viewport (SliverLayout) and the plug-ins: it builds the slivers' children, where
// unloaded lines stand in as 100-pixel placeholders while their chunk loads. A view (DynamicListView) gives it a
// viewport size and a measurer and paints what it laid out.
class DynamicListViewState : public QObject, public SliverParahraphHelper, private SliverChildSource {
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

    using ChildKind = SliverChildKind;
    using Child = SliverChild;
    using Item = SliverLayout::Item;

    static constexpr double kPlaceholderHeight = SliverLayout::kPlaceholderHeight;
    static constexpr double kMissingEntryHeight = SliverLayout::kMissingEntryHeight;
    static constexpr double kCacheExtent = SliverLayout::kCacheExtent;
    static constexpr double kLinePadding = SliverLayout::kLinePadding;
    // Characters of lines whose width costs a text layout measured per turn, and the wait between those turns.
    static constexpr int64_t kLayoutBudgetPerTurn = 4096;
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
    size_t entryCount() const { return m_lines.size(); }
    // Sliver indexes in insertion order.
    std::vector<int64_t> entryIndexes() const { return m_lines.indexes(); }
    const std::unordered_map<int64_t, GlobalKey>& indexToLineParagraphGlobalKeyCache() const { return m_lines.keys(); }
    // First cached line in insertion order with start <= byte <= end.
    std::optional<int64_t> findIndexOfBytepositionInCache(int64_t byte) const;

    TextViewerDataService* dataService() const { return m_dataService.get(); }
    ScrollModel* verticalScrollController() const { return m_vertical; }
    ScrollModel* horizontalScrollController() const { return m_horizontal; }
    const std::shared_ptr<DynamicListViewerContext>& viewerContext() const { return m_context; }
    const std::shared_ptr<PaintContext>& paintContext() const { return m_paintContext; }
    std::optional<int64_t> aboveChildCount() const override { return m_aboveChildCount; }
    std::optional<int64_t> belowChildCount() const override { return m_belowChildCount; }
    // Raised by every load; lines whose width costs a text layout count a few turns after their load.
    double longestLineWidth() const { return m_longestLineWidth; }
    bool isDataLayerInitialized() const { return m_isDataLayerInitialized; }
    // No load runs or waits, and the width of every loaded line is known.
    bool isIdle() const { return m_loads.isIdle() && m_unmeasured.empty(); }

    // The child builder of both slivers, with its side effects (child counts, queued loads).
    std::optional<Child> getLineForIndex(int64_t index);
    void clearAllCache();
    void _loadInitialContent();
    void _loadMore(int64_t index, bool forward = true, std::optional<Line> fromLine = std::nullopt);

    // --- layout ---
    // The scroll view's size; a state with a size is mounted and lays out.
    void setViewportSize(QSizeF size);
    QSizeF viewportSize() const { return m_layout->viewportSize(); }
    bool isMounted() const { return m_layout->isMounted(); }
    // The width lines wrap at (negative: soft wrap off).
    double wrapWidth() const { return m_layout->wrapWidth(); }
    // Lays the children out around the scroll position; one call is one frame.
    void layout();
    const std::vector<Item>& laidOutItems() const { return m_layout->items(); }
    bool isMounted(const GlobalKey& key) const { return m_layout->isMounted(key); }
    // Lines of the band wait for their layout (their heights are estimates); they are laid out in the turns after
    // the frame, one per turn.
    bool hasDeferredLayout() const { return m_layout->hasDeferredLayout(); }
    // Content offset of a laid-out line, or none.
    std::optional<double> laidOutOffsetOf(int64_t index) const { return m_layout->offsetOf(index); }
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
    std::optional<Child> childAt(int64_t index) override { return getLineForIndex(index); }
    template <typename F>
    void forEachListener(F&& call);
    void initializeDataLayer();
    void replaceDataService();
    void makeDataService(int64_t anchor);
    void onDataServiceFileChange();
    void runLoad(int64_t index, bool forward, std::optional<Line> fromLine);
    void pruneAround(int64_t index);
    // Lines whose width costs a text layout are measured over later turns, a layout budget's worth per turn.
    void scheduleWidths();
    void measureWidths();
    void refreshParagraphEntries();
    void rebuild();
    void scheduleAfterFrame();

    Options m_options;
    LineMeasurer* m_measurer;
    std::unique_ptr<TextViewerDataService> m_dataService;
    TextStyle m_resolvedTextStyle;
    ViewerLineCache m_lines;

    QPointer<ScrollModel> m_vertical;
    QPointer<ScrollModel> m_horizontal;
    std::set<ViewerLifecycleListener*> m_attached;
    std::shared_ptr<DynamicListViewerContext> m_context;
    std::shared_ptr<PaintContext> m_paintContext;
    QMetaObject::Connection m_fileChangeSubscription;
    bool m_isDataLayerInitialized = false;
    bool m_isRefreshingAfterFileChange = false;

    // While a load asked for by the builder waits in the chain, further builds show placeholders instead of asking
    // again.
    LoadChain m_loads;
    // The index whose load failed last: the builder does not ask for it again until the user scrolls or the list
    // reloads, so a failing read cannot spin the event loop.
    std::optional<int64_t> m_failedLoadIndex;

    double m_longestLineWidth = 0;
    std::deque<std::weak_ptr<ParagraphLineCacheEntry>> m_unmeasured;
    bool m_widthsScheduled = false;
    std::optional<int64_t> m_aboveChildCount;
    std::optional<int64_t> m_belowChildCount;

    std::unique_ptr<SliverLayout> m_layout;
    bool m_afterFrameScheduled = false;
};

}  // namespace mivra
