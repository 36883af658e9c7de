/*
 * Checks the three tokenizers that split text at fixed strings: one for a single line, one for
 * whole content and one fed in chunks. The line tokenizer takes a QString and answers in UTF-16
 * indexes, while the two workers take bytes and answer in byte offsets. The workers also follow
 * their own rules at the edges of the content. Literal tables fix those rules first. The
 * whole-content worker then serves as the reference for the chunked one, over many cuts, texts and
 * configurations.
 */
#include "sync/tokenization/string_splitter_tokenizer.h"

#include "base/text/string_utils.h"

#include <gtest/gtest.h>

#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

using test::config;
using test::Ranges;

// A left-out extra is JSON null and not an object, so the update is skipped; update accepts
// objects only. A key given in extra replaces one of the same name.
TokenizerConfig splitterConfig(const std::vector<std::string>& splitters, nlohmann::ordered_json extra = {}) {
    TokenizerConfig c = {{"splitters", splitters}};
    if (extra.is_object()) c.update(extra);
    return c;
}

// Text before, between and after the runs becomes tokens, and empty pieces give none. Folding
// covers ASCII only: in "xandyAndzÉw" both "and" and "And" split, but "É" does not match "é", so
// the last token is 8-11. Without Extended, "\\t" means a backslash and a t, and with it a tab
// character. The emoji takes two UTF-16 units, so the comma is at index 2 and the last token at
// 3-4.
TEST(StringSplitterTokenizerTest, LineTokenizerCutsBetweenRuns) {
    const struct {
        const char* what;
        TokenizerConfig config;
        QString line;
        Ranges expected;
    } cases[] = {
        {"runs around tokens", splitterConfig({" "}), u"  ab cd "_qs, {{2, 4}, {5, 7}}},
        {"no run: one token", splitterConfig({" "}), u"abc"_qs, {{0, 3}}},
        {"empty line", splitterConfig({" "}), u""_qs, {}},
        {"no splitters", splitterConfig({}), u"a b"_qs, {}},
        {"ASCII case folding only", splitterConfig({"AND", "é"}), u"xandyAndzÉw"_qs, {{0, 1}, {4, 5}, {8, 11}}},
        {"case-sensitive", splitterConfig({"AND"}, {{"isCaseSensitive", true}}), u"xandyANDz"_qs, {{0, 5}, {8, 9}}},
        {"escape kept without Extended", splitterConfig({"\\t"}), u"a\\tb\tc"_qs, {{0, 1}, {3, 6}}},
        {"escape expanded with Extended",
         splitterConfig({"\\t"}, {{"Extended", true}}),
         u"a\\tb\tc"_qs,
         {{0, 4}, {5, 6}}},
        {"indexes are UTF-16", splitterConfig({","}), u"😀,é"_qs, {{0, 2}, {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StringSplitterTokenizerLine tokenizer(c.config);
        EXPECT_EQ(test::bounds(tokenizer.tokenize(c.line)), c.expected);
    }
}

// The workers differ from the line tokenizer: content without a run gives no token, where the line
// "abc" gives one, and a leading run is kept in the first token, 0-4 instead of 2-4. With a
// minimum of 3, the space at byte 1 of "a b cde f" would close a token of one byte, so it is
// passed over and the token grows to 0-3. The final "f" is kept although it is short. In the
// malformed case \xff counts as one byte, though the character it decodes to takes three bytes in
// UTF-8.
TEST(StringSplitterTokenizerTest, WorkersFormTokensByTheEdgeRules) {
    const struct {
        const char* what;
        TokenizerConfig config;
        QByteArray content;
        Ranges expected;
    } cases[] = {
        {"leading run joins the first token", splitterConfig({" "}), "  ab cd ", {{0, 4}, {5, 7}}},
        {"no run: no token", splitterConfig({" "}), "abc", {}},
        {"only run at byte 0: no token", splitterConfig({" "}), "  abc", {}},
        {"minimumRangeSize, final token exempt",
         splitterConfig({" "}, {{"minimumRangeSize", 3}}),
         "a b cde f",
         {{0, 3}, {4, 7}, {8, 9}}},
        {"bytes follow UTF-8 sizes",
         splitterConfig({"é"}),
         "a\xc3\xa9"
         "b\xc3\xa9",
         {{0, 1}, {3, 4}}},
        {"case folding", splitterConfig({"AND"}), "xandyAndz", {{0, 1}, {4, 5}, {8, 9}}},
        {"É does not match é", splitterConfig({"é"}), "x\xc3\x89y", {}},
        {"Extended tab", splitterConfig({"\\t"}, {{"Extended", true}}), "a\tb", {{0, 1}, {2, 3}}},
        {"first splitter in list order wins", splitterConfig({"ab", "a"}), "aab", {}},
        {"malformed bytes keep exact offsets", splitterConfig({","}), "a\xff,b\xe2\x82,c", {{0, 2}, {3, 6}, {7, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both workers must give the same literal result, which also makes the whole-content
        // worker fit to be the reference in the boundary test further down.
        StringSplitterTokenizerWorkerFull full(-1, c.config);
        EXPECT_EQ(test::runFull(full, c.content), c.expected);
        StringSplitterTokenizerWorkerChunked chunked(-1, c.config);
        EXPECT_EQ(test::runChunked(chunked, c.content, {}), c.expected);
    }
}

// The whole-content worker joins its chunks: a malformed sequence in a later chunk (here cut off by the end of the
// file) must keep its byte offset in the joined text, not the one it had in its own chunk.
TEST(StringSplitterTokenizerTest, FullWorkerKeepsMalformedBytesOfALaterChunkInPlace) {
    // Split at byte 2, the chunks are "a," and "b" with the two malformed bytes. In its own chunk
    // the malformed sequence starts at 1, in the joined text at 3, and the last token must be 2-5.
    const std::vector<Chunk> chunks = test::chunksOf("a,b\xf0\x9f", {2});
    ASSERT_GT(chunks.size(), 1u);
    // If the first chunk had a replacement too, the test would no longer show that one from a
    // later chunk alone is moved to its right place.
    ASSERT_TRUE(chunks.front().replacements.empty());
    StringSplitterTokenizerWorkerFull worker(-1, splitterConfig({","}));
    // The collector is attached before the chunks are added, so that it receives the ranges. The
    // worker only gathers text in appendChunk, and the tokens are formed by processCollected,
    // which therefore comes after the last chunk.
    test::Collector collector(worker);
    for (const Chunk& chunk : chunks) worker.appendChunk(chunk);
    worker.processCollected();
    worker.close();
    EXPECT_EQ(test::bounds(collector.ranges), (Ranges{{0, 1}, {2, 5}}));
}

// The cut at 3 leaves one dash at the end of the first chunk. The worker must neither take it as
// token text nor lose it, so that the splitter is found at 2-4.
TEST(StringSplitterTokenizerTest, ChunkedFindsASplitterAcrossTheBoundary) {
    StringSplitterTokenizerWorkerChunked worker(-1, splitterConfig({"--"}));
    EXPECT_EQ(test::runChunked(worker, "ab--cd", {3}), (Ranges{{0, 2}, {4, 6}}));
    EXPECT_EQ(worker.maxByteSizeOfSlitter(), 2);
}

// With the cut at 3 the chunks are "xAN" and "Dyz", so two UTF-16 units have to be carried over,
// more than the length of 1 reported for the first splitter of the largest byte size.
TEST(StringSplitterTokenizerTest, ChunkedCarryCoversTheLongestSplitterInUtf16) {
    // "€" and "AND" are both 3 bytes; the first of them is 1 UTF-16 unit long, so a carry of that length would lose
    // an "AND" cut after "AN".
    StringSplitterTokenizerWorkerChunked probe(-1, splitterConfig({"€", "AND"}));
    EXPECT_EQ(probe.lengthOfMaxByteSizeSplitter(), 1);
    for (qsizetype cut = 1; cut < 6; ++cut) {
        SCOPED_TRACE(cut);
        StringSplitterTokenizerWorkerChunked worker(-1, splitterConfig({"€", "AND"}));
        EXPECT_EQ(test::runChunked(worker, "xANDyz", {cut}), (Ranges{{0, 1}, {4, 6}}));
    }
}

// An empty list is refused by the two workers, while the line tokenizer accepts it and gives no
// tokens. A value of the wrong JSON type is a different error, and the text "3" is not converted
// to a number.
TEST(StringSplitterTokenizerTest, WorkersRefuseBadParameters) {
    EXPECT_THROW(StringSplitterTokenizerWorkerFull(-1, splitterConfig({})), ArgumentError);
    EXPECT_THROW(StringSplitterTokenizerWorkerChunked(-1, splitterConfig({})), ArgumentError);
    EXPECT_THROW(StringSplitterTokenizerLine(config(R"({"splitters": "x"})")), ParamTypeError);
    EXPECT_THROW(StringSplitterTokenizerLine(config(R"({"splitters": [1]})")), ParamTypeError);
    EXPECT_THROW(StringSplitterTokenizerWorkerFull(-1, config(R"({"splitters": [" "], "minimumRangeSize": "3"})")),
                 ParamTypeError);
    // That this throws is already required above; here only the message is compared.
    try {
        StringSplitterTokenizerWorkerChunked worker(-1, splitterConfig({}));
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), u"Splitters cannot be empty"_qs);
    }
}

// For every chunk boundary and several chunk sizes, the chunked worker gives what the whole-content worker gives.
TEST(StringSplitterTokenizerTest, ChunkedEqualsWholeContentForEveryBoundary) {
    const QByteArray texts[] = {
        "h\xc3\xa9llo, w\xc3\xb6rld;; x\xe2\x82\xac"
        "y\xe2\x82\xac\xe2\x82\xac"
        "z",
        "a\xff,b\xe2\x82,,c\xf0\x9f\x98\x80;d\x80\x80;",
        ",,aab,aANDb and\r\n\r\nx",
        "  lead  and  trail  ",
        "xabc yab b,abcb",
    };
    // The lists contain splitters that overlap, such as "ab" with "a" and "abc" with "b". At the
    // end of a chunk a short match may still turn out to be part of a longer one, so the worker
    // cannot decide too early. One list splits at the replacement character itself, so malformed
    // bytes act as splitters.
    const std::vector<TokenizerConfig> configs = {
        splitterConfig({",", ";"}),
        splitterConfig({"€", "AND", ","}),
        splitterConfig({"ab", "a", ","}),
        splitterConfig({" ", "\\r\\n"}, {{"Extended", true}}),
        splitterConfig({",", " ", ";"}, {{"minimumRangeSize", 3}}),
        splitterConfig({"\xef\xbf\xbd", ","}),
        splitterConfig({"abc", "b", " "}),
    };
    for (const QByteArray& text : texts) {
        for (const TokenizerConfig& c : configs) {
            SCOPED_TRACE(text.toStdString() + " " + c.dump());
            StringSplitterTokenizerWorkerFull full(-1, c);
            const Ranges expected = test::runFull(full, text);
            // Splits the text once at each inner byte, so both chunks are non-empty, also where
            // the cut lies inside a character or a splitter.
            for (qsizetype cut = 1; cut < text.size(); ++cut) {
                StringSplitterTokenizerWorkerChunked worker(-1, c);
                ASSERT_EQ(test::runChunked(worker, text, {cut}), expected) << "cut at " << cut;
            }
            // Chunks of one or two bytes are shorter than some of the splitters, so a match may
            // have to be put together from more than two chunks.
            for (qsizetype size : {1, 2, 3, 5}) {
                StringSplitterTokenizerWorkerChunked worker(-1, c);
                ASSERT_EQ(test::runChunked(worker, text, test::everyNBytes(text.size(), size)), expected)
                    << "chunks of " << size;
            }
        }
    }
}

}  // namespace
}  // namespace mivra
