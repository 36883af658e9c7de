// The memory a file's sync holds does not grow with the file: neither SQLite's heap nor the largest block the program
// allocates, over the first sync of a file into a fresh database and over the sync of a file changed near its start.
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sync/sync_service/sync_isolate_methods.h"
#include "sync/sync_service/sync_test_support.h"

namespace {

// The largest block the program's own allocations asked for since the last reset: one that grows with a file is
// memory held in proportion to it (the many small ones of a bounded pipeline are not).
std::atomic<std::size_t> g_largest{0};

void* counted(void* block, std::size_t bytes) {
    for (std::size_t largest = g_largest;
         block && bytes > largest && !g_largest.compare_exchange_weak(largest, bytes);) {
    }
    return block;
}

void released(void* block) noexcept {
    std::free(block);
}

void* allocated(std::size_t bytes) {
    if (void* block = counted(std::malloc(bytes ? bytes : 1), bytes)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) {
    return allocated(bytes);
}
void* operator new[](std::size_t bytes) {
    return allocated(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return counted(std::malloc(bytes ? bytes : 1), bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return counted(std::malloc(bytes ? bytes : 1), bytes);
}
void operator delete(void* block) noexcept {
    released(block);
}
void operator delete[](void* block) noexcept {
    released(block);
}
void operator delete(void* block, std::size_t) noexcept {
    released(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    released(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    released(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    released(block);
}

namespace mivra::test {
namespace {

// Makes SQLite count its heap, which the application turns off; told only while SQLite is shut down, so with no
// connection open.
bool countSqliteHeap() {
    sqlite3_shutdown();
    const bool counts = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) == SQLITE_OK;
    return sqlite3_initialize() == SQLITE_OK && counts;
}

struct Peaks {
    std::int64_t sqlite = 0;      // SQLite's heap at its highest
    std::int64_t ownLargest = 0;  // the largest block the program allocated
};

// The heaps' highest while `sync` runs.
Peaks peaksOf(const std::function<void()>& sync) {
    sqlite3_int64 now = 0, peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 1);
    g_largest = 0;
    sync();
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0);
    return {peak, std::int64_t(g_largest.load())};
}

enum class Sync { first, afterAnEditNearTheStart };

// The peaks of `sync` of one file of `bytes` bytes, with no tokenizer: the first into a fresh database (a catalog
// that holds one large file), or the one after a byte near its start changed (every stored block then goes).
Peaks peaksOfSync(Sync sync, qsizetype bytes) {
    QTemporaryDir dir;
    const QString file = dir.filePath("large.txt");
    QByteArray text = sampleText(bytes, 7);
    writeFile(file, text, QDateTime::currentDateTime().addSecs(-60));
    DatabaseManager manager(dir.filePath("data.db"));
    setUpDatabase(manager);
    auto files = std::make_shared<CatalogFilesMap>();
    files->insert(file, std::make_shared<FileCatalogItemDto>(file));
    const auto catalog = std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    const auto syncAll = [&] { SycnIsolateMethods::syncAllCatalogItemInIsolate(files, catalog, manager.path()); };
    if (sync == Sync::afterAnEditNearTheStart) {
        syncAll();
        text[10] = text[10] == 'Q' ? 'R' : 'Q';
        writeFile(file, text);
    }
    const Peaks peaks = peaksOf(syncAll);
    Stmt blocks = manager.db().prepare("SELECT count(*) FROM indexed_search");
    EXPECT_TRUE(blocks.step());
    EXPECT_EQ(blocks.columnInt(0), std::int64_t(onDemandSearchBlocks(file).size()));
    manager.close();
    return peaks;
}

// Four times the file must raise neither figure: a file's stored blocks are never held, nor sorted, all at once.
TEST(SyncMemoryTest, NeitherHeapAtItsHighestGrowsWithTheFile) {
    ASSERT_TRUE(countSqliteHeap());
    constexpr std::int64_t kSlack = 1 << 20;
    for (const auto& [sync, name] : {std::pair{Sync::first, "first sync into a fresh database"},
                                     std::pair{Sync::afterAnEditNearTheStart, "sync after an edit near the start"}}) {
        SCOPED_TRACE(name);
        const Peaks small = peaksOfSync(sync, 4 << 20);
        const Peaks large = peaksOfSync(sync, 16 << 20);
        EXPECT_LT(large.sqlite - small.sqlite, kSlack)
            << "SQLite: " << small.sqlite << " bytes over 4 MB, " << large.sqlite << " over 16 MB";
        EXPECT_LT(large.ownLargest - small.ownLargest, kSlack)
            << "largest own block: " << small.ownLargest << " bytes over 4 MB, " << large.ownLargest << " over 16 MB";
    }
}

}  // namespace
}  // namespace mivra::test
