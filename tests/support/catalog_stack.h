// The catalog stack as the application wires it, for benchmarks and gallery scenes (header only: they link the
// application's libraries, not the tests' support library), and the tokenizer record they build their tokenizers
// with.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/config/source_catalog_dto.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/range_repository.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "services/view_model/source_catalog_vm.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_service.h"
#include "tokenizer_record.h"

namespace mivra::test {

// Over a folder: data.db in it set up, the sync service, the job queue (its log in the folder), the extension points
// with their persistence in <dir>/config and the ranges' repository; then, once the caller has filled what it needs,
// loadCatalog() makes the source catalog's view model over <dir>/catalog.json, and readTokenizers() the tokenizer
// catalog's persistence.
struct CatalogStack {
    explicit CatalogStack(const QString& folder)
        : dir(folder),
          db(folder + "/data.db"),
          ranges((setUpDatabase(db), db), "ranges", "synced_tokenizer_records"),
          sync(db),
          queue(folder + "/jobs.log") {
        points.registerPersistenceService(std::make_shared<ExtensionPersistenceService>(folder + "/config"));
    }

    // Makes the catalog's view model and runs events until it has loaded (through `waitUntil` when given).
    SourceCatalogVm& loadCatalog(const std::function<void(const std::function<bool()>&)>& waitUntil = {}) {
        SourceCatalogVm::Dependencies deps;
        deps.catalogPath = dir + "/catalog.json";
        deps.catalogExtensionPoint = &points.sourceCatalog;
        deps.syncService = &sync;
        deps.queue = &queue;
        catalog = std::make_unique<SourceCatalogVm>(deps);
        const auto loaded = [this] { return catalog->ready().isFinished(); };
        if (waitUntil)
            waitUntil(loaded);
        else
            while (!loaded()) QCoreApplication::processEvents();
        return *catalog;
    }

    // The tokenizer catalog's persistence over the stack, read for the tokenizer extension; needs loadCatalog().
    TokenizerCatalogPersistence& readTokenizers(
        std::function<void(const std::string&, const std::string&)> reportError = [](const std::string&,
                                                                                     const std::string&) {}) {
        tokenizers = std::make_unique<TokenizerCatalogPersistence>(TokenizerCatalogPersistence::Dependencies{
            .persistence = [this] { return points.persistence(); },
            .syncService = &sync,
            .queue = &queue,
            .ranges = &ranges,
            .catalogFiles = [this] { return std::shared_ptr<const CatalogFilesMap>(catalog->allFilesMap()); },
            .reportError = std::move(reportError)});
        tokenizers->read(tokenizerOwner());
        return *tokenizers;
    }

    QString dir;
    DatabaseManager db;
    RangeRepositoryManager ranges;
    SyncService sync;
    IsolateFunctionQueue queue;
    ExtensionPoints points;
    std::unique_ptr<SourceCatalogVm> catalog;
    std::unique_ptr<TokenizerCatalogPersistence> tokenizers;
};

}  // namespace mivra::test
