// Connection, schema creation and repair, and the unreadable-file recovery, on real files.
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/db/db_templates.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "db_test_support.h"

namespace mivra {
namespace {

using test::DbFixture;
using test::LogCapture;
using test::queryInt;
using test::sharedLockSeenFromOutside;

bool hasObject(Db& db, const char* type, const char* name) {
    Stmt stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type=? AND name=?");
    stmt.bindAll({QString::fromLatin1(type), QString::fromLatin1(name)});
    return stmt.step();
}

void expectFullSchema(Db& db) {
    for (const char* table :
         {"files", "tokenizers", "synced_tokenizer_records", "ranges", "indexed_search", "indexed_search_statistic"})
        EXPECT_TRUE(hasObject(db, "table", table)) << table;
    for (const char* index :
         {"idx_fileid_tokenizerkey", "idx_tokenizerkey", "idx_fileid", "idx_syncrecordid_start", "idx_file_path"})
        EXPECT_TRUE(hasObject(db, "index", index)) << index;
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM tokenizers WHERE tokenizer_key='_searchIndex'"), 1);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM indexed_search_statistic WHERE rowid = 1"), 1);
}

TEST_F(DbFixture, FreshStartCreatesTheWholeSchema) {
    expectFullSchema(db());
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM tokenizers"), 1);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM indexed_search_statistic"), 1);
    EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count + alive_records_count FROM indexed_search_statistic"), 0);
    EXPECT_EQ(queryInt(db(), "PRAGMA foreign_keys"), 1);
    Stmt mode = db().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.columnText(0), "wal");
}

TEST_F(DbFixture, EveryConnectionWaitsFiveSecondsForALock) {
    EXPECT_EQ(queryInt(db(), "PRAGMA busy_timeout"), 5000);
    DatabaseManager job(m_path);  // a job's manager: opened on first use, no set-up
    EXPECT_EQ(queryInt(job.db(), "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(queryInt(job.db(), "PRAGMA foreign_keys"), 1);
    job.close();
}

// A connection opened while another reads leaves the reader's locks as they were: the reader's snapshot stays
// protected from what other processes would do to a database they find unlocked.
TEST_F(DbFixture, OpeningAJobsConnectionKeepsTheLocksOfTheConnectionsReading) {
    db().exec("CREATE TABLE t(x)");
    db().exec("BEGIN");
    queryInt(db(), "SELECT count(*) FROM t");
    ASSERT_TRUE(sharedLockSeenFromOutside(m_path.toStdString()));
    DatabaseManager job(m_path);
    job.db();
    EXPECT_TRUE(sharedLockSeenFromOutside(m_path.toStdString())) << "the reader's lock is gone";
    db().exec("COMMIT");
}

// The write-ahead log's size in bytes.
qint64 logSize(const QString& dbPath) {
    return QFileInfo(dbPath + "-wal").size();
}

// A reader on a thread of its own that reads in short transactions with short pauses between them, as searches and
// their pages do, until it goes; or, with `hold`, one transaction held open until it goes (a search's list kept open).
class Reader {
public:
    Reader(const QString& path, bool hold) {
        m_thread = std::thread([this, path, hold] {
            sqlite3* db = nullptr;
            sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_busy_timeout(db, 5000);
            const auto read = [&] {
                sqlite3_exec(db, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
                m_reading = true;
            };
            if (hold) read();
            while (!m_stop) {
                if (!hold) read();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (hold) continue;
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            sqlite3_close_v2(db);
        });
        while (!m_reading) std::this_thread::yield();
    }
    ~Reader() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reading{false};
    std::thread m_thread;
};

// A job's connection keeps the log near its bound while readers read from it in transactions that come and go, and
// cuts it to nothing at the end, while no reader holds on; one that holds on keeps the log, and its snapshot.
TEST_F(DbFixture, AJobKeepsTheWriteAheadLogSmallWhileReadersComeAndGo) {
    db().exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)");
    constexpr int kPages = 256;  // 1 MB
    const std::string insert =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO t(body) SELECT "
        "randomblob(3000) FROM n";
    DatabaseManager job(m_path);
    job.keepLogSmall(kPages);
    qint64 largest = 0;
    {
        Reader reader(m_path, false);
        for (int commit = 0; commit < 120; ++commit) {
            job.db().exec(insert);
            largest = std::max(largest, logSize(m_path));
        }
    }
    // (A commit writes about 40 pages; a try that readers held off is made again a bound later, and on a busy machine
    // a reader may hold off several in a row. Without the checkpoints the log takes all 120 commits, over 19 MB.)
    EXPECT_LT(largest, qint64(12 * kPages) * 4096) << "the log at its largest";
    EXPECT_GT(logSize(m_path), 0);
    {
        Reader holding(m_path, true);
        job.db().exec(insert);
        EXPECT_FALSE(job.truncateLog());
        EXPECT_GT(logSize(m_path), 0);
    }
    EXPECT_TRUE(job.truncateLog());
    EXPECT_EQ(logSize(m_path), 0);
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM t"), 121 * 50);
}

TEST_F(DbFixture, SecondStartCreatesNothing) {
    const std::int64_t schemaVersion = queryInt(db(), "PRAGMA schema_version");
    m_manager->close();

    LogCapture logs;
    DatabaseManager again(m_path);
    setUpDatabase(again);
    EXPECT_EQ(queryInt(again.db(), "PRAGMA schema_version"), schemaVersion);
    EXPECT_EQ(sqlite3_total_changes64(again.db().handle()), 0);
    EXPECT_EQ(queryInt(again.db(), "SELECT count(*) FROM tokenizers"), 1);
    EXPECT_EQ(logs.find("model.core.db.range_repository", "init() ranges exists. setup is not needed").size(), 1u);
    EXPECT_EQ(logs.find("model.core.db.file_repository", "setup() files exists. No setup needed.").size(), 1u);
    EXPECT_EQ(logs.find("model.core.db.search_repository", "setup() indexed_search exists. No setup needed.").size(),
              1u);
    EXPECT_EQ(logs.find("model.core.db.search_repository", "_tableExists(indexed_search): result=true").size(), 1u);
}

TEST(DatabaseSetup, FreshStartLogsTheCreations) {
    QTemporaryDir dir;
    LogCapture logs;
    DatabaseManager manager(dir.filePath("data.db"));
    setUpDatabase(manager);
    EXPECT_EQ(logs.find("model.core.db.range_repository", "RangeRepositoryManager setup complete").size(), 1u);
    EXPECT_EQ(logs.find("model.core.db.file_repository", "_tableExists(files): result=false").size(), 1u);
    EXPECT_EQ(logs.find("model.core.db.search_repository", "SearchRepository setup() complete").size(), 1u);
}

// A start interrupted between the steps of an older, non-atomic creation (or a lost index) is completed next time.
TEST(DatabaseSetup, HalfMadeSchemaIsRepairedAtTheNextStart) {
    const std::vector<const char*> damages = {
        "DELETE FROM tokenizers WHERE tokenizer_key='_searchIndex'",
        "DELETE FROM indexed_search_statistic",
        "DROP TABLE indexed_search_statistic",
        "DROP INDEX idx_file_path",
        "DROP INDEX idx_syncrecordid_start",
        "DROP INDEX idx_fileid_tokenizerkey",
        "DROP TABLE tokenizers",
    };
    for (const char* damage : damages) {
        SCOPED_TRACE(damage);
        QTemporaryDir dir;
        const QString path = dir.filePath("data.db");
        {
            DatabaseManager manager(path);
            setUpDatabase(manager);
            SearchRepository search(manager.db(), "indexed_search", "indexed_search_statistic");
            search.insertRecords(7, {FileRange(0, 5, QString("alpha")), FileRange(5, 9, QString("beta"))});
            manager.db().exec(damage);
            manager.close();
        }
        DatabaseManager manager(path);
        setUpDatabase(manager);
        expectFullSchema(manager.db());
        // A recreated statistics row counts the rows the index already holds.
        EXPECT_EQ(queryInt(manager.db(), "SELECT alive_records_count FROM indexed_search_statistic"), 2);
        EXPECT_FALSE(manager.db().inTransaction());
    }
}

// A creation that fails part-way leaves none of its group behind, so the next start's probe does not take a
// half-made group for a whole one. Each blocker lets the group's first statements pass and fails a later one.
TEST(DatabaseSetup, FailedCreationLeavesNothingOfTheGroup) {
    struct Case {
        const char* name;
        const char* blocker;
        std::vector<const char*> absentTables;
    };
    const std::vector<Case> cases = {
        {"ranges group: the _searchIndex key cannot be stored",
         "CREATE VIEW tokenizers AS SELECT 'x' AS tokenizer_key",
         {"synced_tokenizer_records", "ranges"}},
        {"files group: the index cannot be made", "CREATE TABLE idx_file_path (x)", {"files"}},
        {"search group: the statistics row cannot be stored",
         "CREATE VIEW indexed_search_statistic AS SELECT 0 AS dirty_records_count, 0 AS alive_records_count",
         {"indexed_search"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("data.db");
        {
            Db raw;
            raw.open(path);
            raw.exec(c.blocker);
        }
        DatabaseManager manager(path);
        EXPECT_THROW(setUpDatabase(manager), SqliteError);
        EXPECT_FALSE(manager.db().inTransaction());
        for (const char* table : c.absentTables) EXPECT_FALSE(hasObject(manager.db(), "table", table)) << table;
    }
}

void writeFile(const QString& path, const QByteArray& bytes, qint64 offset = -1) {
    QFile file(path);
    ASSERT_TRUE(file.open(offset < 0 ? QIODevice::WriteOnly : QIODevice::ReadWrite));
    if (offset >= 0) file.seek(offset);
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DatabaseSetup, UnreadableFileIsMovedAsideAndRecreated) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> spoil;
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](const QString& p) { writeFile(p, QByteArray("just some text, not SQLite\n").repeated(200)); }},
        {"corrupt schema page",
         [](const QString& p) {
             {
                 DatabaseManager manager(p);
                 setUpDatabase(manager);
                 manager.close();
             }
             // Page 1 holds the schema table; garbage over its b-tree header makes every schema read fail.
             writeFile(p, QByteArray(64, '\xff'), 100);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("data.db");
        // The write-ahead log of a copy moved aside at an earlier start.
        writeFile(path + ".unreadable-wal", QByteArray("stale log of an older copy"));
        c.spoil(path);
        const QByteArray spoiled = readFile(path);

        LogCapture logs;
        DatabaseManager manager(path);
        ASSERT_NO_THROW(setUpDatabase(manager));
        expectFullSchema(manager.db());
        EXPECT_EQ(readFile(path + ".unreadable"), spoiled);
        EXPECT_FALSE(QFile::exists(path + ".unreadable-wal"));
        EXPECT_EQ(logs.find("model.core.db.database_manager", "Database ").size(), 1u);
        // The new file is usable at once.
        SearchRepository search(manager.db(), "indexed_search", "indexed_search_statistic");
        search.insertRecords(1, {FileRange(0, 3, QString("abc"))});
    }
}

TEST(DatabaseSetup, OtherOpenErrorsArePassedOn) {
    QTemporaryDir dir;
    DatabaseManager manager(dir.filePath("missing-folder/data.db"));
    try {
        setUpDatabase(manager);
        FAIL() << "expected an error";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    }
}

TEST_F(DbFixture, ExecuteInTrxRollsBackAndLogsAFailedWrite) {
    LogCapture logs;
    db().exec("CREATE TABLE t (v INTEGER NOT NULL)");
    EXPECT_THROW(DbTemplates::executeInTrx(db(), "INSERT INTO t (v) VALUES (?)", {nullptr}), SqliteError);
    EXPECT_FALSE(db().inTransaction());
    const auto shouts = logs.find("db_templates", "Error occurred: ");
    ASSERT_EQ(shouts.size(), 1u);
    EXPECT_EQ(shouts[0].level, Level::SHOUT);
    // The connection is clean: the next write goes through.
    DbTemplates::executeInTrx(db(), "INSERT INTO t (v) VALUES (?)", {std::int64_t{4}});
    EXPECT_EQ(queryInt(db(), "SELECT v FROM t"), 4);
}

TEST_F(DbFixture, ExecuteInTrxNeverRollsBackATransactionItDidNotStart) {
    db().exec("CREATE TABLE t (v INTEGER)");
    db().exec("BEGIN; INSERT INTO t VALUES (1);");
    EXPECT_THROW(DbTemplates::executeInTrx(db(), "INSERT INTO t VALUES (2)"), SqliteError);
    ASSERT_TRUE(db().inTransaction());
    db().exec("COMMIT;");
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM t"), 1);
}

// Every write, interrupted at each step of its statements in turn, fails without leaving a transaction open or
// foreign keys off. BEGIN and COMMIT included: an interrupted one can report its error after its work is done.
TEST_F(DbFixture, InterruptedWritesLeaveNoTransactionOpen) {
    RangeRepositoryManager ranges(*m_manager, "ranges", "synced_tokenizer_records");
    FileRepositoryManager files(db());
    SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
    ranges.insertTokenizerInTrx("words");
    const std::int64_t fileId = files.createFileRecord("/a.txt").fileId;
    const std::int64_t recordId = ranges.getOrCreateSyncRecord(fileId, "words").syncRecordId;
    int key = 0;
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"executeInTrx", [&] { ranges.markSyncRecordDirtyForTokenizerKey("words"); }},
        {"insertTokenizerInTrx", [&] { ranges.insertTokenizerInTrx(QString("key%1").arg(++key)); }},
        {"insertRangesInTrx",
         [&] {
             ranges.insertRangesInTrx(recordId, {FileRange(0, 4), FileRange(5, 9)});
         }},
        {"insertRecords", [&] { search.insertRecords(fileId, {FileRange(0, 4, QString("text"))}); }},
        {"deleteRecords", [&] { search.deleteRecords(fileId); }},
        {"deleteFile", [&] { files.deleteFile(fileId); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int failures = test::runInterruptedAtEachStep(db(), c.write, [&](int step) {
            ASSERT_FALSE(db().inTransaction()) << "interrupted at step " << step;
            ASSERT_EQ(queryInt(db(), "PRAGMA foreign_keys"), 1) << "interrupted at step " << step;
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(failures, 2);
    }
}

TEST_F(DbFixture, ConnectionRefusesUseFromAnotherThread) {
    Db& conn = db();
    std::string error;
    std::thread([&] {
        try {
            conn.exec("SELECT 1");
        } catch (const Error& e) {
            error = e.what();
        }
    }).join();
    EXPECT_EQ(error, "Database connection used from another thread");
}

}  // namespace
}  // namespace mivra
