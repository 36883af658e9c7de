#pragma once

#include <optional>
#include <string>

namespace mivra {

// Posts keystrokes into the system's input stream, as if typed. The X11 implementation lives in x11_key_poster.*;
// tests use fakes.
class KeyPoster {
public:
    enum class Keystroke { paste, windowSwitch };

    virtual ~KeyPoster() = default;

    // Empty when keystrokes can be posted; otherwise why they cannot (no display, no XTest).
    virtual std::string unavailableReason() const = 0;
    // Posts the keystroke. Returns why it was not posted, or nothing once it was.
    virtual std::optional<std::string> post(Keystroke keystroke) = 0;
};

}  // namespace mivra
