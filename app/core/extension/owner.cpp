#include "core/extension/owner.h"

namespace mivra {

const OwnerPtr& applicationOwner() {
    static const OwnerPtr owner = std::make_shared<const Owner>(Owner{"mivra", "Mivra"});
    return owner;
}

}  // namespace mivra
