// The widget-free state of the windowed line list: the data layer's life, the children the slivers are built from,
// the loads and the plug-ins' calls around them. Loads run one at a time (LoadChain), lines are cached and laid out
// only in a band around the viewport (ViewerLineCache, SliverLayout), so memory does not grow with the file.

#include "ui/model/viewer/dynamic_list_view_state.h"

#include <QTimer>
#include <algorithm>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/model/viewer/feature_text_span.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("DynamicListViewState");
}

}  // namespace

// The layout takes its children from this object through the privately inherited
// SliverChildSource, and it is built last because it needs the vertical scroll model. That model
// stays owned by this object as its QObject parent.
DynamicListViewState::DynamicListViewState(Options options, LineMeasurer* measurer, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_measurer(measurer),
      m_vertical(new ScrollModel(this)),
      m_horizontal(new ScrollModel(this)),
      m_context(std::make_shared<DynamicListViewerContext>()),
      m_paintContext(std::make_shared<PaintContext>()),
      m_loads(this),
      m_layout(std::make_unique<SliverLayout>(static_cast<SliverChildSource&>(*this), m_vertical, measurer)) {
    m_layout->setSoftWrap(m_options.softWrap);
    // onLayoutChanged is looked up at each call and not captured, so a view can set or replace it
    // after construction.
    m_layout->onChanged = [this] {
        if (onLayoutChanged) onLayoutChanged();
    };
    m_layout->afterLayout = [this] { scheduleAfterFrame(); };
    // Every move of the vertical scroll position runs a layout, so code that calls jumpTo on the
    // model must expect children to be built and loads to be queued.
    connect(m_vertical, &ScrollModel::positionChanged, this, [this] { layout(); });
}

DynamicListViewState::~DynamicListViewState() {
    // Listeners are not told and a bound controller is not unbound: they hold this state weakly and see it go.
    disconnect(m_fileChangeSubscription);
    // Waiting loads use m_dataService and the line cache, so they are dropped before the service
    // goes.
    m_loads.clear();
    m_dataService.reset();
}

TextStyle DynamicListViewState::resolveViewerStyles(const std::optional<TextStyle>& textStyle,
                                                    const QColor& bodyMediumColor) {
    if (!textStyle) {
        TextStyle style = TextStyle().withSize(12).withColor(bodyMediumColor);
        style.family = QStringLiteral("JetBrains Mono");
        return style;
    }
    // An invalid theme colour leaves the given style as it is, including its own colour.
    return bodyMediumColor.isValid() ? textStyle->withColor(bodyMediumColor) : *textStyle;
}

// This only constructs the service around the anchor byte and replaces the one held before. The
// caller still has to call initialize(), and does so inside a try block because that step can
// fail.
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
    // The context is filled before any listener sees it, because onInit receives this same shared
    // object.
    m_context->verticalScrollController = m_vertical;
    m_context->horizontalScrollController = m_horizontal;
    m_context->overlayMessageController = m_options.overlayMessageController;
    m_context->viewerState = this;
    m_context->filePath = m_options.filePath;
    m_context->limitToFileRange = m_options.limitToFileRange;
    if (m_options.textViewerExtensionPoint) {
        m_options.textViewerExtensionPoint->lifecycleListeners().forEach(
            [&](const std::shared_ptr<ViewerLifecycleListener>& listener) {
                // Listeners are recognised by address, so a repeated start() does not initialise
                // one twice. The insertion comes before the call, so a listener whose onInit
                // throws is not called again either.
                if (!m_attached.insert(listener.get()).second) return;
                ErrorHandler::runGuarded([&] { listener->onInit(m_context); });
            });
    }
    m_resolvedTextStyle = resolvedTextStyle;
    // On a first start nothing is cached yet and this is skipped. On a later one the cached lines
    // were built in the previous style and need new spans before they are laid out.
    if (!m_lines.empty()) {
        refreshParagraphEntries();
        rebuild();
    }
    if (!m_isDataLayerInitialized) initializeDataLayer();
}

void DynamicListViewState::initializeDataLayer() {
    // Everything here runs in one go on the UI thread, so no second reader, watcher or binding can start while it
    // runs; a failure leaves the flag unset and the next change starts it again.
    try {
        m_dataService->initialize();
        // An earlier attempt may have connected and then failed at a later step, so the old
        // connection is removed before a new one is made. The queued connection lets the handler
        // run from the event loop and not inside the service's own signal.
        disconnect(m_fileChangeSubscription);
        m_fileChangeSubscription = connect(m_dataService.get(), &TextViewerDataService::onFileChange, this,
                                           &DynamicListViewState::onDataServiceFileChange, Qt::QueuedConnection);
        if (auto* controller = m_options.bytePositionController.data()) {
            const int64_t length = m_dataService->getFileSize();
            // The controller's initial byte is read again here because it may have changed since
            // the service was made. It must be set before the first load, which decides from it
            // whether to align.
            m_dataService->startBytePosition = controller->initialBytePosition;
            controller->_bindEssentials(this, length, m_vertical);
        }
        _loadInitialContent();
        // The flag says that the service is open and the first load has been handed to the chain,
        // not that its lines were read. A failing read is dealt with in runLoad().
        m_isDataLayerInitialized = true;
    } catch (...) {
        ErrorHandler::handleException(std::current_exception());
    }
}

void DynamicListViewState::update(Options options, const TextStyle& resolvedTextStyle) {
    // The old options are kept whole so that each setting can be compared with its new value after
    // the swap.
    const Options old = std::exchange(m_options, std::move(options));
    m_layout->setSoftWrap(m_options.softWrap);
    m_context->filePath = m_options.filePath;
    m_context->limitToFileRange = m_options.limitToFileRange;
    const bool styleChanged = !(old.textStyle == m_options.textStyle) ||
                              old.showInvisibleCharacters != m_options.showInvisibleCharacters ||
                              !(m_resolvedTextStyle == resolvedTextStyle);
    if (styleChanged) {
        m_resolvedTextStyle = resolvedTextStyle;
        refreshParagraphEntries();
    }
    // Ranges are compared by their two numbers, so a new object with the same start and end does
    // not reload the file. A missing range equals only another missing range.
    auto bounds = [](const std::optional<FileRange>& r) {
        return r ? std::optional<std::pair<int64_t, int64_t>>({r->start, r->end}) : std::nullopt;
    };
    const bool dataChanged = old.filePath != m_options.filePath ||
                             old.paragraphMaxLength != m_options.paragraphMaxLength ||
                             bounds(old.limitToFileRange) != bounds(m_options.limitToFileRange);
    if (dataChanged) {
        log().fine("didUpdateWidget() data configuration changed. reinitializing data service");
        // The cache is emptied first, so no line of the old configuration remains when the new
        // service starts to load.
        clearAllCache();
        replaceDataService();
    } else if (m_dataService) {
        m_dataService->limitToFileRange = m_options.limitToFileRange;
    }
    // One rebuild serves all the changes above, and it runs after the entries and the service are
    // up to date.
    if (styleChanged || dataChanged || old.softWrap != m_options.softWrap) rebuild();
}

void DynamicListViewState::replaceDataService() {
    // The anchor byte is carried over from the old service, so the list starts again at the byte
    // it was anchored to and not at the controller's initial one.
    const int64_t anchor = m_dataService ? m_dataService->startBytePosition : 0;
    disconnect(m_fileChangeSubscription);
    // The old service is destroyed before its successor is made, so the two never exist side by
    // side.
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
        // With the flag unset, file change signals are ignored and the next start() runs
        // initializeDataLayer() again.
        m_isDataLayerInitialized = false;
        ErrorHandler::handleException(std::current_exception());
    }
}

void DynamicListViewState::onDataServiceFileChange() {
    // The refresh flag keeps a second refresh from starting inside a running one, and a list
    // without a viewport does not reload.
    if (!m_isDataLayerInitialized || m_isRefreshingAfterFileChange || !isMounted()) return;
    m_isRefreshingAfterFileChange = true;
    try {
        std::optional<double> offset;
        BytePositionController* controller = m_options.bytePositionController.data();
        // The position is read before the cache is cleared, since clearing also resets the layout.
        // It is kept in pixels, so a line that moved within the file is not followed.
        if (controller && controller->scrollControllerVertical) offset = controller->scrollControllerVertical->pixels();
        clearAllCache();
        const int64_t length = m_dataService->getFileSize();
        if (controller) controller->setFileLength(length);
        _loadInitialContent();
        if (offset && controller->scrollControllerVertical && controller->scrollControllerVertical->hasClients())
            controller->scrollControllerVertical->jumpTo(*offset);
    } catch (const std::exception& e) {
        log().warning("Failed to refresh after external file change", std::string(e.what()), "");
    }
    m_isRefreshingAfterFileChange = false;
}

// --- the line cache ---

ParagraphLineCacheEntryPtr DynamicListViewState::entry(int64_t index) const {
    return m_lines.entry(index);
}

std::optional<int64_t> DynamicListViewState::findIndexOfBytepositionInCache(int64_t byte) const {
    return m_lines.findIndexOfByte(byte);
}

// The inner guard wraps each listener's call by itself, while the outer one covers the walk
// through the list.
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

void DynamicListViewState::clearAllCache() {
    log().fine("clearAllCache()");
    // Lines go before the listeners are told, so a plug-in that looks at the cache in onClearCache
    // finds it empty. Weak references left in m_unmeasured expire and are skipped when their turn
    // comes.
    m_lines.clear();
    forEachListener([](ViewerLifecycleListener& l) { l.onClearCache(); });
    // Without a count, that end of the list is open again until a build or a load meets the start
    // or end of the file.
    m_aboveChildCount.reset();
    m_belowChildCount.reset();
    // The laid-out children showed the cleared lines; the next layout starts afresh at index 0.
    m_layout->clear();
    m_failedLoadIndex.reset();
}

void DynamicListViewState::refreshParagraphEntries() {
    // Lines still waiting for their width wait on in their new entries; the old ones go with the replacement.
    std::vector<int64_t> unmeasured;
    // The indexes are collected before the replacement, because the weak references can no longer
    // be followed once the old entries are gone.
    for (const auto& waiting : m_unmeasured)
        if (const auto old = waiting.lock()) unmeasured.push_back(old->index);
    m_lines.replaceEach([&](const ParagraphLineCacheEntryPtr& old) {
        // Index, line and key are carried over and only the span is new, so a restyle needs no
        // read from the file.
        return std::make_shared<ParagraphLineCacheEntry>(
            old->index, old->line, old->span->copyWith(m_options.showInvisibleCharacters, m_resolvedTextStyle),
            old->key);
    });
    m_unmeasured.clear();
    for (const int64_t index : unmeasured)
        if (auto now = entry(index)) m_unmeasured.push_back(now);
    scheduleWidths();
    // Laid-out children point at the old entries and their layouts.
    m_layout->replaceEntries([this](int64_t index) { return entry(index); });
}

// --- loads ---

void DynamicListViewState::_loadInitialContent() {
    m_aboveChildCount.reset();
    m_belowChildCount.reset();
    // A load without a line to continue from is the anchor load: it starts at the service's start
    // byte and places its lines from index 0.
    _loadMore(0, true, std::nullopt);
}

void DynamicListViewState::_loadMore(int64_t index, bool forward, std::optional<Line> fromLine) {
    m_loads.enqueue([this, index, forward, fromLine = std::move(fromLine)] { runLoad(index, forward, fromLine); });
}

void DynamicListViewState::runLoad(int64_t index, bool forward, std::optional<Line> fromLine) {
    // The service is looked up when the load runs and not when it was queued, so a load that
    // waited through a replacement uses the current service.
    TextViewerDataService* service = m_dataService.get();
    if (!service) return;
    service->isLoading = true;
    std::exception_ptr failure;
    try {
        // Only an anchor load away from byte 0 is aligned, since that byte may fall inside a line.
        // Start byte 5000 without a line gives true; start byte 0, or any load that continues from
        // a known line, gives false.
        const bool align = !fromLine && service->startBytePosition > 0;
        const FileRange range = service->getRangeForLoading(align, forward, fromLine);
        forEachListener([](ViewerLifecycleListener& l) { l.onBeforeLoad(); });
        const QList<LineToSliverIndexPair> pairs = service->readMoreLines(align, forward, range, index);
        if (pairs.isEmpty() && fromLine) {
            // The reader found the end of the file in this direction (it shrank, or nothing follows): the sliver
            // ends here instead of asking for the same chunk at every build.
            if (forward && index >= 0) m_belowChildCount = index;
            // If index -6 was asked for and nothing precedes, the above sliver holds -1 to -5 and
            // its count is 6 - 1 = 5.
            if (!forward && index < 0) m_aboveChildCount = -index - 1;
        }
        // Keys are renewed before the entries are built, because each entry takes its key with
        // keys().at(), which throws for an index that has none.
        for (const auto& pair : pairs) m_lines.renewKey(pair.index);
        std::vector<ParagraphLineCacheEntryPtr> added;
        added.reserve(size_t(pairs.size()));
        for (const auto& pair : pairs) {
            auto span = std::make_shared<FeatureTextSpan>(pair.line.text, pair.line, pair.index,
                                                          m_options.showInvisibleCharacters, m_resolvedTextStyle);
            auto entry = std::make_shared<ParagraphLineCacheEntry>(pair.index, pair.line, std::move(span),
                                                                   m_lines.keys().at(pair.index));
            m_lines.put(entry);
            added.push_back(std::move(entry));
        }
        // Listeners are told once the whole chunk is cached and before pruning, so they can look
        // up any of the new lines.
        forEachListener([&](ViewerLifecycleListener& l) { l.onLoadedLines(added); });
        if (m_measurer) {
            for (const auto& entry : added) {
                // Widths that can be had cheaply count at once; the other lines join the queue
                // that measureWidths() works through.
                if (const std::optional<double> width = m_measurer->cheapNaturalWidth(*entry))
                    m_longestLineWidth = std::max(m_longestLineWidth, *width);
                else
                    m_unmeasured.push_back(entry);
            }
            scheduleWidths();
        }
        pruneAround(index);
        m_failedLoadIndex.reset();
    } catch (...) {
        failure = std::current_exception();
        // The index is recorded before the rebuild below, which would otherwise ask for the same
        // chunk again straight away.
        m_failedLoadIndex = index;
    }
    // Loading must be over before the rebuild, because getLineForIndex() answers a missing line
    // with a bare placeholder while it lasts and would not queue the next chunk.
    service->isLoading = false;
    rebuild();
    // The error is reported last, when the flags and the layout are already settled.
    if (failure) ErrorHandler::handleException(failure);
}

void DynamicListViewState::scheduleWidths() {
    // At most one timer is pending. Each turn calls this again after measuring, so the chain goes
    // on until the queue is empty.
    if (m_unmeasured.empty() || m_widthsScheduled) return;
    m_widthsScheduled = true;
    QTimer::singleShot(kDeferredLayoutMs, this, [this] {
        m_widthsScheduled = false;
        ErrorHandler::runGuarded([&] { measureWidths(); });
        scheduleWidths();
    });
}

void DynamicListViewState::measureWidths() {
    const double before = m_longestLineWidth;
    int64_t budget = kLayoutBudgetPerTurn;
    // The budget is checked before a line and charged with its full length, so even a line longer
    // than the budget gets measured and the queue always moves on. With 2000-character lines, 4096
    // falls to 2096, 96 and -1904, which makes three lines in the turn.
    while (!m_unmeasured.empty() && budget > 0) {
        const ParagraphLineCacheEntryPtr entry = m_unmeasured.front().lock();
        m_unmeasured.pop_front();
        // A line dropped before its turn is no longer shown.
        if (!entry || !m_measurer) continue;
        // An empty line still costs 1, so a long run of them cannot fill a turn without end.
        budget -= std::max<int64_t>(1, entry->line.text.size());
        m_longestLineWidth = std::max(m_longestLineWidth, m_measurer->naturalWidth(*entry));
    }
    if (m_longestLineWidth != before && onLayoutChanged) onLayoutChanged();
}

void DynamicListViewState::pruneAround(int64_t index) {
    // The service chooses which indexes to drop, given those cached and the index just loaded. A
    // dropped line is loaded again from its neighbour when a build next reaches it.
    const std::set<int64_t> dropped = m_dataService->pruneCache(entryIndexes(), index);
    if (dropped.empty()) return;
    m_lines.erase(dropped);
    forEachListener([&](ViewerLifecycleListener& l) { l.onPruneCache(dropped); });
}

// --- children and layout ---

std::optional<DynamicListViewState::Child> DynamicListViewState::getLineForIndex(int64_t index) {
    // Cached lines are answered first, so they stay visible while another chunk loads.
    if (auto found = entry(index)) return Child{ChildKind::line, std::move(found)};
    if ((m_dataService && m_dataService->isLoading) || m_loads.hasWaiting())
        return Child{ChildKind::placeholder, nullptr};
    // A missing line is reached from a cached neighbour, and the one below wins. With 0 cached,
    // index -1 loads backward from it; with 39 cached and 41 not, index 40 loads forward from 39.
    const auto next = entry(index + 1);
    const auto previous = entry(index - 1);
    const auto& neighbour = next ? next : previous;
    const bool forward = !next;
    // With no cached line on either side there is nothing to continue from, so the sliver gets no
    // child here.
    if (!neighbour) return std::nullopt;
    if (forward && neighbour->line.isEnd) {
        if (index >= 0) m_belowChildCount = index;
        return Child{ChildKind::endBox, nullptr};
    }
    if (!forward && neighbour->line.isStart) {
        if (index < 0) m_aboveChildCount = -index - 1;
        return Child{ChildKind::endBox, nullptr};
    }
    if (m_failedLoadIndex != index) _loadMore(index, forward, neighbour->line);
    return Child{ChildKind::placeholder, nullptr};
}

void DynamicListViewState::setViewportSize(QSizeF size) {
    if (!m_layout->setViewportSize(size)) return;
    m_failedLoadIndex.reset();
    rebuild();
}

void DynamicListViewState::rebuild() {
    // Before the view has given a size, loads only fill the cache, and the first setViewportSize()
    // lays their lines out.
    if (isMounted()) layout();
}

void DynamicListViewState::scrollBy(double pixels) {
    // This comes before the jump, because the jump itself runs a layout and that layout should be
    // free to retry the failed index.
    m_failedLoadIndex.reset();
    m_vertical->jumpTo(m_vertical->pixels() + pixels);
}

void DynamicListViewState::layout() {
    m_layout->layout();
}

void DynamicListViewState::scheduleAfterFrame() {
    // Several layouts within one turn of the event loop share a single callback.
    if (m_afterFrameScheduled) return;
    m_afterFrameScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared first, so a layout caused by the work below can schedule its own
        // callback.
        m_afterFrameScheduled = false;
        // The frame is done: lines of the band that wait are laid out in the turns that follow.
        m_layout->startTurn();
        ErrorHandler::runGuarded([&] {
            // The controller told here is the one in the process-wide slot, which need not be the
            // one in this list's own options. An empty slot means that nobody is told.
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
    // The box starts at (0, 0), which makes the scroll view's top left corner the origin for
    // paragraph positions.
    return QRectF(QPointF(0, 0), viewportSize());
}

std::vector<std::shared_ptr<const VisibleParagraph>> DynamicListViewState::getVisibleParagraphs(QSizeF viewport) const {
    const ViewerParagraphs found = SliverParahraphHelperQueries::getVisibleParagraphs(*this, viewport);
    return {found.begin(), found.end()};
}

ViewerParagraphs DynamicListViewState::visibleParagraphs() const {
    if (!isMounted()) return {};
    return SliverParahraphHelperQueries::getVisibleParagraphs(*this, viewportSize());
}

}  // namespace mivra
