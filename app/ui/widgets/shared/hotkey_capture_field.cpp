// The key-combination field: a double click starts a capture that shows the held keys live and ends at the first
// release involving a non-modifier key; Esc or losing focus cancels without a change.
#include "ui/widgets/shared/hotkey_capture_field.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "services/shortcuts/shortcut_serializer.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"

namespace mivra {

namespace {

// Two less than a tree row, so that fields in rows one under the other keep apart.
constexpr int kHeight = 18;
constexpr int kSidePadding = ThemeMetrics::fieldPaddingX;
constexpr int kRefusalGap = 8;

// X11 keysyms of the left and right modifier keys.
constexpr quint32 XK_Shift_L = 0xFFE1, XK_Shift_R = 0xFFE2, XK_Control_L = 0xFFE3, XK_Control_R = 0xFFE4;
constexpr quint32 XK_Alt_L = 0xFFE9, XK_Alt_R = 0xFFEA, XK_Super_L = 0xFFEB, XK_Super_R = 0xFFEC;
constexpr quint32 XK_Meta_L = 0xFFE7, XK_Meta_R = 0xFFE8;

QFont fieldFont(const ThemeManager& theme) {
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qRound(theme.current().textTheme.bodyMedium.size.value_or(11)));
    return f;
}

QFont refusalFont(const ThemeManager& theme) {
    return theme.current().textTheme.bodySmall.font();
}

}  // namespace

HotkeyCaptureField::HotkeyCaptureField(ThemeManager& theme, KeyCombinationPtr activator,
                                       std::function<void(KeyCombinationPtr)> onHotkeyChanged, QWidget* parent)
    : QWidget(parent),
      m_theme(theme),
      m_ownerActivator(activator),
      m_current(activator),
      m_onHotkeyChanged(std::move(onHotkeyChanged)) {
    setFocusPolicy(Qt::ClickFocus);
    setFixedHeight(kHeight);
    updateDisplayFromActivator(m_current);
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { update(); });
}

HotkeyCaptureField::~HotkeyCaptureField() {
    // A field that goes while it records (its page closed) ends the capture for whoever listens.
    if (m_capturing && m_captureListener) m_captureListener(false);
}

bool HotkeyCaptureField::isModifierKey(int64_t key) {
    return key >= kControlLeft && key <= kMetaRight;
}

int64_t HotkeyCaptureField::logicalKeyOf(const QKeyEvent& event) {
    const quint32 sym = event.nativeVirtualKey();
    // On Linux the Ctrl keys stand for the file's `meta`, the Super keys for its `control` (see the shortcut file).
    switch (event.key()) {
        case Qt::Key_Shift:
            return sym == XK_Shift_R ? kShiftRight : kShiftLeft;
        case Qt::Key_Control:
            return sym == XK_Control_R ? kMetaRight : kMetaLeft;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return (sym == XK_Super_R || sym == XK_Meta_R || event.key() == Qt::Key_Super_R) ? kControlRight
                                                                                             : kControlLeft;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return (sym == XK_Alt_R || event.key() == Qt::Key_AltGr) ? kAltRight : kAltLeft;
        default:
            break;
    }
    if (sym == XK_Super_L || sym == XK_Meta_L) return kControlLeft;
    if (sym == XK_Control_L) return kMetaLeft;
    return LogicalKeys::fromQtKey(event.key()).value_or(0);
}

bool HotkeyCaptureField::held(int64_t a, int64_t b) const {
    return std::find(m_held.begin(), m_held.end(), a) != m_held.end() ||
           std::find(m_held.begin(), m_held.end(), b) != m_held.end();
}

void HotkeyCaptureField::setDisplay(const QString& text) {
    m_displayText = text;
    setToolTip(m_capturing ? QStringLiteral("Press keys to set hotkey") : idleText);
    updateGeometry();
    update();
}

void HotkeyCaptureField::updateDisplayFromActivator(const KeyCombinationPtr& activator) {
    setDisplay(activator ? ShortcutSerializer::asString(*activator) : idleText);
}

void HotkeyCaptureField::updateDisplayFromPressedKeys() {
    QStringList parts;
    if (held(kMetaLeft, kMetaRight)) parts << QStringLiteral("Ctrl");
    if (held(kControlLeft, kControlRight)) parts << QStringLiteral("Super");
    if (held(kAltLeft, kAltRight)) parts << QStringLiteral("Alt");
    if (held(kShiftLeft, kShiftRight)) parts << QStringLiteral("Shift");
    const auto trigger = std::find_if(m_held.begin(), m_held.end(), [](int64_t k) { return !isModifierKey(k); });
    if (trigger != m_held.end()) parts << LogicalKeys::label(*trigger).toUpper();
    setDisplay(parts.isEmpty() ? QStringLiteral("|") : parts.join(QStringLiteral(" + ")) + QStringLiteral(" |"));
}

void HotkeyCaptureField::enterCaptureMode() {
    // Every capture starts afresh: no key held from before, no refusal of the last one.
    const bool wasCapturing = m_capturing;
    m_capturing = true;
    m_held.clear();
    m_refusal.clear();
    if (!wasCapturing && m_captureListener) m_captureListener(true);
    setFocus(Qt::OtherFocusReason);
    setDisplay(QStringLiteral("|"));
}

void HotkeyCaptureField::exitCaptureMode() {
    const bool wasCapturing = m_capturing;
    m_capturing = false;
    if (hasFocus()) clearFocus();
    updateDisplayFromActivator(m_current);
    if (wasCapturing && m_captureListener) m_captureListener(false);
}

bool HotkeyCaptureField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Take the keys before window shortcuts (the Esc-closes-overlay one, app-wide commands) see them.
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_capturing || (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)) {
            event->accept();
            return true;
        }
    }
    if (m_capturing && event->type() == QEvent::KeyPress) {
        // Tab is a trigger like any other key: it must not move the focus (which would cancel the capture).
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void HotkeyCaptureField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) enterCaptureMode();
}

void HotkeyCaptureField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_capturing) exitCaptureMode();
        event->accept();
        return;
    }
    if (!m_capturing) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) return;
    const int64_t key = logicalKeyOf(*event);
    if (key == 0) return;
    if (std::find(m_held.begin(), m_held.end(), key) == m_held.end()) m_held.push_back(key);
    updateDisplayFromPressedKeys();
}

void HotkeyCaptureField::keyReleaseEvent(QKeyEvent* event) {
    if (!m_capturing) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) return;
    const int64_t released = logicalKeyOf(*event);
    if (released == 0) return;
    if (std::find(m_held.begin(), m_held.end(), released) == m_held.end()) m_held.push_back(released);
    const auto trigger = std::find_if(m_held.begin(), m_held.end(), [](int64_t k) { return !isModifierKey(k); });
    if (trigger == m_held.end()) {
        m_current = m_ownerActivator;
        updateDisplayFromPressedKeys();
        m_held.erase(std::remove(m_held.begin(), m_held.end(), released), m_held.end());
        return;
    }
    auto activator = makeCombination(*trigger, held(kControlLeft, kControlRight), held(kShiftLeft, kShiftRight),
                                     held(kAltLeft, kAltRight), held(kMetaLeft, kMetaRight), true);
    m_held.clear();
    std::optional<QString> refusal = m_check ? m_check(*activator) : std::nullopt;
    if (refusal) {
        // The field keeps what it stood for, and nothing is reported.
        m_refusal = *refusal;
        exitCaptureMode();
        return;
    }
    m_current = activator;
    // The capture ends before the report: what the owner does with the new combination (grab it system-wide, say)
    // comes after whatever the end of the capture undoes.
    exitCaptureMode();
    if (m_onHotkeyChanged) m_onHotkeyChanged(activator);
}

void HotkeyCaptureField::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (m_capturing) exitCaptureMode();
}

int HotkeyCaptureField::boxWidth() const {
    return QFontMetrics(fieldFont(m_theme)).horizontalAdvance(m_displayText) + 2 * kSidePadding;
}

QRect HotkeyCaptureField::boxRect() const {
    const int w = qMin(boxWidth(), width());
    return QRect(width() - w, 0, w, height());
}

QSize HotkeyCaptureField::sizeHint() const {
    // The advance is rounded: one more pixel keeps the eliding from cutting a text that fits.
    const int refusal =
        m_refusal.isEmpty() ? 0 : QFontMetrics(refusalFont(m_theme)).horizontalAdvance(m_refusal) + 1 + kRefusalGap;
    return {boxWidth() + refusal, kHeight};
}

void HotkeyCaptureField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& theme = m_theme.current();
    // A field like every other: its border shows where to double-click, and turns to the accent while capturing.
    const QRect box = boxRect();
    if (!m_refusal.isEmpty()) {
        // One line; a row too narrow for all of it ends in an ellipsis.
        const QFont font = refusalFont(m_theme);
        const QRect line(0, 0, qMax(0, box.left() - kRefusalGap), height());
        p.setFont(font);
        p.setPen(theme.colorScheme.error);
        p.drawText(line, Qt::AlignVCenter | Qt::AlignRight,
                   QFontMetrics(font).elidedText(m_refusal, Qt::ElideRight, line.width()));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_capturing ? AppColors::blue : theme.fieldBorderColor(), 1));
    p.setBrush(theme.inputDecoration.fillColor);
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), ThemeMetrics::fieldRadius, ThemeMetrics::fieldRadius);
    p.setFont(fieldFont(m_theme));
    p.setPen(m_capturing ? AppColors::blue : theme.textTheme.bodyMedium.colorOr(theme.colorScheme.onSurface));
    p.drawText(box.adjusted(kSidePadding, 0, -kSidePadding, 0), Qt::AlignVCenter | Qt::AlignLeft, m_displayText);
}

}  // namespace mivra
