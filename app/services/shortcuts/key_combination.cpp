// Logical key ids and key combinations: their names, and their mapping to and from Qt keys.
#include "services/shortcuts/key_combination.h"

#include <QChar>
#include <QKeyEvent>
#include <array>

namespace mivra {
namespace LogicalKeys {
namespace {

struct NamedKey {
    int64_t id;
    const char* name;
    int qtKey;
};

// Marks a row that has an id and a label but no Qt counterpart, as Fn does; toQtKey turns it into
// nullopt.
constexpr int kNoQtKey = -1;

// The keys the capture field can produce that type no character.
constexpr std::array<NamedKey, 40> kNamedKeys{{
    {kBackspace, "Backspace", Qt::Key_Backspace},
    {kTab, "Tab", Qt::Key_Tab},
    {kEnter, "Enter", Qt::Key_Return},
    {kEscape, "Escape", Qt::Key_Escape},
    {kDelete, "Delete", Qt::Key_Delete},
    {kArrowDown, "Arrow Down", Qt::Key_Down},
    {kArrowLeft, "Arrow Left", Qt::Key_Left},
    {kArrowRight, "Arrow Right", Qt::Key_Right},
    {kArrowUp, "Arrow Up", Qt::Key_Up},
    {kEnd, "End", Qt::Key_End},
    {kHome, "Home", Qt::Key_Home},
    {kPageDown, "Page Down", Qt::Key_PageDown},
    {kPageUp, "Page Up", Qt::Key_PageUp},
    {kPlaneSpecial + 0x407, "Insert", Qt::Key_Insert},
    {kPlaneSpecial + 0x104, "Caps Lock", Qt::Key_CapsLock},
    {kPlaneSpecial + 0x106, "Fn", kNoQtKey},
    {kPlaneSpecial + 0x801, "F1", Qt::Key_F1},
    {kPlaneSpecial + 0x802, "F2", Qt::Key_F2},
    {kPlaneSpecial + 0x803, "F3", Qt::Key_F3},
    {kPlaneSpecial + 0x804, "F4", Qt::Key_F4},
    {kPlaneSpecial + 0x805, "F5", Qt::Key_F5},
    {kPlaneSpecial + 0x806, "F6", Qt::Key_F6},
    {kPlaneSpecial + 0x807, "F7", Qt::Key_F7},
    {kPlaneSpecial + 0x808, "F8", Qt::Key_F8},
    {kPlaneSpecial + 0x809, "F9", Qt::Key_F9},
    {kPlaneSpecial + 0x80A, "F10", Qt::Key_F10},
    {kPlaneSpecial + 0x80B, "F11", Qt::Key_F11},
    {kPlaneSpecial + 0x80C, "F12", Qt::Key_F12},
    {kPlaneSpecial + 0x80D, "F13", Qt::Key_F13},
    {kPlaneSpecial + 0x80E, "F14", Qt::Key_F14},
    {kPlaneSpecial + 0x80F, "F15", Qt::Key_F15},
    {kPlaneSpecial + 0x810, "F16", Qt::Key_F16},
    {kPlaneSpecial + 0x811, "F17", Qt::Key_F17},
    {kPlaneSpecial + 0x812, "F18", Qt::Key_F18},
    {kPlaneSpecial + 0x813, "F19", Qt::Key_F19},
    {kPlaneSpecial + 0x814, "F20", Qt::Key_F20},
    {kPlaneSpecial + 0x815, "F21", Qt::Key_F21},
    {kPlaneSpecial + 0x816, "F22", Qt::Key_F22},
    {kPlaneSpecial + 0x817, "F23", Qt::Key_F23},
    {kPlaneSpecial + 0x818, "F24", Qt::Key_F24},
}};

// The result points into the constant table, so it stays valid for the whole run.
const NamedKey* findById(int64_t id) {
    for (const auto& key : kNamedKeys)
        if (key.id == id) return &key;
    return nullptr;
}

// Ids from kPlaneSpecial up have bit 32 set and fail the mask; the last test ends the range at the
// highest Unicode code point. So 0x6B is a character, while kEnter, 0x10000000D, is not.
bool isCharacter(int64_t id) {
    return id >= 0 && (id & 0x000FFFFF00000000LL) == 0 && id <= 0x10FFFF;
}

}  // namespace

QString label(int64_t keyId) {
    if (isCharacter(keyId)) {
        const char32_t character = char32_t(keyId);
        // fromUcs4 makes a surrogate pair for a code point above 0xFFFF, which a single QChar
        // could not hold. Upper-casing is for display only; the id stays lower-case.
        return QString::fromUcs4(&character, 1).toUpper();
    }
    if (const NamedKey* key = findById(keyId)) return QString::fromLatin1(key->name);
    return {};
}

// The inverse of fromQtKey for letters: 'k' is 0x6B and becomes 0x4B, which is Qt::Key_K.
std::optional<int> toQtKey(int64_t keyId) {
    if (isCharacter(keyId)) {
        // Qt names letter keys by their upper-case character.
        return int(QChar::toUpper(char32_t(keyId)));
    }
    if (const NamedKey* key = findById(keyId); key && key->qtKey != kNoQtKey) return key->qtKey;
    return std::nullopt;
}

bool isFunctionKey(int64_t keyId) {
    // Relies on the ids being consecutive: 0x801 to 0x818 is 24 values.
    return keyId >= kF1 && keyId <= kF24;
}

std::optional<int64_t> fromQtKey(int qtKey) {
    // The table pairs kEnter with Qt::Key_Return, so the keypad's key needs its own test.
    if (qtKey == Qt::Key_Enter) return kEnter;
    // Qt reports Shift+Tab as Key_Backtab. Mapping it to kTab lets a combination of Tab with shift
    // match, as the shift flag is compared separately.
    if (qtKey == Qt::Key_Backtab) return kTab;
    for (const auto& key : kNamedKeys)
        if (key.qtKey == qtKey) return key.id;
    // Qt numbers its non-character keys from 0x01000000 up, so a smaller value is a character
    // code. Qt::Key_V, 0x56, becomes 0x76, the lower-case form used in combinations. Zero and
    // unlisted special keys give nullopt.
    if (qtKey > 0 && qtKey < 0x01000000) return int64_t(QChar::toLower(char32_t(qtKey)));
    return std::nullopt;
}

}  // namespace LogicalKeys

bool KeyCombination::accepts(const QKeyEvent& event) const {
    return accepts(event.key(), event.modifiers(), event.isAutoRepeat());
}

// Translates the Qt key to a logical id first, then compares the modifiers as a whole set. For 'v'
// with alt and meta, Key_V with Ctrl+Alt matches, but Ctrl+Alt+Shift does not, since an extra
// modifier makes the sets differ.
bool KeyCombination::accepts(int qtKey, Qt::KeyboardModifiers modifiers, bool isAutoRepeat) const {
    if (isAutoRepeat && !m_repeats) return false;
    auto id = LogicalKeys::fromQtKey(qtKey);
    if (!id || *id != m_keyId) return false;
    // The file's Command is Ctrl here and its Control is Super.
    const Qt::KeyboardModifiers wanted =
        (m_meta ? Qt::ControlModifier : Qt::NoModifier) | (m_control ? Qt::MetaModifier : Qt::NoModifier) |
        (m_alt ? Qt::AltModifier : Qt::NoModifier) | (m_shift ? Qt::ShiftModifier : Qt::NoModifier);
    // Drops flags such as KeypadModifier, which would otherwise make the equality test fail for
    // keypad keys.
    const Qt::KeyboardModifiers relevant =
        modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier);
    return relevant == wanted;
}

// The id is written in decimal and only flags that are set appear: 'v' with alt and meta gives
// "KeyCombination(keyId: 118, meta, alt)".
std::string KeyCombination::toString() const {
    std::string text = "KeyCombination(keyId: " + std::to_string(m_keyId);
    if (m_meta) text += ", meta";
    if (m_control) text += ", control";
    if (m_alt) text += ", alt";
    if (m_shift) text += ", shift";
    if (m_repeats) text += ", repeats";
    return text + ")";
}

}  // namespace mivra
