#pragma once

#include <QWidget>
#include <functional>

namespace mivra {

// A focusable row of a vertical menu: a press focuses it, Up/Down move the focus to the previous/next focusable
// element by position within the menu (the row's parent widget), and every focus gain reports the row's value.
class FocusableNavigableActionDetectorBase : public QWidget {
    Q_OBJECT

public:
    FocusableNavigableActionDetectorBase(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

protected:
    virtual void reportFocused() = 0;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The next focusable widget in reading order (top to bottom, then left to right) within the menu.
    QWidget* neighbour(int direction) const;
    QWidget* m_child;
};

template <typename T>
class FocusableNavigableActionDetector : public FocusableNavigableActionDetectorBase {
public:
    FocusableNavigableActionDetector(T value, QWidget* child, std::function<void(const T&)> onFocused,
                                     QWidget* parent = nullptr)
        : FocusableNavigableActionDetectorBase(child, parent),
          m_value(std::move(value)),
          m_onFocused(std::move(onFocused)) {}
    const T& value() const { return m_value; }

protected:
    void reportFocused() override {
        if (m_onFocused) m_onFocused(m_value);
    }

private:
    T m_value;
    std::function<void(const T&)> m_onFocused;
};

}  // namespace mivra
