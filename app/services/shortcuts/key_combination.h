#pragma once

#include <QtCore/qnamespace.h>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QKeyEvent;

namespace mivra {

// Logical key ids: a key that types a character has its code point; every other key is kPlaneSpecial + a number.
namespace LogicalKeys {
constexpr int64_t kPlaneSpecial = int64_t(1) << 32;
constexpr int64_t kBackspace = kPlaneSpecial + 0x08;
constexpr int64_t kTab = kPlaneSpecial + 0x09;
constexpr int64_t kEnter = kPlaneSpecial + 0x0D;
constexpr int64_t kEscape = kPlaneSpecial + 0x1B;
constexpr int64_t kDelete = kPlaneSpecial + 0x7F;
constexpr int64_t kArrowDown = kPlaneSpecial + 0x301;
constexpr int64_t kArrowLeft = kPlaneSpecial + 0x302;
constexpr int64_t kArrowRight = kPlaneSpecial + 0x303;
constexpr int64_t kArrowUp = kPlaneSpecial + 0x304;
constexpr int64_t kEnd = kPlaneSpecial + 0x305;
constexpr int64_t kHome = kPlaneSpecial + 0x306;
constexpr int64_t kPageDown = kPlaneSpecial + 0x307;
constexpr int64_t kPageUp = kPlaneSpecial + 0x308;
constexpr int64_t kSpace = 0x20;
constexpr int64_t kF1 = kPlaneSpecial + 0x801;  // F1 to F24 follow one another
constexpr int64_t kF24 = kPlaneSpecial + 0x818;

// "K" for 0x6B, "Enter" for kEnter, "" for an id the table does not know.
QString label(int64_t keyId);
// The Qt key of a logical key, or nullopt.
std::optional<int> toQtKey(int64_t keyId);
// The logical key of a Qt key (letters lower-cased, Return and keypad Enter both Enter), or nullopt.
std::optional<int64_t> fromQtKey(int qtKey);
// F1 to F24.
bool isFunctionKey(int64_t keyId);
}  // namespace LogicalKeys

// One key with modifiers. The flags use the file's names: `meta` is Ctrl on Linux, `control` is Super, `alt` is Alt.
// Combinations have identity only: two equal combinations are two different keys of any map.
class KeyCombination {
public:
    KeyCombination(int64_t keyId, bool control = false, bool shift = false, bool alt = false, bool meta = false,
                   bool repeats = false)
        : m_keyId(keyId), m_control(control), m_shift(shift), m_alt(alt), m_meta(meta), m_repeats(repeats) {}
    KeyCombination(const KeyCombination&) = delete;
    KeyCombination& operator=(const KeyCombination&) = delete;

    int64_t keyId() const { return m_keyId; }
    bool control() const { return m_control; }
    bool shift() const { return m_shift; }
    bool alt() const { return m_alt; }
    bool meta() const { return m_meta; }
    bool repeats() const { return m_repeats; }

    // Whether a key press of the window triggers this combination: the key, exactly these modifiers (keypad and
    // num-lock state ignored), and a repeat only when `repeats`.
    bool accepts(const QKeyEvent& event) const;
    bool accepts(int qtKey, Qt::KeyboardModifiers modifiers, bool isAutoRepeat) const;

    std::string toString() const;

private:
    int64_t m_keyId;
    bool m_control, m_shift, m_alt, m_meta, m_repeats;
};

using KeyCombinationPtr = std::shared_ptr<const KeyCombination>;

inline KeyCombinationPtr makeCombination(int64_t keyId, bool control = false, bool shift = false, bool alt = false,
                                         bool meta = false, bool repeats = false) {
    return std::make_shared<const KeyCombination>(keyId, control, shift, alt, meta, repeats);
}

}  // namespace mivra
