// The main viewer's model: the catalog's selected file, published only when it changes.
#include "services/view_model/main_text_viewer_model.h"

#include "base/config/source_catalog_dto.h"
#include "services/view_model/source_catalog_vm.h"

namespace mivra {

// Derives an optional state from the catalog's selection: once at construction, then again on each
// catalog notification. The listener ignores both states it is handed and reads the catalog afresh
// through build(). The extension point is fixed, so only the path can make two states differ.
TextViewerModelSyncedWithSourceCatalog::TextViewerModelSyncedWithSourceCatalog(SourceCatalogVm& catalog,
                                                                               TextViewerExtensionPoint* extensionPoint)
    : StateNotifier(std::nullopt), m_catalog(catalog), m_extensionPoint(extensionPoint) {
    setState(build());
    m_listener = m_catalog.addListener([this](const SourceCatalogState&, const SourceCatalogState&) {
        std::optional<TextViewerState> next = build();
        if (next != state()) setState(std::move(next));
    });
}

TextViewerModelSyncedWithSourceCatalog::~TextViewerModelSyncedWithSourceCatalog() {
    // The listener captures `this`, so it has to go before the object does; the catalog must
    // therefore outlive this model.
    m_catalog.removeListener(m_listener);
}

std::optional<TextViewerState> TextViewerModelSyncedWithSourceCatalog::build() const {
    const auto& selected = m_catalog.state().selectedFileCatalogDto;
    if (!selected) return std::nullopt;
    return TextViewerState{selected->path, m_extensionPoint};
}

}  // namespace mivra
