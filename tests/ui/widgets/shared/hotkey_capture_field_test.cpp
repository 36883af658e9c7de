/*
 * Feeds key presses and releases to a field that records a key combination, and checks what it
 * shows, what it reports and how a recording ends. A test starts a capture with a double-click,
 * sends its key steps one by one and reads the field and the list of reports right after.
 * Releasing a key while a trigger key is down ends the capture with a report or, if the owner's
 * check objects, a refusal. Escape, loss of focus and deletion of the field end it with neither.
 */
#include "ui/widgets/shared/hotkey_capture_field.h"
#include "providers/app_providers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "services/shortcuts/shortcut_serializer.h"
#include "support/test_support.h"

namespace mivra {
namespace {

struct KeyStep {
    bool down;
    Qt::Key key;
    quint32 keysym = 0;  // tells left from right modifiers
};

class HotkeyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 100);
        auto* layout = new QVBoxLayout(&window);
        field = new HotkeyCaptureField(themeManager(), initial, [this](KeyCombinationPtr c) { reported.push_back(c); });
        other = new QWidget();
        other->setFocusPolicy(Qt::StrongFocus);
        // Adding the widgets to the layout makes the window their parent, and it deletes them. A
        // test may still delete the field itself, since a deleted child leaves its parent's list.
        layout->addWidget(field);
        layout->addWidget(other);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    void start() {
        QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(5, 5));
        // A failed ASSERT leaves only this helper; the calling test would go on.
        ASSERT_TRUE(field->isCapturing());
    }
    void send(const KeyStep& s) {
        // The event carries no modifier flags, even while Ctrl is down, so the field has to work
        // out the held modifiers from the presses and releases it has seen. The keysym travels as
        // the native virtual key.
        QKeyEvent e(s.down ? QEvent::KeyPress : QEvent::KeyRelease, s.key, Qt::NoModifier, 0, s.keysym, 0);
        QApplication::sendEvent(field, &e);
    }
    // The last two flags are alt and meta, and it is meta that shows as Ctrl, so this reads "Ctrl
    // + Alt + V".
    KeyCombinationPtr initial = makeCombination('v', false, false, true, true);
    QWidget window;
    HotkeyCaptureField* field = nullptr;
    QWidget* other = nullptr;
    std::vector<KeyCombinationPtr> reported;
};

TEST_F(HotkeyFixture, IdleTextAndStart) {
    EXPECT_EQ(field->displayText(), "Ctrl + Alt + V");
    EXPECT_EQ(field->toolTip(), "Double-click to set hotkey");
    HotkeyCaptureField empty(themeManager(), nullptr, [](KeyCombinationPtr) {});
    EXPECT_EQ(empty.displayText(), "Double-click to set hotkey");
    start();
    EXPECT_EQ(field->displayText(), "|");
    EXPECT_EQ(field->toolTip(), "Press keys to set hotkey");
}

struct Sequence {
    const char* name;
    std::vector<KeyStep> steps;
    // The text just before the first release; the bar at its end marks a capture that is still
    // going on.
    QString liveAfterLastDown;
    // The reported combination, or none.
    std::optional<std::tuple<int64_t, bool, bool, bool, bool>> result;  // key, control, shift, alt, meta
    // The idle text if the steps gave a result, otherwise the live text with its bar.
    QString shownAfter;
};

TEST_F(HotkeyFixture, CaptureSequencesAndTheirTwoTextForms) {
    // The Ctrl key arrives in the meta flag, so the results for Ctrl + K have only the last flag
    // set. An arrow reads "ARROW UP" while recording and "↑" afterwards, which is why both texts
    // are compared. With A and B down, the live text and the result both name A. Releasing a
    // modifier on its own reports nothing.
    const std::vector<Sequence> sequences = {
        {"Ctrl then K, release K",
         {{true, Qt::Key_Control}, {true, Qt::Key_K}, {false, Qt::Key_K}},
         "Ctrl + K |",
         std::make_tuple(int64_t('k'), false, false, false, true),
         "Ctrl + K"},
        {"Ctrl then K, release Ctrl first",
         {{true, Qt::Key_Control}, {true, Qt::Key_K}, {false, Qt::Key_Control}},
         "Ctrl + K |",
         std::make_tuple(int64_t('k'), false, false, false, true),
         "Ctrl + K"},
        {"all modifiers, right-hand ones, then an arrow",
         {{true, Qt::Key_Shift, 0xFFE2},
          {true, Qt::Key_Alt, 0xFFEA},
          {true, Qt::Key_Meta, 0xFFEC},
          {true, Qt::Key_Control, 0xFFE4},
          {true, Qt::Key_Up},
          {false, Qt::Key_Up}},
         "Ctrl + Super + Alt + Shift + ARROW UP |",
         std::make_tuple(LogicalKeys::kArrowUp, true, true, true, true),
         "Ctrl + Super + Alt + Shift + ↑"},
        {"A and B held, releasing B gives A",
         {{true, Qt::Key_A}, {true, Qt::Key_B}, {false, Qt::Key_B}},
         "A |",
         std::make_tuple(int64_t('a'), false, false, false, false),
         "A"},
        {"Caps Lock is a trigger",
         {{true, Qt::Key_CapsLock}, {false, Qt::Key_CapsLock}},
         "CAPS LOCK |",
         std::make_tuple(LogicalKeys::kPlaneSpecial + 0x104, false, false, false, false),
         "CAPS LOCK"},
        {"Shift alone goes on", {{true, Qt::Key_Shift}, {false, Qt::Key_Shift}}, "Shift |", std::nullopt, "Shift |"},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        reported.clear();
        start();
        QString live;
        for (const KeyStep& step : s.steps) {
            // Only the first release fills this, so it keeps the text from when the keys were
            // still down. A case without a release step would leave it empty and fail below.
            if (!step.down && live.isEmpty()) live = field->displayText();
            send(step);
        }
        EXPECT_EQ(live, s.liveAfterLastDown);
        if (s.result) {
            ASSERT_EQ(reported.size(), 1u);
            const auto& [key, control, shift, alt, meta] = *s.result;
            EXPECT_EQ(reported[0]->keyId(), key);
            EXPECT_EQ(reported[0]->control(), control);
            EXPECT_EQ(reported[0]->shift(), shift);
            EXPECT_EQ(reported[0]->alt(), alt);
            EXPECT_EQ(reported[0]->meta(), meta);
            EXPECT_TRUE(reported[0]->repeats());
            EXPECT_FALSE(field->isCapturing());
            // The idle text must agree with the serializer, and the literal on the next line pins
            // down what the serializer gives.
            EXPECT_EQ(field->displayText(), ShortcutSerializer::asString(*reported[0]));
            EXPECT_EQ(field->displayText(), s.shownAfter);
        } else {
            EXPECT_TRUE(reported.empty());
            EXPECT_TRUE(field->isCapturing());
            EXPECT_EQ(field->displayText(), s.shownAfter);
            // This capture is still open; Escape closes it so that a case added after this one can
            // start from an idle field.
            QTest::keyClick(field, Qt::Key_Escape);
        }
    }
}

// QWidget's event handling uses Tab and Shift+Tab to move the focus before the key handler sees
// them. Such a move would also cancel the capture, and nothing would be reported.
TEST_F(HotkeyFixture, TabIsCapturedNotAFocusMove) {
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool shift;
    } cases[] = {{"Tab", Qt::NoModifier, false}, {"Shift+Tab", Qt::ShiftModifier, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        start();
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        if (c.shift) send({true, Qt::Key_Shift});
        QTest::keyClick(field, Qt::Key_Tab, c.modifiers);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0]->keyId(), LogicalKeys::kTab);
        EXPECT_EQ(reported[0]->shift(), c.shift);
        EXPECT_FALSE(field->isCapturing());
    }
}

TEST_F(HotkeyFixture, OnlyAPrimaryDoubleClickStartsACapture) {
    // The right button goes first, because a capture already running would hide a wrong start.
    QTest::mouseDClick(field, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_FALSE(field->isCapturing());
    QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(field->isCapturing());
}

TEST_F(HotkeyFixture, RepeatsAreIgnored) {
    start();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(field, &down);
    // The last argument marks the release as an auto-repeat, which can come while the key is still
    // held.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(field, &repeat);
    EXPECT_EQ(field->displayText(), "Shift |");
    EXPECT_TRUE(field->isCapturing());
}

TEST_F(HotkeyFixture, EscCancelsAndIsConsumed) {
    int windowEsc = 0;
    // A window shortcut on the same key: it would fire if the field let Escape through.
    QShortcut shortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++windowEsc; });
    start();
    send({true, Qt::Key_Control});
    // keyClick() offers the key to shortcuts too, which sending the event straight to the field
    // would not do.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isCapturing());
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(field->displayText(), "Ctrl + Alt + V");
    EXPECT_EQ(windowEsc, 0);
}

TEST_F(HotkeyFixture, FocusLossCancels) {
    start();
    // K is a trigger, so its release would have reported it; the loss of focus comes first and
    // drops it.
    send({true, Qt::Key_K});
    other->setFocus();
    EXPECT_FALSE(field->isCapturing());
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(field->displayText(), "Ctrl + Alt + V");
}

// A value set by the owner is held back while the old one stays on show. It takes over once a
// capture has had its keys released without a trigger, so Escape then falls back to "Ctrl + X" and
// not to "Ctrl + Alt + V".
TEST_F(HotkeyFixture, OwnerValueIsReadOnlyOnReset) {
    field->setActivator(makeCombination('x', false, false, false, true));
    EXPECT_EQ(field->displayText(), "Ctrl + Alt + V");  // a rebuild does not change the text
    start();
    send({true, Qt::Key_Shift});
    send({false, Qt::Key_Shift});  // no trigger: the owner's value becomes current
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->displayText(), "Ctrl + X");
}

}  // namespace
}  // namespace mivra

namespace mivra {
namespace {

// The owner's check: a refused combination is not reported, the field keeps its combination and says why beside
// it; the next capture starts afresh, after a refusal as after a reported combination, and the listener hears of
// every start and end.
TEST_F(HotkeyFixture, ARefusedCaptureKeepsTheCombinationAndTheNextOneStartsAfresh) {
    std::vector<bool> captures;
    field->setCaptureListener([&](bool capturing) { captures.push_back(capturing); });
    // A returned text refuses the combination and becomes the reason shown; nullopt accepts it.
    // Since Ctrl sets the meta flag, A and J alone are refused and Ctrl + K passes.
    field->setCheck([](const KeyCombination& c) -> std::optional<QString> {
        if (!c.meta()) return QStringLiteral("Needs Ctrl");
        return std::nullopt;
    });
    // Measured before there is a refusal, to compare with the width once one is shown.
    const int plainWidth = field->sizeHint().width();

    start();
    send({true, Qt::Key_A});
    send({false, Qt::Key_A});
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(field->isCapturing());
    EXPECT_EQ(field->refusal(), "Needs Ctrl");
    EXPECT_EQ(field->displayText(), "Ctrl + Alt + V");
    EXPECT_EQ(field->currentActivator(), initial);
    EXPECT_GT(field->sizeHint().width(), plainWidth) << "the refusal takes room beside the box";

    // Right after: a new capture, without the refusal, takes an allowed combination.
    start();
    EXPECT_TRUE(field->refusal().isEmpty());
    EXPECT_EQ(field->displayText(), "|");
    for (const KeyStep& step : {KeyStep{true, Qt::Key_Control}, KeyStep{true, Qt::Key_K}, KeyStep{false, Qt::Key_K}})
        send(step);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(field->displayText(), "Ctrl + K");
    // K's release ended the capture with Ctrl still down. Its late release reaches an idle field
    // and must not disturb the next capture.
    send({false, Qt::Key_Control});

    // And after a reported one, the next capture starts with no key held from before.
    start();
    send({true, Qt::Key_J});
    // A Ctrl left over from before would show here as "Ctrl + J |" and would also get past the
    // check.
    EXPECT_EQ(field->displayText(), "J |");
    send({false, Qt::Key_J});
    EXPECT_EQ(field->refusal(), "Needs Ctrl");
    // The field returns to the combination last reported, not to the one it was created with.
    EXPECT_EQ(field->displayText(), "Ctrl + K");
    EXPECT_EQ(reported.size(), 1u);

    // Esc ends a capture too; a field that goes while it records ends its capture.
    start();
    QTest::keyClick(field, Qt::Key_Escape);
    start();
    // The listener is called during this deletion and writes to captures, which is still alive at
    // this point.
    delete field;
    field = nullptr;
    // Five captures, with a start and an end for each: A refused, Ctrl + K reported, J refused,
    // one ended by Escape and one by the deletion.
    EXPECT_EQ(captures, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
}

}  // namespace
}  // namespace mivra
