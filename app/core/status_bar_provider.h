#pragma once

#include <deque>
#include <optional>
#include <string>

#include "base/utils/change_notifier.h"

namespace mivra {

class IsolateFunctionQueue;

// One user-visible error.
struct ErrorEntity {
    std::string message;
    std::optional<std::string> details;

    // "ZvError{message: <message>, details: <details or null>}"
    std::string toString() const;
};

// What the status bar shows: the running job's status text and the newest user-visible errors. Follows the job
// queue by itself; notifies after every change.
class StatusBarProvider : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr size_t kErrorLimit = 30;

    // Registers its listeners with `queue` (none: a holder that only collects errors).
    explicit StatusBarProvider(IsolateFunctionQueue* queue, QObject* parent = nullptr);

    void addError(const std::string& message, std::optional<std::string> details = std::nullopt);
    void clearErrors();
    void setStatusBarMessage(std::string message);
    void clearStatusBarMessage();

    const std::optional<std::string>& statusMessageIntl() const { return m_statusMessageIntl; }
    bool hasErrors() const { return !m_errors.empty(); }
    // The newest error; none without errors.
    std::optional<ErrorEntity> lastError() const;
    // Oldest first.
    const std::deque<ErrorEntity>& errors() const { return m_errors; }

private:
    std::optional<std::string> m_statusMessageIntl;
    std::deque<ErrorEntity> m_errors;
};

}  // namespace mivra
