#include "providers/catalog_search_values.h"

#include "core/db/database_setup.h"
#include "core/db/search_worker.h"
#include "view_model/search_items_provider.h"

namespace mivra {

std::shared_ptr<SearchWorker> searchWorker() {
    // Never destroyed, like the job queue: ending the process must not wait for the search thread.
    static const std::shared_ptr<SearchWorker> worker(new SearchWorker(dbManager().path()), [](SearchWorker*) {});
    return worker;
}

SearchItemsProvider& searchResultsProvider() {
    // Never destroyed: the search thread must not be joined while the process ends.
    static SearchItemsProvider* provider = new SearchItemsProvider(searchWorker());
    return *provider;
}

}  // namespace mivra
