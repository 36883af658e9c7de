#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"

// Only passed through: the engine never touches the widgets, so it needs no widget headers.
class QWidget;

namespace mivra::engine {

// The native side of a platform plug-in. Runner registers these at start-up; each opens its own channels on the
// messenger, so App reaches it only through messages.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
};

class PluginRegistry {
public:
    void add(std::unique_ptr<Plugin> plugin) {
        auto name = plugin->name();
        m_plugins[name] = std::move(plugin);
    }
    Plugin* find(const std::string& name) const {
        auto it = m_plugins.find(name);
        return it == m_plugins.end() ? nullptr : it->second.get();
    }

private:
    std::map<std::string, std::unique_ptr<Plugin>> m_plugins;
};

// What the host hands to App's entry point: the messenger, the plug-ins and the window App draws into.
class Engine {
public:
    Engine(QWidget* window, QWidget* contentView) : m_window(window), m_contentView(contentView) {}

    BinaryMessenger* messenger() { return &m_messenger; }
    PluginRegistry* plugins() { return &m_plugins; }
    // The top-level window (the window shell acts on it) and the widget App's root view goes into.
    QWidget* window() const { return m_window; }
    QWidget* contentView() const { return m_contentView; }

private:
    BinaryMessenger m_messenger;
    PluginRegistry m_plugins;
    QWidget* m_window;
    QWidget* m_contentView;
};

}  // namespace mivra::engine

// App's entry point. Returns 0 when start-up went on into the event loop's hands, else the process exit code.
extern "C" {
using MivraAppMainFn = int (*)(mivra::engine::Engine* engine);
}
#define MIVRA_APP_ENTRY_SYMBOL "mivra_app_main"
