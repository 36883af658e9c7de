#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/db_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivra {
namespace {

using test::sharedLockSeenFromOutside;

// A connection closed when it goes.
struct Connection {
    sqlite3* db = nullptr;
    Connection(const std::string& path, int flags, const char* vfs) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, vfs), SQLITE_OK) << sqlite3_errmsg(db);
    }
    ~Connection() { sqlite3_close_v2(db); }
    void exec(const std::string& sql) const {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
        sqlite3_free(error);
    }
    // A digest of every row: their count and their blobs' bytes summed with their places.
    std::string digest() const {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, body FROM t ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
        long long rows = 0;
        unsigned long long sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1));
            const int n = sqlite3_column_bytes(stmt, 1);
            sum += static_cast<unsigned long long>(sqlite3_column_int64(stmt, 0)) * 7919;
            for (int i = 0; i < n; i += 97) sum += bytes[i] * static_cast<unsigned long long>(i + 1);
        }
        sqlite3_finalize(stmt);
        return std::to_string(rows) + "/" + std::to_string(sum);
    }
    // Pages the connection read into its cache since the last call (those taken from a mapping are not counted).
    int pagesRead() const {
        int current = 0, highest = 0;
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
        return current;
    }
};

constexpr int kWriter = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr int kReader = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// A reader through the kept mapping, allowed to map the whole file.
struct KeptReader : Connection {
    KeptReader(const KeptMappingVfs& vfs, const std::string& path) : Connection(path, kReader, vfs.name()) {
        exec("PRAGMA mmap_size = 1099511627776");
    }
};

class KeptMappingVfsTest : public ::testing::Test {
protected:
    KeptMappingVfs m_vfs;
};

// The tests' table, in a database of the `journal` mode.
void createTable(const Connection& writer, const std::string& journal = "WAL") {
    writer.exec("PRAGMA journal_mode = " + journal);
    writer.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)");
}

// Rows [from, to) of 3,000 bytes each, each byte telling its row and `round`.
void insertRows(const Connection& writer, int from, int to, int round) {
    writer.exec("BEGIN");
    writer.exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(to - 1) + ") INSERT OR REPLACE INTO t SELECT i, CAST(printf('%.3000c', char(65 + (i + " +
                std::to_string(round) + ") % 26)) AS BLOB) FROM n");
    writer.exec("COMMIT");
}

// A reader through the kept mapping sees what a reader of the system's own VFS sees, in every read transaction,
// while another connection commits, grows the file past what was mapped, shrinks it, and rewrites pages the reader
// read through the mapping before: in WAL mode (the log checkpointed into the file, or not) and with a rollback
// journal.
TEST_F(KeptMappingVfsTest, ReadsWhatTheFileHoldsAcrossOtherConnectionsWrites) {
    ASSERT_NE(m_vfs.name(), nullptr);
    struct Case {
        const char* name;
        const char* journal;
        bool checkpoint;
    } cases[] = {
        {"WAL, checkpointed after each write", "WAL", true},
        {"WAL, pages left in the log", "WAL", false},
        {"rollback journal", "DELETE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("data.db").toStdString();
        Connection writer(path, kWriter, nullptr);
        createTable(writer, c.journal);
        const auto settle = [&] {
            if (c.checkpoint) writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        };
        insertRows(writer, 0, 300, 0);  // about 1 MB
        settle();
        KeptReader kept(m_vfs, path);
        Connection plain(path, kReader, nullptr);
        const auto same = [&](const char* step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(kept.digest(), plain.digest());
        };
        same("at first");
        insertRows(writer, 300, 4000, 1);  // the file grows to about 12 MB, past what the first read mapped
        settle();
        same("grown");
        insertRows(writer, 0, 4000, 2);  // every page read before is written again
        settle();
        same("rewritten");
        writer.exec("DELETE FROM t WHERE id >= 200");
        writer.exec("VACUUM");  // the file shrinks to a fraction
        settle();
        same("shrunk");
        insertRows(writer, 200, 1500, 3);
        settle();
        same("grown again");
        if (c.checkpoint) {
            // Checkpointed, every page comes from the file: through the mapping, none read into the cache.
            kept.pagesRead();
            (void)kept.digest();
            EXPECT_LE(kept.pagesRead(), 2);
            (void)plain.digest();
            EXPECT_GT(plain.pagesRead(), 100);
        }
    }
}

// A file moved aside and made anew at its path: a connection opened before reads the old one, one opened after the
// new one, each through a mapping of its own file.
TEST_F(KeptMappingVfsTest, AFileMadeAnewAtItsPathIsMappedApart) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.db").toStdString();
    const auto make = [&](int round) {
        Connection writer(path, kWriter, nullptr);
        createTable(writer);
        insertRows(writer, 0, 500 + round * 100, round);
    };
    make(0);
    KeptReader before(m_vfs, path);
    const std::string old = before.digest();
    ASSERT_TRUE(QFile::rename(QString::fromStdString(path), dir.filePath("aside.db")));
    QFile::remove(QString::fromStdString(path) + "-wal");
    QFile::remove(QString::fromStdString(path) + "-shm");
    make(1);
    KeptReader after(m_vfs, path);
    Connection plain(path, kReader, nullptr);
    EXPECT_EQ(after.digest(), plain.digest());
    EXPECT_NE(after.digest(), old);
    EXPECT_EQ(before.digest(), old);
}

// The connections of a file fault its mapping in between them, a part at a time, and a later call goes on where a
// stopped one ended, over the pages the file grew by, and within the pages it has after it shrank.
TEST_F(KeptMappingVfsTest, TheMappingIsFaultedInOnceAcrossConnectionsAndChanges) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.db").toStdString();
    Connection writer(path, kWriter, nullptr);
    createTable(writer);
    insertRows(writer, 0, 2000, 0);  // about 6 MB: parts of 2 MB
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    KeptReader first(m_vfs, path);
    KeptReader second(m_vfs, path);
    Connection plain(path, kReader, nullptr);
    int polls = 0;
    const auto afterOnePart = [&] { return polls++ > 0; };
    EXPECT_FALSE(warmKeptMapping(first.db, [] { return true; }));
    EXPECT_FALSE(warmKeptMapping(first.db, afterOnePart)) << "one part of three";
    EXPECT_TRUE(warmKeptMapping(second.db, {})) << "the other two";
    EXPECT_TRUE(warmKeptMapping(first.db, {}));
    EXPECT_EQ(first.digest(), plain.digest());
    insertRows(writer, 2000, 4000, 1);
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    polls = 0;
    EXPECT_FALSE(warmKeptMapping(second.db, afterOnePart)) << "grown by three parts";
    EXPECT_TRUE(warmKeptMapping(first.db, {}));
    EXPECT_EQ(second.digest(), plain.digest());
    writer.exec("DELETE FROM t WHERE id >= 100");
    writer.exec("VACUUM");
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_TRUE(warmKeptMapping(first.db, {}));
    EXPECT_EQ(first.digest(), plain.digest());
    EXPECT_FALSE(warmKeptMapping(plain.db, {})) << "not read through the mapping";
}

// A file of 8,000 rows (about 25 MB), its log checkpointed into it, with the connection that wrote it.
struct LargeFile {
    QTemporaryDir dir;
    std::string path = dir.filePath("data.db").toStdString();
    Connection writer{path, kWriter, nullptr};
    LargeFile() {
        createTable(writer);
        insertRows(writer, 0, 8000, 0);
        writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

// A file far larger than the process's share of its mapping: readers that go through all of it again and again, the
// warm-up, and a file that grows past what was mapped keep no more than the share in the process's memory, and read
// what a reader of the system's own VFS reads.
TEST(KeptMappingVfsLimitTest, TheProcessKeepsAtMostItsShareOfTheMapping) {
    constexpr long long kLimit = 4 << 20;
    KeptMappingVfs vfs(kLimit);
    ASSERT_NE(vfs.name(), nullptr);
    const LargeFile file;
    const std::string& path = file.path;
    const Connection& writer = file.writer;
    KeptReader first(vfs, path);
    KeptReader second(vfs, path);
    Connection plain(path, kReader, nullptr);
    const long long slack = 1 << 20;  // pages SQLite holds while the oldest are dropped
    struct Step {
        const char* name;
        std::function<void()> run;
    } steps[] = {
        {"warmed up", [&] { EXPECT_TRUE(warmKeptMapping(first.db, {})); }},
        {"read through", [&] { EXPECT_EQ(first.digest(), plain.digest()); }},
        {"read by both, twice",
         [&] {
             EXPECT_EQ(second.digest(), plain.digest());
             EXPECT_EQ(first.digest(), plain.digest());
         }},
        {"grown and read",
         [&] {
             insertRows(writer, 8000, 16000, 1);
             writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
             EXPECT_EQ(second.digest(), plain.digest());
             EXPECT_TRUE(warmKeptMapping(first.db, {}));
             EXPECT_EQ(first.digest(), plain.digest());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_GT(test::residentOfMappings(path), 0);
        EXPECT_LE(test::residentOfMappings(path), kLimit + slack);
    }
    // Checkpointed, pages still come from the mapping: dropped parts fault in again rather than being read.
    first.pagesRead();
    (void)first.digest();
    EXPECT_LE(first.pagesRead(), 2);
}

// A warm-up fills three quarters of the process's share at most: a search reading a few megabytes the warm-up did not
// reach right after it then finds room for them, where the process would otherwise drop a quarter of its share on the
// search's way.
TEST(KeptMappingVfsLimitTest, AWarmUpLeavesRoomForTheReadsAfterIt) {
    constexpr long long kLimit = 16 << 20;
    KeptMappingVfs vfs(kLimit);
    ASSERT_NE(vfs.name(), nullptr);
    const LargeFile file;
    const std::string& path = file.path;
    KeptReader reader(vfs, path);
    EXPECT_TRUE(warmKeptMapping(reader.db, {}));
    EXPECT_GT(test::residentOfMappings(path), kLimit / 2);
    EXPECT_LE(test::residentOfMappings(path), kLimit - kLimit / 4);
    const std::int64_t drops = vfs.dropCalls();
    reader.exec("SELECT sum(length(body)) FROM t WHERE id >= 7400");  // the file's last 2.5 MB or so
    EXPECT_EQ(vfs.dropCalls(), drops);
    EXPECT_LE(test::residentOfMappings(path), kLimit);
}

// What the system's page cache holds of the file is told without reading it: little once the system let the file's
// pages go, all of it once the file was read through.
TEST_F(KeptMappingVfsTest, ThePartOfTheFileThePageCacheHoldsIsToldWithoutReadingIt) {
    const LargeFile file;
    KeptReader reader(m_vfs, file.path);
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    close(fd);
    EXPECT_LT(keptFileCached(reader.db), 0.5);
    EXPECT_LT(keptFileCached(reader.db), 0.5) << "asking read nothing in";
    Connection plain(file.path, kReader, nullptr);
    (void)plain.digest();
    EXPECT_GT(keptFileCached(reader.db), 0.9);
    EXPECT_EQ(keptFileCached(plain.db), 0.0) << "not read through the mapping";
}

// True when the system drops several parts of a mapping of `path` in one call (process_madvise of the process itself).
bool dropsPartsInOneCall(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    const long page = sysconf(_SC_PAGESIZE);
    void* at = mmap(nullptr, std::size_t(2 * page), PROT_READ, MAP_SHARED, fd, 0);
    const int self = int(syscall(SYS_pidfd_open, getpid(), 0));
    iovec parts[] = {{at, std::size_t(page)}, {static_cast<char*>(at) + page, std::size_t(page)}};
    const bool dropped =
        at != MAP_FAILED && self >= 0 && syscall(SYS_process_madvise, self, parts, 2, MADV_DONTNEED, 0u) == 2 * page;
    if (self >= 0) close(self);
    if (at != MAP_FAILED) munmap(at, std::size_t(2 * page));
    close(fd);
    return dropped;
}

// Every other 64 KB of a file read, then the parts between them: the least recently used parts dropped past the
// share lie apart, one between two kept ones. Each call that drops parts stops every thread of the process (some
// hundreds of microseconds on a virtual machine), so they go in a few calls, not one each; and the process still keeps
// at most its share, and reads what the file holds.
TEST(KeptMappingVfsLimitTest, PartsLyingApartAreDroppedInFewCalls) {
    constexpr long long kLimit = 4 << 20;  // 64 blocks of 64 KB
    KeptMappingVfs vfs(kLimit);
    ASSERT_NE(vfs.name(), nullptr);
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.db").toStdString();
    Connection writer(path, kWriter, nullptr);
    createTable(writer);
    // A row a 4 KB page, in rowid order, but for a few pages of the table's tree: block b holds rows 16b - 2 to
    // 16b + 13, give or take a few.
    insertRows(writer, 0, 2000, 0);
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!dropsPartsInOneCall(path)) GTEST_SKIP() << "the system drops one part a call";
    KeptReader reader(vfs, path);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader.db, "SELECT count(*), sum(length(body)) FROM t WHERE id BETWEEN ?1 AND ?2", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    const auto readBlock = [&](int b) {
        sqlite3_bind_int(stmt, 1, 16 * b + 2);
        sqlite3_bind_int(stmt, 2, 16 * b + 9);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 8) << b;
        EXPECT_EQ(sqlite3_column_int64(stmt, 1), 8 * 3000) << b;
        sqlite3_reset(stmt);
    };
    // 96 blocks (6 MB): the even ones first (half the share), then the odd ones, which push the even ones out.
    for (int parity : {0, 1})
        for (int b = 2; b < 98; ++b)
            if (b % 2 == parity) readBlock(b);
    sqlite3_finalize(stmt);
    EXPECT_LE(test::residentOfMappings(path), kLimit + (1 << 20));
    EXPECT_GE(vfs.dropCalls(), 1);
    EXPECT_LE(vfs.dropCalls(), 4) << "some 30 parts lying apart were dropped";
}

// The locks SQLite holds on the file for the process's connections stay while more connections through the mapping
// open and close (closing any descriptor of the file would drop them all, and another process would then take the
// database for unused: check it, or delete its log under the readers).
TEST_F(KeptMappingVfsTest, TheProcesssLocksStayWhileConnectionsOpenAndClose) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.db").toStdString();
    Connection writer(path, kWriter, nullptr);
    createTable(writer);
    insertRows(writer, 0, 100, 0);
    KeptReader first(m_vfs, path);
    (void)first.digest();
    ASSERT_TRUE(sharedLockSeenFromOutside(path));
    {
        KeptReader second(m_vfs, path);
        EXPECT_EQ(second.digest(), first.digest());
        EXPECT_TRUE(sharedLockSeenFromOutside(path)) << "after a second connection opened";
    }
    EXPECT_TRUE(sharedLockSeenFromOutside(path)) << "after it closed";
    EXPECT_EQ(first.digest(), writer.digest());
}

}  // namespace
}  // namespace mivra
