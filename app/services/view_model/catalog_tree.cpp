// The catalog's tree operations: walking, parent links, lifting entries out of non-labels, moving children.
#include "services/view_model/catalog_tree.h"

#include <algorithm>

namespace mivra {

// Walks and rearranges a tree of shared entries, where a child list may be absent and may contain
// null slots. Appending sets the parent link, while lifting and detaching leave links as they
// were. After a lift, the links are therefore right only once setParentsInCatalogItems has run
// over the result.
std::string catalogItemClassName(const CatalogItemDto& entry) {
    switch (entry.type) {
        case CatalogItemTypeDto::label:
            return "LabelCatalogItemDto";
        case CatalogItemTypeDto::file:
            return "FileCatalogItemDto";
        case CatalogItemTypeDto::folder:
            return "FolderCatalogItemDto";
    }
    return "CatalogItemDto";
}

void traverseAllChildren(const std::shared_ptr<CatalogItemDto>& entry,
                         const std::function<void(const std::shared_ptr<CatalogItemDto>&)>& visit) {
    visit(entry);
    if (!entry->children) return;
    // `visit` may change the children of the entry it is given, as they are read afterwards, but
    // must not resize a list that is being walked further up.
    for (const auto& child : *entry->children)
        if (child) traverseAllChildren(child, visit);
}

void setParentsInCatalogItems(const std::shared_ptr<CatalogItemDto>& entry) {
    if (!entry->children) return;
    for (const auto& child : *entry->children) {
        if (!child) continue;
        child->parent = entry;
        setParentsInCatalogItems(child);
    }
}

bool liftChildrenOfNonLabels(const std::shared_ptr<CatalogItemDto>& entry,
                             const std::function<void(const CatalogItemDto&)>& lifting) {
    if (!entry->children) return false;
    bool lifted = false;
    auto& children = *entry->children;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::shared_ptr<CatalogItemDto> child = children[i];
        if (!child) continue;
        // Going down first means the child's own list is already flat when it is moved up.
        lifted |= liftChildrenOfNonLabels(child, lifting);
        if (child->type == CatalogItemTypeDto::label || !child->children || child->children->empty()) continue;
        lifting(*child);
        std::vector<std::shared_ptr<CatalogItemDto>> moved = std::move(*child->children);
        child->children.reset();
        children.insert(children.begin() + std::ptrdiff_t(i) + 1, moved.begin(), moved.end());
        // With [A, B] and A a file holding x and y, the list becomes [A, x, y, B]; i goes from 0
        // to 2 and the loop continues at B, index 3.
        i += moved.size();
        lifted = true;
    }
    return lifted;
}

void appendChild(const std::shared_ptr<CatalogItemDto>& parent, const std::shared_ptr<CatalogItemDto>& child) {
    if (!parent->children) parent->children.emplace();
    parent->children->push_back(child);
    child->parent = parent;
}

void detachFromParent(const std::shared_ptr<CatalogItemDto>& parent, const CatalogItemDto* child) {
    if (!parent || !parent->children) return;
    // Matches by address, so an equal but distinct entry stays. This can release the last
    // reference to the child.
    std::erase_if(*parent->children, [&](const std::shared_ptr<CatalogItemDto>& c) { return c.get() == child; });
}

std::shared_ptr<SourceCatalogDto> defaultCatalogTree() {
    // Copying the record alone would share its entries through their pointers; the trip through
    // JSON builds new ones.
    return std::make_shared<SourceCatalogDto>(SourceCatalogDto::fromJson(SourceCatalogDto::defaultConfig()->toJson()));
}

}  // namespace mivra
