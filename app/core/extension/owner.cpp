// Owners of registered things and stored data, compared by identity, with ids safe as file names; the application's
// own owner is one constant object.
#include "core/extension/owner.h"

namespace mivra {

const OwnerPtr& applicationOwner() {
    static const OwnerPtr owner = std::make_shared<const Owner>(Owner{"mivra", "Mivra"});
    return owner;
}

}  // namespace mivra
