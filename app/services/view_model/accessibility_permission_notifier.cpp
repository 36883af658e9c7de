// The paste permission as the host answers it, and the one hook through which the window's focus asks again.

#include "services/view_model/accessibility_permission_notifier.h"

#include <QPointer>

#include "base/log/logging.h"

namespace mivra {
namespace {

// Turns the host's callback-style answer into a state that listeners can follow. The constructor
// and refreshPermission both pass the query a callback ending in setState, which writes state and
// error text together, so an old error text cannot outlive its state. A second, independent class
// holds one replaceable function under a counted token.
Logger& log() {
    return Logger::get("AccessibilityPermissionNotifier");
}

}  // namespace

AccessibilityPermissionNotifier::AccessibilityPermissionNotifier(Query query, QObject* parent)
    : ChangeNotifier(parent), m_query(std::move(query)) {
    log().fine("AccessibilityPermissionNotifier.build()");
    // The answer may arrive after this object is gone; the QPointer is then null and the callback
    // returns without touching it.
    QPointer<AccessibilityPermissionNotifier> self(this);
    m_query(false, [self](Outcome<bool> answer) {
        if (!self) return;
        if (!answer.ok()) {
            self->setState(State::error, QString::fromStdString(::mivra::errorText(answer.error())));
            return;
        }
        self->setState(answer.value() ? State::granted : State::denied);
    });
}

void AccessibilityPermissionNotifier::refreshPermission(bool promptUser) {
    log().fine([&] { return std::string("refreshPermission() promptUser=") + (promptUser ? "true" : "false"); });
    setState(State::loading);
    QPointer<AccessibilityPermissionNotifier> self(this);
    m_query(promptUser, [self](Outcome<bool> answer) {
        // A failed refresh keeps the state loading, which reads as not granted.
        if (!self || !answer.ok()) return;
        self->setState(answer.value() ? State::granted : State::denied);
    });
}

void AccessibilityPermissionNotifier::setState(State state, QString errorText) {
    m_state = state;
    m_errorText = std::move(errorText);
    notifyListeners();
}

int PermissionRefreshCallback::set(Function function) {
    m_function = std::move(function);
    // If one viewer got token 1 and its successor token 2, a late clear(1) does not match and
    // leaves the successor's function in place.
    return ++m_token;
}

void PermissionRefreshCallback::clear(int token) {
    if (token == m_token) m_function = nullptr;
}

void PermissionRefreshCallback::operator()() const {
    if (m_function) m_function();
}

}  // namespace mivra
