// The application's extensions, each activated once during configuration loading.
#include "core/extension/extension_registry.h"

#include <QPromise>

#include "base/log/logging.h"
#include "base/text/string_utils.h"

namespace mivra {

namespace {

// Wraps an exception in a future that has already failed, so a throw while starting looks the same
// to the caller as a failure later on. The promise has to be finished before it goes out of scope,
// since a QPromise destroyed unfinished cancels its future.
QFuture<void> failedFuture(std::exception_ptr error) {
    QPromise<void> promise;
    QFuture<void> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

}  // namespace

// Keeps the address of `points` without owning it, so the extension points must outlive the
// registry.
ExtensionRegistry::ExtensionRegistry(ExtensionPoints& points, ShortcutContextFactory shortcutContexts)
    : m_points(&points), m_shortcutContexts(std::move(shortcutContexts)) {}

QFuture<void> ExtensionRegistry::activateExtensions() {
    Logger::get("extension_core").fine("Activating extensions");
    QList<QFuture<void>> activations;
    for (const auto& extension : m_extensions) {
        try {
            auto owner = std::make_shared<const Owner>(
                Owner{Stringutils::sanitizeStringForFileName(extension->id()).toStdString(),
                      extension->name().toStdString()});
            ExtensionContext context{m_points, owner, m_shortcutContexts ? m_shortcutContexts(owner) : nullptr};
            activations.push_back(extension->activate(context));
        } catch (...) {
            // A throw from the shortcut factory or from `activate` itself takes this extension's
            // place in the list, and the loop goes on to the next one.
            activations.push_back(failedFuture(std::current_exception()));
        }
    }
    if (activations.isEmpty()) return QtFuture::makeReadyFuture();
    return QtFuture::whenAll(activations.begin(), activations.end()).then([](const QList<QFuture<void>>& done) {
        // "First" means registration order, not time. The copy is needed because the list is const
        // and waiting is not; it shares the same result.
        for (const auto& f : done) QFuture<void>(f).waitForFinished();  // rethrows the first failure
    });
}

}  // namespace mivra
