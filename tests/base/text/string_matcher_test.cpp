/*
 * Checks the search for runs of splitters in a text, with plain character ranges and with UTF-8
 * byte offsets alongside. Both searches return lazy sequences, which the tests either drain into
 * vectors or step by hand. Table cases fix the matching rules, and two long texts guard the
 * laziness and the linear cost. The helpers for matching at one position and for expanding escapes
 * in a typed splitter are tested directly.
 */
#include <gtest/gtest.h>

#include "base/text/string_matcher.h"

using namespace mivra;

namespace {

// Drains the lazy sequence into start and end pairs, which compare as a whole.
std::vector<std::pair<int64_t, int64_t>> runs(const QString& text, const QStringList& splitters, bool caseSensitive) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const Range& r : StringMatcher::match(text, splitters, caseSensitive)) out.emplace_back(r.start, r.end);
    return out;
}

using Runs = std::vector<std::pair<int64_t, int64_t>>;

}  // namespace

// At each position the first splitter in the list that fits is taken, even if a longer one would
// fit too. In "xabx" with {"a", "ab"} the "a" is taken at 1, then nothing fits at "b", so the run
// is {1, 2}. Listing "ab" first gives {1, 3}. Hits that touch are merged into one run.
TEST(StringMatcher, RunsOfSplitters) {
    struct Case {
        const char* name;
        QString text;
        QStringList splitters;
        bool caseSensitive;
        Runs expected;
    } cases[] = {
        {"adjacent hits are one run", "a,,b", {","}, true, {{1, 3}}},
        {"at the start", ",a", {","}, true, {{0, 1}}},
        {"at the end", "a,", {","}, true, {{1, 2}}},
        {"no splitters", "a,b", {}, true, {}},
        {"only empty splitters", "a,b", {"", ""}, true, {}},
        {"first in list order wins", "xabx", {"ab", "a"}, true, {{1, 3}}},
        {"shorter first", "xabx", {"a", "ab"}, true, {{1, 2}}},
        {"shorter first, b also a splitter", "xabx", {"a", "b"}, true, {{1, 3}}},
        {"dash before double dash", "a--b", {"-", "--"}, true, {{1, 3}}},
        {"ascii folding", "xABCx", {"abc"}, false, {{1, 4}}},
        {"no folding of other letters", QString::fromUtf8("É"), {QString::fromUtf8("é")}, false, {}},
        {"case-sensitive", "xABCx", {"abc"}, true, {}},
        {"several runs", ", a ,b;; c", {",", ";", " "}, true, {{0, 2}, {3, 5}, {6, 9}}},
        {"partial splitter at the end", "ab-", {"--"}, true, {}},
        {"many distinct first units",
         "a1b2c3d4e5f",
         {"1", "2", "3", "4", "5"},
         true,
         {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}},
        {"mixed-case first units", "aXbxc", {"x"}, false, {{1, 2}, {3, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(runs(c.text, c.splitters, c.caseSensitive), c.expected) << c.name;
}

TEST(StringMatcher, MatchStrings) {
    // The result is the splitter as listed, not the text found, which the folded "ABC" case below
    // shows by returning "abc".
    EXPECT_EQ(StringMatcher::matchStrings(QStringLiteral("--x"), 0, {"-", "--"}, true), "-");
    // The empty splitter would fit anywhere, so it has to be passed over for "abc" to be found.
    EXPECT_EQ(StringMatcher::matchStrings(QStringLiteral("ABC"), 0, {"", "abc"}, false), "abc");
    EXPECT_FALSE(StringMatcher::matchStrings(QStringLiteral("ABC"), 0, {"abc"}, true));
    // Index 3 is the end of the text, where no splitter fits.
    EXPECT_FALSE(StringMatcher::matchStrings(QStringLiteral("abc"), 3, {"c"}, true));
    EXPECT_TRUE(StringMatcher::_startsWithIgnoreCase(QStringLiteral("xHeLLo"), 1, u"hello"));
    // Only two units are left after index 1, fewer than the pattern needs, so the comparison must
    // fail without reading past the end.
    EXPECT_FALSE(StringMatcher::_startsWithIgnoreCase(QStringLiteral("xHe"), 1, u"hello"));
}

// Offsets are the base plus the widths of everything before the run. With base 10, the emoji's 4
// bytes put ",," at 14 to 16, and x moves the last comma to 17, while the character ranges count
// the emoji as two units.
TEST(StringMatcher, ByteTrackingCountsUtf8Widths) {
    const QString emoji = QString::fromUtf8("😀");
    struct Case {
        const char* name;
        int64_t offset;
        QString text;
        QStringList splitters;
        utf8::Replacements replacements;
        std::vector<std::array<int64_t, 4>> expected;  // byte start, byte end, char start, char end
    } cases[] = {
        {"two-byte letters", 100, QString::fromUtf8("é,é"), {","}, {}, {{102, 103, 1, 2}}},
        {"emoji splitter", 0, "a" + emoji + "b", {emoji}, {}, {{1, 5, 1, 3}}},
        {"emoji before a run", 10, emoji + ",,x,", {","}, {}, {{14, 16, 2, 4}, {17, 18, 5, 6}}},
        {"euro", 0, QString::fromUtf8("€ €"), {" "}, {}, {{3, 4, 1, 2}}},
        // A U+FFFD that replaced one Latin-1 byte counts one byte, not three.
        {"replaced byte", 0, QString::fromUtf16(u"caf\uFFFD;x"), {";"}, {{3, 1}}, {{4, 5, 4, 5}}},
        {"real U+FFFD counts three", 0, QString::fromUtf16(u"\uFFFD;"), {";"}, {}, {{3, 4, 1, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<std::array<int64_t, 4>> got;
        for (const RangePair& p :
             StringMatcher::matchWithByteTracking(c.offset, c.text, c.splitters, true, c.replacements))
            got.push_back({p.fileRange.start, p.fileRange.end, p.range.start, p.range.end});
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Splitters are tried only where a code point starts: a lone low surrogate never matches inside a pair.
    const QString low = QString(emoji[1]);
    EXPECT_TRUE(StringMatcher::matchWithByteTracking(0, emoji, QStringList{low}, true).toVector().empty());
    // The search without byte tracking goes by code units, so the same lone surrogate is found at
    // index 1.
    EXPECT_EQ(runs(emoji, QStringList{low}, true), (Runs{{1, 2}}));
}

TEST(StringMatcher, SequencesAreLazy) {
    // Stopping after the first run must not walk a long text.
    QString text = ",a" + QString(1 << 20, u'x') + ",";
    auto sequence = StringMatcher::match(text, {","}, true);
    const auto first = sequence.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, 0);
    EXPECT_EQ(first->end, 1);
    // The second run is the comma at the very end, behind all the x characters.
    EXPECT_EQ(sequence.next()->start, text.size() - 1);
    // Asked twice on purpose: an exhausted sequence must stay exhausted.
    EXPECT_FALSE(sequence.next());
    EXPECT_FALSE(sequence.next());
}

// A million runs over a long text: each run's bytes are counted on from the previous run, not from the start of the
// text, so this finishes at once (counting from the start would take hours); offsets count the two-byte letters.
TEST(StringMatcher, ManyRunsWithByteTrackingStayLinear) {
    const int count = 1000000;
    QString text;
    for (int i = 0; i < count; ++i) text += QString::fromUtf8("é,");
    int seen = 0;
    for (const RangePair& p : StringMatcher::matchWithByteTracking(5, text, {","}, true)) {
        // Each "é," takes 3 bytes and 2 code units, with the comma 2 bytes and 1 unit in. For seen
        // = 2 that is byte 5 + 6 + 2 = 13 and index 5.
        EXPECT_EQ(p.fileRange.start, 5 + int64_t(seen) * 3 + 2);
        EXPECT_EQ(p.range.start, int64_t(seen) * 2 + 1);
        ++seen;
    }
    EXPECT_EQ(seen, count);
}

TEST(StringMatcher, ExpandExtendedSplitter) {
    struct Case {
        QString input;
        QString expected;
    } cases[] = {
        {"\\t", "\t"},
        {"\\n\\r", "\n\r"},
        {"\\0", QString(QChar(0))},
        {"\\u0041", "A"},
        {"\\u00e9x", QString::fromUtf8("éx")},
        {"\\u12", "\\u12"},
        {"\\u12G4", "\\u12G4"},
        {"\\x", "\\x"},
        {"a\\", "a\\"},
        {"\\\\n", "\\\n"},  // no escape for the backslash itself
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringMatcher::expandExtendedSplitter(c.input), c.expected) << c.input.toStdString();
}
