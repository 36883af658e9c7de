/*
 * Passes window shell calls on to a QWidget that it points to but does not own; the queries answer
 * false when there is none.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "services/window_shell.h"

namespace mivra {

// Acts on the host's top-level window (the engine's window).
class WidgetWindowShell final : public WindowShell {
public:
    explicit WidgetWindowShell(QWidget* window) : m_window(window) {}
    void setWindow(QWidget* window) { m_window = window; }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    bool isActive() const override { return isVisible() && !m_window->isMinimized() && m_window->isActiveWindow(); }
    void show() override;
    void hide() override;
    void focus() override;

private:
    // Becomes null by itself when the widget is destroyed, so the null checks also cover a window
    // already gone.
    QPointer<QWidget> m_window;
};

}  // namespace mivra
