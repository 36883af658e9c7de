#pragma once

namespace mivra {

// The application's one window as the services see it.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual bool isVisible() const = 0;
    // Whether the user works in it: shown and the window system's active window (not merely mapped behind another).
    virtual bool isActive() const { return isVisible(); }
    virtual void show() = 0;
    virtual void hide() = 0;
    // Raises the window and asks for the keyboard focus.
    virtual void focus() = 0;
};

}  // namespace mivra
