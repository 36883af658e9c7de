#pragma once

#include <QFuture>
#include <functional>
#include <memory>
#include <vector>

#include "core/extension/extension.h"

namespace mivra {

// The extensions of the application, activated once during configuration loading.
class ExtensionRegistry {
public:
    using ShortcutContextFactory = std::function<std::shared_ptr<ExtensionShortcutRegistryContext>(const OwnerPtr&)>;

    explicit ExtensionRegistry(ExtensionPoints& points, ShortcutContextFactory shortcutContexts = {});

    ExtensionPoints& points() { return *m_points; }
    const std::vector<std::shared_ptr<Extension>>& extensions() const { return m_extensions; }
    void setShortcutContextFactory(ShortcutContextFactory factory) { m_shortcutContexts = std::move(factory); }

    void registerExtension(std::shared_ptr<Extension> extension) { m_extensions.push_back(std::move(extension)); }

    // Starts every activation in order, each running until its first wait before the next starts; completes when
    // all have completed, failing with the first failure.
    QFuture<void> activateExtensions();

    // The first registered extension of type T, or none.
    template <typename T>
    std::shared_ptr<T> extensionOfType() const {
        for (const auto& e : m_extensions)
            if (auto typed = std::dynamic_pointer_cast<T>(e)) return typed;
        return nullptr;
    }

private:
    ExtensionPoints* m_points;
    ShortcutContextFactory m_shortcutContexts;
    std::vector<std::shared_ptr<Extension>> m_extensions;
};

}  // namespace mivra
