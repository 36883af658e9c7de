// The regex layer against node's RegExp: the standard's edge cases and patterns generated from the ECMAScript
// grammar, every match code unit by code unit, and syntax errors where node has them.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "base/regex/ecmascript_oracle.h"
#include "base/regex/regexp.h"

namespace mivra {
namespace {

using test::OracleCase;
using test::OracleResult;

// ecmaFlags writes i whenever caseSensitive is false, so a set that must respect case has to set
// the field itself; leaving it out is not neutral.
constexpr RegExpFlags kNone{.caseSensitive = true};
constexpr RegExpFlags kI{};
constexpr RegExpFlags kU{.caseSensitive = true, .unicode = true};
constexpr RegExpFlags kIU{.unicode = true};
constexpr RegExpFlags kM{.multiLine = true, .caseSensitive = true};
constexpr RegExpFlags kS{.caseSensitive = true, .dotAll = true};

// Runs one case through our engine in the form the oracle uses. A rejected pattern becomes a
// result to compare, while a limit error leaves the function because it says nothing about what
// the pattern matches.
OracleResult ours(const OracleCase& c) {
    OracleResult r;
    try {
        const RegExp re(c.pattern, c.flags);
        r.matches = re.allMatches(c.subject);
    } catch (const RegexLimitError&) {
        // Handlers are tried in order, so this one has to stay above the RegexError handler: a
        // limit error caught there would count as a syntax error.
        throw;
    } catch (const RegexError&) {
        r.syntaxError = true;
    }
    return r;
}

// Ranges are half-open, so "[0,2) " covers units 0 and 1 and "[2,2) " is an empty match. An empty
// match is thereby told apart from "no match".
std::string describe(const OracleResult& r) {
    if (r.syntaxError) return "SyntaxError";
    std::ostringstream out;
    for (const auto& m : r.matches) out << '[' << m.start << ',' << m.end << ") ";
    return out.str().empty() ? "no match" : out.str();
}

std::string printable(const QString& text) {
    std::string out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F)
            out += char(u);
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QChar(u'0')).toStdString();
    }
    return out;
}

// Compares every case with node; reports the differences (at most 40 in full) and fails when there is any, or when
// more than `allowedLimits` cases end in the limit error (-1: one in a hundred).
void compareWithNode(const std::vector<OracleCase>& cases, int allowedLimits = -1) {
    // The whole batch goes to node before any case runs here, so a failed run stops the comparison
    // at the assertion below instead of reporting a difference for every case.
    const auto expected = test::runOracle(cases);
    ASSERT_TRUE(expected.has_value()) << "node did not run";
    int differences = 0;
    int limited = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const OracleCase& c = cases[i];
        OracleResult actual;
        try {
            // The time budget is measured in seconds, which a loaded machine (or the sanitizers) stretches: a case
            // that ran out of time alone is run again, and only one that does so three times counts.
            for (int attempt = 1;; ++attempt) {
                // The inner handler decides whether to try again, the outer one counts. Attempts
                // one and two are repeated only for the time message; another limit, or the third
                // timeout, is rethrown from the handler and so lands in the outer catch. The loop
                // has no end condition and leaves by break or throw.
                try {
                    actual = ours(c);
                    break;
                } catch (const RegexLimitError& e) {
                    if (attempt == 3 ||
                        std::string_view(e.what()).find("ran longer than allowed") == std::string_view::npos)
                        throw;
                }
            }
        } catch (const RegexLimitError& e) {
            // A pattern that backtracks exponentially may end in the limit error where V8 still finishes: allowed
            // now and then, never often.
            std::printf("limit: /%s/%s: %s\n", printable(c.pattern).c_str(), test::ecmaFlags(c.flags).toUtf8().data(),
                        e.what());
            // A limited case is neither equal nor different. It skips the comparison and shows up
            // only in the second expectation at the end.
            ++limited;
            continue;
        }
        // Taken as a copy, since expected is const and matches may be removed from it below.
        OracleResult reference = (*expected)[i];
        // V8 tries a start inside a surrogate pair in unicode mode after a failed attempt; the standard steps over
        // the pair (AdvanceStringIndex), as ours does.
        if (c.flags.unicode)
            std::erase_if(reference.matches, [&](const RegExp::Match& m) {
                // In "a😀b" the pair takes units 1 and 2, so a node match starting at 2 is dropped.
                // A low surrogate without a high one before it keeps its matches. The bounds
                // matter: an empty match may start at the subject's end, where there is no unit to
                // read. Only node's list is filtered, so a match of ours that starts inside a pair
                // still fails.
                return m.start > 0 && m.start < c.subject.size() && c.subject[m.start].isLowSurrogate() &&
                       c.subject[m.start - 1].isHighSurrogate();
            });
        if (actual == reference) continue;
        // Counted before the test, so the total stays right after the detailed messages stop at
        // 40.
        if (++differences <= 40)
            ADD_FAILURE() << "/" << printable(c.pattern) << "/" << test::ecmaFlags(c.flags).toStdString() << " on \""
                          << printable(c.subject) << "\": node " << describe(reference) << ", ours "
                          << describe(actual);
    }
    EXPECT_EQ(differences, 0) << "of " << cases.size() << " cases";
    // The division rounds down: 2800 cases allow 28 limit errors, and a batch of fewer than 100
    // allows none. Passing 0 demands that every case finishes.
    EXPECT_LE(limited, allowedLimits < 0 ? int(cases.size() / 100) : allowedLimits)
        << "limit errors of " << cases.size() << " cases";
}

// Chosen so that the patterns have something to find: assignments and commas for look-behinds,
// astral letters in both cases, letters with unusual case folding, and several line terminators.
// The one built from pieces holds U+0011, which [\c1] means outside unicode mode (0x31 modulo 32
// is 0x11), and a high and a low surrogate that are not a pair. The generated patterns use this
// list too, so a new subject adds a case for each of them.
const QString kSubjects[] = {
    u"k=v key=val aB"_qs,
    u"a😀b🎉 😀😀"_qs,
    u"s S ſ ß ẞ Straſſe K k \u212A"_qs,
    u"aba abab $12 1,2-3"_qs,
    u"x\ny\r\nz\u2028w"_qs,
    QStringLiteral("c1\\") + QChar(0x11) + QStringLiteral("_a") + QChar(0xD83D) + QStringLiteral("b") + QChar(0xDC00),
    u"𐐀𐐨 é É 𐐨𐐨a"_qs,
};

// Returns only the answer, because GTEST_SKIP leaves just the function it is written in and
// therefore has to stand in the test body.
bool skipWithoutNode() {
    return test::nodeExecutable().isEmpty();
}

TEST(RegExpEcmaScriptTest, EdgeCasesMatchAsInNode) {
    if (skipWithoutNode()) GTEST_SKIP() << "node is not installed";
    const struct {
        const char* pattern;
        RegExpFlags flags;
    } table[] = {
        // Look-behind of any length.
        {"(?<=\\w+=)\\w+", kNone},
        {"(?<=\\$\\d*)\\d", kNone},
        {"(?<=(?:^|,)\\s*)\\w+", kNone},
        {"(?<!\\d+)\\d", kNone},
        {"(?<=(\\d+)(\\d+))$", kNone},
        {"(?<=\\1(a))b", kNone},
        // Property names ECMAScript knows, and those it does not.
        {"\\p{gc=Lu}", kU},
        {"\\p{General_Category=Letter}+", kU},
        {"\\p{Lowercase_Letter}+", kU},
        {"\\p{Assigned}+", kU},
        {"\\p{Script=Greek}", kU},
        {"\\p{sc=Latn}+", kU},
        {"\\p{ASCII_Hex_Digit}+", kU},
        {"\\p{L}", kNone},
        {"\\p{Lu}", kIU},
        {"\\P{Ll}+", kIU},
        {"\\p{lu}", kU},
        {"\\p{Letter=L}", kU},
        {"\\p{Script}", kU},
        {"\\pL", kU},
        // Group names and large counts.
        {"(?<$x>a)\\k<$x>", kNone},
        {"(?<\\u0061>x)", kNone},
        {"(?<\\u{61}b>x)", kNone},
        {"(?<abcdefghijabcdefghijabcdefghijabcdefghij>a)", kNone},
        {"a{0,70000}", kNone},
        {"(?<n>a)(?<n>b)", kNone},
        {"\\k<n>(?<m>a)", kNone},
        {"\\k<n>", kNone},
        {"\\k", kU},
        // PCRE-only syntax.
        {"a++", kNone},
        {"(?i)abc", kNone},
        {"(?>a+)b", kNone},
        {"(?<=a)?b", kNone},
        {"(?#x)a", kNone},
        {"(?|(a)|(b))", kNone},
        {"(?P<n>a)", kNone},
        {"(a)(?1)", kNone},
        {"(*COMMIT)a", kNone},
        {"(?(1)a|b)", kNone},
        {"a**", kNone},
        {"{1}", kNone},
        // Unicode-mode strictness, and what Annex B allows without it.
        {"\\-", kU},
        {"\\-", kNone},
        {"x{", kU},
        {"x{", kNone},
        {"x{1,", kNone},
        {"\\101", kU},
        {"\\101", kNone},
        {"\\c1", kU},
        {"\\c1", kNone},
        {"[\\c1]", kNone},
        {"[\\c_]", kNone},
        {"\\00", kU},
        {"\\00", kNone},
        {"\\8", kU},
        {"\\8", kNone},
        {"}", kU},
        {"]", kU},
        {"}]", kNone},
        {"[[:alpha:]]", kU},
        {"[[:alpha:]]", kNone},
        {"(?=a)+", kU},
        {"(?=a)+a", kNone},
        {"(?!a)*b", kNone},
        {"[😀-😂]", kNone},
        {"[😀-😂]", kU},
        {"[\\d-z]", kU},
        {"[\\d-z]+", kNone},
        {"\\u{1F600}", kU},
        {"\\u{3}", kNone},
        {"\\u{110000}", kU},
        {"\\x4", kU},
        {"\\x4", kNone},
        {"\\/", kU},
        {"\\a", kU},
        {"\\a", kNone},
        {"[\\-]", kU},
        {"[\\k]", kNone},
        {"(?<n>a)[\\k]", kNone},
        {"\\1(a)", kU},
        {"\\2(a)", kU},
        {"\\2(a)", kNone},
        // Code units outside unicode mode.
        {"a.b", kNone},
        {"a.b", kU},
        {"😀+", kNone},
        {"😀+", kU},
        {"[\\ud800-\\udbff][\\udc00-\\udfff]", kNone},
        {"[\\ud800-\\udbff][\\udc00-\\udfff]", kU},
        {"\\ud83d", kNone},
        {"\\ud83d", kU},
        {"\\udc00", kU},
        {"^.", kU},
        {"x*", kNone},
        {"x*", kU},
        {"[^a]", kNone},
        // Case folding.
        {"ſ", kI},
        {"ſ", kIU},
        {"ß", kI},
        {"ß", kIU},
        {"s", kI},
        {"s", kIU},
        {"k", kIU},
        {"\\u212a", kI},
        {"\\w+", kIU},
        {"\\W+", kIU},
        {"\\b", kIU},
        {"\\B.", kIU},
        {"[^k]", kIU},
        {"[a-z]+", kIU},
        {"(a)\\1", kI},
        {"(S)\\1", kIU},
        {"(.)\\1", kIU},
        {"(?<=\\1(.)).", kIU},
        {"(?<=(.))\\1", kIU},
        {"(?<n>\\p{Lu})\\k<n>", kIU},
        // Back-references and captures.
        {"((a)|b)+\\2", kNone},
        {"(x)|.\\1+", kNone},
        {"(a)|\\1b", kNone},
        {"(?:(a)|b\\1)+", kNone},
        {"(a*)+", kNone},
        {"(a*)*b", kNone},
        // Empty iterations.
        {"(?:|a)+", kNone},
        {"(?:|,)+", kNone},
        {"(?:a|)*", kNone},
        {"(?:a?)+?b", kNone},
        {"(?:$|a)+", kNone},
        {"(?:\\b)+a", kNone},
        // Lines and dots.
        {"^\\w", kM},
        {"\\w$", kM},
        {"^$", kM},
        {".+", kS},
        {".+", kNone},
        {"[^]+", kNone},
        {"[]", kNone},
        {"\\s+", kNone},
        {"[\\S\\s]", kNone},
    };
    std::vector<OracleCase> cases;
    // Every row meets every subject, so one new row adds seven cases.
    for (const auto& row : table)
        for (const QString& subject : kSubjects) cases.push_back({QString::fromUtf8(row.pattern), row.flags, subject});
    // Every binary property and General_Category value by each of its names, and Script values.
    const char* const properties[] = {"ASCII",
                                      "ASCII_Hex_Digit",
                                      "AHex",
                                      "Alphabetic",
                                      "Alpha",
                                      "Any",
                                      "Assigned",
                                      "Bidi_Control",
                                      "Bidi_C",
                                      "Bidi_Mirrored",
                                      "Bidi_M",
                                      "Case_Ignorable",
                                      "CI",
                                      "Cased",
                                      "Changes_When_Casefolded",
                                      "CWCF",
                                      "Changes_When_Casemapped",
                                      "CWCM",
                                      "Changes_When_Lowercased",
                                      "CWL",
                                      "Changes_When_NFKC_Casefolded",
                                      "CWKCF",
                                      "Changes_When_Titlecased",
                                      "CWT",
                                      "Changes_When_Uppercased",
                                      "CWU",
                                      "Dash",
                                      "Default_Ignorable_Code_Point",
                                      "DI",
                                      "Deprecated",
                                      "Dep",
                                      "Diacritic",
                                      "Dia",
                                      "Emoji",
                                      "Emoji_Component",
                                      "EComp",
                                      "Emoji_Modifier",
                                      "EMod",
                                      "Emoji_Modifier_Base",
                                      "EBase",
                                      "Emoji_Presentation",
                                      "EPres",
                                      "Extended_Pictographic",
                                      "ExtPict",
                                      "Extender",
                                      "Ext",
                                      "Grapheme_Base",
                                      "Gr_Base",
                                      "Grapheme_Extend",
                                      "Gr_Ext",
                                      "Hex_Digit",
                                      "Hex",
                                      "IDS_Binary_Operator",
                                      "IDSB",
                                      "IDS_Trinary_Operator",
                                      "IDST",
                                      "ID_Continue",
                                      "IDC",
                                      "ID_Start",
                                      "IDS",
                                      "Ideographic",
                                      "Ideo",
                                      "Join_Control",
                                      "Join_C",
                                      "Logical_Order_Exception",
                                      "LOE",
                                      "Lowercase",
                                      "Lower",
                                      "Math",
                                      "Noncharacter_Code_Point",
                                      "NChar",
                                      "Pattern_Syntax",
                                      "Pat_Syn",
                                      "Pattern_White_Space",
                                      "Pat_WS",
                                      "Quotation_Mark",
                                      "QMark",
                                      "Radical",
                                      "Regional_Indicator",
                                      "RI",
                                      "Sentence_Terminal",
                                      "STerm",
                                      "Soft_Dotted",
                                      "SD",
                                      "Terminal_Punctuation",
                                      "Term",
                                      "Unified_Ideograph",
                                      "UIdeo",
                                      "Uppercase",
                                      "Upper",
                                      "Variation_Selector",
                                      "VS",
                                      "White_Space",
                                      "space",
                                      "XID_Continue",
                                      "XIDC",
                                      "XID_Start",
                                      "XIDS",
                                      "Cased_Letter",
                                      "LC",
                                      "Close_Punctuation",
                                      "Pe",
                                      "Connector_Punctuation",
                                      "Pc",
                                      "Control",
                                      "Cc",
                                      "cntrl",
                                      "Currency_Symbol",
                                      "Sc",
                                      "Dash_Punctuation",
                                      "Pd",
                                      "Decimal_Number",
                                      "Nd",
                                      "digit",
                                      "Enclosing_Mark",
                                      "Me",
                                      "Final_Punctuation",
                                      "Pf",
                                      "Format",
                                      "Cf",
                                      "Initial_Punctuation",
                                      "Pi",
                                      "Letter",
                                      "L",
                                      "Letter_Number",
                                      "Nl",
                                      "Line_Separator",
                                      "Zl",
                                      "Lowercase_Letter",
                                      "Ll",
                                      "Mark",
                                      "M",
                                      "Combining_Mark",
                                      "Math_Symbol",
                                      "Sm",
                                      "Modifier_Letter",
                                      "Lm",
                                      "Modifier_Symbol",
                                      "Sk",
                                      "Nonspacing_Mark",
                                      "Mn",
                                      "Number",
                                      "N",
                                      "Open_Punctuation",
                                      "Ps",
                                      "Other",
                                      "C",
                                      "Other_Letter",
                                      "Lo",
                                      "Other_Number",
                                      "No",
                                      "Other_Punctuation",
                                      "Po",
                                      "Other_Symbol",
                                      "So",
                                      "Paragraph_Separator",
                                      "Zp",
                                      "Private_Use",
                                      "Co",
                                      "Punctuation",
                                      "P",
                                      "punct",
                                      "Separator",
                                      "Z",
                                      "Space_Separator",
                                      "Zs",
                                      "Spacing_Mark",
                                      "Mc",
                                      "Surrogate",
                                      "Cs",
                                      "Symbol",
                                      "S",
                                      "Titlecase_Letter",
                                      "Lt",
                                      "Unassigned",
                                      "Cn",
                                      "Uppercase_Letter",
                                      "Lu",
                                      "gc=Lu",
                                      "General_Category=Mn",
                                      "Script=Latin",
                                      "sc=Grek",
                                      "Script_Extensions=Greek",
                                      "scx=Latn",
                                      "Script=Common",
                                      "sc=Zyyy",
                                      "Script=Inherited",
                                      "Script=latin",
                                      "Script=LATIN",
                                      "Script=Old_Italic",
                                      "sc=Unknown",
                                      "Alphabetic=Yes",
                                      "alpha",
                                      "Emoji_Keycap_Sequence",
                                      "Basic_Emoji",
                                      "IDS_Unary_Operator",
                                      "Prepended_Concatenation_Mark",
                                      "Grapheme_Link"};
    // The third subject packs many categories into a few characters: both cases, digits,
    // connector, tab, no-break space, a combining mark, Greek, an ideograph, a line separator and
    // the noncharacter U+FFFF. Names for sets that the two other subjects barely touch can then
    // give different ranges.
    const QString propertySubjects[] = {kSubjects[1], kSubjects[2],
                                        u"aZ09 _\t\u00a0\u0903\u0391\u03b1\u4e00\u2028\uffff"_qs};
    // The u flag is essential, since without it \p is just the letter p. An entry may carry its
    // own property name: "sc=Grek" becomes \p{sc=Grek}+. Names are matched exactly, so entries
    // such as Script=latin or alpha test that both sides refuse them.
    for (const char* name : properties)
        for (const QString& subject : propertySubjects)
            cases.push_back({QStringLiteral("\\p{%1}+").arg(QLatin1String(name)), kU, subject});
    // Groups nested deeper than PCRE2 allows.
    cases.push_back({QString(300, u'(') + u"a|b"_qs + QString(300, u')') + u'+', kNone, kSubjects[3]});
    // Here the 300 groups capture nothing, so \1 has no group to refer to and, outside unicode
    // mode, is the octal escape for U+0001. The subject lacks that character, so the right answer
    // is no match rather than an error.
    cases.push_back(
        {QStringLiteral("(?:").repeated(300) + u"b"_qs + QString(300, u')') + u"\\1"_qs, kNone, kSubjects[3]});
    // The issue-style subjects of a few causes.
    cases.push_back({u"(?:|a)+"_qs, kNone, u"aa"_qs});
    // Captures inside a quantified group are cleared at the start of each iteration. After a, b, a
    // the reference needs another a and fails; one step back, after a, b, group 2 is unset and \2
    // matches empty, giving [0,2). An engine that kept the old capture would give [0,3).
    cases.push_back({u"((a)|b)+\\2"_qs, kNone, u"aba"_qs});
    // Group 1 belongs to the branch not taken, so \1+ succeeds on the empty string and the matches
    // are [0,1) and [1,2).
    cases.push_back({u"(x)|.\\1+"_qs, kNone, u"ab"_qs});
    // Ignoring case applies to the property as well: a matches because it folds together with A,
    // which is in Lu. Both letters are found.
    cases.push_back({u"\\p{Lu}"_qs, kIU, u"aB"_qs});
    // Back-references under iu fold astral letters as code points, forwards and in a look-behind.
    cases.push_back({u"(.)\\1"_qs, kIU, u"𐐀𐐨"_qs});
    // Each letter takes two code units, so the match is [0,4). Folding unit by unit would not
    // relate the two letters.
    cases.push_back({u"(?<n>\\p{Lu})\\k<n>"_qs, kIU, u"𐐀𐐨"_qs});
    // The capture is made inside the look-behind and used after it: at offset 2 the group holds
    // the first letter and \1 takes the second, giving [2,4).
    cases.push_back({u"(?<=(𐐀))\\1"_qs, kIU, u"𐐀𐐨"_qs});
    // A look-behind is matched from right to left. The dot captures units 2 to 4 first, then \1
    // has to find the other case of that letter in units 0 to 2, and x matches at [4,5). Read from
    // left to right, \1 would still be unset.
    cases.push_back({u"(?<=\\1(.))x"_qs, kIU, u"𐐨𐐀x"_qs});
    cases.push_back({u"(é)\\1"_qs, kIU, u"éÉ"_qs});
    cases.push_back({u"𐐀"_qs, kIU, u"𐐨"_qs});
    // Uses the default allowance, as the table contains patterns like (a*)*b that can backtrack
    // heavily.
    compareWithNode(cases);
}

// Thousands of iterations of a quantified group, a look-behind over the whole text before each position, and a
// pattern that requires a character the text lacks: each as node answers, none ending in the limit error.
TEST(RegExpEcmaScriptTest, LongRunsAndMissingCharactersMatchAsInNode) {
    if (skipWithoutNode()) GTEST_SKIP() << "node is not installed";
    QString text;
    // The loop overshoots the length by part of a line and the truncation makes it exactly 10000.
    // The numbers vary from line to line, and all characters are ASCII, so no astral letter can
    // occur in it.
    for (int i = 0; text.size() < 10000; ++i)
        text += QStringLiteral("Price %1.%2 EUR, Strasse Nr. %3; total -4.5e3 und noch mehr Text\n")
                    .arg(i % 977)
                    .arg(i % 89)
                    .arg(i);
    text.truncate(10000);
    // Recursion per iteration or a rescan per position would show at these lengths. In (|a)+ the
    // first iteration may be empty, as it fills the minimum; a later empty one is refused, so the
    // second branch takes an a each time and the match spans all 2000. In the last case \1 is
    // cleared before each round and matches empty, so x and y are consumed and 𐐨 matches 𐐀, giving
    // [0,4).
    const std::vector<OracleCase> cases = {
        {u"(|a)+"_qs, kNone, QString(2000, u'a')},
        {u"(\\w|)+"_qs, kNone, QString(2000, u'x')},
        {u"(?:\\1(.))+"_qs, kS, QString(1500, u'a')},
        {u"(?:a|b\\1)+?$"_qs, kNone, QString(2000, u'a')},
        {u"(?<=([^])+).\\1"_qs, kNone, text},
        {u"(?<=([^])+?)\\1"_qs, kIU, text.left(3000) + u"𐐨"_qs},
        {u"(?:(?:.*)?𐐀){3}"_qs, kS, text},
        {u"(?:(?:.*)?\\u{10400}){3}"_qs, kIU, text},
        // The character the pattern requires is there, once and at the end.
        {u"(?:(?:.*)?𐐀)"_qs, kS, text.left(2000) + u"𐐀"_qs},
        {u"(a|b)\\1c"_qs, kNone, u"aac bbc aa"_qs},
        {u"(?:\\1(.))+𐐨"_qs, kIU, u"xy𐐀 z"_qs},
    };
    // No limit error is tolerated here, since finishing these inputs is the point of the test.
    compareWithNode(cases, 0);
}

// Random patterns from the ECMAScript grammar: mostly valid, some invalid on purpose. The seed is fixed so a
// failure repeats; MIVRA_REGEXP_SEED picks another.
class PatternGenerator {
public:
    explicit PatternGenerator(quint32 seed) : m_random(seed) {}

    // Follows the grammar downwards: disjunction, alternative, term, atom, and from a group back
    // to disjunction one level deeper. Each call goes on with the same random state, so a pattern
    // depends on the seed and on how many were drawn before it. Adding a draw anywhere changes all
    // later patterns.
    QString pattern() { return disjunction(0); }

private:
    QRandomGenerator m_random;
    // Not reset between patterns, so no two groups ever share a name, neither in nested groups nor
    // in neighbouring ones. A duplicate could make the whole pattern a syntax error and hide what
    // the rest of it tests.
    int m_groups = 0;

    // Gives 0 to n - 1, so n has to be positive, and pick(4) == 0 holds about one time in four.
    int pick(int n) { return int(m_random.bounded(n)); }
    template <size_t N>
    QString oneOf(const char* const (&items)[N]) {
        // The size comes from the array's type, so lists can grow freely. An entry listed twice,
        // like the dot among the literals, is drawn twice as often.
        return QString::fromUtf8(items[pick(int(N))]);
    }

    QString disjunction(int depth) {
        QString out = alternative(depth);
        while (pick(4) == 0) out += u'|' + alternative(depth);
        return out;
    }
    // Zero to three terms. Zero is intended to be possible: it yields empty branches such as (|a),
    // and even an empty pattern, which exercise the rules for empty iterations.
    QString alternative(int depth) {
        QString out;
        const int terms = pick(4);
        for (int i = 0; i < terms; ++i) out += term(depth);
        return out;
    }
    QString term(int depth) {
        // These simple assertions return before the quantifier step, so ^* is not produced here.
        // Look-arounds come from atom and can get a quantifier, which is legal for a look-ahead
        // without u and a syntax error for a look-behind.
        if (pick(8) == 0) {
            static const char* const assertions[] = {"^", "$", "\\b", "\\B"};
            return oneOf(assertions);
        }
        // The local variable hides the method of the same name from its declaration on, hence
        // this->.
        QString atom = this->atom(depth);
        if (pick(3) == 0) {
            static const char* const quantifiers[] = {"*",     "+",  "?",  "{2}", "{1,3}",  "{2,}",
                                                      "{0,1}", "*?", "+?", "??",  "{1,2}?", "{3}"};
            atom += oneOf(quantifiers);
        }
        return atom;
    }
    QString atom(int depth) {
        // Kinds 0 to 7 are leaves and 8 to 11 open a group. From depth 3 on only leaves can be
        // drawn, which is what ends the recursion and keeps nesting to three groups. Above that a
        // third of the atoms are groups.
        const int kind = pick(depth < 3 ? 12 : 8);
        static const char* const literals[] = {
            "a",    "b",   "k",   "s",   "S", "K", "ſ", "ß",    "é",       "É",       "😀",     "=",
            ",",    " ",   "-",   "1",   "$", ".", ".", "\\n",  "\\ud83d", "\\u0061", "\\x62", "\\u{1F600}",
            "\\cJ", "\\0", "\\-", "\\/", "]", "}", "{", "\\c1", "𐐀",       "𐐨"};
        static const char* const escapes[] = {"\\d",           "\\D",     "\\w",     "\\W",     "\\s",    "\\S",
                                              "\\1",           "\\2",     "\\k<g1>", "\\p{Lu}", "\\p{L}", "\\P{Ll}",
                                              "\\p{sc=Latin}", "\\p{Nd}", "\\8",     "\\12"};
        static const char* const classes[] = {"[ab]",
                                              "[^a-z]",
                                              "[a-]",
                                              "[\\d-z]",
                                              "[\\w.]",
                                              "[😀-😂]",
                                              "[\\b]",
                                              "[\\c1]",
                                              "[^]",
                                              "[]",
                                              "[sK]",
                                              "[^\\s=]",
                                              "[\\ud800-\\udbff]",
                                              "[\\p{L}\\d]",
                                              "[A-Z]",
                                              "[\\u00e9-\\u00ff]",
                                              "[\\-a]"};
        // Literals have four of the leaf kinds, escapes and classes two each, so at the deepest
        // level half of all atoms are literals.
        if (kind < 4) return oneOf(literals);
        if (kind < 6) return oneOf(escapes);
        if (kind < 8) return oneOf(classes);
        switch (kind) {
            case 8:
                return u'(' + disjunction(depth + 1) + u')';
            case 9:
                return QStringLiteral("(?:") + disjunction(depth + 1) + u')';
            case 10: {
                // The number is taken before the body is generated, so an outer group has a lower
                // number than the groups inside it, as in (?<g1>(?<g2>a)).
                const QString name = QStringLiteral("g%1").arg(++m_groups);
                const QString group = QStringLiteral("(?<") + name + u'>' + disjunction(depth + 1) + u')';
                // Now and then a back-reference to the group right after it.
                return pick(3) == 0 ? group + QStringLiteral("\\k<") + name + u'>' : group;
            }
            // Kind 11, the last one pick can return. All four openers are closed by the same
            // parenthesis, so only the opener needs to be drawn.
            default: {
                static const char* const looks[] = {"(?=", "(?!", "(?<=", "(?<!"};
                return oneOf(looks) + disjunction(depth + 1) + u')';
            }
        }
    }
};

TEST(RegExpEcmaScriptTest, GeneratedPatternsMatchAsInNode) {
    if (skipWithoutNode()) GTEST_SKIP() << "node is not installed";
    quint32 seed = 20260417;
    // A value that is not a number reads as 0, which is then used as the seed.
    if (qEnvironmentVariableIsSet("MIVRA_REGEXP_SEED"))
        seed = quint32(qEnvironmentVariableIntValue("MIVRA_REGEXP_SEED"));
    // Puts the seed into the test report even when the test passes; the trace further down adds it
    // to failure messages only.
    RecordProperty("seed", int(seed));
    PatternGenerator generator(seed);
    const RegExpFlags flagSets[] = {kNone, kI, kU, kIU, kM, kS};
    std::vector<OracleCase> cases;
    for (int i = 0; i < 400; ++i) {
        const QString pattern = generator.pattern();
        // The six flag sets take turns, so each pattern runs under one set. With 400 patterns and
        // seven subjects this makes 2800 cases.
        const RegExpFlags flags = flagSets[i % 6];
        for (const QString& subject : kSubjects) cases.push_back({pattern, flags, subject});
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    compareWithNode(cases);
}

// Generated quantified groups (iterations that may be empty, captures, back-references) alone, so that V8 never
// backtracks far, on runs of thousands of characters (astral letters of both cases among them); and generated patterns
// that require an astral character after optional runs, on a text without it. Same seed as above.
TEST(RegExpEcmaScriptTest, GeneratedLongRunsMatchAsInNode) {
    if (skipWithoutNode()) GTEST_SKIP() << "node is not installed";
    quint32 seed = 20260417;
    if (qEnvironmentVariableIsSet("MIVRA_REGEXP_SEED"))
        seed = quint32(qEnvironmentVariableIntValue("MIVRA_REGEXP_SEED"));
    QRandomGenerator random(seed);
    // Generic because the arrays passed to it differ in length.
    const auto pick = [&](const auto& items) {
        return QString::fromUtf8(items[random.bounded(int(std::size(items)))]);
    };
    // Some pieces change meaning with their surroundings. At the start of a capturing group, (.)\1
    // refers to the still open outer group and \1 matches empty; within (?: the same text asks for
    // a repeated character. The empty string is a piece as well and can leave a branch empty.
    static const char* const atoms[] = {"",     "a",   "x",     "\\w",    ".",      "[^]",        "\\1",
                                        "(.)",  "a?",  "\\b",   "(a)",    "(?:a|)", "(?=a)",      "(?<=a)",
                                        "[ax]", "\\2", "😀",     "(😀)",    "\\B",    "(x|)",       "(?<!a)",
                                        "a*",   ".?",  "(\\w)", "(.)\\1", "\\1(.)", "(?<=(.))\\1"};
    static const char* const opens[] = {"(", "(?:"};
    // None has an upper bound, so a group may run through the whole subject. The minimums above
    // one also require iterations that consume nothing to be counted.
    static const char* const quantifiers[] = {"+", "*", "{2,}", "+?", "*?", "{1,}?", "{3,}"};
    // The first four are 2000 code units long and the last is 2800, as its repeated piece has
    // three letters of two units and one of one.
    const QString subjects[] = {QString(2000, u'a'), QString(2000, u'x'), u"ab"_qs.repeated(1000),
                                u"😀"_qs.repeated(1000), u"𐐀𐐨𐐨a"_qs.repeated(400)};
    const RegExpFlags flagSets[] = {kNone, kS, kI, kIU};
    std::vector<OracleCase> cases;
    for (int i = 0; i < 200; ++i) {
        QString body;
        // One to three branches of one or two pieces each, with the bar written only between
        // branches.
        const int alternatives = 1 + int(random.bounded(3));
        for (int a = 0; a < alternatives; ++a) {
            if (a) body += u'|';
            const int terms = 1 + int(random.bounded(2));
            for (int t = 0; t < terms; ++t) body += pick(atoms);
        }
        const QString pattern = pick(opens) + body + u')' + pick(quantifiers);
        // The subject advances after all four flag sets have been used, so 20 patterns go through
        // every pair of flags and subject, and 200 do so ten times. Indexing flags and subject
        // this way keeps the spread even whatever the seed is.
        cases.push_back({pattern, flagSets[i % 4], subjects[(i / 4) % std::size(subjects)]});
        // The same pattern again on a short subject where both orders of the two cases are
        // adjacent, so folding in back-references is tried under iu whichever flags the long run
        // had.
        cases.push_back({pattern, kIU, u"𐐀𐐨 𐐨𐐀a"_qs});
    }
    QString text;
    for (int i = 0; text.size() < 10000; ++i)
        text += QStringLiteral("Price %1.%2 EUR, Strasse Nr. %3; total -4.5e3 und noch mehr Text\n")
                    .arg(i % 977)
                    .arg(i % 89)
                    .arg(i);
    text.truncate(10000);
    // Optional prefixes that can swallow long stretches of the text. Without noticing that the
    // required character is absent, an engine would retry each possible length at each start.
    static const char* const runs[] = {".*", "a*", "\\w*", ".*?", "[^]*", "(?:.*)*", ".+", "\\S*\\s?", "(.)*"};
    static const char* const required[] = {"𐐀", "😀", "𐐨\\d"};
    for (int i = 0; i < 24; ++i) {
        // The two-argument arg fills %1 and %2 in one step, and the second call then fills %3. The
        // first round thus gives a pattern of the form (?:(?:.*)?𐐀){2}, the next one {3}.
        const QString pattern = QStringLiteral("(?:(?:%1)?%2){%3}").arg(pick(runs), pick(required)).arg(2 + i % 2);
        // Three flag sets against two repeat counts make six combinations, each used four times in
        // 24 rounds.
        cases.push_back({pattern, i % 3 == 0 ? kS : i % 3 == 1 ? kNone : kIU, text});
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Covers 424 cases, none of which may end in the limit error.
    compareWithNode(cases, 0);
}

}  // namespace
}  // namespace mivra
