#pragma once

#include <QString>
#include <functional>

#include "base/utils/change_notifier.h"
#include "base/utils/outcome.h"

namespace mivra {

// Whether the host may post key events for the paste flows (on Linux: an X display with XTest), as the host
// answered last. Only a yes grants: while an answer is pending, and after a failed one, flows that need it stay
// disabled. The first answer is asked for on construction; refreshPermission asks again.
class AccessibilityPermissionNotifier : public ChangeNotifier {
    Q_OBJECT

public:
    enum class State { loading, granted, denied, error };
    // The host's answer to "may key events be posted?" (KeyBoardPlatformHelper::hasAccessToKeyEvents).
    using Query = std::function<void(bool promptUser, Callback<bool> done)>;

    explicit AccessibilityPermissionNotifier(Query query, QObject* parent = nullptr);

    State state() const { return m_state; }
    bool isGranted() const { return m_state == State::granted; }
    // The reason of the failed answer while the state is `error`; empty otherwise.
    const QString& errorText() const { return m_errorText; }

    // Goes through loading again (the earlier answer is dropped) and takes the host's next answer; when several
    // refreshes overlap, the last answer to arrive wins. A failed refresh stays loading.
    void refreshPermission(bool promptUser);
    // What the window's focus gain asks for: a refresh without a prompt.
    void refresh() { refreshPermission(false); }

private:
    void setState(State state, QString errorText = {});

    Query m_query;
    State m_state = State::loading;
    QString m_errorText;
};

// The process-wide refresh hook of the permission: at most one function at a time, registered by the viewer that
// shows the flows and cleared by it; the main window's focus gain calls it.
class PermissionRefreshCallback {
public:
    using Function = std::function<void()>;
    // Replaces any earlier function; the token identifies this registration.
    int set(Function function);
    // Clears the function only when it is still the one registered with `token`.
    void clear(int token);
    bool isSet() const { return static_cast<bool>(m_function); }
    // Calls the registered function, if any.
    void operator()() const;

private:
    Function m_function;
    int m_token = 0;
};

}  // namespace mivra
