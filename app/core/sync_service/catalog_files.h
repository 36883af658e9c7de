#pragma once

#include <memory>

#include "config/config_file.h"
#include "core/sync_service/sync_job_args.h"

namespace mivra {

// Every file entry of a catalog tree by path, parents before children; a later entry of the same path wins.
void collectCatalogFiles(const CatalogItemDto& item, CatalogFilesMap& files);
std::shared_ptr<CatalogFilesMap> collectCatalogFiles(const SourceCatalogDto& catalog);

// The catalogued files of `catalogJsonPath` (catalog.json); a missing file gives an empty map, an unreadable one an
// empty map and a report to `onError` (the status bar).
std::shared_ptr<CatalogFilesMap> readCatalogFilesMap(const QString& catalogJsonPath, const ConfigErrorSink& onError);

}  // namespace mivra
