// The application's start-up as Runner runs it (headless, in this process, on a private HOME): an entry added
// through the catalog state during the run is synced into data.db and watched without a restart, and a removal
// takes it out of both.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "base/config/basic_config.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_setup.h"
#include "core/db/sqlite_db.h"
#include "providers/app_providers.h"
#include "providers/initialize_configs.h"
#include "services/file_system_monitoring_service.h"
#include "services/view_model/source_catalog_vm.h"
#include "support/test_support.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_service.h"

namespace mivra {
namespace {

std::int64_t count(const std::string& sql) {
    try {
        Db db;
        db.open(dbManager().path(), SQLITE_OPEN_READONLY);
        Stmt stmt = db.prepare(sql);
        return stmt.step() ? stmt.columnInt(0) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

std::int64_t hits(const std::string& word) {
    return count("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH '" + word + "'");
}

bool idle() {
    return !functionsQueue().isProcessing() && !functionsQueue().isPending(SyncService::kAllFilesJobId);
}

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(LiveCatalogTest, AnEntryAddedDuringTheRunIsSyncedAndWatched) {
    setUpDatabase(dbManager());
    QFuture<void> started = initializeConfigs();
    ASSERT_TRUE(test::waitUntil([&] { return started.isFinished() && idle(); }, 30000));

    const QString folder = QDir::home().filePath("notes");
    QDir().mkpath(folder);
    const QString path = folder + "/today.txt";
    writeText(path, "first paragraph about walruses\n\nsecond one\n");
    FileSystemMonitoringService& watcher = fileSystemMonitoringService();
    EXPECT_FALSE(watcher.watchedFolders().contains(folder));

    SourceCatalogVm& catalog = sourceCatalogProvider();
    auto entry = std::make_shared<FileCatalogItemDto>(path);
    catalog.rootVm()->addChild(entry);
    EXPECT_TRUE(watcher.watchedFolders().contains(folder));
    ASSERT_TRUE(test::waitUntil([] { return hits("walruses") == 1 && idle(); }, 30000));

    // A change of the file on disk reaches the watcher and is synced again.
    writeText(path, "now about narwhals\n");
    ASSERT_TRUE(test::waitUntil([] { return hits("narwhals") == 1 && hits("walruses") == 0; }, 30000));

    // The removal needs the tokenizer catalog, which the start-up's full sync has read.
    ASSERT_TRUE(tokenizerCatalogPersistence().isRead());
    catalog.catalogItemsFamily().read(entry)->remove();
    EXPECT_FALSE(watcher.watchedFolders().contains(folder));
    ASSERT_TRUE(test::waitUntil([] { return hits("narwhals") == 0 && idle(); }, 30000));
    catalog.waitUntilWritten();
}

TEST(LiveCatalogTest, TheAssociationMigrationStampsTheLiveCatalogToo) {
    SourceCatalogVm& catalog = sourceCatalogProvider();
    catalog.rootVm()->addChild(std::make_shared<FileCatalogItemDto>(QDir::home().filePath("a.txt")));
    runTokenAssociationMigration(QStringLiteral("2.0.0"), tokenizerOwner());
    EXPECT_EQ(catalog.state().srcCatalogDto->version, QString("2.0.0"));
    // The next save of the live catalog keeps the version instead of writing the older tree without it.
    catalog.rootVm()->addChild(std::make_shared<FileCatalogItemDto>(QDir::home().filePath("b.txt")));
    catalog.waitUntilWritten();
    QFile file(basicConfig().getConfigsLocation("catalog.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json saved = Json::parse(file.readAll().toStdString());
    EXPECT_EQ(saved["version"], "2.0.0");
    EXPECT_EQ(saved["rootCatalogItem"]["children"].size(), 2u);
    ASSERT_TRUE(test::waitUntil([] { return idle(); }, 30000));
}

}  // namespace
}  // namespace mivra
