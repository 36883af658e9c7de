// Focusable menu rows: a press focuses the row, Up/Down move the focus to the nearest focusable element above or
// below within the row's menu (its parent widget), and each focus gain reports the row's value.
#include "ui/widgets/shared/focusable_navigable_action_detector.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace mivra {

FocusableNavigableActionDetectorBase::FocusableNavigableActionDetectorBase(QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child) {
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
        child->installEventFilter(this);
        for (QWidget* w : child->findChildren<QWidget*>()) w->installEventFilter(this);
    }
}

void FocusableNavigableActionDetectorBase::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
    reportFocused();
}

void FocusableNavigableActionDetectorBase::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

bool FocusableNavigableActionDetectorBase::eventFilter(QObject*, QEvent* event) {
    // Translucent: the content's own handling still runs.
    if (event->type() == QEvent::MouseButtonPress) setFocus(Qt::MouseFocusReason);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::NoModifier) {
            keyPressEvent(key);
            return key->isAccepted();
        }
    }
    return false;
}

QWidget* FocusableNavigableActionDetectorBase::neighbour(int direction) const {
    // The menu the row stands in is the scope: the arrows never leave it for the fields beside it, which Tab and
    // the pointer reach.
    QWidget* root = isWindow() ? const_cast<FocusableNavigableActionDetectorBase*>(this) : parentWidget();
    QList<QWidget*> candidates;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) candidates.append(w);
    }
    const auto pos = [root](const QWidget* w) { return w->mapTo(root, QPoint(0, 0)); };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const QWidget* a, const QWidget* b) {
        const QPoint pa = pos(a), pb = pos(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    const qsizetype i = candidates.indexOf(const_cast<FocusableNavigableActionDetectorBase*>(this));
    if (i < 0) return nullptr;
    const qsizetype j = i + direction;
    return j >= 0 && j < candidates.size() ? candidates[j] : nullptr;
}

void FocusableNavigableActionDetectorBase::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && event->modifiers() == Qt::NoModifier) {
        if (QWidget* next = neighbour(event->key() == Qt::Key_Up ? -1 : 1)) {
            next->setFocus(event->key() == Qt::Key_Up ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace mivra
