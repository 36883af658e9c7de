#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core/extension/owner.h"

namespace mivra {

class SearchItemsProvider;
class SearchWorker;
class SourceCatalogVm;

// The process-wide values of the catalog and the search, made on the UI thread on first use and kept for the process.

// The search thread with its own read connection to data.db.
std::shared_ptr<SearchWorker> searchWorker();
// The search results holder over the search worker; never disposed.
SearchItemsProvider& searchResultsProvider();
// The catalog holder over catalog.json in the configuration folder, the process-wide catalog extension point, sync
// service and job queue; its first load runs when it is made.
SourceCatalogVm& sourceCatalogProvider();

// Moves the tokenizer keys of an older catalog.json into the tokenizer extension's file, once, after the catalog's
// pending saves are on disk; the version it stamps on catalog.json goes into the catalog held in memory too, so the
// next save keeps it.
void runTokenAssociationMigration(std::optional<QString> appVersion, OwnerPtr owner);

}  // namespace mivra
