#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/config/source_catalog_dto.h"

namespace mivra {

// The placeholder of a label being named: its parent is the entry the new label goes under. Never in the tree.
struct CreatingCatalogItem {
    std::shared_ptr<LabelCatalogItemDto> catalogItemDto;
    QString widgetKey;
};

// One published state of the catalog: a value, copied on every change. The selection, the placeholder and the flags
// are its own; `srcCatalogDto` is the catalog's one live tree, shared by every state and changed in place by the
// holder, which tells a change of its structure by an `isTreeStructureChanging` pulse (true, then false).
struct SourceCatalogState {
    std::shared_ptr<SourceCatalogDto> srcCatalogDto;
    bool isLoading = false;
    // Insertion-ordered, one member per entry (files by path).
    std::vector<std::shared_ptr<CatalogItemDto>> selectedCatalogDtos;
    std::shared_ptr<FileCatalogItemDto> selectedFileCatalogDto;
    std::shared_ptr<CatalogItemDto> selectedCatalogDto;
    std::optional<CreatingCatalogItem> creatingCatalogItem;
    bool isTreeStructureChanging = false;

    // A value given replaces the field, an absent one keeps it; only the two flags clear.
    struct Changes {
        std::shared_ptr<SourceCatalogDto> srcCatalogDto{};
        std::optional<bool> isLoading{};
        std::optional<std::vector<std::shared_ptr<CatalogItemDto>>> selectedCatalogDtos{};
        std::shared_ptr<FileCatalogItemDto> selectedFileCatalogDto{};
        std::shared_ptr<CatalogItemDto> selectedCatalogDto{};
        std::optional<CreatingCatalogItem> creatingCatalogItem{};
        std::optional<bool> isTreeStructureChanging{};
        // An empty selection, no selected file and no selected entry (values given for them are ignored).
        bool clearSelectedCatalogDtos = false;
        bool resetCreatingCatalogItem = false;
    };
    SourceCatalogState copyWith(Changes changes) const;
};

}  // namespace mivra
