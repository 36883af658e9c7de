/*
 * Checks a regular expression class against ECMAScript matching rules by compiling patterns,
 * running them over short subjects and comparing the offsets found. Most of the tests walk a table
 * of rows, with a trace naming the row so that a failure in the shared assertions can be located.
 * Single matches go through firstMatch, full scans through allMatches, and the stepwise Search
 * object covers groups, a start offset and text that arrives in pieces. Errors come in two kinds:
 * RegexError while a pattern is compiled, RegexLimitError while a search runs. Offsets throughout
 * are UTF-16 code units with an exclusive end, so an emoji counts as two.
 */
#include "base/regex/regexp.h"

#include <gtest/gtest.h>

#include <QThread>
#include <chrono>

namespace mivra {
namespace {

// One row of the ECMAScript table. A negative start means that no match may be found, and end is
// then not looked at.
struct Case {
    const char* what;
    QString pattern;
    RegExpFlags flags;
    QString subject;
    // Expected first match, or {-1, -1} for none.
    qsizetype start;
    // Exclusive: "\\w+" on "héllo" gives 0 and 1, because é already stops the run.
    qsizetype end;
};

// With every flag off, letters are compared without regard to case. This is the reverse of the
// ECMAScript default, so rows that depend on case have to pass kCase or one of the constants below
// it.
constexpr RegExpFlags kDefault{};
constexpr RegExpFlags kCase{.caseSensitive = true};
// Designated initializers must follow the declaration order of the members, which is why multiLine
// stands before caseSensitive here.
constexpr RegExpFlags kMulti{.multiLine = true, .caseSensitive = true};
constexpr RegExpFlags kUnicode{.caseSensitive = true, .unicode = true};
constexpr RegExpFlags kDotAll{.caseSensitive = true, .dotAll = true};

// Expected results follow the ECMAScript standard (RegExp.prototype.exec with the flags given).
TEST(RegExpTest, BehavesAsEcmaScript) {
    // Many rows come in pairs, one that matches and one that must not, so that a translation that
    // is too loose fails as well as one that is too strict. For example, "[^\\S\\n]+" on a,
    // no-break space, ideographic space, line feed, b gives 1 to 3: both spaces are taken and the
    // line feed ends the run. Where a subject holds several candidates, the expected offsets also
    // prove which one was chosen, as in "(?<=\\$)\\d+" on "a1 $42", where the 1 is passed over and
    // 4 to 6 is found.
    const Case cases[] = {
        {"\\w is ASCII", u"\\w+"_qs, kCase, u"héllo"_qs, 0, 1},
        {"\\w misses non-ASCII letters", u"\\w"_qs, kCase, u"éü你"_qs, -1, -1},
        {"\\w misses non-ASCII letters in unicode mode", u"\\w"_qs, kUnicode, u"é"_qs, -1, -1},
        {"\\d is ASCII", u"\\d+"_qs, kCase, u"٣12"_qs, 1, 3},
        {"\\d misses Arabic-Indic digits", u"\\d"_qs, kCase, u"٣"_qs, -1, -1},
        {"\\b between ASCII word and non-word", u"\\bfoo\\b"_qs, kCase, u"a foo."_qs, 2, 5},
        {"\\b not inside a word", u"\\bfoo"_qs, kCase, u"xfoo"_qs, -1, -1},
        {"\\b treats é as non-word", u"\\bllo"_qs, kCase, u"héllo"_qs, 2, 5},
        {"\\B inside a word", u"\\Boo"_qs, kCase, u"foo"_qs, 1, 3},
        {"\\s covers no-break space", u"a\\sb"_qs, kCase, u"a\u00A0b"_qs, 0, 3},
        {"\\s covers BOM", u"\\s"_qs, kCase, u"x\uFEFF"_qs, 1, 2},
        {"\\s misses NEL", u"\\s"_qs, kCase, u"x\u0085"_qs, -1, -1},
        {"\\S misses line separator", u"\\S"_qs, kCase, u"\u2028a"_qs, 1, 2},
        {"$ only at the end", u"a$"_qs, kCase, u"a\n"_qs, -1, -1},
        {"$ at the end", u"a$"_qs, kCase, u"ba"_qs, 1, 2},
        {"$ multi-line before LF", u"a$"_qs, kMulti, u"a\nb"_qs, 0, 1},
        {"$ multi-line before line separator", u"a$"_qs, kMulti, u"a\u2028b"_qs, 0, 1},
        {"$ multi-line not before VT", u"a$"_qs, kMulti, u"a\u000Bb"_qs, -1, -1},
        {"^ only at the start", u"^b"_qs, kCase, u"a\nb"_qs, -1, -1},
        {"^ multi-line after CR", u"^b"_qs, kMulti, u"a\rb"_qs, 2, 3},
        {"^ multi-line between CR and LF", u"^\\n"_qs, kMulti, u"a\r\n"_qs, 2, 3},
        {". misses line terminators", u"a.b"_qs, kCase, u"a\u2029b"_qs, -1, -1},
        {". matches VT and NEL", u"a.b.c"_qs, kCase, u"a\u000Bb\u0085c"_qs, 0, 5},
        {". matches line feed with dotAll", u"a.b"_qs, kDotAll, u"a\nb"_qs, 0, 3},
        {"[^] matches a line feed", u"a[^]b"_qs, kCase, u"a\nb"_qs, 0, 3},
        {"[] matches nothing", u"a[]"_qs, kCase, u"a"_qs, -1, -1},
        {"[^]] is [^] and a literal ]", u"[^]]"_qs, kCase, u"]x]"_qs, 1, 3},
        {"\\uXXXX", u"\\u0041\\u00e9"_qs, kCase, u"xAé"_qs, 1, 3},
        {"escaped surrogate pair is one character", u"\\uD83D\\uDE00"_qs, kCase, u"a😀"_qs, 1, 3},
        {"\\u{...} with unicode", u"\\u{1F600}"_qs, kUnicode, u"a😀"_qs, 1, 3},
        {"\\u{3} without unicode repeats u", u"\\u{3}"_qs, kCase, u"xuuu"_qs, 1, 4},
        {"\\u without hex digits is u", u"\\uZ"_qs, kCase, u"uZ"_qs, 0, 2},
        {"\\x00 and \\x without digits", u"\\x41\\xg"_qs, kCase, u"Axg"_qs, 0, 3},
        {"\\v is vertical tab only", u"\\v"_qs, kCase, u"\n\u000B"_qs, 1, 2},
        {"identity escape \\e is e", u"\\e\\a"_qs, kCase, u"ea"_qs, 0, 2},
        {"named group and \\k back-reference", u"(?<q>['\"])x\\k<q>"_qs, kCase, u"'x\"x\""_qs, 2, 5},
        {"look-behind", u"(?<=\\$)\\d+"_qs, kCase, u"a1 $42"_qs, 4, 6},
        {"negative look-behind", u"(?<!\\$)\\b\\d+"_qs, kCase, u"$4 5"_qs, 3, 4},
        {"look-ahead", u"a(?=b)"_qs, kCase, u"ac ab"_qs, 3, 4},
        {"back-reference to an unset group matches empty", u"(a)?b\\1c"_qs, kCase, u"bc"_qs, 0, 2},
        {"forward reference matches empty", u"\\1(a)"_qs, kCase, u"a"_qs, 0, 1},
        {"ignores case by default", u"abc"_qs, kDefault, u"xABC"_qs, 1, 4},
        {"ignores case beyond ASCII", u"é"_qs, kDefault, u"É"_qs, 0, 1},
        {"case-sensitive when asked", u"abc"_qs, kCase, u"ABC"_qs, -1, -1},
        {"class escapes", u"[\\d\\s]+"_qs, kCase, u"x1 2"_qs, 1, 4},
        {"[ inside a class is literal", u"[[:a]+"_qs, kCase, u"x:[a"_qs, 1, 4},
        {"\\b in a class is backspace", u"[\\b]"_qs, kCase, u"b\u0008"_qs, 1, 2},
        {"\\0 is NUL", u"a\\0"_qs, kCase, u"a"_qs + QChar(0), 0, 2},
        {"\\cJ is a line feed", u"\\cJ"_qs, kCase, u"a\n"_qs, 1, 2},
        {"alternation leftmost first", u"a|ab"_qs, kCase, u"ab"_qs, 0, 1},
        {"lazy quantifier", u"a+?"_qs, kCase, u"aaa"_qs, 0, 1},
        {"literal braces", u"a{,2}"_qs, kCase, u"a{,2}"_qs, 0, 5},
        {"unicode mode: . is a code point", u"^.$"_qs, kUnicode, u"😀"_qs, 0, 2},
        {"unicode mode: \\p{L}", u"\\p{L}+"_qs, kUnicode, u"1héllo"_qs, 1, 6},
        {"without unicode \\p is p", u"\\p{L}"_qs, kCase, u"pL"_qs, -1, -1},
        {"\\uXXXX is exact", u"\\u0041"_qs, kCase, u"a"_qs, -1, -1},
        {"\\u{...} names one code point", u"\\u{41}"_qs, kUnicode, u"a"_qs, -1, -1},
        {"named back-reference must repeat the group", u"(?<q>a)\\k<q>"_qs, kCase, u"ab"_qs, -1, -1},
        {"look-behind that does not hold", u"(?<=\\$)\\d"_qs, kCase, u"a1"_qs, -1, -1},
        {"[^] needs a character", u"[^]"_qs, kCase, u""_qs, -1, -1},
        {"unset back-reference is empty, not anything", u"(a)?b\\1c"_qs, kCase, u"bac"_qs, -1, -1},
        {"[^\\S\\n] is white space but line feed", u"[^\\S\\n]+"_qs, kCase, u"a\u00A0\u3000\nb"_qs, 1, 3},
        {"[^\\S] misses NEL", u"[^\\S]"_qs, kCase, u"x\u0085"_qs, -1, -1},
        {"[\\S] misses no-break space", u"[\\S]"_qs, kCase, u"\u00A0x"_qs, 1, 2},
        {"[a\\S] with other members", u"[,\\S]+"_qs, kCase, u" ,x\u2028"_qs, 1, 3},
        {"braced quantifier", u"\\d{2,}"_qs, kCase, u"1 234"_qs, 2, 5},
        {"unclosed brace is literal", u"a{1,2"_qs, kCase, u"aa{1,2"_qs, 1, 6},
        {"unicode mode: \\P{L}", u"\\P{L}+"_qs, kUnicode, u"ab12c"_qs, 2, 4},
        {"hyphen after a class escape is literal", u"^[\\w-.]+$"_qs, kCase, u"a-b.c"_qs, 0, 5},
        {"hyphen after a class escape makes no range", u"[\\d-z]"_qs, kCase, u"y"_qs, -1, -1},
        {"hyphen before a class escape is literal", u"[a-\\s]+"_qs, kCase, u"x-a b"_qs, 1, 4},
        {"hyphen between letters is still a range", u"[\\d a-c]+"_qs, kCase, u"xb1 "_qs, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pattern that does not compile throws here, outside any try block, and so fails the
        // test and leaves the remaining rows unchecked.
        const RegExp re(c.pattern, c.flags);
        const auto match = re.firstMatch(c.subject);
        if (c.start < 0) {
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when a match exists, so match->start is never read from an empty optional.
            EXPECT_FALSE(match.has_value()) << re.translatedPattern().toStdString() << " matched at " << match->start;
        } else {
            // ASSERT rather than EXPECT, because the next two lines dereference match. A failure
            // here leaves the test function and skips the later rows.
            ASSERT_TRUE(match.has_value()) << re.translatedPattern().toStdString();
            EXPECT_EQ(match->start, c.start);
            EXPECT_EQ(match->end, c.end);
        }
    }
}

TEST(RegExpTest, GroupsAreReported) {
    const RegExp re(u"(?<year>\\d{4})-(\\d\\d)?x"_qs, kCase);
    // The match is 0 to 6: four digits, the hyphen, nothing for the optional group, then x.
    RegExp::Search search(re, u"2024-x"_qs);
    ASSERT_TRUE(search.next());
    EXPECT_EQ(re.groupNumber(u"year"_qs), 1);
    // The whole match is not counted, only the two parenthesised groups, whether named or not.
    EXPECT_EQ(re.captureCount(), 2);
    ASSERT_TRUE(search.group(1).has_value());
    EXPECT_EQ(search.group(1)->end, 4);
    // A group that took no part in the match has no value, which is different from a group that
    // matched an empty string.
    EXPECT_FALSE(search.group(2).has_value());
}

// An empty match would be found again at the same place for ever unless the search moved on by
// itself.
TEST(RegExpTest, AllMatchesAdvancesPastEmptyMatches) {
    const RegExp re(u"\\d*"_qs, kCase);
    const auto matches = re.allMatches(u"ab12"_qs);
    // Positions 0 and 1 hold letters, so "\\d*" matches nothing there. At 2 it takes both digits
    // up to 4, and the end of the text still yields one more empty match, directly after the
    // non-empty one.
    const std::vector<RegExp::Match> expected = {{0, 0}, {1, 1}, {2, 4}, {4, 4}};
    EXPECT_EQ(matches, expected);
    // After an empty match the search steps one code unit, or in unicode mode over a whole surrogate pair.
    EXPECT_EQ(RegExp(u"x*"_qs).allMatches(u"😀"_qs).size(), 3u);
    // Only offsets 0 and 2 are tried, since offset 1 lies inside the pair. Without the flag it is
    // tried as well, which gives the third match above.
    EXPECT_EQ(RegExp(u"x*"_qs, kUnicode).allMatches(u"😀"_qs).size(), 2u);
}

TEST(RegExpTest, InvalidPatternGivesClearError) {
    const struct {
        QString pattern;
        // Where the error is reported in the pattern, counted from 0. An unclosed group is noticed
        // at the end of "a(b", offset 3, the reversed range at its upper bound a, the extra
        // quantifier at the second star, and the duplicate name just behind its closing bracket,
        // at 12.
        qsizetype offset;
        // Defaults to no flags, so that only the row that needs unicode mode has to give any.
        RegExpFlags flags = {};
    } cases[] = {{u"a(b"_qs, 3},
                 {u"[z-a]"_qs, 3},
                 {u"a**"_qs, 2},
                 {u"(?<n>a)(?<n>b)"_qs, 12},
                 // With the unicode flag a class escape in a range is an error, as in ECMAScript.
                 {u"[\\d-z]"_qs, 3, kUnicode}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        try {
            RegExp re(c.pattern, c.flags);
            // Reached only when the constructor did not throw. FAIL returns from the test, so
            // later rows are not tried.
            FAIL() << "compiled";
        } catch (const RegexError& e) {
            const std::string message = e.what();
            // The message must quote the pattern as the caller wrote it, not a translated form.
            EXPECT_NE(message.find("Invalid regular expression /" + c.pattern.toStdString() + "/: "), std::string::npos)
                << message;
            EXPECT_EQ(e.patternOffset(), c.offset) << message;
        }
    }
}

TEST(RegExpTest, CatastrophicPatternFailsQuickly) {
    QString runs;  // every start position backtracks a lot, but never up to the match limit
    while (runs.size() < 6400) runs += QString(32, u'a') + QStringLiteral(" c");
    const struct {
        QString pattern;
        QString subject;
    } cases[] = {{u"(a+)+$"_qs, QString(40, u'a') + u'b'},
                 {u"(a|aa)+c"_qs, runs},
                 // On the own matcher (an iteration may be empty; a back-reference). The "b" it requires is in
                 // the text, after the run where it fails.
                 {u"(a*)*b"_qs, QString(40, u'a') + u"cb"_qs},
                 {u"(a|aa)+\\1c"_qs, runs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        // Compiled outside the try block: these patterns are valid, and the limit may only be
        // reported by the search.
        const RegExp re(c.pattern, kCase);
        const auto started = std::chrono::steady_clock::now();
        try {
            re.allMatches(c.subject);
            // ADD_FAILURE lets the function go on, so the elapsed time is checked for this row too
            // and the next rows still run.
            ADD_FAILURE() << "no error";
        } catch (const RegexLimitError& e) {
            EXPECT_NE(std::string(e.what()).find("is too complex for this text"), std::string::npos) << e.what();
        }
        // Not a timing assertion on speed: only that the limits end the search at all within a generous bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

// The own matcher keeps its backtracking state on the heap: a long run of iterations of a group matches also on a
// thread with a small stack, and one whose state outgrows the memory allowed ends in the limit error.
TEST(RegExpTest, LongMatchRunsOnASmallStackAndEndsInALimitErrorPastItsMemory) {
    // The empty alternative is tried first, but after the first iteration an empty one is not
    // accepted, so the matcher falls back to a. Every character therefore costs an iteration of
    // its own and leaves state behind, which makes the text length control the depth.
    const RegExp re(u"(?:|a)+$"_qs, kCase);
    const QString fits(200000, u'a');
    const QString tooLong(1000000, u'a');
    std::vector<RegExp::Match> matches;
    std::string limit;
    QThread* thread = QThread::create([&] {
        matches = re.allMatches(fits);
        try {
            re.allMatches(tooLong);
        } catch (const RegexLimitError& e) {
            // The text is copied out because the exception object is gone once the handler ends.
            limit = e.what();
        }
    });
    // The stack size takes effect only if it is set before the thread starts.
    thread->setStackSize(2 * 1024 * 1024);
    thread->start();
    // The lambda writes to matches and limit by reference. They may be read, and the thread object
    // deleted, only after it has finished.
    thread->wait();
    delete thread;
    // The second, empty match at the end comes from the single empty iteration that the plus sign
    // allows.
    EXPECT_EQ(matches, (std::vector<RegExp::Match>{{0, 200000}, {200000, 200000}}));
    EXPECT_NE(limit.find("its backtracking took more memory than allowed"), std::string::npos) << limit;
}

TEST(RegExpTest, SearchFromAnOffsetSeesTheTextBefore) {
    const QString subject = u"xfoo foo"_qs;
    // Searching from 1: look-behind, \b and multi-line ^ look at the real character before the offset.
    const struct {
        QString pattern;
        RegExpFlags flags;
        // Start of the first match, or -1 for none. In "xfoo foo" the words begin at 1 and 5:
        // "\\bfoo" skips 1 because x precedes it, while "(?<=x)foo" accepts 1 for the same reason.
        qsizetype first;
    } cases[] = {
        {u"\\bfoo"_qs, kCase, 5},
        {u"(?<=x)foo"_qs, kCase, 1},
        {u"(?<! )foo"_qs, kCase, 1},
        {u"^foo"_qs, kMulti, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        // The start offset is 1 but the whole subject is passed, which is what lets assertions
        // look back at the x.
        RegExp::Search search(RegExp(c.pattern, c.flags), subject, 1, RegExp::NotAtTextStart);
        const bool found = search.next();
        EXPECT_EQ(found ? search.match().start : -1, c.first);
    }
    // Without multi-line, ^ never matches in a subject that does not start the text.
    RegExp::Search notStart(RegExp(u"^x"_qs, kCase), subject, 0, RegExp::NotAtTextStart);
    // The x stands at offset 0 and would match were it not for NotAtTextStart.
    EXPECT_FALSE(notStart.next());
}

// Supports searching text piece by piece: a match is reported only if further text could not alter
// it, and stoppedAt tells from where the search has to be repeated once more is known.
TEST(RegExpTest, MoreTextFollowsStopsAtAMatchTheRestCouldChange) {
    const struct {
        QString pattern;
        QString subject;
        std::vector<RegExp::Match> matches;
        // Start of the first undecided match, or the subject length if nothing is pending. "a+" on
        // "ab aa" stops at 3, since the last run might grow; "\\d+" on "12 x" reaches 4, since x
        // cannot begin a number. In the last row "[^]*" can swallow anything, so even offset 0
        // stays open.
        qsizetype stoppedAt;
    } cases[] = {
        {u"a+"_qs, u"ab aa"_qs, {{0, 1}}, 3},
        {u"\\bab\\b"_qs, u"ab ab"_qs, {{0, 2}}, 3},
        {u"b$"_qs, u"b b"_qs, {}, 2},
        {u"\\d+"_qs, u"12 x"_qs, {{0, 2}}, 4},
        // On the own matcher, which skips the starts where no match can begin or be complete.
        {u"(a|b)\\1x"_qs, u"aax bb ab aa"_qs, {{0, 3}}, 10},
        {u"(a)\\1"_qs, u"x"_qs, {}, 1},
        {u"(?:(?:[^]*)?𐐀){3}"_qs, QString(10000, u'x'), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        const RegExp re(c.pattern, kCase);
        RegExp::Search search(re, c.subject, 0, RegExp::MoreTextFollows);
        std::vector<RegExp::Match> found;
        while (search.next()) found.push_back(search.match());
        EXPECT_EQ(found, c.matches);
        // Read after next() has returned false, when the search has gone as far as it can.
        EXPECT_EQ(search.stoppedAt(), c.stoppedAt);
    }
}

TEST(RegExpTest, UnpairedSurrogatesInTheSubjectAreSafe) {
    QString subject = u"a"_qs;
    subject += QChar(0xD800);
    subject += u"b"_qs;
    const auto matches = RegExp(u"[ab]"_qs).allMatches(subject);
    const std::vector<RegExp::Match> expected = {{0, 1}, {2, 3}};
    EXPECT_EQ(matches, expected);
    // An escape in the pattern can name the lone half, and it has to match that code unit exactly.
    EXPECT_TRUE(RegExp(u"a\\uD800b"_qs).hasMatch(subject));
    // Past the first blocks of the quick scan, next to a valid pair.
    QString longSubject = QString(3000, u'x') + u"😀"_qs;
    // This low half follows a complete pair, so it must not be joined to the emoji before it. The
    // emoji occupies 3000 to 3002, the lone half 3002 and b 3003.
    longSubject += QChar(0xDC00);
    longSubject += u"b"_qs;
    const auto found = RegExp(u"\\uDC00b|😀"_qs).allMatches(longSubject);
    // Both alternatives are found back to back. A scan that lost its place among the surrogates
    // would shift or drop one of them.
    const std::vector<RegExp::Match> expectedLong = {{3000, 3002}, {3002, 3004}};
    EXPECT_EQ(found, expectedLong);
}

}  // namespace
}  // namespace mivra
