/*
 * Checks the text helpers for sizes, shortening, cutting, file names, invisible characters,
 * paragraph bounds and reading part of a file as text. Indexes into a text count UTF-16 code
 * units, whereas the file reader takes byte offsets, so emoji and accented letters are used to
 * tell the two apart. Many cases probe limits: surrogate halves, the ends of the text, and bad
 * arguments that must raise an error. The logging case changes process-wide logging state and has
 * to put it back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "base/text/utf8_decoder.h"
#include "base/utils/error.h"

using namespace mivra;

namespace {
const QString kEmoji = QString::fromUtf8("😀");  // two code units

// Counts this process's open descriptors through Linux's /proc. QDir::System is needed to list
// entries that lead to sockets or pipes. Listing the folder may itself use a descriptor, so only
// compare two counts.
qsizetype openFileCount() {
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}
}  // namespace

// An unpaired surrogate counts 3 bytes, the size of the U+FFFD that Qt's encoder writes in its
// place, so the low half followed by "a" gives 4.
TEST(Stringutils, Utf8SizeCountsLikeTheEncoder) {
    struct Case {
        QString text;
        int64_t expected;
    } cases[] = {{"", 0},
                 {"abc", 3},
                 {QString::fromUtf8("é€"), 5},
                 {kEmoji, 4},
                 {QString(QChar(0xD800)), 3},  // unpaired surrogate
                 {QString(QChar(0xDC00)) + "a", 4}};
    for (const Case& c : cases) EXPECT_EQ(Stringutils::getUtf8Size(c.text), c.expected) << c.text.toStdString();
}

TEST(Stringutils, ReplaceBreakersAndShortenedForms) {
    EXPECT_EQ(Stringutils::replaceBreakers(QStringLiteral("a\r\nb")), "a\\r\\nb");
    EXPECT_EQ(Stringutils::replaceBreakers(std::optional<QString>()), "");
    // Seven units are as long as the short form, 2 + 3 dots + 2, so the text stays whole. With the
    // eighth unit it is cut.
    EXPECT_EQ(Stringutils::getShortenStingForDebug(QStringLiteral("abcdefg"), 2), "abcdefg");
    EXPECT_EQ(Stringutils::getShortenStingForDebug(QStringLiteral("abcdefgh"), 2), "ab...gh");
    // The cut never splits a surrogate pair: the halves are left out.
    EXPECT_EQ(Stringutils::getShortenStingForDebug("a" + kEmoji + "bcdef" + kEmoji + "g", 2), "a...g");
    EXPECT_EQ(Stringutils::getShortenStingForDebug(QStringLiteral("abcdefgh"), 0), "...");
}

// A bound inside a pair drops the half on that side: start 2 moves on to "b" at 3, and end 2
// leaves only "a". With {2, 3} nothing remains, which gives an empty result and no error.
TEST(Stringutils, SafeSubstringKeepsSurrogatePairsWhole) {
    const QString text = "a" + kEmoji + "b";  // a, high, low, b
    struct Case {
        qsizetype start;
        std::optional<qsizetype> end;
        QString expected;
    } cases[] = {{0, std::nullopt, text},
                 {2, std::nullopt, "b"},
                 {0, 2, "a"},
                 {0, 3, "a" + kEmoji},
                 {1, 3, kEmoji},
                 {2, 3, ""},
                 {3, 4, "b"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Stringutils::safeSubstring(text, c.start, c.end), c.expected) << c.start;
        EXPECT_EQ(Stringutils::safeSubstringWithInfo(text, c.start, c.end).text, c.expected) << c.start;
    }
    // Indexes 0 to 3 are valid starts in these four units. The length itself is rejected as a
    // start but accepted as an end, as {3, 4} above shows.
    EXPECT_THROW(Stringutils::safeSubstring(text, 4), ArgumentError);
    EXPECT_THROW(Stringutils::safeSubstring(text, -1), ArgumentError);
    EXPECT_THROW(Stringutils::safeSubstring(text, 0, 0), ArgumentError);
    EXPECT_THROW(Stringutils::safeSubstring(text, 0, 5), ArgumentError);
}

// Outer blanks are trimmed before replacement, so only the inner space becomes an underscore.
// Replacement goes by code unit, which is why one emoji gives two underscores.
TEST(Stringutils, SanitizeForFileName) {
    EXPECT_EQ(Stringutils::sanitizeStringForFileName(QStringLiteral("  token izer  ")), "token_izer");
    EXPECT_EQ(Stringutils::sanitizeStringForFileName(QStringLiteral("a.b_c-D9/é")), "a.b_c-D9__");
    EXPECT_EQ(Stringutils::sanitizeStringForFileName("x" + kEmoji), "x__");
    try {
        // Trimming leaves nothing to build a name from. The error must carry the untrimmed input
        // as its value.
        Stringutils::sanitizeStringForFileName(QStringLiteral(" \t "));
        FAIL() << "no error";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), "extensionId");
        EXPECT_EQ(error.message(), "must not be empty");
        EXPECT_EQ(error.value(), " \t ");
    }
}

TEST(Stringutils, InvisibleCharacters) {
    const char16_t invisible[] = {0x00,   0x1F,   u' ',   u'\t',  u'\n',  u'\r',  0x0C,   0x0B,
                                  0x00A0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F,
                                  0x205F, 0x3000, 0x200B, 0x200C, 0x200D, 0x2060};
    // Close neighbours of the invisible set: U+1FFF lies just below the U+2000 spaces, and DEL,
    // U+0085 and U+FEFF count as visible.
    const char16_t visible[] = {u'a', u'!', 0x7F, 0xFEFF, 0x0085, 0x00E9, 0x1FFF, 0x2010, 0xFFFD};
    for (char16_t c : invisible) EXPECT_TRUE(Stringutils::isInvisibleChar(QString(QChar(c)))) << int(c);
    for (char16_t c : visible) EXPECT_FALSE(Stringutils::isInvisibleChar(QString(QChar(c)))) << int(c);
    try {
        // Two characters and an empty string are both refused, since the answer is defined for one
        // code unit only.
        Stringutils::isInvisibleChar(QStringLiteral("ab"));
        FAIL() << "no error";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), "Input must be a single character.");
    }
    EXPECT_THROW(Stringutils::isInvisibleChar(QString()), ArgumentError);
}

// The start moves back to the previous line if that line has visible text, and no further. In
// "zero\none\ntwo" index 10 lies in "two", so the result is 5, the start of "one". An empty line
// in between keeps the start on the hit's own line, such as 12 in the fourth case's neighbour with
// two line feeds.
TEST(Stringutils, ParagraphStartToTheLeft) {
    struct Case {
        const char* name;
        QString text;
        qsizetype index;
        qsizetype expected;
    } cases[] = {
        {"previous line visible", "first line\nsecond line", 18, 0},
        {"blank before the hit's line", "\nsecond line", 8, 1},
        {"empty line between", "first line\n\nsecond line", 19, 12},
        {"line before the previous one is not reached", "zero\none\ntwo", 10, 5},
        {"hit at position 0", "abc", 0, 0},
        {"hit at 0 of a multi-line text", "abc\ndef", 0, 0},
        {"only blanks before the hit", "   abc", 3, 0},
        {"empty text", "", 0, 0},
        {"hit right after a line feed", "ab\ncd", 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stringutils::findParagraphStartFromIndexToLeft(c.text, c.index), c.expected) << c.name;

    // The walk looks at most 1000 positions back.
    const QString longLine = QString(5000, u'x');
    EXPECT_EQ(Stringutils::findParagraphStartFromIndexToLeft(longLine, 4000), 3000);
}

TEST(Stringutils, ParagraphStartLogsAtFiner) {
    std::vector<std::string> messages;
    const Level previous = logging::rootLevel();
    logging::setRootLevel(Level::FINER);
    const int id = logging::addRecordListener([&](const LogRecord& r) {
        // The listener receives records of other loggers too, so they are filtered by name.
        if (r.loggerName == "string_utils") messages.push_back(r.message);
    });
    Stringutils::findParagraphStartFromIndexToLeft(QStringLiteral("ab\ncd"), 3);
    // Cleaned up before the first ASSERT, which may return: the listener refers to the local
    // vector, and the level applies to the whole process.
    logging::removeRecordListener(id);
    logging::setRootLevel(previous);
    ASSERT_EQ(messages.size(), 1u);
    // The whole text is logged with its line feed escaped, but the substring keeps a real one.
    EXPECT_EQ(messages[0], " findParagraphStartFromIndexToLeft(): paragraphIndex=0 i=0 substr: ab\n text=ab\\ncd");
}

// Returns the index of the next line break, or the index itself if it is already on one. Without a
// break the walk ends after 1000 positions or at the end of the text: 0 gives 1000, and 4500 gives
// 5000. An index at or past the end comes back unchanged.
TEST(Stringutils, ParagraphEndToTheRight) {
    struct Case {
        QString text;
        qsizetype index;
        qsizetype expected;
    } cases[] = {{"abc def", 2, 7},
                 {"ab\ncd", 0, 2},
                 {"ab\rcd", 1, 2},
                 {"ab\ncd", 2, 2},
                 {"abc", 3, 3},
                 {"abc", 9, 9},
                 {QString(5000, u'x'), 0, 1000},
                 {QString(5000, u'x'), 4500, 5000}};
    for (const Case& c : cases)
        EXPECT_EQ(Stringutils::findParagraphStartFromIndexToRight(c.text, c.index), c.expected) << c.index;
}

TEST(Stringutils, ReadFilePortionIsStrict) {
    QTemporaryDir dir;
    const QString path = dir.filePath("portion.txt");
    {
        // The file lives in its own block so that it is flushed and closed before the reads below.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Byte layout: "caf" 0 to 2, é 3 and 4, "ok" 6 and 7, the invalid byte at 9, " end" 10 to
        // 13.
        file.write("caf\xC3\xA9 ok \xFF end");
    }
    EXPECT_EQ(Stringutils::readFilePortionAsString(path, 0, 5), QString::fromUtf8("café"));
    EXPECT_EQ(Stringutils::readFilePortionAsString(path, 6, 8), "ok");
    EXPECT_EQ(Stringutils::readFilePortionAsString(path, 10, 100), " end");  // fewer bytes at the end
    // A start past the end of the file gives an empty text, not an error.
    EXPECT_EQ(Stringutils::readFilePortionAsString(path, 50, 100), "");
    EXPECT_THROW(Stringutils::readFilePortionAsString(path, 0, 4), utf8::FormatError);  // half of é
    EXPECT_THROW(Stringutils::readFilePortionAsString(path, 6, 12), utf8::FormatError);
    EXPECT_THROW(Stringutils::readFilePortionAsString(dir.filePath("missing"), 0, 4), Error);
    // A folder is not a readable file and must fail like a missing one.
    EXPECT_THROW(Stringutils::readFilePortionAsString(dir.path(), 0, 4), Error);

    // Every call closes its handle, also when decoding or opening failed.
    const qsizetype before = openFileCount();
    // Repeated so that one leaked handle per round would add 20 to the count.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Stringutils::readFilePortionAsString(path, 6, 8), "ok");
        EXPECT_THROW(Stringutils::readFilePortionAsString(path, 6, 12), utf8::FormatError);
        EXPECT_THROW(Stringutils::readFilePortionAsString(dir.path(), 0, 4), Error);
    }
    EXPECT_EQ(openFileCount(), before);
}
