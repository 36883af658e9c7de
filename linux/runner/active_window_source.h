#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mivra {

// A top-level window that became active, as the window system describes it.
struct ActivatedWindow {
    uint64_t id = 0;
    std::string name;                       // the application's name; empty when it has none
    std::optional<std::string> identifier;  // the application's class identifier, when it has one
    bool ownWindow = false;                 // belongs to this process
    bool regular = true;                    // an ordinary application window (not a dock, desktop, panel...)
    // The keyboard went to whatever window is under the pointer (no window had the focus itself): giving the focus
    // back means letting it follow the pointer again.
    bool followsPointer = false;
};

// Reports which window becomes active and re-activates a window. The X11 implementation lives in
// x11_active_window_source.*; tests use fakes.
class ActiveWindowSource {
public:
    using Listener = std::function<void(const ActivatedWindow& window)>;
    // Called exactly once with whether the window became active.
    using ActivationCallback = std::function<void(bool activated)>;

    virtual ~ActiveWindowSource() = default;

    // Empty when windows can be watched and activated; otherwise why not.
    virtual std::string unavailableReason() const = 0;
    // Starts reporting activations to `listener`; an empty listener stops reporting.
    virtual void setListener(Listener listener) = 0;
    virtual void activate(const ActivatedWindow& window, ActivationCallback done) = 0;
    // Whether the window the window system has active now belongs to this process; none when it cannot tell.
    virtual std::optional<bool> isOwnWindowActive() { return std::nullopt; }
    // Whether the keyboard focus fell to no application when this process's window went away: without a window
    // manager nobody hands it on, and it is given back to the window it came from.
    virtual bool focusFellToNoWindow() { return false; }
};

}  // namespace mivra
