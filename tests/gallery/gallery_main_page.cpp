// The main page with a catalog, a search with its hits, and the viewer opened at the selected hit; and the viewed
// file missing on disk.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "base/config/config_helper.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/search_worker.h"
#include "core/extension/search_extension_point.h"
#include "gallery_support.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/hints_controller.h"
#include "services/view_model/main_text_viewer_model.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/pages/about_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/search/search_result_list.h"
#include "ui/pages/search/search_results_combo_widget.h"
#include "ui/pages/sidebar/source_catalog_widget.h"
#include "ui/themes/keyboard_focus_ring.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/dynamic_list_view.h"
#include "ui/widgets/viewers/text_viewer_with_toolbar.h"

using namespace mivra;

namespace gallery {
namespace {

// Builds a temporary data folder with three files, their records and search blocks and a catalog,
// puts the main page over it, and saves an image for each state it drives the page into.
// renderMainPage does the setup and the search, and hands the live page to renderDrawingCases for
// the cases about window edges, popups and focus. The images share one page and one settings
// object, so a step that changes the size, the splitter or the sidebar puts it back before the
// next relies on it. Events and searches take effect later, so a settle or a wait on a condition
// comes before the images.
QByteArray serviceLog() {
    QByteArray text;
    for (int i = 0; i < 60; ++i) {
        text += "2026-12-16 02:15:" + QByteArray::number(10 + i % 50) + ".000 " + (i % 7 == 3 ? "WARN " : "INFO ") +
                "[worker-" + QByteArray::number(i % 4) + "] request id=" + QByteArray::number(100000 + i * 37) +
                (i % 5 == 0 ? " status=500 timeout waiting for upstream" : " status=200 bytes=") +
                QByteArray::number(i * 311) + "\n";
    }
    return text;
}

// Drags the splitter between the sidebar and the search panel to `x` in the page, as the mouse would.
void dragSplitterTo(MainPage* page, qreal x) {
    // The local point stays at (2, 10) in all three events, so the movement shows only in the
    // global x, from the middle of the handle to x. A drag to 640 from a handle centred at 299
    // starts at 300 and travels 340.
    SplitterHandle* handle = page->splitterHandle();
    const qreal from = handle->geometry().center().x() + 1;
    const auto send = [&](QEvent::Type type, qreal globalX) {
        // The buttons argument is the state after the event, as Qt has it: none is held any more
        // once the left button is released.
        QMouseEvent event(type, QPointF(2, 10), QPointF(globalX, 10), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from);
    send(QEvent::MouseMove, x);
    send(QEvent::MouseButtonRelease, x);
    settle();
}

// What the window draws at its edges: the hint bubbles at both window sizes, a narrow viewer's toolbar, the popups
// where no compositing manager runs, and the ring Tab shows around the focused control.
void renderDrawingCases(const Context& context, QWidget* host, MainPage* mainPage) {
    // Kept for the end, because the caller goes on with the same host.
    const QSize size = host->size();
    host->resize(1280, 1024);
    settle();
    save(host, "main_page_1280x1024");
    host->resize(800, 600);
    settle();

    // The viewer narrowed by a wide sidebar: its toolbar's groups wrap onto a second row.
    const qreal sidebar = mainPage->sidebarWidth();
    dragSplitterTo(mainPage, 640);
    save(host, "main_page_narrow_viewer_800x600");
    dragSplitterTo(mainPage, 150);
    save(host, "main_page_narrow_sidebar_800x600");
    dragSplitterTo(mainPage, sidebar);

    // No compositing manager: the text-style panel and the About box opaque and square over the window.
    if (auto* viewer = qobject_cast<TextViewerWithToolbar*>(mainPage->searchPanel()->viewer())) {
        // The panel is fetched only after the toggle has opened it and the events have run. The
        // second toggle below closes it again, so that it is not open in the later images.
        viewer->textStyleButton()->toggle();
        settle();
        if (QWidget* panel = viewer->textStyleButton()->popup()) {
            // Turning the attribute off stands in for a screen without compositing. It is turned
            // on again for the second image, which also leaves the panel as it was.
            panel->setAttribute(Qt::WA_TranslucentBackground, false);
            saveWithPopups(host, "text_style_without_compositor_800x600", {panel});
            panel->setAttribute(Qt::WA_TranslucentBackground, true);
            saveWithPopups(host, "text_style_composited_800x600", {panel});
            viewer->textStyleButton()->toggle();
        } else {
            check(false, "the text-style button opens its panel");
        }
        settle();
    } else {
        check(false, "the main page shows the viewer with its toolbar");
    }
    {
        // The host is the parent and would keep the box until its own end, so the box is deleted
        // by hand once its image is saved.
        auto* about = new AboutDialog(
            context.ui, {"Mivra", "mivra", "1.4.0", "27", std::nullopt}, [] {}, host);
        about->setOpaqueBackground(true);
        // The size has to be final before the move, which centres the box by its width: in a host
        // 800 wide, a box of 400 starts 200 from the left, and 40 below the top.
        about->adjustSize();
        about->move(host->mapToGlobal(QPoint((host->width() - about->width()) / 2, 40)));
        about->show();
        settle();
        saveWithPopups(host, "about_without_compositor_800x600", {about});
        delete about;
        settle();
    }

    // Tab from the search box: the ring shows where the focus went.
    host->activateWindow();
    QApplication::setActiveWindow(host);
    mainPage->searchPanel()->searchBox()->setFocus(Qt::OtherFocusReason);
    settle();
    for (int step = 1; step <= 3; ++step) {
        // Asked anew in each step, because the Tab before has moved the focus and the next one
        // must go to the control that now has it.
        QWidget* focused = QApplication::focusWidget();
        if (!focused) break;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused, &tab);
        settle();
        save(host, QStringLiteral("focus_ring_tab%1_800x600").arg(step));
    }
    // The ring object itself may be absent, so it is tested before its ring is asked for.
    check(context.ui.theme.focusRing() && context.ui.theme.focusRing()->ring(), "Tab shows the focus ring");
    // A mouse reason in place of a Tab one, so that the focus returns to the box as after a click
    // and not as keyboard navigation.
    mainPage->searchPanel()->searchBox()->setFocus(Qt::MouseFocusReason);
    settle();
    host->resize(size);
    settle();
}

void renderMainPage(const Context& context) {
    // Declared first and so destroyed last: the folder is removed after the database, the catalog
    // and the page that use files in it.
    QTemporaryDir dir;
    const auto path = [&](const QString& name) { return dir.filePath(name); };
    DatabaseManager db(path("data.db"));
    // The tables must exist before the repositories below write to them.
    setUpDatabase(db);
    FileRepositoryManager files(db.db());
    SearchRepository search(db.db(), "indexed_search", "indexed_search_statistic");

    const QByteArray logText = serviceLog();
    const QStringList names = {"service.log", "gateway.log", "notes.txt"};
    // Filled with the ids the database gives out; the search panel later turns the file id of a
    // hit into a path through this map.
    std::map<std::int64_t, QString> paths;
    for (const QString& name : names) {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(name == "notes.txt" ? QByteArray("Timeout settings\nThe upstream Timeout is 30 s.\n") : logText);
        f.close();
        const std::int64_t id = files.createFileRecord(path(name)).fileId;
        paths[id] = path(name);
        // One block per line, as the index holds them.
        std::vector<FileRange> ranges;
        qsizetype offset = 0;
        const QByteArray content =
            name == "notes.txt" ? QByteArray("Timeout settings\nThe upstream Timeout is 30 s.\n") : logText;
        for (const QByteArray& line : content.split('\n')) {
            // An empty line gets no block but still moves the offset. In notes.txt the blocks are
            // 0 to 16 and 17 to 46, with the end exclusive; the empty piece after the last newline
            // is skipped.
            if (!line.isEmpty()) ranges.emplace_back(offset, offset + line.size(), QString::fromUtf8(line));
            // The one added is the newline that split removed. Sizes are taken from the bytes and
            // not from the decoded text, so the ranges are byte positions in the file.
            offset += line.size() + 1;
        }
        search.insertRecords(id, ranges);
    }
    // The tree has the two logs under the label "Logs", then notes.txt and missing.txt beside it.
    // No file is ever written for missing.txt, which the file-not-found image needs.
    ConfigHelper::writeConfigContent(path("catalog.json"),
                                     R"({"rootCatalogItem":{"children":[{"children":[{"type":"file","path":")" +
                                         path("service.log").toStdString() + R"("},{"type":"file","path":")" +
                                         path("gateway.log").toStdString() +
                                         R"("}],"type":"label","title":"Logs"},{"type":"file","path":")" +
                                         path("notes.txt").toStdString() + R"("},{"type":"file","path":")" +
                                         path("missing.txt").toStdString() + R"("}],"type":"label","title":"root"}})");

    // The worker gets the path of the database and not the connection used above, so the records
    // have to be in data.db before the search.
    SearchItemsProvider results(std::make_shared<SearchWorker>(path("data.db")));
    SourceCatalogVm::Dependencies catalogDeps;
    catalogDeps.catalogPath = path("catalog.json");
    catalogDeps.searchResults = [&] { return &results; };
    catalogDeps.tokenizerCatalog = [] { return std::make_shared<const TokenizerCatalogDto>(); };
    SourceCatalogVm catalog(catalogDeps);
    // The page is built only once the catalog has finished loading, so its first image does not
    // depend on timing.
    waitUntil([&] { return catalog.ready().isFinished(); });
    ShortcutsNotifier shortcuts(path("shortcuts.json"), {}, nullptr);
    shortcuts.readCustomShortcutsAndOverrideDefaults();
    HintsControllerNotifier hints(context.config, shortcuts);
    SearchExtensionPoint searchPoint;
    // One slot for both the search panel and the viewer: each gets this same object below, which
    // is how they share the current controller.
    CurrentBytePositionController slot;

    MainPage::Dependencies deps;
    deps.settings = &context.config;
    deps.catalog = &catalog;
    deps.hints = &hints;
    deps.shortcuts = &shortcuts;
    deps.searchPanel.search = &results;
    deps.searchPanel.catalog = &catalog;
    deps.searchPanel.settings = &context.config;
    deps.searchPanel.controllerSlot = &slot;
    deps.searchPanel.filePathOfFileId = [&](std::int64_t id) -> std::optional<QString> {
        auto it = paths.find(id);
        // An id outside the map gives nullopt and not an empty path.
        return it == paths.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    deps.searchPanel.searchExtension = &searchPoint;
    deps.searchPanel.shortcuts = &shortcuts;
    TextViewerModelSyncedWithSourceCatalog viewerModel(catalog, nullptr);
    // Each call makes a new viewer, but all of them use the one viewerModel, which therefore has
    // to outlive the page.
    deps.searchPanel.viewerFactory = [&](const QString&, BytePositionController* controller, QWidget* parent) {
        TextViewerWithToolbar::Deps viewer;
        viewer.model = &viewerModel;
        viewer.settings = &context.config;
        viewer.currentBytePositionController = &slot;
        return new TextViewerWithToolbar(context.ui.theme, {controller, std::move(viewer)}, parent);
    };
    deps.searchPanel.appMenuButton = [&](QWidget* parent) {
        return new AppMenuButton(context.ui, AppMenuParams{}, parent);
    };
    deps.sidebar = [&](OverlayMessageController*, QWidget* parent) {
        SourceCatalogWidget::Params params;
        params.catalog = &catalog;
        params.settings = &context.config;
        return new SourceCatalogWidget(context.ui, std::move(params), parent);
    };
    auto* mainPage = new MainPage(context.ui.theme, std::move(deps));
    // The host comes after the objects the page points to or captures by reference, so it is
    // destroyed before them.
    auto host = page(mainPage, QSize(1000, 640));

    mainPage->searchPanel()->searchBox()->setText("request id");
    waitUntil([&] { return results.state().itemsCount > 0; }, 3000);
    // The third hit, or the last one when there are fewer: two hits give index 1. The wait above
    // makes sure the index is not negative.
    results.selectSearchItem(std::min(2, results.state().itemsCount - 1));
    // The viewer may not exist yet or may still be loading, so the cast, the list and its idle
    // state are tested in that order.
    waitUntil([&] {
        auto* viewer = qobject_cast<TextViewerWithToolbar*>(mainPage->searchPanel()->viewer());
        return viewer && viewer->listView() && viewer->listView()->state().isIdle();
    });
    settle();
    save(host.get(), "main_page");
    // The hit rows' roles: the selected row, the others, and the matched words.
    if (SearchResultList* list = mainPage->searchPanel()->resultList(); list && list->model()->rowCount() > 2) {
        // Row 2 is the one selected above, and the row count in the condition ensures that min did
        // not choose an earlier one.
        const AppThemeExtension& roles = context.ui.theme.extension();
        const QRect selected = list->visualRect(list->model()->index(2, 0));
        const QRect other = list->visualRect(list->model()->index(0, 0));
        // Two pixels near the left edge at half height show the row's background: a row starting
        // at x 0 is sampled at 2 and 3.
        expectColour(list->viewport(), QRect(selected.left() + 2, selected.center().y(), 2, 1),
                     roles.selectedSearchItemColor, "selectedSearchItemColor: the selected hit row");
        expectColour(list->viewport(), QRect(other.left() + 2, other.center().y(), 2, 1), roles.searchItemColor,
                     "searchItemColor: a hit row");
        // The whole row is passed here, because where the matched words lie depends on the font.
        expectColour(list->viewport(), other, roles.searchHighlightColor, "searchHighlightColor: the matched words");
    } else {
        check(false, "the main page shows at least three hits");
    }
    host->resize(800, 600);
    settle();
    save(host.get(), "main_page_800x600");
    renderDrawingCases(context, host.get(), mainPage);
    host->resize(1000, 640);
    settle();

    // The sidebar hidden: its toggle and the menu move into the search row (the shared settings are restored).
    const auto setShown = [&](bool shown) {
        // Copies the current settings with only isShown changed, so the other sidebar values stay
        // as they are.
        context.config.updateConfig([shown](const SettingsDto& s) {
            SideBarConfigDto::Changes change;
            change.isShown = shown;
            SettingsDto::Changes changes;
            changes.sideBarConfigDto = std::make_shared<SideBarConfigDto>(s.sideBarConfigDto->copyWith(change));
            return s.copyWith(changes);
        });
    };
    setShown(false);
    settle();
    save(host.get(), "main_page_sidebar_hidden");
    setShown(true);

    catalog.setSelectedOnly(catalog.getFileCatalogItemDto(path("missing.txt")));
    settle();
    save(host.get(), "main_page_file_not_found");

    // One hit at the default window size: the list as tall as its row, the viewer below it.
    host->resize(800, 600);
    mainPage->searchPanel()->searchBox()->setText("settings");
    // Only the first line of notes.txt has this word. Waiting for exactly one hit also waits until
    // the many hits of the earlier search are gone.
    waitUntil([&] { return results.state().itemsCount == 1; }, 3000);
    results.selectSearchItem(0);
    // The condition is never true, so this spends the full time limit, letting the layout come to
    // rest before the image.
    waitUntil([&] { return false; }, 300);
    save(host.get(), "main_page_one_hit_800x600");
    // The catalog file lies in the temporary folder, so its writing has to end before the locals
    // go and the folder with them.
    catalog.waitUntilWritten();
}

// Nothing here calls renderMainPage by name; it is handed over with the scene's name through this
// object.
GalleryScene mainPageScene("main_page", renderMainPage);

}  // namespace
}  // namespace gallery
