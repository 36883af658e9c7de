#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "services/shortcuts/key_combination.h"

namespace mivra {

class ThemeManager;

// Shows one key combination and records a new one: a double click starts the capture, the held keys show live,
// and the first release involving a non-modifier key ends it. Esc or focus loss cancels. A combination the owner's
// check refuses is not reported: the field keeps its combination and says why in one line left of its box, until
// the next capture starts.
class HotkeyCaptureField : public QWidget {
    Q_OBJECT

public:
    HotkeyCaptureField(ThemeManager& theme, KeyCombinationPtr activator,
                       std::function<void(KeyCombinationPtr)> onHotkeyChanged, QWidget* parent = nullptr);
    ~HotkeyCaptureField() override;

    // The reason a captured combination may not be used, or none when it may.
    using Check = std::function<std::optional<QString>(const KeyCombination&)>;
    void setCheck(Check check) { m_check = std::move(check); }
    // Told when a capture starts (true) and when it ends, however it ends (false).
    void setCaptureListener(std::function<void(bool capturing)> listener) { m_captureListener = std::move(listener); }
    // Why the last capture was refused; empty when it was not.
    QString refusal() const { return m_refusal; }

    // The owner's newer value: read only when a capture is reset, the shown text does not change.
    void setActivator(KeyCombinationPtr activator) { m_ownerActivator = std::move(activator); }
    KeyCombinationPtr currentActivator() const { return m_current; }
    QString displayText() const { return m_displayText; }
    bool isCapturing() const { return m_capturing; }

    static inline const QString idleText = QStringLiteral("Double-click to set hotkey");

    // Ids of the eight modifier keys (the logical key table has none for them).
    static constexpr int64_t kShiftLeft = 0x200000102, kShiftRight = 0x200000103;
    static constexpr int64_t kControlLeft = 0x200000100, kControlRight = 0x200000101;
    static constexpr int64_t kAltLeft = 0x200000104, kAltRight = 0x200000105;
    static constexpr int64_t kMetaLeft = 0x200000106, kMetaRight = 0x200000107;
    static bool isModifierKey(int64_t key);
    // The logical key of a key event, telling left from right modifiers; 0 when it has none.
    static int64_t logicalKeyOf(const QKeyEvent& event);

    QSize sizeHint() const override;
    // The whole refusal stays readable: a row gives the field its full width before its own title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void enterCaptureMode();
    void exitCaptureMode();
    void updateDisplayFromActivator(const KeyCombinationPtr& activator);
    void updateDisplayFromPressedKeys();
    void setDisplay(const QString& text);
    bool held(int64_t a, int64_t b) const;
    // The box that shows the combination: the field's right end, the refusal left of it.
    QRect boxRect() const;
    int boxWidth() const;

    ThemeManager& m_theme;
    KeyCombinationPtr m_ownerActivator;
    KeyCombinationPtr m_current;
    std::function<void(KeyCombinationPtr)> m_onHotkeyChanged;
    Check m_check;
    std::function<void(bool)> m_captureListener;
    QString m_refusal;
    std::vector<int64_t> m_held;  // insertion order
    bool m_capturing = false;
    QString m_displayText;
};

}  // namespace mivra
