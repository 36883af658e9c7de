/*
 * Makes the search thread, the results holder and the catalog holder on first use and hands out
 * the same instances from then on. The results holder is built over the search worker. The catalog
 * receives the results holder and the tokenizer catalog as functions, which look them up when
 * called. The migration works on that same catalog holder, so file and memory end with the same
 * version.
 */
#include "providers/catalog_search_values.h"

#include "config/basic_config.h"
#include "config/token_association_migration.h"
#include "core/db/database_setup.h"
#include "core/db/search_worker.h"
#include "core/extension/extension_points.h"
#include "core/sync_service/sync_service.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "providers/app_providers.h"
#include "view_model/search_items_provider.h"
#include "view_model/source_catalog_vm.h"

namespace mivra {

std::shared_ptr<SearchWorker> searchWorker() {
    // Never destroyed, like the job queue: ending the process must not wait for the search thread.
    static const std::shared_ptr<SearchWorker> worker(new SearchWorker(dbManager().path()), [](SearchWorker*) {});
    return worker;
}

SearchItemsProvider& searchResultsProvider() {
    // A plain pointer in a static, so nothing deletes the holder at exit; it shares ownership of
    // the worker it is given.
    static SearchItemsProvider* provider = new SearchItemsProvider(searchWorker());
    return *provider;
}

SourceCatalogVm& sourceCatalogProvider() {
    // Never destroyed: its writer thread must not be joined while the process ends.
    static SourceCatalogVm* holder = [] {
        SourceCatalogVm::Dependencies deps;
        deps.catalogPath = basicConfig().getConfigsLocation(QStringLiteral("catalog.json"));
        deps.catalogExtensionPoint = &ExtensionPoints::instance().sourceCatalog;
        deps.syncService = &syncService();
        deps.queue = &functionsQueue();
        deps.errors = configErrorSink();
        deps.searchResults = [] { return &searchResultsProvider(); };
        deps.tokenizerCatalog = []() -> std::shared_ptr<const TokenizerCatalogDto> {
            TokenizerCatalogPersistence& tokenizers = tokenizerCatalogPersistence();
            // Null until the tokenizer catalog has been read; this function does not start that
            // read.
            return tokenizers.isRead() ? tokenizers.tokenizerCatalogDto() : nullptr;
        };
        return new SourceCatalogVm(std::move(deps));
    }();
    return *holder;
}

void runTokenAssociationMigration(std::optional<QString> appVersion, OwnerPtr owner) {
    SourceCatalogVm& catalog = sourceCatalogProvider();
    // A save still pending could otherwise write the older tree over what the migration has just
    // changed.
    catalog.waitUntilWritten();
    TokenAssociationMigration(extensionPersistenceService(), basicConfig().getConfigsLocation(), std::move(appVersion),
                              std::move(owner),
                              [&catalog](const QString& version) {
                                  // With no tree loaded there is nothing to stamp.
                                  if (const auto& tree = catalog.state().srcCatalogDto) tree->version = version;
                              })
        .run();
}

}  // namespace mivra
