/*
 * Builds the services a page needs over one temporary database and hands them to a panel as a
 * single set of dependencies. A test first calls file() and block() to put content on disk and in
 * the index, then asks for the catalog or the panel's dependencies. The first call of catalog()
 * fixes which files are catalogued, and panelDependencies() makes that call itself. The path-to-id
 * map filled by file() links the rest: block() needs it to write, and the panel's lookup reads it
 * backwards.
 */
#pragma once

// What the page tests share: a temporary data.db with file rows and search blocks, a catalog.json of real files, the
// settings, the shortcut defaults and the search state over them.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/config/config_helper.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/search_worker.h"
#include "core/extension/search_extension_point.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "support/test_support.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/pages/search/search_results_combo_widget.h"

namespace mivra::test {

class PageFixture : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_repository = std::make_unique<SearchRepository>(db(), "indexed_search", "indexed_search_statistic");
        m_settings = std::make_unique<GeneralConfigVm>(m_dir.filePath("general.json"), ConfigErrorSink{});
        m_settings->load();
        // An empty error callback and no global keys service: loading the shortcuts here grabs no
        // system-wide key.
        m_shortcuts = std::make_unique<ShortcutsNotifier>(m_dir.filePath("shortcuts.json"),
                                                          ShortcutsNotifier::StatusBarError{}, nullptr);
        m_shortcuts->readCustomShortcutsAndOverrideDefaults();
        // The worker gets the database path, while the repository above writes through db().
        m_search = std::make_unique<SearchItemsProvider>(std::make_shared<SearchWorker>(m_path));
    }
    void TearDown() override {
        // The catalog exists only if a test asked for it. A write still under way has to end
        // before the fixture goes.
        if (m_catalog) m_catalog->waitUntilWritten();
    }

    // A file on disk with a file row; `catalogued` puts it into catalog.json.
    QString file(const QString& name, const QByteArray& content, bool catalogued = true) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        m_fileIds[path] = FileRepositoryManager(db()).createFileRecord(path).fileId;
        // catalog() reads this list once, so a file added after its first call stays out of the
        // catalog.
        if (catalogued) m_catalogued << path;
        return path;
    }
    // A search block of `path` at `offset`.
    void block(const QString& path, std::int64_t offset, const QString& text) {
        // at() throws for a path that did not come from file(). The range ends at offset plus text
        // length: "needle one" at 10 covers 10 to 20. The length counts UTF-16 units, which equal
        // bytes only for ASCII text.
        m_repository->insertRecords(m_fileIds.at(path), {FileRange(offset, offset + text.size(), text)});
    }
    SourceCatalogVm& catalog() {
        if (!m_catalog) {
            std::string children;
            // Paths are pasted in unescaped, so the names given to file() must need no JSON
            // escaping.
            for (const QString& path : m_catalogued)
                children += std::string(children.empty() ? "" : ",") + R"({"type":"file","path":")" +
                            path.toStdString() + "\"}";
            ConfigHelper::writeConfigContent(
                m_dir.filePath("catalog.json"),
                R"({"rootCatalogItem":{"children":[)" + children + R"(],"type":"label","title":"root"}})");
            SourceCatalogVm::Dependencies deps;
            deps.catalogPath = m_dir.filePath("catalog.json");
            deps.searchResults = [this] { return m_search.get(); };
            deps.tokenizerCatalog = [] { return std::make_shared<const TokenizerCatalogDto>(); };
            m_catalog = std::make_unique<SourceCatalogVm>(deps);
            // The catalog loads asynchronously; waiting here lets callers read its state at once.
            // EXPECT is used because ASSERT cannot return from a function that yields a value.
            EXPECT_TRUE(waitUntil([&] { return m_catalog->ready().isFinished(); }));
        }
        return *m_catalog;
    }
    // A linear search by value; an id without a row gives an empty string, which
    // panelDependencies() turns into nullopt.
    QString pathOfId(std::int64_t id) const {
        for (const auto& [path, fileId] : m_fileIds)
            if (fileId == id) return path;
        return {};
    }
    SearchResultsComboWidget::Dependencies panelDependencies() {
        SearchResultsComboWidget::Dependencies deps;
        // The panel gets raw pointers to members of the fixture, so it must be destroyed before
        // them. A panel kept as a member of a derived fixture is.
        deps.search = m_search.get();
        deps.catalog = &catalog();
        deps.settings = m_settings.get();
        deps.controllerSlot = &m_slot;
        deps.filePathOfFileId = [this](std::int64_t id) -> std::optional<QString> {
            const QString path = pathOfId(id);
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        };
        deps.searchExtension = &m_searchPoint;
        deps.shortcuts = m_shortcuts.get();
        deps.showMessage = [this](const QString& text) { m_messages << text; };
        return deps;
    }
    // Searches and waits for the first batch.
    void searchFor(const QString& term) {
        QFuture<void> f = m_search->search(term);
        // A failed ASSERT leaves only this function; the calling test runs on.
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }, 20000));
        waitUntil([] { return false; }, 20);  // the rows follow the published state
    }

    std::unique_ptr<SearchRepository> m_repository;
    std::map<QString, std::int64_t> m_fileIds;
    QStringList m_catalogued;
    std::unique_ptr<GeneralConfigVm> m_settings;
    std::unique_ptr<ShortcutsNotifier> m_shortcuts;
    std::unique_ptr<SearchItemsProvider> m_search;
    std::unique_ptr<SourceCatalogVm> m_catalog;
    SearchExtensionPoint m_searchPoint;
    CurrentBytePositionController m_slot;
    QStringList m_messages;
};

}  // namespace mivra::test
