#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace mivra {

// The ring that shows where Tab or Shift+Tab moved the keyboard focus: a line in the theme's primary colour around
// the focused control. It is drawn over the control's window (a control that fills its parent, the catalog's tree
// or the viewer, would hide a ring drawn beside it), cut to what of the control shows, and follows it as it moves.
// A click or the program moving the focus takes it away, as in other desktop applications; the window losing and
// regaining the focus keeps it. One for the application, watching the focus changes of every window.
class KeyboardFocusRing : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 2;
    static constexpr int kRadius = 4;

    explicit KeyboardFocusRing(QObject* parent = nullptr);
    ~KeyboardFocusRing() override;

    void setColor(const QColor& color);
    // The control the ring is drawn around now, or null.
    QWidget* ringed() const { return m_target; }
    // The ring itself while it is shown, or null.
    QWidget* ring() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* widget);
    void place();

    QColor m_color;
    QPointer<QWidget> m_target;
    // Made again when the window it was drawn in goes.
    QPointer<QWidget> m_ring;
};

}  // namespace mivra
