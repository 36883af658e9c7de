// The files table and the all-or-nothing file deletion on a real database file.
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "db_test_support.h"

namespace mivra {
namespace {

using test::queryInt;

// Adds three repositories on top of the base fixture's database. They are members of the derived
// class, so they are destroyed before the manager whose connection they use.
class FileRepositoryTest : public test::DbFixture {
protected:
    void SetUp() override {
        // Must run first: until the base set-up has created the manager, db() would dereference a
        // null pointer.
        DbFixture::SetUp();
        m_files = std::make_unique<FileRepositoryManager>(db());
        m_search = std::make_unique<SearchRepository>(db(), "indexed_search", "indexed_search_statistic");
        m_ranges = std::make_unique<RangeRepositoryManager>(*m_manager, "ranges", "synced_tokenizer_records");
    }
    // A file with a sync record, two ranges and two full-text blocks.
    std::int64_t syncedFile(const QString& path) {
        const std::int64_t id = m_files->createFileRecord(path).fileId;
        // Schema set-up already stores the _searchIndex key, so no tokenizer has to be added
        // before this record. The record's id then ties the ranges to the file.
        const std::int64_t record = m_ranges->getOrCreateSyncRecord(id, "_searchIndex").syncRecordId;
        m_ranges->insertRangesInTrx(record, {FileRange(0, 3), FileRange(4, 8)});
        m_search->insertRecords(id, {FileRange(0, 10, QString("first block")), FileRange(10, 20, QString("second"))});
        return id;
    }
    // The table name is joined into the SQL text because SQLite cannot bind a name as a parameter.
    std::int64_t count(const std::string& table) { return queryInt(db(), "SELECT count(*) FROM " + table); }

    std::unique_ptr<FileRepositoryManager> m_files;
    std::unique_ptr<SearchRepository> m_search;
    std::unique_ptr<RangeRepositoryManager> m_ranges;
};

TEST_F(FileRepositoryTest, SamePathTwiceGivesTwoRows) {
    const FileInfo first = m_files->createFileRecord("/a.txt");
    const FileInfo second = m_files->createFileRecord("/a.txt");
    EXPECT_NE(first.fileId, second.fileId);
    // With two rows for one path, this lookup gives the older row, while the map below has a
    // single entry holding the newer one.
    EXPECT_EQ(m_files->readFileByPath("/a.txt")->fileId, first.fileId);
    const auto map = m_files->getPathToFilesMap();
    ASSERT_EQ(map.size(), 1);
    EXPECT_EQ(map.value("/a.txt").fileId, second.fileId);
    EXPECT_EQ(m_files->readFileById(second.fileId)->filePath, "/a.txt");
    EXPECT_FALSE(m_files->readFileByPath("/none"));
    EXPECT_FALSE(m_files->readFileById(999));
}

TEST_F(FileRepositoryTest, DeleteFileRemovesEverythingOfTheFileOnly) {
    // Both files get the same content, so the tables start with 2 records, 4 ranges and 4 blocks,
    // and each count must halve.
    const std::int64_t gone = syncedFile("/gone.txt");
    const std::int64_t kept = syncedFile("/kept.txt");
    m_files->deleteFile(gone);
    EXPECT_FALSE(m_files->readFileById(gone));
    EXPECT_EQ(count("synced_tokenizer_records"), 1);
    EXPECT_EQ(count("ranges"), 2);
    EXPECT_EQ(count("indexed_search"), 2);
    // The total alone would also fit if the wrong file's blocks had gone.
    EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM indexed_search WHERE file_id = " + std::to_string(kept)), 2);
    // Packs both counters into one number: 2 dirty * 100 + 2 alive = 202. Deleted blocks move from
    // the alive count to the dirty one.
    EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count * 100 + alive_records_count FROM indexed_search_statistic"),
              202);
    EXPECT_FALSE(db().inTransaction());
    // AUTOINCREMENT: ids are not reused.
    EXPECT_GT(m_files->createFileRecord("/new.txt").fileId, kept);
}

TEST_F(FileRepositoryTest, DeleteFileWithoutRowStillRemovesItsBlocks) {
    // No files row has id 77, so the deletion has only the block to find.
    m_search->insertRecords(77, {FileRange(0, 5, QString("stray"))});
    m_files->deleteFile(77);
    EXPECT_EQ(count("indexed_search"), 0);
    EXPECT_EQ(queryInt(db(), "SELECT dirty_records_count FROM indexed_search_statistic"), 1);
}

// The blocks are removed in the file's own transaction: when that removal fails nothing is deleted, so no block is
// left behind under an id that no file row reaches any more.
TEST_F(FileRepositoryTest, FailedDeleteKeepsFileAndBlocksTogether) {
    const std::int64_t id = syncedFile("/a.txt");
    // Removing blocks also updates the statistics row, so hiding that table makes the deletion
    // fail while the tables counted below stay readable.
    db().exec("ALTER TABLE indexed_search_statistic RENAME TO moved_statistic");
    EXPECT_THROW(m_files->deleteFile(id), SqliteError);
    // Checked before the counts, which on this same connection would also see uncommitted changes.
    EXPECT_FALSE(db().inTransaction());
    EXPECT_TRUE(m_files->readFileById(id));
    EXPECT_EQ(count("synced_tokenizer_records"), 1);
    EXPECT_EQ(count("ranges"), 2);
    EXPECT_EQ(count("indexed_search"), 2);

    db().exec("ALTER TABLE moved_statistic RENAME TO indexed_search_statistic");
    m_files->deleteFile(id);
    // Counts are never negative, so a zero sum means all three tables are empty.
    EXPECT_EQ(count("files") + count("ranges") + count("indexed_search"), 0);
}

}  // namespace
}  // namespace mivra
