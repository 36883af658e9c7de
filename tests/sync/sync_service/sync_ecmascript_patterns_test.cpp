// Regular-expression tokenizers through the real sync: the byte ranges stored in data.db equal those of node's RegExp
// on the same text, for patterns whose ECMAScript meaning PCRE2 alone does not give.
#include "base/regex/ecmascript_oracle.h"
#include "sync/sync_service/sync_isolate_methods.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Byte offset of a code-unit index of `text` in its UTF-8 form.
int64_t byteOffset(const QString& text, qsizetype index) {
    // Converts only the text before the index, so each character counts with its UTF-8 length: in
    // the test's text the b after the first emoji is at code unit 15 but at byte 17, the emoji
    // being two units and four bytes.
    return text.left(index).toUtf8().size();
}

class SyncEcmaScriptPatternsTest : public SyncFixture {};

TEST_F(SyncEcmaScriptPatternsTest, StoredRangesEqualNodes) {
    if (nodeExecutable().isEmpty()) GTEST_SKIP() << "node is not installed";
    const QString text = u"k=v key=val\na😀b🎉 😀😀 x\ns S ſ ß ẞ Straſſe\naba abab $12 $345\na,,b,c\n"_qs;
    // Without the unicode flag a pattern works on UTF-16 units, so 😀+ repeats only the second half
    // of the pair and 😀😀 gives two matches. In "reset", each round of the group clears \2: on
    // "aba" the match is "ab", since after the b round \2 is unset and matches nothing, where a
    // kept "a" would give "aba".
    const struct {
        const char* key;
        const char* processor;
        const char* pattern;
        bool caseSensitive;
        bool unicode;
    } patterns[] = {
        {"behind", "regexp_matcher", R"((?<=\w+=)\w+)", true, false},
        {"money", "regexp_matcher", R"((?<=\$\d*)\d)", true, false},
        {"units", "regexp_matcher", "😀+", true, false},
        {"pairs", "regexp_matcher", R"([\ud800-\udbff][\udc00-\udfff])", true, false},
        {"longs", "regexp_matcher", "ſ", false, false},
        {"sharp", "regexp_matcher", "ß", false, false},
        {"words", "regexp_matcher", R"(\w+)", false, true},
        {"reset", "regexp_matcher", R"(((a)|b)+\2)", true, false},
        {"commas", "regexp_splitter", "(?:|,)+", true, false},
    };
    std::vector<QString> keys;
    std::vector<OracleCase> cases;
    for (const auto& p : patterns) {
        // The two processors read their pattern from different configuration keys.
        const char* patternKey = QByteArray(p.processor) == "regexp_matcher" ? "matchPattern" : "splitPattern";
        TokenizerRecordDto record = customTokenizer(p.key, p.processor,
                                                    Json{{patternKey, p.pattern},
                                                         {"isCaseSensitive", p.caseSensitive},
                                                         {"unicode", p.unicode},
                                                         {"isMultiline", true}});
        record.method = TokenizerProcessingMethod::chunkedPreprocesing;
        addCustom(record);
        keys.push_back(QString::fromUtf8(p.key));
        // Node gets the same flags as the tokenizer record, multiline included. `cases`, `keys`
        // and `patterns` grow in step, as the checks below use one index for all of them.
        cases.push_back({QString::fromUtf8(p.pattern),
                         RegExpFlags{.multiLine = true, .caseSensitive = p.caseSensitive, .unicode = p.unicode}, text});
    }
    const auto oracle = runOracle(cases);
    ASSERT_TRUE(oracle.has_value()) << "node did not run";
    // One file carries every tokenizer, so a single sync stores all the ranges, told apart by key.
    addFile("text.txt", text.toUtf8(), keys);
    syncAllAndWait();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(patterns[i].pattern);
        // A pattern that node rejects has no matches to compare with, so it must stop the test
        // here.
        ASSERT_FALSE((*oracle)[i].syntaxError);
        Ranges expected;
        if (QByteArray(patterns[i].processor) == "regexp_matcher") {
            for (const RegExp::Match& m : (*oracle)[i].matches)
                expected.emplace_back(byteOffset(text, m.start), byteOffset(text, m.end));
        } else {
            // A chunked splitter's tokens are the text between its non-empty matches.
            qsizetype position = 0;
            // For "commas" the first token runs from the start of the text to the a before the
            // first comma, then come "b" and "c" with its newline. Empty matches split nothing,
            // and two adjacent matches leave no empty token between them.
            for (const RegExp::Match& m : (*oracle)[i].matches) {
                if (m.start == m.end) continue;
                if (position < m.start) expected.emplace_back(byteOffset(text, position), byteOffset(text, m.start));
                position = std::max(position, m.end);
            }
            // The text after the last match is a token too; with no non-empty match at all, it is
            // the whole text.
            if (position < text.size())
                expected.emplace_back(byteOffset(text, position), byteOffset(text, text.size()));
        }
        EXPECT_EQ(storedRanges(path("text.txt"), keys[i]), expected);
    }
}

}  // namespace
}  // namespace mivra::test
