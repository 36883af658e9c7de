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
#include <string>
#include <vector>

#include "core/extension/contribution_list.h"

// Widgets are only named here; the views that make them live in the ui layer.
class QPainter;
class QWidget;

namespace mivra {

class DynamicListViewerContext;
struct ParagraphLineCacheEntry;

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
        QString tooltip{};
        // The entry's icon as a paste flow names it (an icon theme name, or a glyph); none when neither is set.
        QString iconThemeName{};
        char32_t iconGlyph = 0;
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

}  // namespace mivra
