#pragma once

#include <memory>
#include <string>

namespace mivra {

// Who registered something (a shortcut, an extension file, statistics), or whose stored data it is: one object per
// owner, compared by identity. The id is safe as a file name.
struct Owner {
    std::string id;
    std::string name;
    std::string toString() const { return "Owner(id: " + id + ", name: " + name + ")"; }
};
// The shortcuts' name for the same thing.
using ShortcutOwner = Owner;
using OwnerPtr = std::shared_ptr<const Owner>;

// The application's own owner ("mivra", "Mivra"): a constant identity, the same object for the whole process.
const OwnerPtr& applicationOwner();

}  // namespace mivra
