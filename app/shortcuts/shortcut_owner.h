#pragma once

#include <memory>
#include <string>

namespace mivra {

// Who registered a shortcut: one object per owner, compared by identity.
struct ShortcutOwner {
    std::string id;
    std::string name;
    std::string toString() const { return "Owner(id: " + id + ", name: " + name + ")"; }
};
using OwnerPtr = std::shared_ptr<const ShortcutOwner>;

// The application's own owner ("mivra", "Mivra").
const OwnerPtr& applicationOwner();

}  // namespace mivra
