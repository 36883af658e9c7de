#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/utils/outcome.h"
#include "services/hot_key_registrar.h"
#include "services/shortcuts/key_combination.h"
#include "services/window_shell.h"

namespace mivra {

// Keeps the Show/Hide command registered as the application's one system-wide hot key (logger "keyboard_service").
class AppGlobalKeysService {
public:
    AppGlobalKeysService(HotKeyRegistrar& registrar, WindowShell& window,
                         std::function<std::string()> newIdentifier = nullptr);

    // Replaces every hot key of the application by Show/Hide on `combination`. Fails when the key cannot be
    // grabbed. A call that a later one overtakes registers nothing and completes.
    void resetAndRegisterHideShowShortcut(const KeyCombinationPtr& combination, Callback<> done);
    // Lets every hot key of the application go until the next registration; a registration still on its way is
    // overtaken and registers nothing.
    void suspend(Callback<> done);

    // Asks the window system whether the window is the active one (the toolkit hears of a change late); fails
    // when it cannot tell.
    using ActiveWindowQuery = std::function<void(Callback<bool> done)>;
    // Without a query, or when it fails, the window's own idea of being active decides.
    void setActiveWindowQuery(ActiveWindowQuery query) { m_activeQuery = std::move(query); }

    // Hides the window when it is the active one, else shows, raises and focuses it.
    void toggleWindow();

private:
    void toggleWindow(bool active);

    HotKeyRegistrar& m_registrar;
    WindowShell& m_window;
    std::function<std::string()> m_newIdentifier;
    ActiveWindowQuery m_activeQuery;
    uint64_t m_generation = 0;
};

}  // namespace mivra
