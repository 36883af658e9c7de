// What the status bar shows: the running job's text and the newest user-visible errors; it follows the job queue by
// itself and notifies after every change.
#include "core/status_bar_provider.h"

#include <QPointer>

#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"

namespace mivra {

std::string ErrorEntity::toString() const {
    return "ZvError{message: " + message + ", details: " + details.value_or("null") + "}";
}

StatusBarProvider::StatusBarProvider(IsolateFunctionQueue* queue, QObject* parent) : ChangeNotifier(parent) {
    if (!queue) return;
    // The queue may outlive this holder; listeners cannot be removed, so they check it is still there.
    QPointer<StatusBarProvider> self(this);
    queue->addListeners(
        [self](const IsolateError& error) {
            if (!self) return;
            Logger::get("functions_queue").info("Error in function queue. showing it in status bar...");
            self->addError(error.message, error.stackTrace);
        },
        [self](const IsolateTask& task) {
            if (self && task.statusMessageIntl) self->setStatusBarMessage(*task.statusMessageIntl);
        },
        [self](const IsolateTask&) {
            if (self) self->clearStatusBarMessage();
        });
}

void StatusBarProvider::addError(const std::string& message, std::optional<std::string> details) {
    m_errors.push_back(ErrorEntity{message, std::move(details)});
    while (m_errors.size() > kErrorLimit) m_errors.pop_front();
    notifyListeners();
}

void StatusBarProvider::clearErrors() {
    m_errors.clear();
    notifyListeners();
}

void StatusBarProvider::setStatusBarMessage(std::string message) {
    m_statusMessageIntl = std::move(message);
    notifyListeners();
}

void StatusBarProvider::clearStatusBarMessage() {
    m_statusMessageIntl.reset();
    notifyListeners();
}

std::optional<ErrorEntity> StatusBarProvider::lastError() const {
    if (m_errors.empty()) return std::nullopt;
    return m_errors.back();
}

}  // namespace mivra
