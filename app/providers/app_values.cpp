// The repositories and the version made on first use over the container's database connection, kept for the
// process; creating their tables is left to start-up.
#include "providers/app_values.h"

#include "core/db/database_manager.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search_repository.h"
#include "extensions/tokenizer/tokenization/tokenizer_processors_registry.h"
#include "providers/app_providers.h"
#include "services/statistic_service.h"

namespace mivra {

// Never destroyed, like the rest of the container: callbacks may still reach them while the process ends.

const QString& appVersion() {
    static const auto* version = new QString(DeviceInfoHelper::getAppVersion());
    return *version;
}

RangeRepositoryManager& rangeRepositoryManager() {
    static auto* repository =
        new RangeRepositoryManager(dbManager(), QStringLiteral("ranges"), QStringLiteral("synced_tokenizer_records"));
    return *repository;
}

FileRepositoryManager& fileRepositoryManager() {
    static auto* repository = new FileRepositoryManager(dbManager().db());
    return *repository;
}

SearchRepository& searchRepository() {
    static auto* repository = new SearchRepository(dbManager().db(), QStringLiteral("indexed_search"),
                                                   QStringLiteral("indexed_search_statistic"));
    return *repository;
}

const TokenizerProcessorsRegistry& tokenizerProcessorsRegistry() {
    static const auto* registry = new TokenizerProcessorsRegistry();
    return *registry;
}

}  // namespace mivra
