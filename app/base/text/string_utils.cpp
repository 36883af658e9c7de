// Text helpers shared by the whole program: positions in texts are UTF-16 indexes, positions in files byte offsets.
#include "base/text/string_utils.h"

#include <QByteArray>

#include <algorithm>

#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "base/text/utf8_decoder.h"

namespace mivra {
namespace {

// Builds, for example, `Invalid argument (start): must be a valid index of the text: "-1"`. A null
// value is left out, while an empty one that is not null appears as a pair of quotes.
std::string describeArgument(const QString& name, const QString& message, const QString& value) {
    QString text = name.isEmpty() ? QStringLiteral("Invalid argument(s): ") + message
                                  : QStringLiteral("Invalid argument (%1): %2").arg(name, message);
    if (!value.isNull()) text += QStringLiteral(": \"%1\"").arg(value);
    return text.toStdString();
}

// Bounds both paragraph searches, so a text without line breaks costs a fixed amount of work.
constexpr qsizetype kParagraphWalkLimit = 1000;

}  // namespace

ArgumentError::ArgumentError(QString name, QString message, QString value)
    : Error(describeArgument(name, message, value)),
      m_name(std::move(name)),
      m_message(std::move(message)),
      m_value(std::move(value)) {}

int64_t Stringutils::getUtf8Size(QStringView text) {
    return utf8::encodedLength(text);
}

QString Stringutils::readFilePortionAsString(const QString& path, int64_t start, int64_t end) {
    // Only the start is moved: a request for [-5, 10) reads [0, 10).
    start = std::max<int64_t>(start, 0);
    QByteArray bytes;
    {
        ReadOnlyFile file(path);
        // Never allocate past the end of the file, whatever range was asked.
        const int64_t length = std::max<int64_t>(std::min(end, file.size()) - start, 0);
        bytes.resize(qsizetype(length));
        // Cuts the buffer to the count `readAt` returned, so bytes that were not filled never
        // reach the decoder.
        bytes.resize(qsizetype(file.readAt(start, bytes.data(), length)));
    }  // closed before decoding, so a decoding failure leaves no handle open
    // A range that begins or ends inside a multi-byte character fails here, so callers must pass
    // offsets on character boundaries.
    return utf8::decodeStrict(bytes);
}

QString Stringutils::replaceBreakers(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Backslashes already in the text are not doubled, so the result is for display and cannot
        // be turned back reliably.
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString Stringutils::replaceBreakers(const std::optional<QString>& text) {
    return text ? replaceBreakers(QStringView(*text)) : QString();
}

QString Stringutils::sanitizeStringForFileName(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw ArgumentError(QStringLiteral("extensionId"), QStringLiteral("must not be empty"), text);
    QString out = trimmed;
    // Works unit by unit and keeps the length: "a b/ü" becomes "a_b__", and a surrogate pair
    // becomes two underscores. Different texts can give the same name, as "a b" and "a/b" do.
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool safe = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                          u == u'.' || u == u'_' || u == u'-';
        if (!safe) c = u'_';
    }
    return out;
}

QString Stringutils::getShortenStingForDebug(QStringView text, qsizetype n) {
    // The shortened form itself takes up to 2n + 3 units, so shorter texts gain nothing. With n =
    // 4, 11 units stay whole and 12 become 4 + 3 + 4.
    if (text.size() <= 2 * n + 3) return text.toString();
    // Must come before the calls below, because `safeSubstring` refuses an end of 0.
    if (n <= 0) return QStringLiteral("...");
    return safeSubstring(text, 0, n) + QStringLiteral("...") + safeSubstring(text, text.size() - n);
}

QString Stringutils::safeSubstring(QStringView text, qsizetype start, std::optional<qsizetype> end) {
    return safeSubstringWithInfo(text, start, end).text;
}

SubstringResult Stringutils::safeSubstringWithInfo(QStringView text, qsizetype start, std::optional<qsizetype> end) {
    // The text length itself is not a valid start, so an empty text is refused for every start.
    if (start < 0 || start >= text.size())
        throw ArgumentError(QStringLiteral("start"), QStringLiteral("must be a valid index of the text"),
                            QString::number(start));
    // An end of at least 1 keeps the read of `text[stop - 1]` below in range.
    if (end && (*end < 1 || *end < start || *end > text.size()))
        throw ArgumentError(QStringLiteral("end"), QStringLiteral("must lie between start and the text length"),
                            QString::number(*end));
    // Looks at this unit alone, so an unpaired low surrogate at the start is dropped as well.
    if (QChar::isLowSurrogate(text[start].unicode())) ++start;
    qsizetype stop = end.value_or(text.size());
    // Applies only to an end the caller gave; without one, the text's last unit is kept whatever
    // it is.
    if (end && QChar::isHighSurrogate(text[stop - 1].unicode())) --stop;
    // Both moves can cross. For a text of one surrogate pair with start 1 and end 1, start becomes
    // 2 and stop 0; the result is then the empty text.
    if (stop < start) stop = start;
    return {text.sliced(start, stop - start).toString()};
}

bool Stringutils::isInvisibleUnit(char16_t c) {
    // Every character recognized in this function fits in one code unit, so surrogates count as
    // visible.
    if (c < 32 || c == u' ') return true;  // the control characters include tab, LF, CR, FF and VT
    switch (c) {
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0x200B:
        case 0x200C:
        case 0x200D:
        case 0x2060:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool Stringutils::isInvisibleChar(QStringView character) {
    if (character.size() != 1)
        throw ArgumentError(QString(), QStringLiteral("Input must be a single character."), character.toString());
    return isInvisibleUnit(character[0].unicode());
}

qsizetype Stringutils::findParagraphStartFromIndexToLeft(QStringView text, qsizetype index) {
    std::optional<qsizetype> candidate;
    bool visibleSeen = false;
    int boundaries = 0;
    qsizetype i = index;
    // Gives up after 1000 positions: from index 5000 the loop leaves `i` at 4000, which becomes
    // the result if no candidate was found.
    for (; i >= 0 && i > index - kParagraphWalkLimit; --i) {
        // The index may lie at or past the end of the text; such positions count as neither a line
        // break nor a visible character.
        const bool inText = i < text.size();
        const bool lineFeed = inText && text[i] == u'\n';
        if (i == 0 || lineFeed) {
            // A line without visible characters leaves the earlier candidate in place. For
            // "ab\ncd" from index 4, the line feed at 2 sets 3, then position 0 ends the line "ab"
            // and sets 0.
            if (visibleSeen) candidate = lineFeed ? i + 1 : 0;
            if (++boundaries == 2) break;
            visibleSeen = false;
        } else if (inText && !isInvisibleUnit(text[i].unicode())) {
            visibleSeen = true;
        }
    }
    // A walk that ran past position 0 without a candidate (a hit at 0, or only blank text before it) starts the
    // snippet at the text's start: the result is always a valid substring start.
    const qsizetype result = std::max<qsizetype>(candidate.value_or(i), 0);
    Logger::get("string_utils").finer([&] {
        const qsizetype to = std::clamp<qsizetype>(index, result, text.size());
        return QStringLiteral(" findParagraphStartFromIndexToLeft(): paragraphIndex=%1 i=%2 substr: %3 text=%4")
            .arg(candidate ? QString::number(*candidate) : QStringLiteral("null"), QString::number(i),
                 text.sliced(std::min(result, text.size()), to - std::min(result, text.size())).toString(),
                 replaceBreakers(text))
            .toStdString();
    });
    return result;
}

qsizetype Stringutils::findParagraphStartFromIndexToRight(QStringView text, qsizetype index) {
    // An index at or past the end comes back unchanged, so the result can be larger than the text
    // length.
    if (index >= text.size()) return index;
    if (index < 0) index = 0;
    const qsizetype limit = std::min(text.size(), index + kParagraphWalkLimit);
    for (qsizetype i = index; i < limit; ++i) {
        // For a CR LF pair this stops at the carriage return, which keeps both out of the snippet.
        // The search to the left looks at line feeds only.
        if (text[i] == u'\n' || text[i] == u'\r') return i;
    }
    return limit;
}

}  // namespace mivra
