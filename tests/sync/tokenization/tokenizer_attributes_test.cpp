/*
 * Checks the parameter descriptions that the string splitter, regexp matcher and regexp splitter
 * offer: their order, types, defaults and help texts. The lists are read by position, so the order
 * fixed in the first test is also what gives the indexes in the other checks their meaning. The
 * last test covers the mapping from C++ types to ParamType and the error for a type that has no
 * mapping.
 */
#include "sync/tokenization/tokenizer_attributes.h"

#include <gtest/gtest.h>

namespace mivra {
namespace {

// Reduces a list to its keys in their given order, so that comparing the vectors checks both the
// order and that nothing is missing or extra.
std::vector<QString> keys(const std::vector<TokenizerAttribute>& list) {
    std::vector<QString> out;
    for (const auto& a : list) out.push_back(a.key);
    return out;
}

// A new attribute or a changed order shifts the indexes used below: 0 is the pattern or the
// splitters, and 3 is dotAll in both regexp lists.
TEST(TokenizerAttributesTest, ListsInDisplayOrder) {
    EXPECT_EQ(keys(StringSplitterProcessorAttributes().attributesList()),
              (std::vector<QString>{u"splitters"_qs, u"isMultiline"_qs, u"isCaseSensitive"_qs, u"Extended"_qs}));
    EXPECT_EQ(keys(RegexpMatcherProcessorAttributes().attributesList()),
              (std::vector<QString>{u"matchPattern"_qs, u"isMultiline"_qs, u"isCaseSensitive"_qs, u"dotAll"_qs,
                                    u"unicode"_qs}));
    const auto splitter = RegexpSplitterProcessorAttributes().attributesList();
    EXPECT_EQ(keys(splitter), (std::vector<QString>{u"splitPattern"_qs, u"isMultiline"_qs, u"isCaseSensitive"_qs,
                                                    u"dotAll"_qs, u"unicode"_qs}));
    // Only the regexp splitter proposes dot-all.
    EXPECT_EQ(std::get<bool>(*splitter[3].defaultValue), true);
    // std::get<bool> throws if the default holds another type, so this also checks that the
    // default is a boolean.
    EXPECT_EQ(std::get<bool>(*RegexpMatcherProcessorAttributes().attributesList()[3].defaultValue), false);
    EXPECT_TRUE(splitter[0].required);
    EXPECT_EQ(splitter[0].getType(), ParamType::string);
    EXPECT_EQ(StringSplitterProcessorAttributes().attributesList()[0].getType(), ParamType::list);
    EXPECT_EQ(splitter[0].title, u"Regexp"_qs);
}

// Index 2 is isCaseSensitive and index 4 is unicode. The comparison is exact, blank line included,
// so a change of wording in the attributes needs the same change here. The non-ASCII signs are
// written as UTF-8 bytes; the information sign is followed by a variation selector, without which
// the search would fail.
TEST(TokenizerAttributesTest, HelpTextsAreExact) {
    const auto matcher = RegexpMatcherProcessorAttributes().attributesList();
    EXPECT_EQ(*matcher[2].description,
              QString::fromUtf8("When enabled, the regular expression will perform case-sensitive matching.\n\nThis "
                                "means tokens with differing letter casing will not be considered equal (e.g., "
                                "'Test' \xe2\x89\xa0 'test')."));
    EXPECT_TRUE(
        matcher[4].description->contains(QString::fromUtf8("**\xe2\x84\xb9\xef\xb8\x8f When unicode is disabled:**")));
    EXPECT_TRUE(matcher[4].description->contains(u"like \\w, \\d, \\b, and"_qs));
    // A parameter without help has no description at all, which is not the same as an empty one,
    // so callers must test before they read it.
    EXPECT_FALSE(matcher[0].description.has_value());
}

// The printed names differ from the enumerators: integer prints as int and floating as double. A
// float is still refused, because the mapping goes by the exact C++ type.
TEST(TokenizerAttributesTest, TypesOutsideTheFiveAreRefused) {
    EXPECT_EQ(paramTypeOf<int64_t>(u"n"_qs), ParamType::integer);
    EXPECT_EQ(toString(ParamType::integer), u"ParamType.int"_qs);
    EXPECT_EQ(toString(ParamType::floating), u"ParamType.double"_qs);
    try {
        paramTypeOf<float>(u"ratio"_qs);
        // Reached only when nothing was thrown; FAIL returns from the test and does not throw, so
        // the handler below does not catch it.
        FAIL();
    } catch (const UnsupportedParamTypeError& e) {
        // rfind with position 0 can match at the start only, so this tests for a prefix. The
        // type's name between the two checked parts is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Unsupported parameter type: ", 0), 0u);
        EXPECT_NE(std::string(e.what()).find(" for ratio"), std::string::npos);
    }
}

}  // namespace
}  // namespace mivra
