#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

namespace mivra {

struct TapDownDetails {
    QPointF localPosition;
    QPointF globalPosition;
};

// Reports a tap the moment the pointer goes down, and a double tap on its own terms (<= 300 ms, <= 40 px).
// Watches the child without consuming its events.
class ImmediateTapGestureDetector : public QObject {
    Q_OBJECT

public:
    using TapHandler = std::function<void(const TapDownDetails&)>;

    ImmediateTapGestureDetector(QWidget* child, TapHandler onTap, TapHandler onDoubleTap = nullptr);
    ~ImmediateTapGestureDetector() override;

    static constexpr qint64 doubleTapTimeoutUs = 300000;
    static constexpr qreal doubleTapSlop = 40;

    // One tap-down; public so that a caller with its own press handling can feed it.
    void handleTapDown(const TapDownDetails& details);
    // Microsecond clock; tests replace it.
    void setClock(std::function<qint64()> nowUs) { m_now = std::move(nowUs); }
    bool remembersTap() const { return m_lastTapUs.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forget();

    QPointer<QWidget> m_child;
    TapHandler m_onTap;
    TapHandler m_onDoubleTap;
    std::optional<qint64> m_lastTapUs;
    std::optional<TapDownDetails> m_lastTap;
    QTimer m_forgetTimer;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
};

}  // namespace mivra
