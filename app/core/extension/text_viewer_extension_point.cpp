// The contract between the text viewer and its plug-ins; widgets are only named here, the ui layer makes them.
#include "core/extension/text_viewer_extension_point.h"

namespace mivra {

// Works by side effect on the shared context, which is why it can be const. If the viewer is gone
// or its scroll view has no box yet, the context keeps what the previous paint recorded; otherwise
// both fields are replaced together.
void PluginPainterWrapper::paint(QPainter*, QSizeF size) const {
    auto source = m_source.lock();
    if (!source) return;
    std::optional<QRectF> box = source->scrollViewBox();
    if (!box) return;
    m_context->paragraphs = source->getVisibleParagraphs(size);
    m_context->renderBox = box;
}

// Listeners are told while all the lists are still filled, so `onDispose` can still rely on them.
// It must not register a lifecycle listener: the walk would throw and none of the lists would be
// cleared.
void TextViewerExtensionPoint::dispose() {
    m_lifecycleListeners.forEach([](const std::shared_ptr<ViewerLifecycleListener>& l) { l->onDispose(); });
    m_lifecycleListeners.clear();
    m_toolbarWidgets.clear();
    m_contextMenuProviders.clear();
    m_pointerIntentHandlers.clear();
    m_stackedWidgetsAbove.clear();
    m_stackedWidgetsBelow.clear();
    m_stackedWidgetsAboveWithPaintContext.clear();
    m_stackedWidgetsBelowWithPaintContext.clear();
}

std::string TextViewerExtensionPoint::toString() const {
    auto n = [](size_t count) { return std::to_string(count); };
    return "TextViewerExtensionPoint(lifecycleListeners=" + n(m_lifecycleListeners.size()) +
           ", toolbarWidgets=" + n(m_toolbarWidgets.size()) +
           ", stackedWidgetsAbove=" + n(m_stackedWidgetsAbove.size()) +
           ", stackedWidgetsBelow=" + n(m_stackedWidgetsBelow.size()) +
           ", stackedWidgetsAboveWithPaintContext=" + n(m_stackedWidgetsAboveWithPaintContext.size()) +
           ", stackedWidgetsBelowWithPaintContext=" + n(m_stackedWidgetsBelowWithPaintContext.size()) +
           ", pointerIntentHandlers=" + n(m_pointerIntentHandlers.size()) + ")";
}

}  // namespace mivra
