#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/config/source_catalog_dto.h"

namespace mivra {

// The catalog's tree operations, on the tree as it is held in memory (entries know their parent).

// "LabelCatalogItemDto", "FileCatalogItemDto" or "FolderCatalogItemDto", as the log names them.
std::string catalogItemClassName(const CatalogItemDto& entry);
// The root, then each child followed by its descendants, in list order.
void traverseAllChildren(const std::shared_ptr<CatalogItemDto>& entry,
                         const std::function<void(const std::shared_ptr<CatalogItemDto>&)>& visit);
// Points every entry below `entry` at its parent.
void setParentsInCatalogItems(const std::shared_ptr<CatalogItemDto>& entry);
// Entries that hold no others (files, folders) give theirs to their own parent, right after themselves, so a
// catalog.json written by hand or by an older version still shows every file. `lifting` hears of each such entry
// first. Whether anything moved.
bool liftChildrenOfNonLabels(const std::shared_ptr<CatalogItemDto>& entry,
                             const std::function<void(const CatalogItemDto&)>& lifting);
// `child` as the last child of `parent`.
void appendChild(const std::shared_ptr<CatalogItemDto>& parent, const std::shared_ptr<CatalogItemDto>& child);
// Takes `child` out of `parent`'s children (nothing for no parent).
void detachFromParent(const std::shared_ptr<CatalogItemDto>& parent, const CatalogItemDto* child);
// A fresh default tree: the holder changes its tree in place, so it never takes the process-wide default record.
std::shared_ptr<SourceCatalogDto> defaultCatalogTree();

}  // namespace mivra
