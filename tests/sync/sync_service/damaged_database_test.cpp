// data.db damaged in each of the ways a bad disk, a killed writer or a stray program leaves it, found at start, by a
// sync job or by a search: the file is moved aside and built again within the run, and every catalogued file is
// searchable afterwards.
#include <QFileInfo>

#include "core/db/search/search_worker.h"
#include "core/db/sqlite_db.h"
#include "services/view_model/search_items_provider.h"
#include "support/log_capture.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

// Where the damage is met.
enum class MetBy { start, job, search };

const char* nameOf(MetBy where) {
    switch (where) {
        case MetBy::start:
            return "start";
        case MetBy::job:
            return "job";
        case MetBy::search:
            return "search";
    }
    return "?";
}

// The file's page size and the root page of `name` (a table or an index), read before the damage.
std::pair<qint64, qint64> rootPage(Db& db, const QString& name) {
    Stmt size = db.prepare("PRAGMA page_size");
    size.step();
    Stmt root = db.prepare("SELECT rootpage FROM sqlite_master WHERE name = ?");
    root.bind(1, DbValue(name));
    if (!root.step()) return {size.columnInt(0), 0};
    return {size.columnInt(0), root.columnInt(0)};
}

// One damaged-database case: what it does to the closed file (`db` still open before, for reading what it needs).
struct Damage {
    QString name;
    // Runs on the open, checkpointed database before it is closed (SQL damage).
    std::function<void(Db&)> sql;
    // Runs on the closed file (byte damage); the page size and the root page `table` names.
    QString table;
    std::function<void(QFile&, qint64 pageSize, qint64 root)> bytes;
};

std::vector<Damage> damages() {
    std::vector<Damage> list;
    const auto zeroRoot = [](QFile& file, qint64 pageSize, qint64 root) {
        ASSERT_GT(root, 1);
        file.seek((root - 1) * pageSize);
        file.write(QByteArray(pageSize, '\0'));
    };
    for (const char* table :
         {"files", "tokenizers", "synced_tokenizer_records", "ranges", "indexed_search_data", "indexed_search_idx",
          "indexed_search_content", "indexed_search_docsize", "indexed_search_config", "indexed_search_statistic"})
        list.push_back({QString("zeroed root page of ") + table, {}, table, zeroRoot});
    list.push_back({"truncated file", {}, {}, [](QFile& file, qint64 pageSize, qint64) {
                        file.resize(file.size() / pageSize / 2 * pageSize);
                    }});
    list.push_back({"garbage header", {}, {}, [](QFile& file, qint64, qint64) {
                        file.seek(0);
                        file.write(QByteArray(100, char(0xA7)));
                    }});
    list.push_back({"malformed FTS5 structure record",
                    [](Db& db) { db.exec("UPDATE indexed_search_data SET block = X'FFFFFFFF0102' WHERE id = 10;"); },
                    {},
                    {}});
    // Too short to hold its cookie and its count of levels (empty, a part of the cookie, the cookie alone): FTS5 reads
    // such a record as an empty index.
    for (int bytes : {0, 3, 4})
        list.push_back({QString("FTS5 structure record cut to %1 bytes").arg(bytes),
                        [bytes](Db& db) {
                            db.exec("UPDATE indexed_search_data SET block = substr(block, 1, " + std::to_string(bytes) +
                                    ") WHERE id = 10;");
                        },
                        {},
                        {}});
    list.push_back({"the search's own row mark does not parse",
                    [](Db& db) { db.exec("UPDATE indexed_search_row_mark SET next_rowid = X'00FF' WHERE rowid = 1;"); },
                    {},
                    {}});
    list.push_back({"the search's own kept sizes do not parse",
                    [](Db& db) { db.exec("UPDATE indexed_search_row_sizes SET sizes = X'010203';"); },
                    {},
                    {}});
    return list;
}

// One run of the application over a catalog of a few files: the UI thread's database, the job queue with its rebuild,
// and the search panel's provider on the search thread.
class App {
public:
    explicit App(const QString& dir) : m_dir(dir) {
        m_manager = std::make_unique<DatabaseManager>(dir + "/data.db");
        setUpDatabase(*m_manager);
        m_service = std::make_unique<SyncService>(*m_manager);
        m_service->rebuildDatabaseWhenUnreadable(m_queue, *m_manager, [this] {
            // As the application does: the search thread lets the old file go.
            if (m_worker) m_worker->databaseReplaced();
            syncAll();
        });
    }
    ~App() {
        m_search.reset();
        waitIdle();
        m_manager->close();
    }
    void syncAll() { m_service->syncAll(m_files, m_catalog, m_queue); }
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return !m_queue.isProcessing(); }, 60000));
    }
    SearchItemsProvider& search() {
        if (!m_search)
            m_search = std::make_unique<SearchItemsProvider>(
                m_worker = std::make_shared<SearchWorker>(m_manager->path()),
                [this](const std::exception_ptr& error, const std::string& message) {
                    m_service->rebuildUnreadableDatabase(error, message);
                });
        return *m_search;
    }

    std::shared_ptr<CatalogFilesMap> m_files = std::make_shared<CatalogFilesMap>();
    std::shared_ptr<TokenizerCatalogDto> m_catalog =
        std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    QString m_dir;
    std::unique_ptr<DatabaseManager> m_manager;
    IsolateFunctionQueue m_queue;
    std::unique_ptr<SyncService> m_service;
    std::shared_ptr<SearchWorker> m_worker;
    std::unique_ptr<SearchItemsProvider> m_search;
};

constexpr int kFiles = 3;

QByteArray fileText(int file, int version) {
    return sampleText(20000, unsigned(file * 10 + version)) + " unique" + QByteArray::number(file) + "v" +
           QByteArray::number(version) + "\n";
}

// How many blocks of `path` hold `word`, by FTS5's own query on `db`.
std::int64_t hitsOf(Db& db, const QString& word, const QString& path) {
    Stmt stmt = db.prepare(
        "SELECT count(*) FROM indexed_search s JOIN files f ON f.file_id = s.file_id WHERE "
        "s.content MATCH ? AND f.file_path = ?");
    stmt.bindAll({word, path});
    stmt.step();
    return stmt.columnInt(0);
}

TEST(DamagedDatabaseTest, IsBuiltAgainWithinTheRunWhereverItIsMet) {
    for (const Damage& damage : damages()) {
        for (const MetBy where : {MetBy::start, MetBy::job, MetBy::search}) {
            SCOPED_TRACE(damage.name.toStdString() + ", met by " + nameOf(where));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString dbPath = dir.filePath("data.db");
            std::vector<QString> paths;
            const auto writeAll = [&](int version) {
                for (int i = 0; i < kFiles; ++i)
                    writeFile(paths[std::size_t(i)], fileText(i, version),
                              QDateTime::currentDateTime().addSecs(60 * version));
            };
            const auto addCatalog = [&](App& app) {
                auto tokenizer = customTokenizer("words", "string_splitter",
                                                 Json{{"splitters", Json::array({" "})}, {"isMultiline", true}});
                app.m_catalog->customTokenizerMap().insertOrAssign("words",
                                                                   std::make_shared<TokenizerRecordDto>(tokenizer));
                for (const QString& p : paths) {
                    app.m_files->insert(p, std::make_shared<FileCatalogItemDto>(p));
                    auto association = std::make_shared<FileTokenAssociationDto>();
                    association->tkrzKeys = std::vector<QString>{"words"};
                    app.m_catalog->associations->insertOrAssign(p, association);
                }
            };
            for (int i = 0; i < kFiles; ++i) paths.push_back(dir.filePath(QString("f%1.txt").arg(i)));
            writeAll(1);
            LogCapture log("model.core.db.database_manager");
            auto app = std::make_unique<App>(dir.path());
            addCatalog(*app);
            app->syncAll();
            app->waitIdle();
            for (int i = 0; i < kFiles; ++i)
                ASSERT_EQ(hitsOf(app->m_manager->db(), QString("unique%1v1").arg(i), paths[std::size_t(i)]), 1);

            // The damage, on the file as a checkpoint left it; the files change meanwhile.
            Db& db = app->m_manager->db();
            const auto [pageSize, root] =
                damage.table.isEmpty() ? std::pair<qint64, qint64>{4096, 0} : rootPage(db, damage.table);
            if (damage.sql) damage.sql(db);
            db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
            if (where == MetBy::start) app.reset();
            if (damage.bytes) {
                if (app) app->m_manager->close();
                QFile file(dbPath);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                damage.bytes(file, pageSize, root);
                file.close();
            }
            writeAll(2);

            switch (where) {
                case MetBy::start:
                    // The next start: its set-up, then the full sync every start queues.
                    app = std::make_unique<App>(dir.path());
                    addCatalog(*app);
                    app->syncAll();
                    break;
                case MetBy::job:
                    app->syncAll();
                    break;
                case MetBy::search: {
                    const QFuture<void> done = app->search().search("unique0v1");
                    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 20000));
                    break;
                }
            }
            app->waitIdle();
            if (where == MetBy::search && !QFileInfo::exists(dbPath + ".unreadable")) {
                // A search that could still answer: the next sync job (the files changed) meets the damage.
                app->syncAll();
                app->waitIdle();
            }

            EXPECT_EQ(log.countStartingWith("WARNING: Database "), 1u);
            EXPECT_TRUE(QFileInfo::exists(dbPath + ".unreadable"));
            Db& now = app->m_manager->db();
            Stmt check = now.prepare("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'");
            check.step();
            EXPECT_EQ(check.columnInt(0), 0);
            for (int i = 0; i < kFiles; ++i) {
                EXPECT_EQ(hitsOf(now, QString("unique%1v2").arg(i), paths[std::size_t(i)]), 1) << i;
                EXPECT_EQ(hitsOf(now, QString("unique%1v1").arg(i), paths[std::size_t(i)]), 0) << i;
            }
            // And the application's own search finds them.
            SearchItemsProvider& search = app->search();
            const QFuture<void> found = search.search("unique1v2");
            ASSERT_TRUE(waitUntil([&] { return found.isFinished(); }, 20000));
            EXPECT_EQ(search.state().itemsCount, 1);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace mivra::test
