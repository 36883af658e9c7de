// Keeps the Show/Hide command registered as the application's one system-wide hot key; a failed registration is
// reported, the application goes on.
#include "services/shortcuts/app_global_keys_service.h"

#include <QUuid>

#include "base/log/logging.h"

namespace mivra {
namespace {
Logger& log() {
    return Logger::get("keyboard_service");
}
}  // namespace

AppGlobalKeysService::AppGlobalKeysService(HotKeyRegistrar& registrar, WindowShell& window,
                                           std::function<std::string()> newIdentifier)
    : m_registrar(registrar), m_window(window), m_newIdentifier(std::move(newIdentifier)) {
    if (!m_newIdentifier)
        m_newIdentifier = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); };
}

void AppGlobalKeysService::toggleWindow() {
    if (!m_activeQuery) return toggleWindow(m_window.isActive());
    m_activeQuery([this](Outcome<bool> active) { toggleWindow(active.ok() ? active.value() : m_window.isActive()); });
}

void AppGlobalKeysService::toggleWindow(bool active) {
    // Only the window the user works in hides: one mapped behind another application comes to the front instead,
    // so that one press always brings it up.
    if (active && m_window.isVisible()) {
        m_window.hide();
        return;
    }
    m_window.show();
    m_window.focus();
}

void AppGlobalKeysService::suspend(Callback<> done) {
    log().fine("suspend()");
    ++m_generation;
    m_registrar.unregisterAll(std::move(done));
}

void AppGlobalKeysService::resetAndRegisterHideShowShortcut(const KeyCombinationPtr& combination, Callback<> done) {
    log().fine("resetAndRegisterGlobalHotKeys() activator: " + combination->toString());
    const uint64_t generation = ++m_generation;
    m_registrar.unregisterAll([this, combination, done, generation](Outcome<> cleared) {
        // Both unregisters ran before either registration: only the latest may register, or two keys would toggle.
        if (generation != m_generation) return done(Outcome<>::success());
        if (!cleared.ok()) return done(cleared);
        HotKey hotKey;
        hotKey.identifier = m_newIdentifier();
        hotKey.key = combination->keyId();
        // The registrar's order; the repeats flag is not passed on (the registrar drops repeats itself).
        if (combination->control()) hotKey.modifiers.push_back(HotKeyModifier::control);
        if (combination->shift()) hotKey.modifiers.push_back(HotKeyModifier::shift);
        if (combination->alt()) hotKey.modifiers.push_back(HotKeyModifier::alt);
        if (combination->meta()) hotKey.modifiers.push_back(HotKeyModifier::meta);
        hotKey.scope = HotKeyScope::system;
        m_registrar.registerHotKey(
            hotKey,
            [this](const HotKey& key) {
                log().fine("onKeyDown+" + key.toString());
                toggleWindow();
            },
            [](const HotKey& key) { log().fine("onKeyUp+" + key.toString()); }, done);
    });
}

}  // namespace mivra
