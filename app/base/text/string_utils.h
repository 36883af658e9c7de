#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "base/utils/error.h"

namespace mivra {

// A refused argument: the argument's name (may be empty), the message and the value given.
class ArgumentError : public Error {
public:
    ArgumentError(QString name, QString message, QString value = {});
    const QString& name() const { return m_name; }
    const QString& message() const { return m_message; }
    const QString& value() const { return m_value; }

private:
    QString m_name;
    QString m_message;
    QString m_value;
};

struct SubstringResult {
    QString text;
};

// Text helpers shared by the whole program. Positions in texts are UTF-16 code-unit indexes; positions in files are
// byte offsets.
class Stringutils {
public:
    // Bytes of the text's UTF-8 encoding (an unpaired surrogate counts 3).
    static int64_t getUtf8Size(QStringView text);

    // The bytes [start, end) of the file (fewer when the file ends earlier), decoded as strict UTF-8. Opens and
    // closes its own handle. Throws mivra::Error when the file cannot be opened or read, utf8::FormatError when the
    // bytes are not well-formed UTF-8.
    static QString readFilePortionAsString(const QString& path, int64_t start, int64_t end);

    // Line feeds as "\n", carriage returns as "\r" (backslash and letter); none gives the empty text.
    static QString replaceBreakers(QStringView text);
    static QString replaceBreakers(const QString& text) { return replaceBreakers(QStringView(text)); }
    static QString replaceBreakers(const std::optional<QString>& text);

    // Trimmed, with every code unit outside [0-9A-Za-z._-] replaced by "_". Throws ArgumentError ("extensionId",
    // "must not be empty") when nothing is left after trimming.
    static QString sanitizeStringForFileName(const QString& text);

    // The text when it has at most 2n + 3 code units, else its first n and last n joined by "...", never splitting
    // a surrogate pair.
    static QString getShortenStingForDebug(QStringView text, qsizetype n);

    // The substring [start, end) (to the text's end without an end), moved inwards so that no surrogate pair is
    // split. Throws ArgumentError when start is not a valid index, or end is below 1, below start or past the end.
    static QString safeSubstring(QStringView text, qsizetype start, std::optional<qsizetype> end = std::nullopt);
    static SubstringResult safeSubstringWithInfo(QStringView text, qsizetype start,
                                                 std::optional<qsizetype> end = std::nullopt);

    // Whether a one-unit text is a control character, white space or a zero-width character. Throws ArgumentError
    // "Input must be a single character." for any other length.
    static bool isInvisibleChar(QStringView character);
    static bool isInvisibleUnit(char16_t unit);

    // Start of the snippet around a search hit at `index`: the start of the line before the hit's line when that
    // line has a visible character, else the start of the hit's line. Looks at most 1000 positions back.
    static qsizetype findParagraphStartFromIndexToLeft(QStringView text, qsizetype index);
    // End (exclusive) of the snippet after `index`: the first line feed or carriage return at or after it, the text
    // length, or index + 1000, whichever comes first.
    static qsizetype findParagraphStartFromIndexToRight(QStringView text, qsizetype index);
};

}  // namespace mivra
