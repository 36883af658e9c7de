#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

namespace mivra {

// The application's one window as the services see it.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Raises the window and asks for the keyboard focus.
    virtual void focus() = 0;
};

// Acts on the host's top-level window (the engine's window).
class WidgetWindowShell final : public WindowShell {
public:
    explicit WidgetWindowShell(QWidget* window) : m_window(window) {}
    void setWindow(QWidget* window) { m_window = window; }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    void show() override;
    void hide() override;
    void focus() override;

private:
    QPointer<QWidget> m_window;
};

}  // namespace mivra
