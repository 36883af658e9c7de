/*
 * Checks the regular-expression splitter and matcher in three forms: a line tokenizer on a decoded
 * string, a worker that gets the whole content, and a chunked worker that must bridge chunk
 * borders. Config builders and tables of cases feed the helpers runFull and runChunked, whose
 * results are compared as plain bounds. Later tests hold chunked runs against one-chunk runs for
 * many cuts, then resume a pass from a restart point learnt earlier and compare it with a pass
 * over the whole text. A worker serves one run only, as it carries state from chunk to chunk.
 */
#include <gtest/gtest.h>

#include "sync/tokenization/regexp_matcher_tokenizer.h"
#include "sync/tokenization/regexp_splitter_tokenizer.h"
#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

using test::Ranges;

// Builds an object with the pattern under the given key and merges the extra options into it.
TokenizerConfig with(const char* key, const char* pattern, nlohmann::ordered_json extra = {}) {
    TokenizerConfig c = {{key, pattern}};
    // The default argument {} makes a JSON null, not an empty object, and update accepts only
    // objects, so the merge is skipped when no options were given.
    if (extra.is_object()) c.update(extra);
    return c;
}
TokenizerConfig split(const char* pattern, nlohmann::ordered_json extra = {}) {
    return with("splitPattern", pattern, std::move(extra));
}
TokenizerConfig match(const char* pattern, nlohmann::ordered_json extra = {}) {
    return with("matchPattern", pattern, std::move(extra));
}

// Runs one config through the three splitter forms. They agree on inner separators and differ at
// the edges of the content, which is why the table has a column for each.
TEST(RegexpSplitterTest, LineAndWorkersFollowTheirEdgeRules) {
    const struct {
        const char* what;
        TokenizerConfig config;
        QByteArray text;
        // Positions in the QString: "hé wö" gives 0-2 and 3-5, as é and ö take one position each.
        // Multi-line mode has no effect here, so "^b" finds nothing in "a\nb\nc" and the line
        // stays one token.
        Ranges line;
        // Byte offsets: the same "hé wö" gives 0-3 and 4-7. Text without a separator is one token,
        // so "abc" gives 0-3.
        Ranges full;
        // Byte offsets too, with two edge rules of its own. A separator at the content start joins
        // the first token, so ",a,b" begins with 0-2 instead of 1-2, and content without a
        // separator gives no range.
        Ranges chunked;
    } cases[] = {
        {"empty gap is no token",
         split(","),
         "a,b,,c",
         {{0, 1}, {2, 3}, {5, 6}},
         {{0, 1}, {2, 3}, {5, 6}},
         {{0, 1}, {2, 3}, {5, 6}}},
        {"match at byte 0", split(","), ",a,b", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}, {{0, 2}, {3, 4}}},
        {"no match", split(","), "abc", {{0, 3}}, {{0, 3}}, {}},
        {"ignores case by default", split("and"), "xANDy", {{0, 1}, {4, 5}}, {{0, 1}, {4, 5}}, {{0, 1}, {4, 5}}},
        {"case-sensitive", split("and", {{"isCaseSensitive", true}}), "xANDy", {{0, 5}}, {{0, 5}}, {}},
        {"adjacent matches merge", split("\\n"), "a\n\nb", {{0, 1}, {3, 4}}, {{0, 1}, {3, 4}}, {{0, 1}, {3, 4}}},
        {"line tokenizer never multi-line",
         split("^b", {{"isMultiline", true}}),
         "a\nb\nc",
         {{0, 5}},
         {{0, 2}, {3, 5}},
         {{0, 2}, {3, 5}}},
        {"dotAll", split("x.y", {{"dotAll", true}}), "ax\nyb", {{0, 1}, {4, 5}}, {{0, 1}, {4, 5}}, {{0, 1}, {4, 5}}},
        {"bytes follow UTF-8",
         split("\\s+"),
         "h\xc3\xa9 w\xc3\xb6",
         {{0, 2}, {3, 5}},
         {{0, 3}, {4, 7}},
         {{0, 3}, {4, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegexpSplitterTokenizerLine line(c.config);
        // The line tokenizer takes decoded text while the workers get the raw bytes, so only the
        // workers' results are offsets into the file.
        EXPECT_EQ(test::bounds(line.tokenize(utf8::decodeLenient(c.text))), c.line);
        RegexpSplitterTokenizerWorkerFull full(-1, c.config);
        EXPECT_EQ(test::runFull(full, c.text), c.full);
        RegexpSplitterTokenizerWorkerChunked chunked(-1, c.config);
        // An empty list of cuts passes the text as a single chunk.
        EXPECT_EQ(test::runChunked(chunked, c.text, {}), c.chunked);
    }
}

TEST(RegexpSplitterTest, ParagraphBreakSplitOverTwoChunks) {
    // The cut at 3 falls between the two line breaks. Neither "ab\n" nor "\ncd" holds a run of
    // two, so the match exists only if the end of the first chunk is kept for the second.
    RegexpSplitterTokenizerWorkerChunked worker(-1, split("(\\r\\n|\\n){2,}"));
    EXPECT_EQ(test::runChunked(worker, "ab\n\ncd", {3}), (Ranges{{0, 2}, {4, 6}}));
}

// A separator longer than the carry is taken in pieces; the pieces of one at the content start still join the
// first token, as one chunk would have it.
TEST(RegexpSplitterTest, LongLeadingSeparatorCutByABoundary) {
    const QByteArray text = QByteArray(3000, '-') + "ab-cd";
    RegexpSplitterTokenizerWorkerChunked whole(-1, split("-+"));
    const Ranges expected = test::runChunked(whole, text, {});
    // The 3000 dashes join "ab" as 0-3002, the dash at 3002 separates, and "cd" is 3003-3005.
    EXPECT_EQ(expected, (Ranges{{0, 3002}, {3003, 3005}}));
    // The cuts fall inside the dashes, right after them at 3000, and inside "ab" at 3001.
    for (qsizetype cut : {1500, 2000, 2999, 3000, 3001}) {
        RegexpSplitterTokenizerWorkerChunked worker(-1, split("-+"));
        EXPECT_EQ(test::runChunked(worker, text, {cut}), expected) << cut;
    }
}

// Errors surface in the constructor, before there is text: an unclosed group is a RegexError,
// while a number as pattern or a string for a flag is a ParamTypeError.
TEST(RegexpSplitterTest, BadParametersFailConstruction) {
    EXPECT_THROW(RegexpSplitterTokenizerLine(split("a(")), RegexError);
    EXPECT_THROW(RegexpSplitterTokenizerWorkerFull(-1, test::config(R"({"splitPattern": 3})")), ParamTypeError);
    EXPECT_THROW(RegexpSplitterTokenizerWorkerChunked(-1, split(",", {{"unicode", "yes"}})), ParamTypeError);
}

// The full and the chunked matcher have no differing edge rules, so one column serves both. Only
// the line tokenizer reports empty matches.
TEST(RegexpMatcherTest, LineAndWorkersReportMatches) {
    const struct {
        const char* what;
        TokenizerConfig config;
        QByteArray text;
        // Positions in the decoded string. In the malformed case the two bytes e2 82 become one
        // replacement character, so the last b is at 6 here.
        Ranges line;
        // Byte offsets, where the same b is at 7 because e2 82 counts as two bytes. Empty ranges
        // do not appear in this column.
        Ranges workers;
    } cases[] = {
        {"digits", match("\\d+"), "a12b345", {{1, 3}, {4, 7}}, {{1, 3}, {4, 7}}},
        {"empty matches only on lines", match("\\d*"), "ab", {{0, 0}, {1, 1}, {2, 2}}, {}},
        {"\\w is ASCII, bytes follow UTF-8",
         match("\\w+"),
         "h\xc3\xa9llo w\xc3\xb6rld",
         {{0, 1}, {2, 5}, {6, 7}, {8, 11}},
         {{0, 1}, {3, 6}, {7, 8}, {10, 13}}},
        {"adjacent matches stay apart", match("ab"), "abab", {{0, 2}, {2, 4}}, {{0, 2}, {2, 4}}},
        {"ignores case by default", match("abc"), "ABC aBc", {{0, 3}, {4, 7}}, {{0, 3}, {4, 7}}},
        {"case-sensitive", match("abc", {{"isCaseSensitive", true}}), "ABC abc", {{4, 7}}, {{4, 7}}},
        {"malformed bytes keep offsets",
         match("b+"),
         "a\xff\xfe"
         "bb\xe2\x82"
         "b",
         {{3, 5}, {6, 7}},
         {{3, 5}, {7, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegexpMatcherTokenizerLine line(c.config);
        EXPECT_EQ(test::bounds(line.tokenize(utf8::decodeLenient(c.text))), c.line);
        RegexpMatchTokenizerWorkerFull full(-1, c.config);
        EXPECT_EQ(test::runFull(full, c.text), c.workers);
        RegexpMatchTokenizerWorkerChunked chunked(-1, c.config);
        EXPECT_EQ(test::runChunked(chunked, c.text, {}), c.workers);
    }
}

TEST(RegexpMatcherTest, RunAcrossABoundaryIsOneRange) {
    const QByteArray text = "xx" + QByteArray(10, 'a') + "yy";
    // The text has 14 bytes and the run covers 2 to 12. Cuts 3 to 11 split the run, 2 and 12 touch
    // its edges, and the others leave it whole within one chunk.
    for (qsizetype cut = 1; cut < text.size(); ++cut) {
        RegexpMatchTokenizerWorkerChunked worker(-1, match("a+"));
        EXPECT_EQ(test::runChunked(worker, text, {cut}), (Ranges{{2, 12}})) << cut;
    }
}

TEST(RegexpMatcherTest, MatchLongerThanTheCarryIsOneRange) {
    const QByteArray text = "x" + QByteArray(10000, 'a') + "y";
    // The text has 10002 bytes, so blocks of 1500 spread the match over seven chunks, and 65536
    // takes it in one as the plain case.
    for (qsizetype size : {1500, 4096, 4097, 6000, 65536}) {
        RegexpMatchTokenizerWorkerChunked worker(-1, match("a+"));
        EXPECT_EQ(test::runChunked(worker, text, test::everyNBytes(text.size(), size)), (Ranges{{1, 10001}})) << size;
    }
}

TEST(RegexpMatcherTest, SmallAreasAreCarriedWholeWithTrueOffsets) {
    RegexpMatchTokenizerWorkerChunked worker(-1, match("\\d+"));
    // The chunks are "a1", " b2", "2 c3" and "33 d". The first number ends exactly at a border and
    // the other two are cut, yet 22 must come out as 4-6 and 333 as 8-11.
    EXPECT_EQ(test::runChunked(worker, "a1 b22 c333 d", {2, 5, 9}), (Ranges{{1, 2}, {4, 6}, {8, 11}}));
}

TEST(RegexpMatcherTest, CatastrophicPatternFailsTheTokenizerQuickly) {
    // The closing b keeps $ from matching after the run, so the nested quantifiers make a
    // backtracking engine try the ways of dividing 40 letters into groups, a number that doubles
    // with each letter. The limit has to end this with an error.
    const QByteArray text = QByteArray(40, 'a') + "b";
    RegexpMatchTokenizerWorkerFull full(-1, match("(a+)+$", {{"isCaseSensitive", true}}));
    EXPECT_THROW(test::runFull(full, text), RegexLimitError);
    RegexpMatchTokenizerWorkerChunked chunked(-1, match("(a+)+$", {{"isCaseSensitive", true}}));
    EXPECT_THROW(test::runChunked(chunked, text, {}), RegexLimitError);
    // The line tokenizer pays the limit once; later lines fail at once.
    RegexpMatcherTokenizerLine line(match("(a+)+$", {{"isCaseSensitive", true}}));
    EXPECT_THROW(line.tokenize(QString::fromLatin1(text)), RegexLimitError);
    // On its own "aaa" matches at the first try, so the error can only come from the failure the
    // object remembers.
    EXPECT_THROW(line.tokenize(u"aaa"_qs), RegexLimitError);
}

// Chunked results equal one-chunk results for every boundary and several chunk sizes, for patterns whose matches
// depend on the text around them.
TEST(RegexpChunkedTest, ChunkedEqualsWholeForEveryBoundary) {
    // Multi-byte characters, a lone 0xFF and a cut-off sequence make cuts fall inside characters
    // as well as between them. The literals are broken after some escapes because a following a, b
    // or f would be read as another hex digit.
    const QByteArray texts[] = {
        "foo xfoo foo\nfoo b\xc3\xa9ta $12 $3a\r\nbar\xe2\x80\xa8"
        "foo --- x ---\n\ny 4.5e-3 -7",
        "\xff"
        "ab\xe2\x82 cd\n\nab$ ab\n"
        "\xf0\x9f\x98\x80"
        "ab ab",
    };
    // The kind picks the worker. Patterns such as "ab$" and "^." go wrong if a chunk's end or
    // start is taken for that of the content; the look-behinds and \b need the character before
    // the cut; the number pattern can still grow after it.
    const std::vector<std::pair<const char*, TokenizerConfig>> configs = {
        {"matchPattern", match("\\bfoo\\b")},
        {"matchPattern", match("^\\w+", {{"isMultiline", true}})},
        {"matchPattern", match("\\w+$", {{"isMultiline", true}})},
        {"matchPattern", match("ab$")},
        {"matchPattern", match("^.")},
        {"matchPattern", match("(?<=\\$)\\d+")},
        {"matchPattern", match("(?<!x)foo")},
        {"matchPattern", match("-?\\d+(\\.\\d+)?([eE]-?\\d+)?")},
        {"matchPattern", match("\\p{L}+", {{"unicode", true}})},
        {"splitPattern", split("\\bfoo\\b")},
        {"splitPattern", split("^", {{"isMultiline", true}})},
        {"splitPattern", split("$", {{"isMultiline", true}})},
        {"splitPattern", split("(?<=a)b")},
        {"splitPattern", split("-{3,}((\\s|\\r|\\n)+)?", {{"isMultiline", true}})},
        {"splitPattern", split("(\\r\\n|\\n){2,}")},
        {"splitPattern", split("\\s+")},
    };
    auto run = [](const char* kind, const TokenizerConfig& c, const QByteArray& text,
                  const std::vector<qsizetype>& cuts) {
        // Compares the characters; == on two const char* would compare addresses.
        if (std::string(kind) == "matchPattern") {
            RegexpMatchTokenizerWorkerChunked worker(-1, c);
            return test::runChunked(worker, text, cuts);
        }
        RegexpSplitterTokenizerWorkerChunked worker(-1, c);
        return test::runChunked(worker, text, cuts);
    };
    for (const QByteArray& text : texts) {
        for (const auto& [kind, c] : configs) {
            SCOPED_TRACE(c.dump() + " on " + text.toStdString());
            const Ranges expected = run(kind, c, text, {});
            // Only the matcher is held against the full worker, since the two splitter workers
            // differ by design when the content starts with a separator or has none.
            if (std::string(kind) == "matchPattern") {
                RegexpMatchTokenizerWorkerFull full(-1, c);
                ASSERT_EQ(test::runFull(full, text), expected);
            }
            for (qsizetype cut = 1; cut < text.size(); ++cut) ASSERT_EQ(run(kind, c, text, {cut}), expected) << cut;
            // With one byte per chunk each multi-byte character is split, and matches have to be
            // put together over many chunks.
            for (qsizetype size : {1, 2, 3, 5})
                ASSERT_EQ(run(kind, c, text, test::everyNBytes(text.size(), size)), expected) << "size " << size;
        }
    }
}

}  // namespace
}  // namespace mivra

namespace mivra {
namespace {

// Areas longer than the carry: the text before each area's search start is real text, so look-behind, \b and
// multi-line ^ never match at a chunk or carry start.
TEST(RegexpChunkedTest, ContextBeforeAChunkIsTheRealText) {
    QByteArray text;
    // 20000 entries of 5 bytes make 100000 bytes. As 65536 is 13107 * 5 + 1, a cut there falls
    // right after an x and the next chunk starts with "foo", just where a pattern blind to the
    // text before it would match.
    for (int i = 0; i < 20000; ++i) text += "xfoo ";
    const struct {
        const char* pattern;
        size_t expected;
    } cases[] = {{"(?<!x)foo", 0}, {"\\bfoo", 0}, {"^foo", 0}, {"foo", 20000}, {"\\bxfoo\\b", 20000}};
    for (const auto& c : cases) {
        for (qsizetype size : {7000, 65536}) {
            SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(size));
            RegexpMatchTokenizerWorkerChunked matcher(-1, match(c.pattern, {{"isMultiline", true}}));
            EXPECT_EQ(test::runChunked(matcher, text, test::everyNBytes(text.size(), size)).size(), c.expected);
            RegexpSplitterTokenizerWorkerChunked whole(-1, split(c.pattern, {{"isMultiline", true}}));
            const Ranges expected = test::runChunked(whole, text, {});
            // A chunked splitter without a separator gives no range, so the patterns that match
            // nowhere must leave this empty and the others must not.
            EXPECT_EQ(expected.empty(), c.expected == 0);
            RegexpSplitterTokenizerWorkerChunked splitter(-1, split(c.pattern, {{"isMultiline", true}}));
            EXPECT_EQ(test::runChunked(splitter, text, test::everyNBytes(text.size(), size)), expected);
        }
    }
}

}  // namespace
}  // namespace mivra

namespace mivra {
namespace {

// The chunks of `bytes` from the offset `from` on as the engine reads them: in blocks that end at multiples of
// `block`.
std::vector<Chunk> chunksFrom(const QByteArray& bytes, int64_t from, qsizetype block) {
    // Starting the decoder at `from` keeps the chunk offsets relative to the file, not to the part
    // that is read.
    PositionTrackingUtf8Decoder decoder(from);
    std::vector<Chunk> chunks;
    for (int64_t at = from; at < bytes.size();) {
        // Rounds up to the next multiple: from 1500 with blocks of 1000 the ends are 2000, 3000
        // and so on. A resumed pass thus has a shorter first chunk, then the same borders as a
        // whole pass.
        const int64_t next = std::min<int64_t>(bytes.size(), (at / block + 1) * block);
        chunks.push_back(decoder.feed(bytes.mid(at, next - at)));
        at = next;
    }
    // finish may still give one more chunk, which has to follow the fed ones to keep the order.
    if (auto tail = decoder.finish()) chunks.push_back(*tail);
    return chunks;
}

// A chunked worker of either kind over the chunks; its ranges, and the restart point it learnt.
struct ChunkedRun {
    Ranges ranges;
    // Empty when the pass found no point from which a later one could carry on.
    std::optional<int64_t> restart;
};

// Without resumeAt this is a pass from byte 0. With it, the worker is told the restart point, but
// reading begins earlier by the bytes its pattern may look back on.
ChunkedRun runFrom(const char* kind, const TokenizerConfig& config, const QByteArray& bytes, qsizetype block,
                   std::optional<int64_t> resumeAt = std::nullopt) {
    std::unique_ptr<ChunkedContentWorker> worker;
    if (std::string(kind) == "matchPattern")
        worker = std::make_unique<RegexpMatchTokenizerWorkerChunked>(-1, config);
    else
        worker = std::make_unique<RegexpSplitterTokenizerWorkerChunked>(-1, config);
    EXPECT_TRUE(worker->learnsRestartPoint());
    int64_t from = 0;
    // The extra bytes give look-behind and \b their real context, and max stops at the file start.
    // A byte whose top two bits are 10 continues a UTF-8 character, so the loop steps back from 82
    // or ac to the leading e2 of a euro sign.
    if (resumeAt) {
        worker->resumeAt(*resumeAt);
        // Back to a character's first byte, as the sync does.
        from = std::max<int64_t>(0, *resumeAt - worker->lookbehindBytes());
        while (from > 0 && (bytes[qsizetype(from)] & 0xC0) == 0x80) --from;
    }
    test::Collector collector(*worker);
    for (const Chunk& chunk : chunksFrom(bytes, from, block)) worker->processChunk(chunk);
    // Only close tells the worker that no text follows, so the ranges and the restart point are
    // read after it.
    worker->close();
    return {test::bounds(collector.ranges), worker->restartPoint()};
}

// A pass over a file with text appended that carries on from the restart point its last pass learnt gives, with the
// ranges kept before that point, what a pass over the whole file gives; also where the appended text completes a
// match the old end cut, meets a look-ahead far behind, or needs the text before the restart point (look-behind,
// `\b`, a character the old end split). A restart point taken one match late does not.
TEST(RegexpChunkedTest, CarryingOnFromTheRestartPointEqualsAWholePass) {
    QByteArray body;
    // The 600 lines come to 19640 bytes, one read with blocks of 65536 and twenty with blocks of
    // 1000.
    for (int i = 0; i < 600; ++i) body += "entry " + QByteArray::number(i * 7) + " of the log, word zulu\n";
    QByteArray far;  // longer than the carry
    for (int i = 0; i < 300; ++i) far += "filler line\n";
    const struct {
        const char* what;
        const char* kind;
        TokenizerConfig config;
        // The file at the first pass. It may end inside a number, a word or even a character,
        // which the appended text then completes.
        QByteArray before;
        // Added for the second pass. In the split character case e2 82 is completed by ac to a
        // euro sign, a match that did not exist before.
        QByteArray appended;
        bool learns;       // the first pass learns a restart point
        bool lateDiffers;  // a restart point one match late gives other ranges
    } cases[] = {
        {"digits at the old end", "matchPattern", match("\\d+"), body + "id 123", "456 done\n", true, true},
        {"a look-ahead met by the appended text", "matchPattern", match("foo(?=[\\s\\S]*END)"),
         body + "foo one\nfoo two\n", "the END\n", true, false},
        {"a look-ahead too far back to carry", "matchPattern", match("foo(?=[\\s\\S]*END)"), body + "foo\n" + far + far,
         "the END\n", false, false},
        {"a match running to the end", "matchPattern", match("q[\\s\\S]*y"), body + "q and", " so y\n", true, false},
        {"$ at the old end", "matchPattern", match("\\d+$"), body + "x 12", " more\n", true, true},
        {"$ at the old end, then digits", "matchPattern", match("\\d+$"), body + "x 12", "34", true, true},
        {"\\b at the old end", "matchPattern", match("\\bword\\b"), body + "a word", "y and word\n", true, true},
        {"an empty-matching pattern", "matchPattern", match("x*"), body + "xx", "xy\n", true, true},
        {"a look-behind before the restart point", "matchPattern", match("(?<=ab)cd"), body + "ab", "cd\n", true,
         false},
        {"a look-behind across the restart point", "matchPattern", match("(?<=\\d{3})[a-z]+"), body + " 123ab",
         "cd ok\n", true, true},
        {"a character split at the old end", "matchPattern", match("\\d+|\\u20ac"), body + "12 \xe2\x82",
         "\xac"
         "9\n",
         true, false},
        {"multi-line ^ after the old end", "matchPattern", match("^\\w+", {{"isMultiline", true}}), body + "last\n",
         "next line\n", true, false},
        {"a long match in the appended text", "matchPattern", match("<<[\\s\\S]*?>>"), body,
         "<<" + far + far + ">> and <<short>>\n", true, false},
        {"a separator run over the old end", "splitPattern", split("\\s+"), body + "end  ", " more\n", true, false},
        {"a token over the old end", "splitPattern", split("\\s+"), body + "wor", "d next\n", true, true},
        {"a separator with a look-behind", "splitPattern", split("(?<=\\d) "), body + "ab 1", " cd\n", true, false},
        {"a splitter with no separator yet", "splitPattern", split("@@"), body, "a@@b\n", false, false},
    };
    for (const auto& c : cases) {
        for (qsizetype block : {qsizetype(65536), qsizetype(1000)}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            const QByteArray after = c.before + c.appended;
            const ChunkedRun first = runFrom(c.kind, c.config, c.before, block);
            const Ranges whole = runFrom(c.kind, c.config, after, block).ranges;
            // No point is learnt in two cases: a "foo" whose look-ahead is still open 7200 bytes
            // before the end, and a splitter without a separator, where a first one would make a
            // token reaching back to byte 0.
            ASSERT_EQ(first.restart.has_value(), c.learns);
            if (!first.restart) continue;
            const int64_t restart = *first.restart;
            // The point must lie near the old end, at most about two body lines before the
            // appended part. A point at 0 would also give correct ranges but save no work.
            EXPECT_GT(restart, int64_t(body.size()) - 64);
            EXPECT_LE(restart, int64_t(c.before.size()));
            // Joins what the sync would keep with what the new pass finds: first-pass ranges that
            // start before `from`, then those of the resumed pass.
            const auto carriedOn = [&](int64_t from) {
                Ranges ranges;
                for (const auto& r : first.ranges)
                    if (r.first < from) ranges.push_back(r);
                const Ranges rest = runFrom(c.kind, c.config, after, block, from).ranges;
                // A range before the restart point could repeat one that was kept; the text read
                // for look-behind must yield none.
                for (const auto& r : rest) EXPECT_GE(r.first, from);
                ranges.insert(ranges.end(), rest.begin(), rest.end());
                return ranges;
            };
            EXPECT_EQ(carriedOn(restart), whole);
            // In the digits case the first range left over is 123 at 19643-19646. Carrying on at
            // 19646 keeps it and then finds only 456, while the whole pass gives the single range
            // 19643-19649. This shows that the restart point is not merely early enough by luck.
            if (c.lateDiffers) {
                // One match late: past the end of the first range that the restart point left to the next pass.
                const auto next = std::find_if(first.ranges.begin(), first.ranges.end(),
                                               [&](const auto& r) { return r.first >= restart; });
                // ASSERT, because next is dereferenced right after.
                ASSERT_NE(next, first.ranges.end());
                EXPECT_NE(carriedOn(next->second), whole);
            }
        }
    }
}

}  // namespace
}  // namespace mivra
