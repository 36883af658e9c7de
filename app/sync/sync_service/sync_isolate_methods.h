#pragma once

#include <QString>
#include <memory>

#include "sync/sync_service/sync_job_args.h"

namespace mivra {

// The bodies of the four sync jobs. Each runs in a job's own thread on copies of its arguments, opens its own
// connection to the database file (the last argument) and closes it in every case; a failure is logged and passed
// on, so the queue answers with an error.
class SycnIsolateMethods {
public:
    // Inserts the keys of every known tokenizer that the database lacks and deletes those it no longer knows
    // ("_searchIndex" stays); the cascades remove their sync records and ranges.
    static void syncTokenizerCatalogInIsolate(std::shared_ptr<const TokenizerCatalogDto> catalog, QString dbPath);

    // Deletes the rows of files that left the catalog, then syncs every catalogued file with its associated
    // tokenizers. An association key that names no tokenizer is skipped for that file (logged); the other files and
    // tokenizers still sync, and the job then fails with "Unknown tokenizer with key: ..." so the status bar shows it.
    static void syncAllCatalogItemInIsolate(std::shared_ptr<const CatalogFilesMap> files,
                                            std::shared_ptr<const TokenizerCatalogDto> catalog, QString dbPath);

    // Syncs one file with the given definitions; none or an empty list keeps only its full-text blocks.
    static void syncCatalogItemInIsolate(std::shared_ptr<const FileCatalogItemDto> entry,
                                         std::shared_ptr<const TokenizerRecordList> records, QString dbPath);

    static void checkAndOptimizeSearchFtsTableInIsolate(QString dbPath);
};

}  // namespace mivra
