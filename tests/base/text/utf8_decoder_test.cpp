/*
 * Checks the UTF-8 decoder in its two modes: the lenient one puts U+FFFD in place of bad bytes and
 * records how many bytes each stood for, and the strict one throws instead. The record is what
 * lets a cursor turn text indexes back into exact byte offsets, so the tests pass it from the
 * decoder to the cursor. Further cases cover appending to existing text, finding how much of a
 * buffer can be decoded now, and agreement with Qt's own encoder.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/text/utf8_decoder.h"

using namespace mivra;
using utf8::Replacement;
using utf8::Replacements;

namespace {

// Takes ints because values above 0x7F would be narrowing errors in a braced list of signed chars.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

}  // namespace

// A replacement is {index in the decoded text, source bytes}. The index counts code units, so a
// bad byte after an emoji is at 2. In the table case F1 80 80, E1 80 and C2 are each cut short and
// give one U+FFFD apiece, for 3, 2 and 1 bytes. Literals are split before "b" and "c" because a
// hex escape would swallow those letters as digits.
TEST(Utf8Decoder, LenientGivesOneReplacementPerMaximalSubpart) {
    struct Case {
        const char* name;
        QByteArray input;
        QString expected;
        Replacements replacements;
    } cases[] = {
        {"ascii", "abc", "abc", {}},
        {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", QString::fromUtf8("é€😀"), {}},
        {"real U+FFFD is no replacement", "\xEF\xBF\xBD", QString(QChar(0xFFFD)), {}},
        {"latin-1 byte", "caf\xE9!", QString::fromUtf16(u"caf\uFFFD!"), {{3, 1}}},
        {"truncated four-byte at end", "a\xF0\x9F", QString::fromUtf16(u"a\uFFFD"), {{1, 2}}},
        {"truncated three-byte then ascii", "\xE2\x82x", QString::fromUtf16(u"\uFFFDx"), {{0, 2}}},
        {"stray continuations", "\x80\x80", QString::fromUtf16(u"\uFFFD\uFFFD"), {{0, 1}, {1, 1}}},
        {"overlong lead C0", "\xC0\xAF", QString::fromUtf16(u"\uFFFD\uFFFD"), {{0, 1}, {1, 1}}},
        {"E0 needs A0..BF", "\xE0\x80\x80", QString::fromUtf16(u"\uFFFD\uFFFD\uFFFD"), {{0, 1}, {1, 1}, {2, 1}}},
        {"encoded surrogate", "\xED\xA0\x80", QString::fromUtf16(u"\uFFFD\uFFFD\uFFFD"), {{0, 1}, {1, 1}, {2, 1}}},
        {"above U+10FFFF",
         "\xF4\x90\x80\x80",
         QString::fromUtf16(u"\uFFFD\uFFFD\uFFFD\uFFFD"),
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"0xFF bytes", "\xFF\xFE", QString::fromUtf16(u"\uFFFD\uFFFD"), {{0, 1}, {1, 1}}},
        {"unicode table 3-8",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         QString::fromUtf16(u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"),
         {{1, 3}, {2, 2}, {3, 1}, {5, 1}, {7, 1}, {8, 1}}},
        {"replacement after surrogate pair", "\xF0\x9F\x98\x80\xFF", QString::fromUtf16(u"\U0001F600\uFFFD"), {{2, 1}}},
    };
    for (const Case& c : cases) {
        Replacements replacements;
        EXPECT_EQ(utf8::decodeLenient(c.input, &replacements), c.expected) << c.name;
        EXPECT_EQ(replacements, c.replacements) << c.name;
        // The record is optional, and leaving it out must not change the text.
        EXPECT_EQ(utf8::decodeLenient(c.input), c.expected) << c.name;
        // Every input byte is accounted for.
        utf8::ByteCursor cursor(c.expected, replacements);
        // For "caf\xE9!" this is 3 + 1 + 1 = 5, while counting the U+FFFD by its own width would
        // give 7.
        EXPECT_EQ(cursor.offsetOf(c.expected.size()), c.input.size()) << c.name;
        // Strict decoding must accept exactly those inputs that needed no replacement.
        if (c.replacements.isEmpty())
            EXPECT_EQ(utf8::decodeStrict(c.input), c.expected) << c.name;
        else
            EXPECT_THROW(utf8::decodeStrict(c.input), utf8::FormatError) << c.name;
    }
}

TEST(Utf8Decoder, StrictReportsTheOffsetOfTheFirstBadByte) {
    try {
        utf8::decodeStrict(QByteArray("ok \xC3\xA9 \xFF"));
        FAIL() << "no error";
    } catch (const utf8::FormatError& error) {
        // The offset counts source bytes: é takes two, so the bad byte is at 6, not at character
        // index 5.
        EXPECT_EQ(error.offset(), 6);
    }
}

TEST(Utf8Decoder, AppendKeepsIndexesRelativeToTheWholeText) {
    QString out = QStringLiteral("xy");
    Replacements replacements;
    utf8::appendLenient(bytes({0x61, 0xFF}), out, &replacements);
    EXPECT_EQ(out, QString::fromUtf16(u"xya\uFFFD"));
    // The two units already in the text and the decoded "a" come before the U+FFFD, hence index 3.
    EXPECT_EQ(replacements, (Replacements{{3, 1}}));
}

// Bytes are held back only if more input could still complete them. E2 82 may become €, so the
// prefix stops at 1. After E0 the next byte must be at least A0, so E0 80 is hopeless and is
// released at once.
TEST(Utf8Decoder, DecodablePrefixHoldsBackOnlyACompletableTail) {
    struct Case {
        QByteArray input;
        qsizetype expected;
    } cases[] = {
        {bytes({0x61, 0xE2, 0x82}), 1},        // € still incomplete
        {bytes({0x61, 0xE2, 0x82, 0xAC}), 4},  // complete
        {bytes({0x61, 0x62}), 2},
        {bytes({0x80, 0x80}), 2},        // nothing that could complete: decode now
        {bytes({0xF0, 0x9F}), 0},        // a lone incomplete character waits for its rest
        {bytes({0xF0, 0x9F, 0x98}), 0},  // still one byte short
        {bytes({0xE0, 0x80}), 2},        // E0 80 can never be completed
        {bytes({0xC3, 0x28}), 2},
        {bytes({0xFF}), 1},
        {QByteArray(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8::decodablePrefixLength(c.input), c.expected) << c.input.toHex().data();
}

TEST(Utf8Decoder, ByteCursorWalksBothWays) {
    // "a", "é", a replacement of 2 bytes, "😀", "€"
    const QString text = QString::fromUtf16(u"a\u00E9\uFFFD\U0001F600\u20AC");
    utf8::ByteCursor cursor(text, Replacements{{2, 2}});
    // One entry per index, 0 to 6. Index 4 lies inside the surrogate pair and already reports 9,
    // the offset after the emoji.
    const int64_t expected[] = {0, 1, 3, 5, 9, 9, 12};
    for (qsizetype p = 0; p <= text.size(); ++p) EXPECT_EQ(cursor.offsetOf(p), expected[p]) << p;
    // Going back must undo the same widths, including the recorded 2 bytes of the replacement.
    for (qsizetype p = text.size(); p >= 0; --p) EXPECT_EQ(cursor.offsetOf(p), expected[p]) << p;
    // From offset 1 to offset 12.
    EXPECT_EQ(cursor.width(1, 6), 11);
    EXPECT_EQ(utf8::encodedLength(text), 13);  // the U+FFFD as 3 bytes: no record of what it replaced
}

TEST(Utf8Decoder, MatchesQtOnRandomWellFormedText) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Widths from one to four bytes are mixed, plus a genuine U+FFFD, which must not be recorded
    // as a replacement.
    const char32_t samples[] = {U'a', U'\n', U'é', U'ж', U'€', U'中', U'😀', U'\U0010FFFF', U'\uFFFD'};
    for (int round = 0; round < 50; ++round) {
        QString text;
        for (int i = 0; i < 200; ++i) {
            const char32_t c = samples[random() % std::size(samples)];
            // The length is passed because a single char32_t has no terminator.
            text += QString::fromUcs4(&c, 1);
        }
        const QByteArray encoded = text.toUtf8();
        Replacements replacements;
        EXPECT_EQ(utf8::decodeLenient(encoded, &replacements), text);
        EXPECT_TRUE(replacements.isEmpty());
        EXPECT_EQ(utf8::encodedLength(text), encoded.size());
    }
}
