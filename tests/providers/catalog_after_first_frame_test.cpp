// The start-up as the application runs it, with a catalog on disk: the window comes up before catalog.json is read,
// and a full sync asked for meanwhile (a retry, a rebuilt database) neither takes the unread catalog for an empty one,
// which would remove the index rows of every file, nor is lost: it runs against the catalog once the read lands.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "base/config/basic_config.h"
#include "base/config/config_helper.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/sqlite_db.h"
#include "engine/engine.h"
#include "providers/app_providers.h"
#include "providers/provider_objects.h"
#include "providers/start_up.h"
#include "services/view_model/source_catalog_vm.h"
#include "support/test_support.h"
#include "sync/sync_service/sync_service.h"

namespace mivra {
namespace {

std::int64_t hits(const std::string& word) {
    try {
        Db db;
        db.open(dbManager().path(), SQLITE_OPEN_READONLY);
        Stmt stmt = db.prepare("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH '" + word + "'");
        return stmt.step() ? stmt.columnInt(0) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

bool idle(IsolateFunctionQueue& queue) {
    return !queue.isProcessing() && !queue.isPending(SyncService::kAllFilesJobId);
}

QString writeText(const QString& name, const QByteArray& text) {
    const QString path = QDir::home().filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path;
}

TEST(CatalogAfterFirstFrameTest, ASyncBeforeTheReadWaitsForItAndKeepsTheIndexRows) {
    buildProcessBasics();
    // An earlier run indexed the first file; the second was added to catalog.json since.
    const QString walruses = writeText("walruses.txt", "a paragraph about walruses\n");
    const QString narwhals = writeText("narwhals.txt", "a paragraph about narwhals\n");
    setUpDatabase(dbManager());
    {
        IsolateFunctionQueue earlierRun;
        CatalogFilesMap files;
        files.insert(walruses, std::make_shared<FileCatalogItemDto>(walruses));
        syncService().syncAll(std::make_shared<const CatalogFilesMap>(files),
                              std::make_shared<const TokenizerCatalogDto>(), earlierRun);
        ASSERT_TRUE(test::waitUntil([&] { return idle(earlierRun); }, 30000));
    }
    ASSERT_EQ(hits("walruses"), 1);
    ConfigHelper::writeConfigContent(
        basicConfig().getConfigsLocation(QStringLiteral("catalog.json")),
        (R"({"rootCatalogItem":{"type":"label","title":"root","children":[{"type":"file","path":")" + walruses +
         R"("},{"type":"file","path":")" + narwhals + R"("}]},"version":"1.0.0"})")
            .toStdString());

    providerObjects().unbuilt = Unbuilt::fail;
    QWidget window;
    auto* content = new QWidget(&window);
    (new QVBoxLayout(&window))->addWidget(content);
    engine::Engine engine(&window, content);
    buildBeforeWindow(engine);
    buildWindow(engine);
    SourceCatalogVm& catalog = sourceCatalogProvider();
    EXPECT_FALSE(catalog.isRead()) << "the window's stage reads catalog.json";
    EXPECT_TRUE(catalog.state().isLoading);
    EXPECT_EQ(catalog.allFilesMap(), nullptr) << "an unread catalog must not look like an empty one";

    queueFullSyncOfCatalogs();
    QTest::qWait(300);
    EXPECT_TRUE(idle(functionsQueue())) << "nothing to sync against before the read";
    EXPECT_EQ(hits("walruses"), 1) << "the index rows of a catalogued file are kept";

    startAfterFirstFrame();
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return catalog.isRead(); }, 10000));
    EXPECT_EQ(catalog.allFilesMap()->size(), 2);
    // The sync asked for before the read, and the start-up's own, against the catalog read.
    ASSERT_TRUE(test::waitUntil([] { return hits("narwhals") == 1 && idle(functionsQueue()); }, 30000));
    EXPECT_EQ(hits("walruses"), 1);
    prepareProcessEnd();
}

}  // namespace
}  // namespace mivra
