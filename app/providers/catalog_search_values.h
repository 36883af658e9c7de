#pragma once

#include <memory>

namespace mivra {

class SearchItemsProvider;
class SearchWorker;

// The process-wide values of the search, made on the UI thread on first use and kept for the process.

// The search thread with its own read connection to data.db.
std::shared_ptr<SearchWorker> searchWorker();
// The search results holder over the search worker; never disposed.
SearchItemsProvider& searchResultsProvider();

}  // namespace mivra
