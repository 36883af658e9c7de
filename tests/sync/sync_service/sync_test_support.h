/*
 * Tests write files through the fixture, register them in an in-memory catalog with optional
 * tokenizer keys, run the sync service on a queue, and wait for that queue before reading rows
 * back by path. Stored results can then be compared with the on-demand helpers, which run the same
 * kind of workers directly over a file and collect what they emit in memory. The database manager,
 * file map, catalog and queue are shared by the whole fixture, so catalog changes belong before
 * the sync call and reads after the wait.
 */
#pragma once

// A temporary catalog of real files and a real data.db for the sync tests, with helpers to read what was stored.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <vector>

#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "support/test_support.h"
#include "support/tokenizer_record.h"
#include "sync/sync_service/sync_service.h"
#include "sync/tokenization/file_processing_engine.h"
#include "sync/tokenization/search_index_tokenizer_worker.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_registry.h"

namespace mivra::test {

// Text of about `size` bytes: words, line breaks, blank lines between paragraphs, dashes and numbers now and then,
// some multi-byte characters. The same seed gives the same text.
inline QByteArray sampleText(qsizetype size, unsigned seed) {
    static const char* words[] = {"alpha",   "beta", "gamma", "delta", "x1",    "3.14",   "-42",
                                  "ünïcode", "€uro", "naïve", "word",  "token", "sample", "end"};
    // Raw `random() % n` is used rather than a standard distribution: the engine's sequence is
    // fixed by the C++ standard, while distributions may differ between libraries.
    std::mt19937 random(seed);
    QByteArray text;
    text.reserve(size + 32);
    while (text.size() < size) {
        // Out of 100 rolls, 0-7 give a line break, 8-11 a blank line, 12 a CRLF blank line, 13 a
        // dash line, and 14-99 a word. The same roll picks the separator: 15 divides by 3 and
        // gives a comma, 16 gives a space.
        const unsigned roll = random() % 100;
        if (roll < 8)
            text += "\n";
        else if (roll < 12)
            text += "\n\n";
        else if (roll < 13)
            text += "\r\n\r\n";
        else if (roll < 14)
            text += "\n---\n";
        else
            text += QByteArray(words[random() % std::size(words)]) + (roll % 3 ? " " : ", ");
    }
    // Cut on a character boundary.
    qsizetype cut = size;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The loop above steps back over UTF-8 continuation bytes, so a split character is dropped
    // whole. If the limit falls after the first byte of "€" (E2 82 AC), the byte at the cut is 82,
    // the cut moves back one, and the text ends before E2.
    text.truncate(cut);
    return text;
}

// The ASSERT macros return only from this helper, so a failure is recorded but the caller carries
// on.
inline void writeFile(const QString& path, const QByteArray& bytes, std::optional<QDateTime> modified = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    if (modified) {
        // Setting a file time needs an open file. Reopening after the close keeps the flush of the
        // written bytes from changing the time again, and ReadWrite, unlike a plain WriteOnly,
        // keeps the content.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(*modified, QFileDevice::FileModificationTime));
    }
}

inline TokenizerRecordDto customTokenizer(const char* key, const char* processor, Json params) {
    return tokenizerRecord(key, processor, std::move(params));
}

// The ranges a tokenizer gives on demand: its whole-content worker over the whole file, never stored.
inline std::vector<std::pair<int64_t, int64_t>> onDemandRanges(const TokenizerRecordDto& record, const QString& path) {
    const TokenizerProcessorsRegistry processors;
    std::unique_ptr<FileWorker> worker =
        processors.getRegistryEntryRequire(record.tokenizerProcKey).fullTokenizerWorker(kOnDemandSyncRecordId, record);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // The listener writes into the local vector by reference, and the engine gets a raw pointer,
    // so both the vector and the worker must outlive processFile().
    worker->listen({[&](const FileRange& r) { ranges.emplace_back(r.start, r.end); }, {}});
    FileProcessingEngine(path, {worker.get()}).processFile();
    return ranges;
}

// Runs the chunked search worker in the same way, but keeps whole FileRange values instead of
// offset pairs.
inline std::vector<FileRange> onDemandSearchBlocks(const QString& path) {
    SearchIndexTokenizerWorkerChunked worker(kOnDemandSyncRecordId, TokenizerConfig::object());
    std::vector<FileRange> blocks;
    worker.listen({[&](const FileRange& r) { blocks.push_back(r); }, {}});
    FileProcessingEngine(path, {&worker}).processFile();
    return blocks;
}

class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_manager = std::make_unique<DatabaseManager>(m_dir.filePath("data.db"));
        setUpDatabase(*m_manager);
        m_ranges = std::make_unique<RangeRepositoryManager>(*m_manager, "ranges", "synced_tokenizer_records");
        m_service = std::make_unique<SyncService>(*m_manager);
        m_files = std::make_shared<CatalogFilesMap>();
        m_catalog = std::make_shared<TokenizerCatalogDto>(std::make_shared<TokenAssociations>());
    }
    // Background work has to end before the repository is dropped and the database closed, since
    // queued jobs use the same manager.
    void TearDown() override {
        waitIdle();
        m_ranges.reset();
        m_manager->close();
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    std::shared_ptr<FileCatalogItemDto> addFile(const QString& name, const QByteArray& bytes,
                                                std::vector<QString> keys = {}) {
        const QString p = path(name);
        writeFile(p, bytes);
        auto entry = std::make_shared<FileCatalogItemDto>(p);
        m_files->insert(p, entry);
        // With no keys the file gets no association entry at all, which differs from an entry with
        // an empty key list.
        if (!keys.empty()) associate(p, std::move(keys));
        return entry;
    }
    void associate(const QString& p, std::vector<QString> keys) {
        auto association = std::make_shared<FileTokenAssociationDto>();
        association->tkrzKeys = std::move(keys);
        // Replaces the path's whole key list; earlier keys are not merged in.
        m_catalog->associations->insertOrAssign(p, association);
    }
    void addCustom(const TokenizerRecordDto& record) {
        // The catalog holds its own copy, so later edits to the caller's record have no effect; a
        // second record with the same key replaces the first.
        m_catalog->customTokenizerMap().insertOrAssign(record.tokenKey, std::make_shared<TokenizerRecordDto>(record));
    }
    SyncService::TokenizerLookup lookup() {
        auto registry = std::make_shared<TokenizerRegistry>(*m_catalog);
        // The callback shares ownership of the registry and the catalog, so it stays usable after
        // this method returns.
        return [catalog = m_catalog, registry](const QString& key) -> std::shared_ptr<const TokenizerRecordDto> {
            return registry->getTokenizer(key);
        };
    }

    // Returns a copy because the registry is a temporary that is gone once the statement ends.
    TokenizerRecordDto tokenizer(const QString& key) { return *TokenizerRegistry(*m_catalog).getTokenizerRequire(key); }

    // A timeout fails the test but returns only from this helper.
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return !m_queue.isProcessing(); }, 60000));
    }
    // The file map and catalog are passed as shared pointers, so the sync works on the fixture's
    // own objects, not on snapshots.
    void syncAllAndWait() {
        m_service->syncAll(m_files, m_catalog, m_queue);
        waitIdle();
    }

    Db& db() { return m_manager->db(); }
    // Gives nullopt while the path has no row in the database, as for a file that was added but
    // not yet synced.
    std::optional<std::int64_t> fileId(const QString& p) {
        auto file = FileRepositoryManager(db()).readFileByPath(p);
        return file ? std::optional(file->fileId) : std::nullopt;
    }
    std::optional<SyncInfoRecord> syncRecord(const QString& p, const QString& key) {
        auto id = fileId(p);
        return id ? m_ranges->getSyncInfoRecord(*id, key) : std::nullopt;
    }
    // An empty result can mean either no sync record or a record without ranges; syncRecord()
    // tells the two apart.
    std::vector<std::pair<int64_t, int64_t>> storedRanges(const QString& p, const QString& key) {
        std::vector<std::pair<int64_t, int64_t>> out;
        auto record = syncRecord(p, key);
        if (!record) return out;
        for (const FileRange& r : m_ranges->getRangesInRange(record->syncRecordId, 0, INT64_MAX))
            out.emplace_back(r.start, r.end);
        return out;
    }
    std::vector<std::pair<int64_t, QString>> storedBlocks(const QString& p) {
        std::vector<std::pair<int64_t, QString>> out;
        auto id = fileId(p);
        if (!id) return out;
        // SQL promises no row order without ORDER BY, and comparisons need blocks in file order.
        // Parameters are numbered from 1, result columns from 0.
        Stmt stmt =
            db().prepare("SELECT start_offset, content FROM indexed_search WHERE file_id = ? ORDER BY start_offset");
        stmt.bind(1, *id);
        while (stmt.step()) out.emplace_back(stmt.columnInt(0), stmt.columnText(1));
        return out;
    }
    std::int64_t count(const std::string& sql) {
        Stmt stmt = db().prepare(sql);
        // EXPECT is needed here because ASSERT cannot be used in a function that returns a value.
        // The query must yield a row, as SELECT COUNT(*) does; only its first column is read.
        EXPECT_TRUE(stmt.step());
        return stmt.columnInt(0);
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed last,
    // after the service and the manager that use the database file in it.
    QTemporaryDir m_dir;
    std::unique_ptr<DatabaseManager> m_manager;
    std::unique_ptr<RangeRepositoryManager> m_ranges;
    IsolateFunctionQueue m_queue;
    std::unique_ptr<SyncService> m_service;
    std::shared_ptr<CatalogFilesMap> m_files;
    std::shared_ptr<TokenizerCatalogDto> m_catalog;
};

}  // namespace mivra::test
