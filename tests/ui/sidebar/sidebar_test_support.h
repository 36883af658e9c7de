// A catalog over a real catalog.json and real files, shown in a sidebar inside a root view (so the window's own
// Escape is there), for the sidebar's and the rows' tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

#include "base/config/config_helper.h"
#include "providers/app_providers.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/pages/sidebar/source_catalog_widget.h"
#include "ui/shell/root_view.h"

namespace mivra::test {

// A test calls writeCatalog(), then show(), and only then the accessors: catalog(), sidebar(),
// root() and what builds on them dereference pointers that show() fills in, without a check.
// Entries are named by their position in the tree, and rows are found from entries.
class SidebarFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_catalogPath = m_dir.filePath("catalog.json");
        for (const char* name : {"app.log", "old.log", "notes.txt"}) {
            QFile f(path(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("alpha\n");
        }
    }
    void TearDown() override {
        // The root view goes first because its sidebar was given plain pointers to the catalog and
        // the settings. Pending writes are then waited for while the folder still exists. The
        // catalog is null when a test never called show().
        m_root.reset();
        if (m_catalog) m_catalog->waitUntilWritten();
        m_catalog.reset();
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // root { "Logs" { app.log, "Old" { old.log } }, notes.txt } unless told otherwise.
    void writeCatalog(std::optional<std::string> json = std::nullopt) {
        const std::string text = json ? *json
                                      : R"({"rootCatalogItem":{"type":"label","title":"root","children":[)"
                                        R"({"type":"label","title":"Logs","children":[{"type":"file","path":")" +
                                            path("app.log").toStdString() +
                                            R"("},{"type":"label","title":"Old","children":[{"type":"file","path":")" +
                                            path("old.log").toStdString() + R"("}]}]},{"type":"file","path":")" +
                                            path("notes.txt").toStdString() + R"("}]}})";
        // Written before show() builds the view model, which is given this same path.
        ConfigHelper::writeConfigContent(m_catalogPath, text);
    }

    // The catalog, then the sidebar in a shown, active root view.
    SourceCatalogWidget& show(SourceCatalogWidget::Params params = {}) {
        SourceCatalogVm::Dependencies deps;
        deps.catalogPath = m_catalogPath;
        deps.tokenizerCatalog = [] { return std::make_shared<const TokenizerCatalogDto>(); };
        m_catalog = std::make_unique<SourceCatalogVm>(std::move(deps));
        m_settings = std::make_unique<GeneralConfigVm>(m_dir.filePath("general.json"),
                                                       [](const std::string&, std::optional<std::string>) {});
        m_settings->load();
        m_root = std::make_unique<RootView>(uiContext(), *m_settings,
                                            RootView::Handlers{[] { return true; }, [this] { ++m_hides; }});
        // These two replace whatever the caller put in params; a showMessage of the caller's is
        // kept, and m_messages then stays empty.
        params.catalog = m_catalog.get();
        params.settings = m_settings.get();
        if (!params.showMessage) params.showMessage = [this](const QString& text) { m_messages << text; };
        auto* sidebar = new SourceCatalogWidget(uiContext(), std::move(params));
        m_sidebar = sidebar;
        m_root->setContent(sidebar);
        m_root->resize(320, 480);
        m_root->show();
        m_root->activateWindow();
        QApplication::setActiveWindow(m_root.get());
        // EXPECT rather than ASSERT, since googletest's ASSERT macros return without a value and
        // this method returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_root.get()));
        QApplication::processEvents();
        return *sidebar;
    }

    SourceCatalogVm& catalog() { return *m_catalog; }
    SourceCatalogWidget& sidebar() { return *m_sidebar; }
    // Read from the view model's state at each call, so after an edit it gives the tree as it
    // stands then.
    std::shared_ptr<LabelCatalogItemDto> root() { return m_catalog->state().srcCatalogDto->rootCatalogItem; }
    // The entry at `indexes` below the root (children, in order).
    std::shared_ptr<CatalogItemDto> at(std::initializer_list<int> indexes) {
        std::shared_ptr<CatalogItemDto> entry = root();
        // With the default catalog, {0} is "Logs", {0, 1} is "Old", {0, 1, 0} is old.log and {1}
        // is notes.txt; no index gives the root. The indexes are not checked, and every entry on
        // the way down must have children.
        for (int i : indexes) entry = (*entry->children)[i];
        return entry;
    }
    QString titleOf(const std::shared_ptr<CatalogItemDto>& entry) {
        // The cast is unchecked: the entry must be a label, not a file.
        return std::static_pointer_cast<LabelCatalogItemDto>(entry)->title;
    }
    Json disk() {
        // An edit may still be on its way to the file; without the wait the old content could be
        // read.
        m_catalog->waitUntilWritten();
        return Json::parse(ConfigHelper::readConfigContent(m_catalogPath));
    }
    // The menu a right press on the entry's row opens, and its entries' texts.
    QMenu* openMenu(const std::shared_ptr<CatalogItemDto>& entry) {
        ThreeNodeWidget* row = m_sidebar->rowOf(entry);
        EXPECT_NE(row, nullptr);
        // The expectation above only records the failure, so the null row has to be turned away
        // here. Callers get null for it, and also when the row has no menu among its children.
        if (!row) return nullptr;
        QTest::mousePress(row, Qt::RightButton, Qt::NoModifier, QPoint(40, row->height() / 2));
        QTest::mouseRelease(row, Qt::RightButton, Qt::NoModifier, QPoint(40, row->height() / 2));
        return row->findChild<QMenu*>();
    }
    static QStringList texts(QMenu* menu) {
        QStringList out;
        // Separators are listed too, with an empty text, so they count in a comparison of the
        // whole list.
        for (QAction* a : menu->actions()) out << a->text();
        return out;
    }
    static void trigger(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                // Closed first, so the action runs with the menu already gone from the screen, as
                // after a user's choice. The return right after it keeps the loop off the menu's
                // actions once the handler has run.
                menu->close();
                a->trigger();
                return;
            }
        ADD_FAILURE() << "no entry " << text.toStdString();
    }
    void settle() {
        // Handling one event may post another, which a later turn picks up; three turns cover
        // short chains of these, not work that waits on a timer.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // Declared first, so it is destroyed last: the folder outlives everything that reads or writes
    // in it.
    QTemporaryDir m_dir;
    QString m_catalogPath;
    std::unique_ptr<SourceCatalogVm> m_catalog;
    std::unique_ptr<GeneralConfigVm> m_settings;
    std::unique_ptr<RootView> m_root;
    // Not owned here: set by show(), and not to be used once TearDown() has reset the root view.
    SourceCatalogWidget* m_sidebar = nullptr;
    QStringList m_messages;
    // How often the root view asked to hide the window; the handler only counts, so the window
    // stays up.
    int m_hides = 0;
};

}  // namespace mivra::test
