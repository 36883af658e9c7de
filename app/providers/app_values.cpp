// The version, the repositories over the container's database connection and the tokenizer processors, with their
// makers; creating the tables is the start-up's.
#include "providers/app_values.h"

#include "core/db/database_manager.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "providers/app_providers.h"
#include "providers/provider_objects.h"
#include "services/statistic_service.h"
#include "sync/tokenization/tokenizer_processors_registry.h"

namespace mivra {

// Kept in the container, like the rest of it: callbacks may still reach them while the process ends.

const QString& appVersion() {
    return built(providerObjects().appVersion, "appVersion",
                 [] { return std::make_unique<QString>(DeviceInfoHelper::getAppVersion()); });
}

RangeRepositoryManager& rangeRepositoryManager() {
    return built(providerObjects().ranges, "rangeRepositoryManager", [] {
        return std::make_unique<RangeRepositoryManager>(dbManager(), QStringLiteral("ranges"),
                                                        QStringLiteral("synced_tokenizer_records"));
    });
}

FileRepositoryManager& fileRepositoryManager() {
    return built(providerObjects().files, "fileRepositoryManager",
                 [] { return std::make_unique<FileRepositoryManager>(dbManager().db()); });
}

SearchRepository& searchRepository() {
    return built(providerObjects().searchRepository, "searchRepository", [] {
        return std::make_unique<SearchRepository>(dbManager().db(), QStringLiteral("indexed_search"),
                                                  QStringLiteral("indexed_search_statistic"));
    });
}

const TokenizerProcessorsRegistry& tokenizerProcessorsRegistry() {
    return built(providerObjects().tokenizerProcessors, "tokenizerProcessorsRegistry",
                 [] { return std::make_unique<const TokenizerProcessorsRegistry>(); });
}

}  // namespace mivra
