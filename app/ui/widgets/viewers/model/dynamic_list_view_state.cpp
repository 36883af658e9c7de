// The widget-free state of the windowed line list: runs loads one at a time on the event loop, and caches and lays
// out lines only in a band around the viewport, so memory does not grow with the file.

#include "ui/widgets/viewers/model/dynamic_list_view_state.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/error_handler.h"
#include "core/utils/logging.h"
#include "ui/widgets/viewers/model/byte_position_controller.h"
#include "ui/widgets/viewers/model/feature_text_span.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("DynamicListViewState");
}

// A layout walks at most this many children: a jump far beyond the laid-out lines costs placeholders, never a hang.
constexpr int kMaxChildrenPerLayout = 200000;

}  // namespace

DynamicListViewState::DynamicListViewState(Options options, LineMeasurer* measurer, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_measurer(measurer),
      m_vertical(new ScrollModel(this)),
      m_horizontal(new ScrollModel(this)),
      m_context(std::make_shared<DynamicListViewerContext>()),
      m_paintContext(std::make_shared<PaintContext>()) {
    // A position change made from inside a layout does not start a second one, because layout()
    // returns while m_inLayout is set.
    connect(m_vertical, &ScrollModel::positionChanged, this, [this] { layout(); });
}

DynamicListViewState::~DynamicListViewState() {
    // Listeners are not told and a bound controller is not unbound: they hold this state weakly and see it go.
    disconnect(m_fileChangeSubscription);
    // Queued loads capture this object, so they are dropped before the data service they would
    // read from.
    m_pendingLoad.clear();
    m_dataService.reset();
}

// Without a style of its own the viewer gets size 12 in the given colour and a monospaced family.
// A given style keeps everything but its colour, which a valid bodyMediumColor replaces; an
// invalid colour leaves the style as it is.
TextStyle DynamicListViewState::resolveViewerStyles(const std::optional<TextStyle>& textStyle,
                                                    const QColor& bodyMediumColor) {
    if (!textStyle) {
        TextStyle style = TextStyle().withSize(12).withColor(bodyMediumColor);
        style.family = QStringLiteral("JetBrains Mono");
        return style;
    }
    return bodyMediumColor.isValid() ? textStyle->withColor(bodyMediumColor) : *textStyle;
}

// Only constructs the service for the current file, limit and line length. The caller must still
// call initialize() before asking it for the file size or for lines.
void DynamicListViewState::makeDataService(int64_t anchor) {
    m_dataService = std::make_unique<TextViewerDataService>(m_options.filePath, anchor, m_options.limitToFileRange,
                                                            m_options.paragraphMaxLength);
}

void DynamicListViewState::start(const TextStyle& resolvedTextStyle) {
    // Called again when dependencies change: the state's own objects are made once, the data layer is started only
    // while it is not initialised, so no second reader, watcher or binding appears.
    if (!m_dataService) {
        makeDataService(m_options.bytePositionController ? m_options.bytePositionController->initialBytePosition : 0);
        m_context->scrollViewKey = GlobalKey::create();
        m_context->aboveCenterSliverKey = GlobalKey::create();
        m_context->centerSliverKey = GlobalKey::create();
    }
    m_context->verticalScrollController = m_vertical;
    m_context->horizontalScrollController = m_horizontal;
    m_context->overlayMessageController = m_options.overlayMessageController;
    m_context->viewerState = this;
    m_context->filePath = m_options.filePath;
    m_context->limitToFileRange = m_options.limitToFileRange;
    if (m_options.textViewerExtensionPoint) {
        m_options.textViewerExtensionPoint->lifecycleListeners().forEach(
            [&](const std::shared_ptr<ViewerLifecycleListener>& listener) {
                // The set of listeners already attached lets start() run again without a second
                // onInit. The address is recorded before the call, so a listener whose onInit
                // throws is not called again by a later start().
                if (!m_attached.insert(listener.get()).second) return;
                ErrorHandler::runGuarded([&] { listener->onInit(m_context); });
            });
    }
    m_resolvedTextStyle = resolvedTextStyle;
    // On a repeated start the cached lines keep their text and only take the new style; nothing is
    // read from the file.
    if (!m_entries.empty()) {
        refreshParagraphEntries();
        rebuild();
    }
    if (!m_isDataLayerInitialized) initializeDataLayer();
}

void DynamicListViewState::initializeDataLayer() {
    // Everything here runs in one go on the UI thread, so no second reader, watcher or binding can start while it
    // runs; a failure leaves the flag unset and the next change starts it again.
    try {
        // The order matters: the file size is asked for after initialize(), and startBytePosition
        // is set before the first load, which reads it to decide whether to align.
        m_dataService->initialize();
        disconnect(m_fileChangeSubscription);
        // The queued connection runs the handler in a later turn of the event loop, so the cache
        // is not cleared in the middle of the service's own signal.
        m_fileChangeSubscription = connect(m_dataService.get(), &TextViewerDataService::onFileChange, this,
                                           &DynamicListViewState::onDataServiceFileChange, Qt::QueuedConnection);
        if (auto* controller = m_options.bytePositionController.data()) {
            const int64_t length = m_dataService->getFileSize();
            m_dataService->startBytePosition = controller->initialBytePosition;
            controller->_bindEssentials(this, length, m_vertical);
        }
        _loadInitialContent();
        // The flag means that the first load has been queued, not that its lines have arrived.
        m_isDataLayerInitialized = true;
    } catch (...) {
        ErrorHandler::handleException(std::current_exception());
    }
}

// Compares the old options with the new ones and does the least work needed. A style change
// rebuilds the cached spans in place, a data change drops the cache and the service, and a soft
// wrap change alone only lays out again with another wrap width. The single rebuild comes last,
// when cache and service agree with the new options.
void DynamicListViewState::update(Options options, const TextStyle& resolvedTextStyle) {
    const Options old = std::exchange(m_options, std::move(options));
    m_context->filePath = m_options.filePath;
    m_context->limitToFileRange = m_options.limitToFileRange;
    const bool styleChanged = !(old.textStyle == m_options.textStyle) ||
                              old.showInvisibleCharacters != m_options.showInvisibleCharacters ||
                              !(m_resolvedTextStyle == resolvedTextStyle);
    if (styleChanged) {
        m_resolvedTextStyle = resolvedTextStyle;
        refreshParagraphEntries();
    }
    // Ranges are compared by start and end, and a missing range differs from any present one.
    // Going from no limit to 0..100, or from 0..100 to 0..200, therefore counts as a data change.
    auto bounds = [](const std::optional<FileRange>& r) {
        return r ? std::optional<std::pair<int64_t, int64_t>>({r->start, r->end}) : std::nullopt;
    };
    const bool dataChanged = old.filePath != m_options.filePath ||
                             old.paragraphMaxLength != m_options.paragraphMaxLength ||
                             bounds(old.limitToFileRange) != bounds(m_options.limitToFileRange);
    if (dataChanged) {
        log().fine("didUpdateWidget() data configuration changed. reinitializing data service");
        clearAllCache();
        replaceDataService();
    } else if (m_dataService) {
        m_dataService->limitToFileRange = m_options.limitToFileRange;
    }
    if (styleChanged || dataChanged || old.softWrap != m_options.softWrap) rebuild();
}

void DynamicListViewState::replaceDataService() {
    // The start byte must be read before the old service is destroyed, so that the new one begins
    // at the same place in the file.
    const int64_t anchor = m_dataService ? m_dataService->startBytePosition : 0;
    disconnect(m_fileChangeSubscription);
    m_dataService.reset();
    makeDataService(anchor);
    try {
        m_dataService->initialize();
        m_fileChangeSubscription = connect(m_dataService.get(), &TextViewerDataService::onFileChange, this,
                                           &DynamicListViewState::onDataServiceFileChange, Qt::QueuedConnection);
        if (auto* controller = m_options.bytePositionController.data())
            controller->setFileLength(m_dataService->getFileSize());
        _loadInitialContent();
        m_isDataLayerInitialized = true;
    } catch (...) {
        // With the flag cleared, the next start() initialises the data layer again.
        m_isDataLayerInitialized = false;
        ErrorHandler::handleException(std::current_exception());
    }
}

void DynamicListViewState::onDataServiceFileChange() {
    // A change is ignored until the data layer is up, while an earlier refresh is still running,
    // and while the view is not mounted.
    if (!m_isDataLayerInitialized || m_isRefreshingAfterFileChange || !isMounted()) return;
    m_isRefreshingAfterFileChange = true;
    try {
        std::optional<double> offset;
        BytePositionController* controller = m_options.bytePositionController.data();
        // The position is taken in pixels before the cache goes and is put back after the new load
        // is queued. It is a scroll offset and not a byte, so other text may stand there if the
        // file changed above it.
        if (controller && controller->scrollControllerVertical) offset = controller->scrollControllerVertical->pixels();
        clearAllCache();
        const int64_t length = m_dataService->getFileSize();
        if (controller) controller->setFileLength(length);
        _loadInitialContent();
        // An offset exists only when there was a controller, so testing it also covers the null
        // case for controller.
        if (offset && controller->scrollControllerVertical && controller->scrollControllerVertical->hasClients())
            controller->scrollControllerVertical->jumpTo(*offset);
    } catch (const std::exception& e) {
        log().warning("Failed to refresh after external file change", std::string(e.what()), "");
    }
    m_isRefreshingAfterFileChange = false;
}

// --- the line cache ---

ParagraphLineCacheEntryPtr DynamicListViewState::entry(int64_t index) const {
    // Returns null for an index that is not cached; getLineForIndex() uses that to tell lines from
    // gaps.
    const auto it = m_entries.find(index);
    return it == m_entries.end() ? nullptr : it->second.entry;
}

void DynamicListViewState::putEntry(ParagraphLineCacheEntryPtr entry) {
    // The index is read first because the entry is moved away below. m_order keeps the order of
    // loading: replacing a cached entry leaves its place unchanged, while a new index goes to the
    // end and its slot stores the list position, so pruneAround() can remove it without a search.
    const int64_t index = entry->index;
    auto it = m_entries.find(index);
    if (it != m_entries.end()) {
        it->second.entry = std::move(entry);
        return;
    }
    m_order.push_back(index);
    m_entries.emplace(index, Slot{std::move(entry), std::prev(m_order.end())});
}

std::optional<int64_t> DynamicListViewState::findIndexOfBytepositionInCache(int64_t byte) const {
    // Searches in order of loading with both ends included. If two cached lines share a boundary,
    // such as 0..10 and 10..20, byte 10 gives the one that was loaded first.
    for (const int64_t index : m_order) {
        const Line& line = m_entries.at(index).entry->line;
        if (line.start <= byte && byte <= line.end) return index;
    }
    return std::nullopt;
}

// The inner guard keeps a listener that throws from stopping those after it; the outer one covers
// the iteration itself. Without an extension point nothing is called.
template <typename F>
void DynamicListViewState::forEachListener(F&& call) {
    if (!m_options.textViewerExtensionPoint) return;
    ErrorHandler::runGuarded([&] {
        m_options.textViewerExtensionPoint->lifecycleListeners().forEach(
            [&](const std::shared_ptr<ViewerLifecycleListener>& listener) {
                ErrorHandler::runGuarded([&] { call(*listener); });
            });
    });
}

// Forgets the lines and also what was learned about the ends of the content. It queues no load, so
// a caller that wants lines again follows it with _loadInitialContent(). Listeners are told once
// the maps are already empty.
void DynamicListViewState::clearAllCache() {
    log().fine("clearAllCache()");
    m_keys.clear();
    m_entries.clear();
    m_order.clear();
    forEachListener([](ViewerLifecycleListener& l) { l.onClearCache(); });
    m_aboveChildCount.reset();
    m_belowChildCount.reset();
    // The laid-out children showed the cleared lines; the next layout starts afresh at index 0.
    m_items.clear();
    // A load that failed on the old content may be tried again.
    m_failedLoadIndex.reset();
}

// Makes new entries with the same index, line and key but a restyled span, so a line is still
// recognised by its key after a style change.
void DynamicListViewState::refreshParagraphEntries() {
    for (auto& [index, slot] : m_entries) {
        const auto& old = slot.entry;
        slot.entry = std::make_shared<ParagraphLineCacheEntry>(
            old->index, old->line, old->span->copyWith(m_options.showInvisibleCharacters, m_resolvedTextStyle),
            old->key);
    }
    // Laid-out children point at the old entries and their layouts.
    for (Item& item : m_items)
        if (item.entry) item.entry = entry(item.index);
}

// --- loads ---

void DynamicListViewState::_loadInitialContent() {
    // With both counts unknown, childExists() accepts every index again. The load has no line to
    // continue from, so it begins at the service's start byte and its first line becomes index 0.
    m_aboveChildCount.reset();
    m_belowChildCount.reset();
    _loadMore(0, true, std::nullopt);
}

void DynamicListViewState::_loadMore(int64_t index, bool forward, std::optional<Line> fromLine) {
    // Set at once rather than when the load runs: the rest of the current layout then gets
    // placeholders instead of queuing one load for each missing child.
    m_loadQueued = true;
    enqueue([this, index, forward, fromLine = std::move(fromLine)] { runLoad(index, forward, fromLine); });
}

void DynamicListViewState::enqueue(std::function<void()> task) {
    m_pendingLoad.push_back(std::move(task));
    scheduleChain();
}

void DynamicListViewState::scheduleChain() {
    // At most one timer waits at a time. While a load runs nothing is scheduled, since
    // runNextLoad() calls this again when it ends. The zero timer returns to the event loop
    // between loads, so input and painting get their turn.
    if (m_chainScheduled || m_loadRunning || m_pendingLoad.empty()) return;
    m_chainScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_chainScheduled = false;
        runNextLoad();
    });
}

void DynamicListViewState::runNextLoad() {
    if (m_pendingLoad.empty()) return;
    // The task is taken off the queue before it runs because its closing rebuild can queue further
    // loads.
    auto task = std::move(m_pendingLoad.front());
    m_pendingLoad.pop_front();
    m_loadRunning = true;
    ErrorHandler::runGuarded(task);
    m_loadRunning = false;
    // The next load starts after this one ended, whatever its outcome.
    scheduleChain();
}

void DynamicListViewState::runLoad(int64_t index, bool forward, std::optional<Line> fromLine) {
    // Other waiting loads still count as queued. If there are none, the flag must be cleared here,
    // or the rebuild at the end could never ask for the next chunk.
    m_loadQueued = !m_pendingLoad.empty();
    TextViewerDataService* service = m_dataService.get();
    if (!service) return;
    // While this is set, a layout triggered from a listener gets placeholders and queues no
    // further load.
    service->isLoading = true;
    std::exception_ptr failure;
    try {
        // Only a load without a neighbouring line aligns, and only from a start byte above 0,
        // which may fall inside a line. Later loads continue from the edge of a known line.
        const bool align = !fromLine && service->startBytePosition > 0;
        const FileRange range = service->getRangeForLoading(align, forward, fromLine);
        forEachListener([](ViewerLifecycleListener& l) { l.onBeforeLoad(); });
        const QList<LineToSliverIndexPair> pairs = service->readMoreLines(align, forward, range, index);
        if (pairs.isEmpty() && fromLine) {
            // The reader found the end of the file in this direction (it shrank, or nothing follows): the sliver
            // ends here instead of asking for the same chunk at every build.
            if (forward && index >= 0) m_belowChildCount = index;
            // Children above are counted from -1 upwards: nothing found for index -3 means that -1
            // and -2 exist, so the count is 2. Below, nothing found for index 5 means 0 to 4
            // exist, so the count is 5.
            if (!forward && index < 0) m_aboveChildCount = -index - 1;
        }
        // Keys are made before the entries because each entry is built with its own.
        for (const auto& pair : pairs) m_keys[pair.index] = GlobalKey::create();
        std::vector<ParagraphLineCacheEntryPtr> added;
        added.reserve(size_t(pairs.size()));
        for (const auto& pair : pairs) {
            auto span = std::make_shared<FeatureTextSpan>(pair.line.text, pair.line, pair.index,
                                                          m_options.showInvisibleCharacters, m_resolvedTextStyle);
            auto entry =
                std::make_shared<ParagraphLineCacheEntry>(pair.index, pair.line, std::move(span), m_keys[pair.index]);
            putEntry(entry);
            added.push_back(std::move(entry));
        }
        // Listeners hear of the new lines before pruning, so an onPruneCache that follows refers
        // to lines they already know.
        forEachListener([&](ViewerLifecycleListener& l) { l.onLoadedLines(added); });
        // The widest unwrapped width is kept as a running maximum; dropping a wide line from the
        // cache does not lower it.
        if (m_measurer)
            for (const auto& entry : added)
                m_longestLineWidth = std::max(m_longestLineWidth, m_measurer->naturalWidth(*entry));
        pruneAround(index);
        m_failedLoadIndex.reset();
    } catch (...) {
        failure = std::current_exception();
        // Remembered so that getLineForIndex() shows a placeholder for this index instead of
        // repeating the failing load at every layout. Scrolling with scrollBy(), a new viewport
        // size, a cleared cache or a later successful load lifts the block.
        m_failedLoadIndex = index;
    }
    // Must come before the rebuild: while the service counts as loading, getLineForIndex() gives
    // only placeholders for missing lines and never asks for more. The failure is reported last,
    // when the state is consistent again.
    service->isLoading = false;
    rebuild();
    if (failure) ErrorHandler::handleException(failure);
}

void DynamicListViewState::pruneAround(int64_t index) {
    // The service chooses what to drop around the index just loaded, and key, order and entry then
    // go together. Children already laid out hold their entries through shared pointers, so they
    // stay usable until the next layout.
    const std::set<int64_t> dropped = m_dataService->pruneCache(entryIndexes(), index);
    if (dropped.empty()) return;
    for (const int64_t i : dropped) {
        m_keys.erase(i);
        const auto it = m_entries.find(i);
        if (it == m_entries.end()) continue;
        // The order node goes first because its position is stored in the slot erased next.
        m_order.erase(it->second.order);
        m_entries.erase(it);
    }
    forEachListener([&](ViewerLifecycleListener& l) { l.onPruneCache(dropped); });
}

// --- children and layout ---

std::optional<DynamicListViewState::Child> DynamicListViewState::getLineForIndex(int64_t index) {
    // Resolves an index in a fixed order: the cached line, a placeholder while any load is queued
    // or running, then whatever a cached neighbour allows. Without a neighbour there is no known
    // byte to read from, so there is no child at all.
    if (auto found = entry(index)) return Child{ChildKind::line, std::move(found)};
    if ((m_dataService && m_dataService->isLoading) || m_loadQueued) return Child{ChildKind::placeholder, nullptr};
    const auto next = entry(index + 1);
    const auto previous = entry(index - 1);
    const auto& neighbour = next ? next : previous;
    const bool forward = !next;
    if (!neighbour) return std::nullopt;
    if (forward && neighbour->line.isEnd) {
        if (index >= 0) m_belowChildCount = index;
        return Child{ChildKind::endBox, nullptr};
    }
    if (!forward && neighbour->line.isStart) {
        // If line -3 is the first of the file, index -4 gives 3 children above, namely -1 to -3.
        if (index < 0) m_aboveChildCount = -index - 1;
        return Child{ChildKind::endBox, nullptr};
    }
    if (m_failedLoadIndex != index) _loadMore(index, forward, neighbour->line);
    return Child{ChildKind::placeholder, nullptr};
}

bool DynamicListViewState::childExists(int64_t index) const {
    // An unknown count means that the child may exist, so layout goes on asking until an end is
    // found. Above, the index is mirrored so that -1 becomes 0 and -2 becomes 1.
    if (index >= 0) return !m_belowChildCount || index < *m_belowChildCount;
    return !m_aboveChildCount || -index - 1 < *m_aboveChildCount;
}

double DynamicListViewState::wrapWidth() const {
    // A value of -1 stands for no wrapping. The lower bound of 1 keeps a viewport narrower than
    // its padding from producing a value that would be read as unwrapped.
    return m_options.softWrap ? std::max(1.0, m_viewport.width() - 2 * kLinePadding) : -1;
}

double DynamicListViewState::measure(const Child& child, bool mayWait, bool& estimated) {
    estimated = false;
    switch (child.kind) {
        case ChildKind::endBox:
            return 0;
        case ChildKind::placeholder:
            return kPlaceholderHeight;
        case ChildKind::line: {
            if (!m_measurer) return kMissingEntryHeight;
            const double wrap = wrapWidth();
            // Lines already laid out at this wrap width cost nothing. Others use up a budget
            // counted in characters, at least 1 each so that empty lines count too. A line that
            // may not wait is laid out even when the budget is spent: with 100 left, a line of 300
            // characters brings it to -200, and the next line that may wait is only estimated.
            if (!m_measurer->isLaidOut(*child.entry, wrap)) {
                if (mayWait && m_layoutBudget <= 0) {
                    estimated = true;
                    return m_measurer->estimatedHeight(*child.entry, wrap);
                }
                m_layoutBudget -= std::max<int64_t>(1, child.entry->line.text.size());
            }
            return m_measurer->lineHeight(*child.entry, wrap);
        }
    }
    return 0;
}

void DynamicListViewState::scheduleDeferredLayout() {
    // Gives lines with estimated heights another turn and a fresh budget. The layout below
    // schedules the next such turn while estimates remain, so a long band is finished in steps.
    if (m_deferredLayoutScheduled) return;
    m_deferredLayoutScheduled = true;
    QTimer::singleShot(kDeferredLayoutMs, this, [this] {
        m_deferredLayoutScheduled = false;
        m_layoutBudget = kLayoutBudgetPerTurn;
        ErrorHandler::runGuarded([&] {
            if (!isMounted()) return;
            // Lines that waited lie outside the viewport: the screen is painted again only if it changed.
            const double pixels = m_vertical->pixels();
            const std::vector<Item> before = itemsInViewport();
            // The callback is taken out for the duration so that layout() cannot notify by itself;
            // whether to notify is decided after comparing the viewport before and after.
            auto notify = std::exchange(onLayoutChanged, nullptr);
            layout();
            onLayoutChanged = std::move(notify);
            const std::vector<Item> after = itemsInViewport();
            const bool same =
                pixels == m_vertical->pixels() &&
                std::equal(before.begin(), before.end(), after.begin(), after.end(), [](const Item& a, const Item& b) {
                    return a.index == b.index && a.kind == b.kind && a.entry == b.entry && a.y == b.y &&
                           a.height == b.height;
                });
            if (!same && onLayoutChanged) onLayoutChanged();
        });
    });
}

// An unchanged size does nothing. A new one also lets a failed load be tried again.
void DynamicListViewState::setViewportSize(QSizeF size) {
    if (size == m_viewport) return;
    m_viewport = size;
    m_failedLoadIndex.reset();
    rebuild();
}

void DynamicListViewState::rebuild() {
    if (isMounted()) layout();
}

void DynamicListViewState::scrollBy(double pixels) {
    // Scrolling is taken as a reason to retry a failed load. The jump itself lays out through the
    // positionChanged connection.
    m_failedLoadIndex.reset();
    m_vertical->jumpTo(m_vertical->pixels() + pixels);
}

void DynamicListViewState::layout() {
    if (m_inLayout || !isMounted()) return;
    m_inLayout = true;
    m_vertical->setHasClients(true);
    // A position outside the new extents is pulled back and laid out again (at most twice more).
    for (int pass = 0; pass < 3; ++pass) {
        // The loop ends as soon as a pass leaves the position unchanged. Both the shift that keeps
        // index 0 at offset 0 and new extents can move it during a pass.
        const double before = m_vertical->pixels();
        layoutPass();
        if (m_vertical->pixels() == before) break;
    }
    // Cleared before the callback, so that code reacting to the new layout can cause another one.
    m_inLayout = false;
    if (std::any_of(m_items.begin(), m_items.end(), [](const Item& item) { return item.estimated; }))
        scheduleDeferredLayout();
    if (onLayoutChanged) onLayoutChanged();
    scheduleAfterFrame();
}

std::vector<DynamicListViewState::Item> DynamicListViewState::itemsInViewport() const {
    std::vector<Item> out;
    const double top = m_vertical->pixels();
    // Edges that only touch do not count: with the top at 100, an item at 80 of height 20 ends at
    // 100 and is left out.
    for (const Item& item : m_items)
        if (item.y + item.height > top && item.y < top + m_viewport.height()) out.push_back(item);
    return out;
}

void DynamicListViewState::layoutPass() {
    const double pixels = m_vertical->pixels();
    const double height = m_viewport.height();
    // Works on a band that reaches kCacheExtent beyond the viewport on both sides. From an anchor
    // child it walks down to the bottom of the band and then up to its top, moves the result so
    // that index 0 lies at 0, drops what is outside the band and sets the scroll extents.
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
                               [&](const Item& i) { return i.kind == ChildKind::line && inViewport(i); });
        if (it == m_items.end()) it = std::find_if(m_items.begin(), m_items.end(), inViewport);
        if (it == m_items.end())
            it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.y + i.height > top; });
        // After a jump past everything laid out, the last child is the anchor and the walk goes
        // down from there.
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
        auto child = getLineForIndex(index);
        if (!child) return std::nullopt;
        bool estimated = false;
        const double h = measure(*child, !inViewport, estimated);
        return Item{index, child->kind, child->entry, y, h, estimated};
    };

    int64_t i = anchorIndex;
    double y = anchorY;
    // The count may have become known since the last layout, so that the old anchor is now past
    // the end.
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
        // Tested after placing, so a child that crosses the bottom of the band is still included.
        if (y >= bottom) break;
    }
    const double endBottom = y;

    int64_t j = placed.empty() ? anchorIndex : placed.front().index;
    double yt = placed.empty() ? anchorY : placed.front().y;
    if (placed.empty()) {
        j = 0;
        yt = 0;
    }
    // Continues upwards from the first placed child and shares the step limit with the walk down.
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
    // Suppose the anchor -3 lies at -100 and lines -3 to -1 are now 20 high each. Index 0 then
    // lands at -40, so everything moves by 40. A position of -90 becomes -50, and the anchor stays
    // 10 above the viewport's top edge. When index 0 was not placed, the bottom of -1 marks where
    // it would start.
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
    // The former children are kept aside to find those that left the band; clear() then gives the
    // moved-from vector a defined state.
    std::vector<Item> previous = std::move(m_items);
    m_items.clear();
    double lineHeights = 0;
    int lineCount = 0;
    for (const Item& item : placed) {
        // The average uses the lines placed in this pass, even those outside the band, and ignores
        // placeholders and end boxes, whose fixed heights would distort it.
        if (item.kind == ChildKind::line) {
            lineHeights += item.height;
            ++lineCount;
        }
        if (item.y + item.height >= p - kCacheExtent && item.y <= p + height + kCacheExtent) m_items.push_back(item);
    }
    const double average = lineCount ? lineHeights / lineCount : kPlaceholderHeight;
    if (m_measurer) {
        for (const Item& item : previous) {
            if (!item.entry) continue;
            // Entries are compared by pointer, so an entry replaced under the same index is
            // unmounted as well as one that left the band.
            const bool stays =
                std::any_of(m_items.begin(), m_items.end(), [&](const Item& now) { return now.entry == item.entry; });
            if (!stays) m_measurer->unmount(*item.entry);
        }
    }

    // Each extent is unbounded until something is known about that end. It is exact when the walk
    // reached the end, and estimated from the average line height when only the count is known.
    double minExtent = -ScrollModel::kInfinity;
    if (endedAbove) {
        minExtent = std::min(endTop, 0.0);
    } else if (m_aboveChildCount) {
        // With 10 children above, the topmost placed one being -3 at -60 and an average of 20, the
        // 7 remaining ones add 140 and the extent is -200.
        const Item* topItem = placed.empty() ? nullptr : &placed.front();
        const bool above = topItem && topItem->index < 0;
        minExtent = std::min(
            0.0, (above ? topItem->y : 0.0) - average * double(*m_aboveChildCount - (above ? -topItem->index : 0)));
    }
    double maxExtent = ScrollModel::kInfinity;
    // With content from -400 to 100 and a height of 300, the largest position is -200, where the
    // last line touches the bottom edge. If the content starts at 0 and is only 100 high, the
    // result is 0 and nothing scrolls.
    if (endedBelow) {
        // The file's end is laid out: a viewer opened at one of its last lines stops with the last line at the
        // bottom, content above filling the view; it reaches below 0 while the content above the anchor allows.
        maxExtent = std::max(std::min(minExtent, 0.0), endBottomShifted - height);
    } else if (m_belowChildCount) {
        // With 100 children below, the last placed one being index 39 ending at 800 and an average
        // of 20, the other 60 add 1200. The content ends at 2000, and a height of 300 gives a
        // largest position of 1700.
        const Item* last = placed.empty() ? nullptr : &placed.back();
        const bool below = last && last->index >= 0;
        const double extent = (below ? last->y + last->height : 0.0) +
                              average * double(*m_belowChildCount - (below ? last->index + 1 : 0));
        maxExtent = std::max(0.0, extent - height);
    }
    m_vertical->setExtents(minExtent, maxExtent);
}

bool DynamicListViewState::isMounted(const GlobalKey& key) const {
    // True only for a line laid out in the band; being cached is not enough, and placeholders have
    // no entry to match.
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const Item& item) { return item.entry && item.entry->key == key; });
}

std::optional<double> DynamicListViewState::laidOutOffsetOf(int64_t index) const {
    // The result is a scroll offset measured from the top of index 0, not a place in the viewport,
    // and it exists only for children in the band.
    for (const Item& item : m_items)
        if (item.index == index) return item.y;
    return std::nullopt;
}

void DynamicListViewState::scheduleAfterFrame() {
    // Several layouts in one turn share a single update afterwards.
    if (m_afterFrameScheduled) return;
    m_afterFrameScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_afterFrameScheduled = false;
        // The next turn lays out with a budget of its own.
        m_layoutBudget = kLayoutBudgetPerTurn;
        ErrorHandler::runGuarded([&] {
            // The controller is looked up when the timer fires, not when it was scheduled, so the
            // one current at that moment is updated.
            CurrentBytePositionController* slot = m_options.currentBytePositionController;
            if (BytePositionController* controller = slot ? slot->get() : nullptr) {
                controller->_updateIfScrollable();
                controller->updateIsFullFileRendered();
            }
        });
    });
}

// --- visible paragraphs ---

std::optional<QRectF> DynamicListViewState::scrollViewBox() const {
    if (!isMounted()) return std::nullopt;
    return QRectF(QPointF(0, 0), m_viewport);
}

std::vector<std::shared_ptr<const VisibleParagraph>> DynamicListViewState::getVisibleParagraphs(QSizeF viewport) const {
    const ViewerParagraphs found = SliverParahraphHelperQueries::getVisibleParagraphs(*this, viewport);
    return {found.begin(), found.end()};
}

ViewerParagraphs DynamicListViewState::visibleParagraphs() const {
    if (!isMounted()) return {};
    return SliverParahraphHelperQueries::getVisibleParagraphs(*this, m_viewport);
}

namespace {

// Turns laid-out lines into boxes in viewport coordinates and keeps those that pass the test: an
// item at 500 with the position at 480 gets a box at 20. Placeholders and end boxes are skipped.
// With wrapping off, the box takes the whole viewport width, not that of the text.
template <typename Keep>
ViewerParagraphs collect(const DynamicListViewState& state, Keep keep, bool bottomToTop = false) {
    ViewerParagraphs out;
    if (!state.isMounted()) return out;
    const double pixels = state.verticalScrollController()->pixels();
    const double width = state.wrapWidth() > 0 ? state.wrapWidth() : state.viewportSize().width();
    for (const auto& item : state.laidOutItems()) {
        if (item.kind != DynamicListViewState::ChildKind::line || !item.entry) continue;
        const QRectF box(DynamicListViewState::kLinePadding, item.y - pixels, width, item.height);
        if (keep(box)) out.push_back(std::make_shared<ViewerParagraph>(item.entry, box));
    }
    if (bottomToTop) std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

ViewerParagraphs SliverParahraphHelperQueries::getVisibleParagraphs(const DynamicListViewState& state,
                                                                    QSizeF viewport) {
    return collect(state, [&](const QRectF& box) { return isParagraphVisible(box, viewport); });
}

// Starts at the top edge of the viewport and goes on to the end of the band, so lines below the
// screen are included.
ViewerParagraphs SliverParahraphHelperQueries::getVisibleParagraphsOrBelowContainers(
    const DynamicListViewState& state) {
    return collect(state, [](const QRectF& box) { return isParagraphVisibleOrBelowContainer(box); });
}

// The result runs from the bottom of the viewport upwards, so the first element is the lowest
// line, and lines of the band above the screen are included.
ViewerParagraphs SliverParahraphHelperQueries::getVisibleParagraphsOrAboveContainers(
    const DynamicListViewState& state) {
    const double height = state.viewportSize().height();
    return collect(
        state, [&](const QRectF& box) { return isParagraphVisibleOrAboveContainer(box, height); }, true);
}

ViewerParagraphs SliverParahraphHelperQueries::getAllParagraphs(const DynamicListViewState& state) {
    return collect(state, [](const QRectF&) { return true; });
}

bool SliverParahraphHelperQueries::isParagraphVisible(const QRectF& box, QSizeF viewport) {
    // Touching an edge is not enough vertically. Only the left edge is tested horizontally, so a
    // viewport no wider than the padding has no visible paragraph.
    return box.y() + box.height() > 0 && box.y() < viewport.height() && box.x() >= 0 && box.x() < viewport.width();
}

bool SliverParahraphHelperQueries::isParagraphVisibleOrBelowContainer(const QRectF& box) {
    // The bound is included here, unlike in isParagraphVisible(): a line that ends exactly at the
    // top edge still counts.
    return box.y() + box.height() >= 0;
}

bool SliverParahraphHelperQueries::isParagraphVisibleOrAboveContainer(const QRectF& box, double scrollViewHeight) {
    return box.y() < scrollViewHeight;
}

}  // namespace mivra
