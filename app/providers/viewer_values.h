#pragma once

#include <QObject>
#include <QPointer>

namespace mivra {

class CurrentBytePositionController;

// Process-wide values of the views, kept for the process like the rest of the container. Views never call these;
// the entry point and the pages hand them to the views they build.

// The slot of the byte-position controller of the file in the main viewer (weak: a disposed one reads as null).
CurrentBytePositionController& currentBytePositionController();

// A global key: reaches the state of one view element from anywhere; null before that element is built and after it
// is gone (held weakly). The root navigator needs none: the container's overlayNavigator() is handed to the views.
class GlobalStateKey {
public:
    QObject* currentState() const { return m_state.data(); }
    void bind(QObject* state) { m_state = state; }
    // Only when `state` is still the bound one, so an old element's end leaves a newer element's binding.
    void unbind(QObject* state) {
        if (m_state == state) m_state = nullptr;
    }

private:
    QPointer<QObject> m_state;
};

// The main page's state (its message controller).
GlobalStateKey& mainPageKey();
// The search box of the main page: the token moves give it the keyboard, and there Enter and Alt+arrows stay the
// token keys.
GlobalStateKey& searchBoxFocusNode();

}  // namespace mivra
