#pragma once

#include <functional>
#include <map>
#include <utility>

#include "base/utils/change_notifier.h"

namespace mivra {

// A holder of an immutable state: every replacement is heard by each listener with the previous and the new state,
// in registration order, inside the call that publishes; then changed() is emitted.
template <typename S>
class StateNotifier : public ChangeNotifier {
public:
    using Listener = std::function<void(const S& previous, const S& next)>;

    explicit StateNotifier(S initial, QObject* parent = nullptr)
        : ChangeNotifier(parent), m_state(std::move(initial)) {}

    const S& state() const { return m_state; }

    int addListener(Listener listener) {
        m_listeners.emplace(++m_lastId, std::move(listener));
        return m_lastId;
    }
    void removeListener(int id) { m_listeners.erase(id); }
    bool hasListeners() const { return !m_listeners.empty(); }

protected:
    void setState(S next) {
        S previous = std::exchange(m_state, std::move(next));
        // A listener may remove itself (or another) while it runs: walk a snapshot.
        const auto listeners = m_listeners;
        for (const auto& [id, listener] : listeners) listener(previous, m_state);
        notifyListeners();
    }
    // For the rare in-place change the state allows (a flag of the current state object).
    S& mutableState() { return m_state; }

private:
    S m_state;
    std::map<int, Listener> m_listeners;
    int m_lastId = 0;
};

}  // namespace mivra
