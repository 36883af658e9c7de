// The catalog sidebar over a real catalog.json: labels and files with one file selected and one label being
// renamed, a label being named, the empty catalog, the row menus, the drag feedback and the application menu.
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include "base/config/config_helper.h"
#include "gallery_support.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/pages/sidebar/app_menu.h"
#include "ui/pages/sidebar/file_catalog_item_builder.h"
#include "ui/pages/sidebar/label_catalog_item_builder.h"
#include "ui/pages/sidebar/source_catalog_widget.h"
#include "ui/themes/theme_manager.h"

using namespace mivra;

namespace gallery {
namespace {

// The sidebar's card as the main page draws it.
class SideCard : public QWidget {
public:
    SideCard(ThemeManager& theme, QWidget* content) : m_theme(theme) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_theme.extension().sideBarColor);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    ThemeManager& m_theme;
};

struct Catalog {
    QTemporaryDir dir;
    std::unique_ptr<SourceCatalogVm> vm;

    explicit Catalog(const std::string& json) {
        const QString path = dir.filePath("catalog.json");
        ConfigHelper::writeConfigContent(path, json);
        SourceCatalogVm::Dependencies deps;
        deps.catalogPath = path;
        vm = std::make_unique<SourceCatalogVm>(std::move(deps));
    }
    std::shared_ptr<CatalogItemDto> at(std::initializer_list<int> indexes) const {
        std::shared_ptr<CatalogItemDto> entry = vm->state().srcCatalogDto->rootCatalogItem;
        for (int i : indexes) entry = (*entry->children)[i];
        return entry;
    }
};

std::string file(const char* path) {
    return std::string(R"({"type":"file","path":")") + path + R"("})";
}

const std::string kCatalog =
    R"({"rootCatalogItem":{"type":"label","title":"root","children":[)"
    R"({"type":"label","title":"Production logs","exp":true,"children":[)" +
    file("/var/log/app/service.log") + "," + file("/var/log/app/worker-2026-12-16-with-a-long-name.log") +
    R"(,{"type":"label","title":"Archive","exp":false,"children":[)" + file("/var/log/app/old.log") +
    R"(]}]},{"type":"label","title":"Notes","children":[)" + file("/home/me/notes/todo.md") + R"(]},)" +
    file("/home/me/readme.txt") + "," + file("/etc/hosts") + R"(]}})";

std::unique_ptr<QWidget> sidebarPage(SourceCatalogWidget*& sidebar, SourceCatalogVm& vm, const Context& context) {
    SourceCatalogWidget::Params params;
    params.catalog = &vm;
    params.settings = &context.config;
    params.menu.settingsPage = [] { return new QWidget(); };
    sidebar = new SourceCatalogWidget(context.ui, params);
    return page(new SideCard(context.ui.theme, sidebar), QSize(300, 380));
}

void renderSidebar(const Context& context) {
    {
        Catalog catalog(kCatalog);
        SourceCatalogWidget* sidebar = nullptr;
        auto host = sidebarPage(sidebar, *catalog.vm, context);
        catalog.vm->setSelectedOnly(catalog.at({0, 0}));
        catalog.vm->catalogItemsFamily().read(catalog.at({1}))->modify();
        settle();
        save(host.get(), "sidebar_catalog");

        // The row menus, and the picture that follows the pointer in a drag.
        renderMenu("sidebar_label_menu", [&](QMenu* menu) {
            CatalogRowContext rows{context.ui.theme, *catalog.vm, {}, {}};
            LabelCatalogItemBuilder::catalogItemBuilder().menuItemsBuilder(menu, rows, catalog.at({0}));
        });
        renderMenu("sidebar_file_menu", [&](QMenu* menu) {
            CatalogRowContext rows{context.ui.theme,
                                   *catalog.vm,
                                   [](const std::string&) { return makeCombination('o', false, true, false, true); },
                                   {}};
            FileCatalogItemBuilder::catalogItemBuilder().menuItemsBuilder(menu, rows, catalog.at({2}));
        });
        auto* feedback = new QLabel();
        feedback->setPixmap(sidebar->dragFeedback(catalog.at({0})));
        auto dragHost = page(feedback);
        save(dragHost.get(), "sidebar_drag_feedback");
    }
    {
        Catalog catalog(kCatalog);
        SourceCatalogWidget* sidebar = nullptr;
        auto host = sidebarPage(sidebar, *catalog.vm, context);
        sidebar->createLabel();
        settle();
        save(host.get(), "sidebar_creating_label");
    }
    {
        Catalog catalog(R"({"rootCatalogItem":{"type":"label","title":"root"}})");
        SourceCatalogWidget* sidebar = nullptr;
        auto host = sidebarPage(sidebar, *catalog.vm, context);
        save(host.get(), "sidebar_empty");
    }
    renderMenu("sidebar_app_menu", [&](QMenu* menu) {
        AppMenuParams params;
        params.settingsPage = [] { return new QWidget(); };
        params.tokenizersPage = [] { return new QWidget(); };
        params.diagnosticPage = [] { return new QWidget(); };
        params.exitApp = [](int) {};
        buildAppMenu(context.ui, menu, params, nullptr);
    });
}

GalleryScene sidebarScene("sidebar", renderSidebar);

}  // namespace
}  // namespace gallery
