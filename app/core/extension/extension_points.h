#pragma once

#include <QFuture>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/extension/owner.h"
#include "extensions/pasteflow/paste_flow_stats_reporter.h"

class QPainter;
class QWidget;

namespace mivra {

class CatalogItemDto;
class DynamicListViewerContext;
class ExtensionPersistenceService;
struct ParagraphLineCacheEntry;
struct SearchRecord;

// A contribution list was changed while it was being walked.
class ConcurrentModificationError : public std::logic_error {
public:
    ConcurrentModificationError() : std::logic_error("Concurrent modification during iteration") {}
};

// A growable list of contributions. A walk fails with ConcurrentModificationError when the list changes under it.
template <typename T>
class ContributionList {
public:
    void add(T item) {
        m_items.push_back(std::move(item));
        ++m_modifications;
    }
    void clear() {
        m_items.clear();
        ++m_modifications;
    }
    const std::vector<T>& items() const { return m_items; }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    // Calls `visit` on each item in order.
    template <typename F>
    void forEach(F&& visit) const {
        const auto start = m_modifications;
        for (size_t i = 0; i < m_items.size(); ++i) {
            // Copied: the call may change the list.
            T item = m_items[i];
            visit(item);
            if (m_modifications != start) throw ConcurrentModificationError();
        }
    }

private:
    std::vector<T> m_items;
    unsigned long m_modifications = 0;
};

// The viewer's plug-in listener; the viewer calls it as its lines load and go.
class ViewerLifecycleListener {
public:
    virtual ~ViewerLifecycleListener() = default;
    virtual QFuture<void> onInit(std::shared_ptr<DynamicListViewerContext> context) = 0;
    virtual QFuture<void> onBeforeLoad() = 0;
    virtual QFuture<void> onLoadedLines(const std::vector<std::shared_ptr<ParagraphLineCacheEntry>>& lines) = 0;
    virtual void onPruneCache(const std::set<int64_t>& removedLineIndexes) = 0;
    virtual void onClearCache() = 0;
    virtual void onDispose() = 0;
};

// One laid-out line of the viewer as it was at the last paint.
class VisibleParagraph {
public:
    virtual ~VisibleParagraph() = default;
    // The index of the line in the viewer's line cache.
    virtual int64_t lineIndex() const = 0;
    // Its box in the coordinates of the viewer's scroll view.
    virtual QRectF rect() const = 0;
};

// What the painter of the plug-in layers records at each paint for the layers' builders; empty until the first paint.
struct PaintContext {
    std::vector<std::shared_ptr<const VisibleParagraph>> paragraphs;  // top to bottom
    std::optional<QRectF> renderBox;                                  // the scroll view's box
};

// What the viewer answers the painter: its scroll view's box (none before it has one) and the paragraphs visible
// in a viewport of the given size, top to bottom.
class SliverParahraphHelper {
public:
    virtual ~SliverParahraphHelper() = default;
    virtual std::optional<QRectF> scrollViewBox() const = 0;
    virtual std::vector<std::shared_ptr<const VisibleParagraph>> getVisibleParagraphs(QSizeF viewport) const = 0;
};

// The painter under each plug-in layer: it paints nothing and refreshes the viewer's PaintContext, so the layer's
// builders see the state of the last paint. It must be repainted whenever the visible lines move.
class PluginPainterWrapper {
public:
    PluginPainterWrapper(std::weak_ptr<const SliverParahraphHelper> source, std::shared_ptr<PaintContext> context)
        : m_source(std::move(source)), m_context(std::move(context)) {}
    void paint(QPainter* painter, QSizeF size) const;
    const std::shared_ptr<PaintContext>& paintContext() const { return m_context; }

private:
    std::weak_ptr<const SliverParahraphHelper> m_source;
    std::shared_ptr<PaintContext> m_context;
};

struct TextViewerContextMenuRequest {
    QWidget* context = nullptr;  // the viewer
    QPointF localPosition;
};

// One menu section contributed to the viewer's context menu.
struct TextViewerContextMenuContribution {
    struct Item {
        QString title;
        std::function<void()> onSelected;
        bool enabled = true;
    };
    std::vector<Item> items;
    QString title;
};

enum class PointerIntentType { primaryDoubleTap };
struct PointerIntentRequest {
    PointerIntentType type = PointerIntentType::primaryDoubleTap;
    QPointF localPosition;
};
// handled: consumed, ask nobody else; handledAndContinue: consumed, ask the next handler too.
enum class PointerIntentResult { ignored, handled, handledAndContinue };

// View elements are made per viewer (a widget has one parent): each factory builds a new one under `parent`.
using ViewElementFactory = std::function<QWidget*(QWidget* parent)>;
using PaintContextElementFactory = std::function<QWidget*(QWidget* parent, const std::shared_ptr<PaintContext>&)>;
using ContextMenuProvider =
    std::function<std::optional<TextViewerContextMenuContribution>(const TextViewerContextMenuRequest&)>;
using PointerIntentHandler = std::function<PointerIntentResult(const PointerIntentRequest&)>;

// The text viewer's contribution lists.
class TextViewerExtensionPoint {
public:
    void registerLifecycleListener(std::shared_ptr<ViewerLifecycleListener> listener) {
        m_lifecycleListeners.add(std::move(listener));
    }
    void registerToolbarWidget(ViewElementFactory widget) { m_toolbarWidgets.add(std::move(widget)); }
    void registerContextMenuProvider(ContextMenuProvider provider) { m_contextMenuProviders.add(std::move(provider)); }
    void registerPointerIntentHandler(PointerIntentHandler handler) { m_pointerIntentHandlers.add(std::move(handler)); }
    void registerStackedWidgetWithPaintContext(PaintContextElementFactory builder) {
        m_stackedWidgetsAboveWithPaintContext.add(std::move(builder));
    }

    const ContributionList<std::shared_ptr<ViewerLifecycleListener>>& lifecycleListeners() const {
        return m_lifecycleListeners;
    }
    ContributionList<ViewElementFactory>& toolbarWidgets() { return m_toolbarWidgets; }
    const ContributionList<ContextMenuProvider>& contextMenuProviders() const { return m_contextMenuProviders; }
    const ContributionList<PointerIntentHandler>& pointerIntentHandlers() const { return m_pointerIntentHandlers; }
    const ContributionList<ViewElementFactory>& stackedWidgetsAbove() const { return m_stackedWidgetsAbove; }
    const ContributionList<ViewElementFactory>& stackedWidgetsBelow() const { return m_stackedWidgetsBelow; }
    const ContributionList<PaintContextElementFactory>& stackedWidgetsAboveWithPaintContext() const {
        return m_stackedWidgetsAboveWithPaintContext;
    }
    const ContributionList<PaintContextElementFactory>& stackedWidgetsBelowWithPaintContext() const {
        return m_stackedWidgetsBelowWithPaintContext;
    }

    // Tells every lifecycle listener, then empties all lists.
    void dispose();
    std::string toString() const;

private:
    ContributionList<std::shared_ptr<ViewerLifecycleListener>> m_lifecycleListeners;
    ContributionList<ViewElementFactory> m_toolbarWidgets;
    ContributionList<ContextMenuProvider> m_contextMenuProviders;
    ContributionList<PointerIntentHandler> m_pointerIntentHandlers;
    ContributionList<ViewElementFactory> m_stackedWidgetsAbove;
    ContributionList<ViewElementFactory> m_stackedWidgetsBelow;
    ContributionList<PaintContextElementFactory> m_stackedWidgetsAboveWithPaintContext;
    ContributionList<PaintContextElementFactory> m_stackedWidgetsBelowWithPaintContext;
};

class SearchListener {
public:
    virtual ~SearchListener() = default;
    // Written by the search panel after each debounced search.
    std::optional<QString> searchTerm;
    virtual void onSearchItemSelected(const SearchRecord& record) = 0;
};

class SearchExtensionPoint {
public:
    void registerSearchListener(std::shared_ptr<SearchListener> listener) { m_listeners.add(std::move(listener)); }
    const ContributionList<std::shared_ptr<SearchListener>>& searchListeners() const { return m_listeners; }

private:
    ContributionList<std::shared_ptr<SearchListener>> m_listeners;
};

class CatalogChangeListener {
public:
    virtual ~CatalogChangeListener() = default;
    virtual void onCatalogItemAdded() = 0;
    virtual void onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) = 0;
};

class SourceCatalogExtensionPoints {
public:
    void registerCatalogChangeListener(std::shared_ptr<CatalogChangeListener> listener) {
        m_listeners.add(std::move(listener));
    }
    const ContributionList<std::shared_ptr<CatalogChangeListener>>& catalogChangeListeners() const {
        return m_listeners;
    }
    void notifyCatalogItemAdded() const;
    void notifyCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) const;

private:
    ContributionList<std::shared_ptr<CatalogChangeListener>> m_listeners;
};

// Read and save access of one owner to its statistics data.
class StatisticPersistanceSession {
public:
    StatisticPersistanceSession(OwnerPtr owner, std::shared_ptr<StatisticOwnerStore> store)
        : m_owner(std::move(owner)), m_store(std::move(store)) {}
    const OwnerPtr& owner() const { return m_owner; }
    // A copy of the owner's map, or none.
    void read(Callback<std::optional<nlohmann::ordered_json>> done) const {
        m_store->read(m_owner->id, std::move(done));
    }
    // Replaces the owner's map; `done` runs once the file save is scheduled.
    void save(const nlohmann::ordered_json& data, Callback<> done) const {
        m_store->save(m_owner->id, data, std::move(done));
    }

private:
    OwnerPtr m_owner;
    std::shared_ptr<StatisticOwnerStore> m_store;
};

// The statistics service as extensions see it.
class StatisticExtensionPoint {
public:
    explicit StatisticExtensionPoint(std::shared_ptr<StatisticOwnerStore> store = nullptr)
        : m_store(std::move(store)) {}
    void setStore(std::shared_ptr<StatisticOwnerStore> store) { m_store = std::move(store); }
    const std::shared_ptr<StatisticOwnerStore>& store() const { return m_store; }
    std::shared_ptr<StatisticPersistanceSession> createSession(OwnerPtr owner) const {
        return std::make_shared<StatisticPersistanceSession>(std::move(owner), m_store);
    }

private:
    std::shared_ptr<StatisticOwnerStore> m_store;
};

// The process-wide extension points.
class ExtensionPoints {
public:
    static ExtensionPoints& instance();

    TextViewerExtensionPoint textViewer;
    SearchExtensionPoint search;
    SourceCatalogExtensionPoints sourceCatalog;
    StatisticExtensionPoint statistic;

    // Keeps the first service registered; later calls are ignored.
    void registerPersistenceService(std::shared_ptr<ExtensionPersistenceService> service) {
        if (!m_persistence) m_persistence = std::move(service);
    }
    const std::shared_ptr<ExtensionPersistenceService>& persistence() const { return m_persistence; }

private:
    std::shared_ptr<ExtensionPersistenceService> m_persistence;
};

}  // namespace mivra
