#pragma once

#include <QFuture>
#include <QString>
#include <memory>

#include "core/extension/extension_points.h"
#include "core/extension/owner.h"

namespace mivra {

class ExtensionShortcutRegistryContext;

// What an extension receives when it is activated.
struct ExtensionContext {
    ExtensionPoints* points = nullptr;
    OwnerPtr owner;
    // For the extension's default shortcuts; none until the shortcut state provides one.
    std::shared_ptr<ExtensionShortcutRegistryContext> shortcutRegistryContext;
};

// A plug-in of the application.
class Extension {
public:
    virtual ~Extension() = default;
    virtual QString id() const = 0;
    virtual QString name() const = 0;
    // Completes when the extension is wired in.
    virtual QFuture<void> activate(const ExtensionContext& context) = 0;
};

}  // namespace mivra
