// Descriptions of the processors' parameters for the tokenizer editor; a value type without a parameter type throws.
#include "sync/tokenization/tokenizer_attributes.h"

namespace mivra {

namespace {

const char* const kMultilineRegexpHelp =
    "Enables searching for expressions across multiple lines. When this flag is enabled, tokenization of large text "
    "files will be preprocessed and indexed to improve performance.";
// Shared by the regexp matcher and the regexp splitter, so the wording has to hold for both.
const char* const kCaseSensitiveRegexpHelp =
    "When enabled, the regular expression will perform case-sensitive matching.\n\nThis means tokens with "
    "differing letter casing will not be considered equal (e.g., 'Test' ≠ 'test').";
// The matcher's text speaks of what one match may span; the splitter has its own text, about
// delimiters, and another default.
const char* const kDotAllMatcherHelp =
    "When enabled, the '.' special character in a regular expression matches any character, **including line "
    "breaks**.\n\nThis allows a single pattern to span across multiple lines of text.";
// Shared by both regexp processors. The backslashes are doubled so that the user sees \w, \d and
// \b; a single \b in a C++ literal would be a backspace character.
const char* const kUnicodeHelp =
    "Treats the pattern as a Unicode pattern per the ECMAScript standard.\n\nThis affects how character classes "
    "like \\w, \\d, \\b, and case matching behave, especially for characters outside the basic ASCII set.\n\n"
    "**ℹ️ When unicode is disabled:**\n   • Character classes like \\w only match ASCII letters, digits, and "
    "underscore ([a-zA-Z0-9_]).\n   • Many non-English letters (e.g., é, ü, 你) are not matched by \\w.\n\n"
    "**ℹ️ When unicode is enabled:**\n   • Character classes like \\w match all Unicode word "
    "characters—including "
    "letters from other alphabets (e.g., Cyrillic, Chinese, accented characters).\n   • Unicode-aware boundaries "
    "(\\b) and case-insensitive matching become more accurate across scripts.";
// The preprocessing mentioned here follows from resolveTokenizerMethod: with isMultiline set and
// no explicit method, a file over 4168 bytes goes to a preprocessing method, and a smaller one is
// tokenized in memory.
const char* const kMultilineSplitterHelp =
    "Enables searching for splitters and forming text blocks across multiple lines.\n\nIf disabled, the splitter "
    "is searched within a single line (paragraph), and the token is formed within that same line.\n\n**ℹ️ NOTE:** "
    "When this flag is enabled, tokenization of large text files will be preprocessed and indexed to improve "
    "performance.";
const char* const kCaseSensitiveSplitterHelp =
    "When enabled, splitting uses case-sensitive matching.\n\nThis means string splitters with different letter "
    "casing (e.g., 'Test' and 'test') are treated as distinct and not considered equal.";
// The doubled backslashes show each escape as typed text, which is also the form the built-in
// splitters are stored in: a backslash and an n, not a line feed.
const char* const kExtendedHelp =
    "Enables the use of special characters in splitters, such as:\n\n- '\\r' (carriage return)\n- '\\n' (new "
    "line)\n- '\\t' (tab)\n- '\\0' (null character)\n- '\\u0000' (Unicode escape).";
const char* const kMultilineRegexpSplitterHelp =
    "Enables searching for splitting expression as well as forming text block across multiple lines.\n\nIf "
    "**disabled** the token is searched within single line (paragraph) only.\n\n ℹ️ When this flag is **enabled**, "
    "tokenization of large text files will be preprocessed and indexed to improve performance.";
const char* const kDotAllSplitterHelp =
    "When enabled, the '.' special character in the regular expression matches any character, **including line "
    "breaks**.\n\nThis is useful when your delimiter pattern needs to account for newlines.";

// The help texts hold multi-byte characters such as é and 你; a Latin-1 conversion would turn each
// of them into several wrong ones.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Makes an optional bool parameter. Key and title are converted as Latin-1, so non-ASCII text
// belongs only in the help. The template argument is spelled out because T cannot be deduced from
// a plain bool passed for a std::optional<T>.
TokenizerAttribute flag(const char* key, const char* title, const char* help, bool defaultValue = false) {
    return makeAttribute<bool>(QString::fromLatin1(key), QString::fromLatin1(title), text(help), false, defaultValue);
}

}  // namespace

QString toString(ParamType type) {
    switch (type) {
        case ParamType::boolean:
            return QStringLiteral("ParamType.bool");
        case ParamType::string:
            return QStringLiteral("ParamType.string");
        case ParamType::integer:
            return QStringLiteral("ParamType.int");
        case ParamType::floating:
            return QStringLiteral("ParamType.double");
        case ParamType::list:
            return QStringLiteral("ParamType.list");
    }
    // Reached only by a value outside the enum, and gives a null QString. As the switch has no
    // default label, compilers can warn when a new ParamType lacks a case.
    return {};
}

// The keys are the names used in a record's params, so "isMultiline" must keep the spelling that
// resolveTokenizerMethod looks up.
std::vector<TokenizerAttribute> RegexpMatcherProcessorAttributes::attributesList() const {
    return {
        makeAttribute<QString>(QStringLiteral("matchPattern"), QStringLiteral("Regular Expression"), std::nullopt,
                               true),
        flag("isMultiline", "Multiline", kMultilineRegexpHelp),
        flag("isCaseSensitive", "Case Sensitive", kCaseSensitiveRegexpHelp),
        flag("dotAll", "DotAll", kDotAllMatcherHelp),
        flag("unicode", "Unicode", kUnicodeHelp),
    };
}

// "Extended" is capitalised, unlike the other keys, and the built-in records spell it the same
// way. JSON keys are case-sensitive, so both places have to change together.
std::vector<TokenizerAttribute> StringSplitterProcessorAttributes::attributesList() const {
    return {
        makeAttribute<QStringList>(QStringLiteral("splitters"), QStringLiteral("Splitters"), std::nullopt, true),
        flag("isMultiline", "Multiline", kMultilineSplitterHelp),
        flag("isCaseSensitive", "Case Sensitive", kCaseSensitiveSplitterHelp),
        flag("Extended", "Extended", kExtendedHelp),
    };
}

// Only here is a flag proposed as true. That affects new input in the editor, not stored records:
// the built-in regexp splitters leave dotAll out, which counts as false.
std::vector<TokenizerAttribute> RegexpSplitterProcessorAttributes::attributesList() const {
    return {
        makeAttribute<QString>(QStringLiteral("splitPattern"), QStringLiteral("Regexp"), std::nullopt, true),
        flag("isMultiline", "Multiline", kMultilineRegexpSplitterHelp),
        flag("isCaseSensitive", "Case Sensitive", kCaseSensitiveRegexpHelp),
        flag("dotAll", "DotAll", kDotAllSplitterHelp, true),
        flag("unicode", "Unicode", kUnicodeHelp),
    };
}

}  // namespace mivra
