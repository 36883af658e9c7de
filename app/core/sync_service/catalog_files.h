#pragma once

#include <memory>

#include "core/sync_service/sync_job_args.h"

namespace mivra {

// Every file entry of a catalog tree by path, parents before children; a later entry of the same path wins.
void collectCatalogFiles(const CatalogItemDto& item, CatalogFilesMap& files);
std::shared_ptr<CatalogFilesMap> collectCatalogFiles(const SourceCatalogDto& catalog);

// The process-wide map of catalogued files, read from catalog.json on first use (an unreadable file gives an empty
// catalog and a status-bar error). The catalog holder changes it in place.
std::shared_ptr<CatalogFilesMap> catalogFilesMap();

}  // namespace mivra
