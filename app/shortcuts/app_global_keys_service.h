#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "services/hot_key_registrar.h"
#include "core/utils/outcome.h"
#include "services/window_shell.h"
#include "shortcuts/key_combination.h"

namespace mivra {

// Keeps the Show/Hide command registered as the application's one system-wide hot key (logger "keyboard_service").
class AppGlobalKeysService {
public:
    AppGlobalKeysService(HotKeyRegistrar& registrar, WindowShell& window,
                         std::function<std::string()> newIdentifier = nullptr);

    // Replaces every hot key of the application by Show/Hide on `combination`. Fails when the key cannot be
    // grabbed. A call that a later one overtakes registers nothing and completes.
    void resetAndRegisterHideShowShortcut(const KeyCombinationPtr& combination, Callback<> done);

    // Hides a visible window, else shows and focuses it.
    void toggleWindow();

private:
    HotKeyRegistrar& m_registrar;
    WindowShell& m_window;
    std::function<std::string()> m_newIdentifier;
    uint64_t m_generation = 0;
};

}  // namespace mivra
