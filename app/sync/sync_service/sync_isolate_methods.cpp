// The bodies of the background sync jobs: each opens its own connection to the database file, closes it in every
// case, and logs a failure under the job's name before passing it on to the queue.

#include "sync/sync_service/sync_isolate_methods.h"

#include <QFileInfo>
#include <QSet>

#include "base/log/logging.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/db_templates.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/schema.h"
#include "core/db/search/search_repository.h"
#include "core/error_handler.h"
#include "sync/sync_service/sync_files_helper.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_registry.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("sync_service");
}

std::string str(const QString& text) {
    return text.toStdString();
}

constexpr int kLogPages = 10000;

// A job that left a long log behind cuts it back to nothing (while the application runs, another connection is open
// and the last one to close would), so that it does not stay on the disk at its largest until the next write.
void endJob(DatabaseManager& manager) {
    const QFileInfo log(manager.path() + QStringLiteral("-wal"));
    if (log.exists() && log.size() > DatabaseManager::kJournalSizeLimit) manager.truncateLog();
    manager.close();
}

// The frame of every job: its own connection, closed in every case; a failure logged with the job's name and
// passed on.
template <typename Body>
void runJob(const char* name, const QString& dbPath, Body&& body) {
    DatabaseManager manager(dbPath);
    try {
        // data.db is a cache that the next sync refills: a job's many small commits need not each wait for the
        // disk. WAL keeps the file consistent; a power cut may lose the last commits, never leave half of one.
        manager.db().exec("PRAGMA synchronous = NORMAL;");
        // A job writes millions of rows: a checkpoint every 1000 pages (the default) copies the same hot index pages
        // into the file again and again and syncs it each time; every 10000 pages (a 40 MB journal) does so a tenth
        // as often, and waits for the searches reading from the log so that it begins anew rather than grows. The
        // journal of a multi-row insert's statement stays in memory.
        manager.keepLogSmall(kLogPages);
        manager.db().exec("PRAGMA temp_store = MEMORY;");
        body(manager);
    } catch (const std::exception&) {
        const auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log().severe(std::string(name) + " failed: " + error + " \n" + stack);
        endJob(manager);
        throw;
    }
    endJob(manager);
}

RangeRepositoryManager rangeRepository(DatabaseManager& manager) {
    return RangeRepositoryManager(manager, SyncFilesHelper::kRangesTable, SyncFilesHelper::kSyncRecordsTable);
}

}  // namespace

void SycnIsolateMethods::syncTokenizerCatalogInIsolate(std::shared_ptr<const TokenizerCatalogDto> catalog,
                                                       QString dbPath) {
    runJob("syncTokenizerCatalogInBackground", dbPath, [&](DatabaseManager& manager) {
        log().fine("syncTokenizerCatalogInBackground() syncing tokenizerCatalogDto with Db");
        // Without a record every custom tokenizer would count as removed.
        if (!catalog) throw Error("No tokenizer catalog to sync");
        RangeRepositoryManager ranges = rangeRepository(manager);
        const std::vector<QString> stored = ranges.getAllTokenizers();
        const QSet<QString> inDb(stored.begin(), stored.end());

        QSet<QString> known;
        int missing = 0;
        TokenizerCatalogDto record = *catalog;
        TokenizerRegistry registry(record);
        for (const auto& tokenizer : registry.allTokenizers()) {
            known.insert(tokenizer->tokenKey);
            if (inDb.contains(tokenizer->tokenKey)) continue;
            log().finer([&] { return "Syncing missing tokenizer to DB: " + tokenizer->toString(); });
            ranges.insertTokenizerInTrx(tokenizer->tokenKey);
            ++missing;
        }
        int extra = 0;
        for (const QString& key : stored) {
            if (key == RangeRepositoryManager::kSearchIndexKey || known.contains(key)) continue;
            log().fine("Removing or handling extra tokenizer from DB: " + str(key));
            ranges.deleteTokenizer(key);
            ++extra;
        }
        log().fine("syncTokenizerCatalogInBackground() complete. Missing (added): " + std::to_string(missing) +
                   ", Extra (removed): " + std::to_string(extra));
    });
}

void SycnIsolateMethods::syncAllCatalogItemInIsolate(std::shared_ptr<const CatalogFilesMap> files,
                                                     std::shared_ptr<const TokenizerCatalogDto> catalog,
                                                     QString dbPath) {
    runJob("syncAllCatalogItemInIsolate", dbPath, [&](DatabaseManager& manager) {
        log().fine("syncAllCatalogItemInIsolate() started");
        log().fine("syncAllCatalogItemInIsolate() syncing tokenizerCatalogDto with Db");
        // A missing map is not an empty catalog, which would delete every file's rows.
        if (!files || !catalog) throw Error("No catalog to sync");
        Db& conn = manager.db();
        FileRepositoryManager fileRepository(conn);
        RangeRepositoryManager ranges = rangeRepository(manager);
        SearchRepository search(conn, schema::kSearchTable, schema::kSearchStatisticTable);
        const TokenizerProcessorsRegistry processors;
        TokenizerCatalogDto record = *catalog;
        TokenizerRegistry registry(record);
        SyncRepositories repos{conn, fileRepository, ranges, search, processors};

        std::vector<FileInfo> extra;
        const QHash<QString, FileInfo> stored = fileRepository.getPathToFilesMap();
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
            if (!files->contains(it.key())) extra.push_back(it.value());
        SyncFilesHelper::removeFileRecords(fileRepository, extra);

        std::vector<std::string> unknownKeys;
        std::exception_ptr firstFailure;
        int failedFiles = 0;
        for (auto it = files->constBegin(); it != files->constEnd(); ++it) {
            if (!it.value()) continue;
            const FileCatalogItemDto& entry = *it.value();
            std::vector<TokenizerRecordDto> records;
            const auto* association = catalog->associations ? catalog->associations->find(entry.path) : nullptr;
            if (association && *association && (*association)->tkrzKeys) {
                for (const QString& key : *(*association)->tkrzKeys) {
                    auto tokenizer = registry.getTokenizer(key);
                    if (!tokenizer) {
                        // One stale key must not keep every other file and tokenizer out of date.
                        log().severe("Unknown tokenizer with key: " + str(key) + " associated with " +
                                     logPath(entry.path) + "; skipped");
                        unknownKeys.push_back(str(key));
                        continue;
                    }
                    records.push_back(*tokenizer);
                }
            }
            log().fine([&] { return "Syncing file to DB: " + entry.toString(); });
            // One file that cannot be read (a folder, a file without read access) must not keep every other file
            // out of date: it is logged, the others go on, and the job still fails with its error at the end.
            try {
                SyncFilesHelper::syncFileCatalogItem(records, entry, repos);
            } catch (const std::exception&) {
                // A damaged database fails every file alike: the job ends, so the database can be rebuilt.
                if (isUnreadableDatabase(std::current_exception())) throw;
                const auto [error, stack] = ErrorHandler::describe(std::current_exception());
                log().severe("Sync of " + logPath(entry.path) + " failed; the other files go on", error, stack);
                DbTemplates::rollbackIfOpen(conn);
                if (!firstFailure) firstFailure = std::current_exception();
                ++failedFiles;
            }
        }
        log().fine("syncAllCatalogItemInIsolate() complete. Files in catalog: " + std::to_string(files->size()) +
                   ", Extra (removed in db): " + std::to_string(extra.size()));
        if (firstFailure) {
            if (failedFiles > 1) log().severe(std::to_string(failedFiles) + " files could not be synced");
            std::rethrow_exception(firstFailure);
        }
        if (!unknownKeys.empty()) {
            std::string keys;
            for (const std::string& key : unknownKeys) keys += (keys.empty() ? "" : ", ") + key;
            throw Error("Unknown tokenizer with key: " + keys);
        }
    });
}

void SycnIsolateMethods::syncCatalogItemInIsolate(std::shared_ptr<const FileCatalogItemDto> entry,
                                                  std::shared_ptr<const TokenizerRecordList> records, QString dbPath) {
    runJob("syncCatalogItemInIsolate", dbPath, [&](DatabaseManager& manager) {
        if (!entry) throw Error("No file entry to sync");
        log().fine(
            [&] { return "syncCatalogItemInIsolate() syncing fileCatalogDto " + entry->toString() + " with Db"; });
        Db& conn = manager.db();
        FileRepositoryManager fileRepository(conn);
        RangeRepositoryManager ranges = rangeRepository(manager);
        SearchRepository search(conn, schema::kSearchTable, schema::kSearchStatisticTable);
        const TokenizerProcessorsRegistry processors;
        const std::vector<TokenizerRecordDto> none;
        SyncFilesHelper::syncFileCatalogItem(records && *records ? **records : none, *entry,
                                             {conn, fileRepository, ranges, search, processors});
    });
}

void SycnIsolateMethods::checkAndOptimizeSearchFtsTableInIsolate(QString dbPath) {
    runJob("checkAndOptimizeSearchFtsTable", dbPath, [&](DatabaseManager& manager) {
        log().fine("checkAndOptimizeSearchFtsTable()");
        SearchRepository search(manager.db(), schema::kSearchTable, schema::kSearchStatisticTable);
        search.checkAndOptimize();
    });
}

}  // namespace mivra
