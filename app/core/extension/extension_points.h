#pragma once

#include <memory>

#include "core/extension/search_extension_point.h"
#include "core/extension/source_catalog_extension_point.h"
#include "core/extension/statistic_extension_point.h"
#include "core/extension/text_viewer_extension_point.h"

namespace mivra {

class ExtensionPersistenceService;

// The extension points, one object for the process (made by the providers container).
class ExtensionPoints {
public:
    TextViewerExtensionPoint textViewer;
    SearchExtensionPoint search;
    SourceCatalogExtensionPoints sourceCatalog;
    StatisticExtensionPoint statistic;

    // Keeps the first service registered; later calls are ignored.
    void registerPersistenceService(std::shared_ptr<ExtensionPersistenceService> service) {
        if (!m_persistence) m_persistence = std::move(service);
    }
    const std::shared_ptr<ExtensionPersistenceService>& persistence() const { return m_persistence; }

private:
    std::shared_ptr<ExtensionPersistenceService> m_persistence;
};

}  // namespace mivra
