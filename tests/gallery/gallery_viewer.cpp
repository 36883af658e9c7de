// The text viewer over a real file: soft wrap on and off, invisible characters shown, a selection over multi-byte
// text with the byte scrollbar, and its merged context menu with the selection's own entries.
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "core/extension/text_viewer_extension_point.h"
#include "gallery_support.h"
#include "ui/model/viewer/selection_controller.h"
#include "ui/widgets/viewers/custom_scrollbar.h"
#include "ui/widgets/viewers/dynamic_list_view.h"
#include "ui/widgets/viewers/selection_context_menu_items_defaults.h"

using namespace mivra;

namespace gallery {
namespace {

// Writes one temporary log file and turns it into five pictures: three viewer variants, a
// selection with the scrollbar, and the context menu. The viewers get the file by path, and those
// put on a page are waited for until their state is idle before anything is saved or read from
// them. The sample's line order matters, because the selection addresses its lines by position.
// The temporary folder lasts until the function returns, so the file stays in place for each
// viewer.
void renderViewer(const Context& context) {
    ThemeManager& theme = context.ui.theme;
    QTemporaryDir files;
    const QString path = files.path() + "/viewer_sample.log";
    {
        // The inner scope closes the file, which flushes its buffer, before the first viewer opens
        // the same path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // Adjacent literals join into one string, so the third line runs over two literals and
        // ends in CRLF, the fourth holds the multi-byte text, the fifth is empty and the sixth has
        // the tabs. Each run of hex escapes is followed by a space or a backslash; a hex digit
        // there would be read as part of the escape.
        file.write(
            "2026-12-16 02:14:52.118 INFO  [main] Mivra starting, version 1.0.0\n"
            "2026-12-16 02:14:52.342 FINE  [catalog] read catalog.json: 14 files, 3 labels\n"
            "2026-12-16 02:14:53.007 WARN  [sync]\tslow tokenizer 'ids' on /var/log/app/service.log "
            "(1834 ms for 512 KiB; the file keeps growing, the next pass starts from the stored offset)\r\n"
            "2026-12-16 02:14:53.010 INFO  [sync] \xE2\x9C\x93 done \xE2\x80\x94 42 tokens, caf\xC3\xA9 "
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5\n"
            "\n"
            "    indented line\twith\ttabs  and  double  spaces\n");
        // Adds 40 lines, for 46 in all. The seconds run from 10 to 49, so they keep two digits
        // without padding.
        for (int i = 0; i < 40; ++i)
            file.write(QByteArray("2026-12-16 02:15:") + QByteArray::number(10 + i) + ".000 DEBUG [worker-" +
                       QByteArray::number(i % 4) + "] request id=" + QByteArray::number(100000 + i * 37) +
                       " status=200 bytes=" + QByteArray::number(i * 311) + "\n");
    }
    struct Variant {
        const char* name;
        bool softWrap;
        bool invisible;
    };
    for (const Variant& v : {Variant{"viewer_soft_wrap", true, false}, Variant{"viewer_no_wrap", false, false},
                             Variant{"viewer_invisible_characters", true, true}}) {
        DynamicListView::Parameters parameters;
        parameters.filePath = path;
        parameters.softWrap = v.softWrap;
        parameters.showInvisibleCharacters = v.invisible;
        auto* view = new DynamicListView(theme, parameters);
        auto host = page(view, QSize(620, 300));
        waitUntil([view] { return view->state().isIdle(); }, 100);
        save(host.get(), v.name);
    }
    {
        // From inside the fourth line's multi-byte text to the middle of the sixth line, with the thumb shown.
        BytePositionController controller;
        DynamicListView::Parameters parameters;
        parameters.filePath = path;
        parameters.bytePositionController = &controller;
        auto* view = new DynamicListView(theme, parameters);
        // The bar takes the view as its last argument, and the bar is what goes on the page.
        auto* bar = new CustomScrollbar(theme, {&controller, 5, nullptr}, view);
        auto host = page(bar, QSize(620, 300));
        waitUntil([view] { return view->state().isIdle(); }, 100);
        // Plain assignments notify nobody, so the signal is emitted by hand once both values are
        // set.
        controller.isScrollable = true;
        controller.offsetPercentage = 0.3;
        emit controller.changed();
        // Entries count from zero: 3 is the fourth line and 5 the sixth.
        const Line& fourth = view->state().entry(3)->line;
        const Line& sixth = view->state().entry(5)->line;
        // The selection takes byte positions, hence the conversion. Character 36 of the fourth
        // line is the space right before the check mark, and character 20 of the sixth is the 't'
        // of "with", so the range crosses the multi-byte text and the empty line.
        view->selectionController()->setSelection(ByteHelper::charIndexToByte(fourth, 36),
                                                  ByteHelper::charIndexToByte(sixth, 20));
        settle();
        save(host.get(), "viewer_selection");
    }
    // Must outlive the view below, which receives its address; being declared first, it is
    // destroyed last.
    TextViewerExtensionPoint points;
    points.registerContextMenuProvider([](const TextViewerContextMenuRequest&) {
        return std::optional<TextViewerContextMenuContribution>(
            {{{"Outline all tokens", [] {}, true}, {"Select tokenizer", [] {}, true}}, "Tokens"});
    });
    // The token plug-in's section: the flows with their icons, those that need the permission off and saying why.
    points.registerContextMenuProvider([](const TextViewerContextMenuRequest&) {
        // An item that is off has an empty callback and carries its reason as text. Of the last
        // two fields each item here fills one: a name with 0, or a number with an empty name.
        TextViewerContextMenuContribution::Item paste{
            "Copy, Hide, Paste", {}, false, "Requires Accessibility Permission", "edit-paste", 0};
        TextViewerContextMenuContribution::Item hide{"Copy, Hide", [] {}, true, {}, {}, 0xE901};
        TextViewerContextMenuContribution::Item copy{"Copy only", [] {}, true, {}, "edit-copy", 0};
        return std::optional<TextViewerContextMenuContribution>({{paste, hide, copy}, "Tokenizer"});
    });
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    parameters.textViewerExtensionPoint = &points;
    parameters.selectionContextMenuItemsBuilder =
        &SelectionContextMenuItemsDefaults::buildDefaultSelectionContextMenuItems;
    DynamicListView view(theme, parameters);
    view.resize(400, 200);
    view.show();
    settle();
    QMenu* menu = view.buildMergedContextMenu({true, 0, {}, {}});
    // popup() returns at once, where exec() would block until the menu closed and the picture
    // could not be taken.
    menu->popup(QPoint(0, 0));
    settle();
    save(menu, "viewer_context_menu");
    menu->close();
    // The caller deletes the built menu, after it is closed.
    delete menu;
}

GalleryScene viewerScene("viewer", renderViewer);

}  // namespace
}  // namespace gallery
