#pragma once

#include "shortcuts/shortcut_owner.h"

namespace mivra {

// Who registered something, or whose stored data it is: one object per owner, compared by identity. The id is safe
// as a file name. The application itself is applicationOwner() ("mivra", "Mivra").
using Owner = ShortcutOwner;

}  // namespace mivra
