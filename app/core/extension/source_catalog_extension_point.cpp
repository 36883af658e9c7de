// Tells the listening extensions of each entry added to the catalog or removed from it.
#include "core/extension/source_catalog_extension_point.h"

namespace mivra {

void SourceCatalogExtensionPoints::notifyCatalogItemAdded() const {
    m_listeners.forEach([](const std::shared_ptr<CatalogChangeListener>& l) { l->onCatalogItemAdded(); });
}

void SourceCatalogExtensionPoints::notifyCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) const {
    m_listeners.forEach([&](const std::shared_ptr<CatalogChangeListener>& l) { l->onCatalogItemRemoved(item); });
}

}  // namespace mivra
