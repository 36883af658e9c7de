/*
 * Flattens a catalog tree into a map from path to file entry with one recursive walk, which the
 * reader of catalog.json also uses once the JSON has been parsed.
 */
#include "core/sync_service/catalog_files.h"

#include "config/config_file.h"
#include "core/utils/logging.h"

namespace mivra {

void collectCatalogFiles(const CatalogItemDto& item, CatalogFilesMap& files) {
    if (item.type == CatalogItemTypeDto::file) {
        // The map shares ownership of the entry, so the item must already be held by a shared_ptr;
        // on a plain object shared_from_this throws.
        auto file = std::static_pointer_cast<FileCatalogItemDto>(
            std::const_pointer_cast<CatalogItemDto>(item.shared_from_this()));
        files.insert(file->path, file);
    }
    if (!item.children) return;
    for (const auto& child : *item.children)
        if (child) collectCatalogFiles(*child, files);
}

std::shared_ptr<CatalogFilesMap> collectCatalogFiles(const SourceCatalogDto& catalog) {
    auto files = std::make_shared<CatalogFilesMap>();
    if (catalog.rootCatalogItem) collectCatalogFiles(*catalog.rootCatalogItem, *files);
    return files;
}

std::shared_ptr<CatalogFilesMap> readCatalogFilesMap(const QString& catalogJsonPath, const ConfigErrorSink& onError) {
    // Replaced only after the whole JSON has been parsed and walked, so a failure on the way never
    // leaves a half-filled map.
    std::shared_ptr<CatalogFilesMap> read = std::make_shared<CatalogFilesMap>();
    readConfigFile(
        catalogJsonPath, Logger::get("sync_service"),
        "readFromFile() sorce catalog file nor present. default config will be used: ",
        [&](const Json& json) { read = collectCatalogFiles(SourceCatalogDto::fromJson(json)); }, onError);
    return read;
}

}  // namespace mivra
