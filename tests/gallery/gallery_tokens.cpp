// Token outlines over the text viewer: every token outlined, one hovered and one selected, and only the hovered and
// the selected one, in the theme's outline styles.
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <optional>

#include "catalog_stack.h"
#include "gallery_support.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/token_overlay_layer.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;

namespace gallery {
namespace {

void renderTokens(const Context& context) {
    QTemporaryDir files;
    const QString path = files.path() + "/tokens_sample.log";
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(
            "2026-12-16 02:14:52.118 INFO  [main] session=7f3a9c user=mara@example.org\n"
            "2026-12-16 02:14:53.007 WARN  [sync] slow tokenizer 'ids' on /var/log/app/service.log "
            "(1834 ms for 512 KiB; the file keeps growing)\n"
            "2026-12-16 02:14:53.010 INFO  [sync] caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
            "\xF0\x9F\x98\x80 order=A-1042 total=99.95\n"
            "\n"
            "    indented line with  two  spaces\n");
        for (int i = 0; i < 12; ++i)
            file.write(QByteArray("2026-12-16 02:15:") + QByteArray::number(10 + i) + ".000 DEBUG [worker-" +
                       QByteArray::number(i % 4) + "] request id=" + QByteArray::number(100000 + i * 37) +
                       " status=200\n");
    }
    const TokenizerProcessorsRegistry registry;
    const AppThemeExtension& theme = context.ui.theme.extension();
    struct Variant {
        const char* name;
        bool outlineAll;
    };
    for (const Variant& v : {Variant{"tokens_all_outlined", true}, Variant{"tokens_hovered_and_selected", false}}) {
        auto controller = std::make_shared<TokensController>("gallery", registry, true);
        TextViewerExtensionPoint points;
        points.registerLifecycleListener(controller);
        TokenOverlayLayer* layer = nullptr;
        points.registerStackedWidgetWithPaintContext([&](QWidget* parent, const std::shared_ptr<PaintContext>& c) {
            TokenOverlayLayer::Parameters p;
            p.paintContext = c;
            p.outlineAllTokens = v.outlineAll;
            p.defaultStyle = theme.defaultTokenOutlineStyle;
            p.hoveredStyle = theme.hoveredTokenOutlineStyle;
            p.selectedStyle = theme.selectedTokenOutlineStyle;
            p.controller = controller;
            p.onTokenTap = [&](const LineRange& r) { controller->tokenSelectionDelegate().updateSelection(r); };
            layer = new TokenOverlayLayer(p, parent);
            return layer;
        });
        DynamicListView::Parameters parameters;
        parameters.filePath = path;
        parameters.textViewerExtensionPoint = &points;
        auto* view = new DynamicListView(context.ui.theme, parameters);
        auto host = page(view, QSize(640, 300));
        waitUntil([view] { return view->state().isIdle(); }, 1000);
        controller->configure(
            mivra::test::tokenizerRecord("words", "regexp_matcher", {{"matchPattern", "[^\\s\\[\\]()'=;]+"}}));
        waitUntil([&] { return controller->pluginState().lineRangeCache.size() == view->state().entryCount(); });
        view->viewport()->repaint();
        // One selected token (the user id) and one hovered (the log level of the second line).
        if (const auto* first = controller->pluginState().lineRangeCache.find(0); first && first->size() > 5)
            controller->tokenSelectionDelegate().updateSelection(first->at(5));
        if (const auto* second = controller->pluginState().lineRangeCache.find(1); second && second->size() > 2) {
            // The point is found first and the pointer moved after: the hover lays the outlines out anew.
            std::optional<QPointF> at;
            for (const auto& token : layer->allTokens())
                if (token.range.associatedFileRangeOrKey == second->at(2).associatedFileRangeOrKey) {
                    at = token.bounds.center() + layer->scrollViewOrigin();
                    break;
                }
            if (at) {
                QMouseEvent move(QEvent::MouseMove, *at, view->viewport()->mapToGlobal(*at), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(view->viewport(), &move);
            }
        }
        settle();
        save(host.get(), v.name);
    }
}

GalleryScene tokensScene("tokens", renderTokens);

}  // namespace
}  // namespace gallery
