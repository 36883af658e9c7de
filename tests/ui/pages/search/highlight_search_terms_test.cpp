// A hit highlights what its search looked for, whatever else the search box held: the words of the text (not the
// quotes, stars or brackets around them), every word of a phrase, and the whole word a prefix begins.
#include <gtest/gtest.h>

#include "ui/pages/search/highlight_search_terms.h"

namespace mivra {
namespace {

using Pieces = std::vector<HighlightPiece>;
HighlightPiece hi(const QString& text) { return {text, true}; }
HighlightPiece plain(const QString& text) { return {text, false}; }

TEST(HighlightSearchTermsTest, HighlightsTheWordsTheSearchLookedFor) {
    struct Case {
        QString term;
        QString content;
        Pieces expected;
    };
    const std::vector<Case> cases = {
        {"\"foo", "say foo now", {plain("say "), hi("foo"), plain(" now")}},
        {"\"foo bar\"", "a foo bar b", {plain("a "), hi("foo"), plain(" "), hi("bar"), plain(" b")}},
        {"a*b", "x a bee y", {plain("x "), hi("a"), plain(" "), hi("bee"), plain(" y")}},
        {"NEAR(", "go nearby now", {plain("go "), hi("nearby"), plain(" now")}},
        {"(x", "(xylophone)", {plain("("), hi("xylophone"), plain(")")}},
        {"AND", "this and that", {plain("this "), hi("and"), plain(" that")}},
        {"col:val", "col: values", {hi("col"), plain(": "), hi("values")}},
        // The prefix takes the rest of the word it begins, not of a word it is found inside.
        {"alp", "Alphabet alps", {hi("Alphabet"), plain(" "), hi("alps")}},
        {"bet", "alphabet betamax", {plain("alpha"), hi("bet"), plain(" "), hi("betamax")}},
        {"foo bar", "foo barrel", {hi("foo"), plain(" "), hi("barrel")}},
        {"caf", QString::fromUtf8("caf\xC3\xA9s ok"), {hi(QString::fromUtf8("caf\xC3\xA9s")), plain(" ok")}},
        {"-", "first line\nsecond", {plain("first line")}},
        {":", "a: b", {plain("a: b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term.toStdString() + " in " + c.content.toStdString());
        const Pieces pieces = highlightSearchTerms(c.content, c.term);
        EXPECT_EQ(pieces.size(), c.expected.size());
        if (pieces.size() != c.expected.size()) continue;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].text, c.expected[i].text) << "piece " << i;
            EXPECT_EQ(pieces[i].highlighted, c.expected[i].highlighted) << "piece " << i;
        }
    }
}

}  // namespace
}  // namespace mivra
