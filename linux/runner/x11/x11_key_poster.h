#pragma once

#include <memory>

#include "linux/runner/key_poster.h"
#include "linux/runner/x11/x11_connection.h"

namespace mivra {

// Posts Shift+Insert (the paste) and Alt+Tab with XTest: the events enter the server as if from the keyboard and reach
// the focused window (events sent with XSendEvent are marked synthetic, and many programs ignore those).
class X11KeyPoster : public KeyPoster {
public:
    explicit X11KeyPoster(std::shared_ptr<X11Connection> connection);

    std::string unavailableReason() const override;
    std::optional<std::string> post(Keystroke keystroke) override;

private:
    std::shared_ptr<X11Connection> m_connection;
};

}  // namespace mivra
