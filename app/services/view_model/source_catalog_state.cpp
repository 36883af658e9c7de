// The catalog's published state: every change is a new value made from the last one.
#include "services/view_model/source_catalog_state.h"

namespace mivra {

// Builds the next state by copying this one, then overwriting the fields that were given. A null
// pointer counts as not given, so passing null cannot clear a field. The clearing flags run after
// the assignments and win: a new selection passed together with clearSelectedCatalogDtos still
// ends empty. Only the pointer to the tree is copied, so both states share it.
SourceCatalogState SourceCatalogState::copyWith(Changes changes) const {
    SourceCatalogState next = *this;
    if (changes.srcCatalogDto) next.srcCatalogDto = std::move(changes.srcCatalogDto);
    if (changes.isLoading) next.isLoading = *changes.isLoading;
    if (changes.selectedCatalogDtos) next.selectedCatalogDtos = std::move(*changes.selectedCatalogDtos);
    if (changes.selectedFileCatalogDto) next.selectedFileCatalogDto = std::move(changes.selectedFileCatalogDto);
    if (changes.selectedCatalogDto) next.selectedCatalogDto = std::move(changes.selectedCatalogDto);
    if (changes.creatingCatalogItem) next.creatingCatalogItem = std::move(changes.creatingCatalogItem);
    if (changes.isTreeStructureChanging) next.isTreeStructureChanging = *changes.isTreeStructureChanging;
    if (changes.clearSelectedCatalogDtos) {
        next.selectedCatalogDtos.clear();
        next.selectedFileCatalogDto.reset();
        next.selectedCatalogDto.reset();
    }
    if (changes.resetCreatingCatalogItem) next.creatingCatalogItem.reset();
    return next;
}

}  // namespace mivra
