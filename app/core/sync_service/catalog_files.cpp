#include "core/sync_service/catalog_files.h"

#include "config/basic_config.h"
#include "config/config_file.h"
#include "core/utils/logging.h"
#include "providers/app_providers.h"

namespace mivra {

void collectCatalogFiles(const CatalogItemDto& item, CatalogFilesMap& files) {
    if (item.type == CatalogItemTypeDto::file) {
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

std::shared_ptr<CatalogFilesMap> catalogFilesMap() {
    static const std::shared_ptr<CatalogFilesMap> files = [] {
        std::shared_ptr<CatalogFilesMap> read = std::make_shared<CatalogFilesMap>();
        readConfigFile(
            basicConfig().getConfigsLocation(QStringLiteral("catalog.json")), Logger::get("sync_service"),
            "readFromFile() sorce catalog file nor present. default config will be used: ",
            [&](const Json& json) { read = collectCatalogFiles(SourceCatalogDto::fromJson(json)); }, configErrorSink());
        return read;
    }();
    return files;
}

}  // namespace mivra
