/*
 * Checks how SearchIndexTokenizerWorkerChunked cuts a file's bytes into text blocks, and that the
 * cuts stay the same however the bytes arrive. Content goes through test::runChunkedRanges, whose
 * last argument gives the byte offsets where it is split into chunks, and comes back as FileRange
 * blocks. Tests with fixed expectations compare the block bounds with literal numbers. The others
 * first run the content unsplit and take that result as the reference for the split runs. Every
 * run gets a newly built worker, so nothing carried over from one run can hide a fault in the
 * next.
 */
#include "sync/tokenization/search_index_tokenizer_worker.h"

#include <gtest/gtest.h>

#include "base/text/utf8_decoder.h"
#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

using test::Ranges;

// Lines are joined by single breaks with none at the end, so the total is count * length + count -
// 1 bytes: lines(10, 10) gives 109, with line k starting at byte 11 * k. Each line has its own
// letter, starting at 'a', so a count above 26 would run past 'z'.
QByteArray lines(int count, int length) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (i) out += '\n';
        out += QByteArray(length, char('a' + i));
    }
    return out;
}

// Decodes the bytes between a block's bounds afresh and expects the block's text to equal that,
// which ties the text to the byte offsets even where the content is malformed. The ASSERT leaves
// this helper only; the calling test goes on.
void expectTextsMatchBytes(const std::vector<FileRange>& blocks, const QByteArray& bytes) {
    for (const FileRange& block : blocks) {
        ASSERT_TRUE(block.text.has_value());
        EXPECT_EQ(*block.text, utf8::decodeLenient(bytes.mid(block.start, block.end - block.start)))
            << block.start << "-" << block.end;
    }
}

TEST(SearchIndexTokenizerWorkerTest, CutsBlocksAtLineBreaks) {
    const struct {
        const char* what;
        QByteArray content;
        Ranges expected;
    } cases[] = {
        {"long line then short last block", QByteArray(70, 'x') + "\n" + QByteArray(10, 'y'), {{0, 70}, {71, 81}}},
        {"short lines join until 64 bytes", lines(10, 10), {{0, 65}, {66, 109}}},
        {"CR LF is one run", QByteArray(64, 'x') + "\r\n" + "y", {{0, 64}, {66, 67}}},
        {"empty lines are one run", QByteArray(64, 'x') + "\n\n\n\r\n" + "y", {{0, 64}, {69, 70}}},
        {"leading breaks belong to the first block", "\n\n" + QByteArray(70, 'x') + "\nz", {{0, 72}, {73, 74}}},
        {"no line break: one block", QByteArray(30, 'x'), {{0, 30}}},
        {"trailing accepted run: no empty block", QByteArray(64, 'x') + "\n", {{0, 64}}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchIndexTokenizerWorkerChunked worker(5, {});
        const auto blocks = test::runChunkedRanges(worker, c.content, {});
        EXPECT_EQ(test::bounds(blocks), c.expected);
        expectTextsMatchBytes(blocks, c.content);
    }
}

// The text places multi-byte characters, malformed bytes and two-byte breaks near the points where
// blocks end. With the 64-byte rule the blocks are 0-71, 73-137, 141-215 and 216-218. The second
// is exactly 64 bytes, two malformed ones and 62 letters, so an error of one byte in counting
// would move the cut. The last is a character cut off by the end of the file.
TEST(SearchIndexTokenizerWorkerTest, ChunkedEqualsWholeForEveryBoundary) {
    QByteArray text = "h\xc3\xa9llo\r\n" + QByteArray(60, 'w') + "\xe2\x82\xac\n\n\xff\xfe" + QByteArray(62, 'z') +
                      "\r\n\r\n" + "\xf0\x9f\x98\x80" + QByteArray(70, 'q') + "\n\xe2\x82";
    SearchIndexTokenizerWorkerChunked whole(5, {});
    const auto expected = test::runChunkedRanges(whole, text, {});
    // Guards the comparison below: with a single block, equal bounds would say little about where
    // blocks are cut.
    ASSERT_GE(expected.size(), 3u);
    expectTextsMatchBytes(expected, text);
    // Starts at 1 and stops before the size, so both chunks hold at least one byte. The cuts fall
    // inside characters, between CR and LF, and inside runs of breaks, so the worker has to carry
    // unfinished pieces over to the next chunk.
    for (qsizetype cut = 1; cut < text.size(); ++cut) {
        SearchIndexTokenizerWorkerChunked worker(5, {});
        const auto blocks = test::runChunkedRanges(worker, text, {cut});
        ASSERT_EQ(test::bounds(blocks), test::bounds(expected)) << "cut at " << cut;
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].text, expected[i].text) << "cut at " << cut;
    }
    // With chunks of one byte, a four-byte character or a run of four break bytes is spread over
    // four chunks, so state must survive more than one boundary.
    for (qsizetype size : {1, 2, 3, 7}) {
        SearchIndexTokenizerWorkerChunked worker(5, {});
        const auto blocks = test::runChunkedRanges(worker, text, test::everyNBytes(text.size(), size));
        ASSERT_EQ(test::bounds(blocks), test::bounds(expected)) << "chunks of " << size;
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].text, expected[i].text);
    }
}

// With no accepted break, the size limit alone must end the blocks, otherwise a block would grow
// with the file.
TEST(SearchIndexTokenizerWorkerTest, BoundsBlocksThatNoAcceptedLineBreakEnds) {
    // About 2.5 MiB each: two-byte characters without a line break, and a short line followed by line breaks only
    // (a run kept inside the block, since the line before it is shorter than 64 bytes).
    QByteArray noBreaks;
    for (int i = 0; i < 1310720; ++i) noBreaks += "\xc3\xa9";
    // Makes the length odd, 2621441 bytes, so the text does not end on a two-byte character.
    noBreaks += "x";
    const QByteArray onlyBreaks = "ab" + QByteArray(1310720, '\n') + QByteArray(1310720, '\r') + "\ny";
    for (const QByteArray& text : {noBreaks, onlyBreaks}) {
        // Holds the blocks of the first chunk size for the current text. It is declared inside the
        // outer loop because the two texts are not expected to share their cuts.
        std::vector<FileRange> first;
        // 65536 is even, so those chunks keep the two-byte characters whole; 100003 is odd, so the
        // first chunk ends in the middle of one.
        for (qsizetype size : {65536, 100003}) {
            SCOPED_TRACE(size);
            SearchIndexTokenizerWorkerChunked worker(5, {});
            const auto blocks = test::runChunkedRanges(worker, text, test::everyNBytes(text.size(), size));
            ASSERT_EQ(blocks.size(), 3u);
            // Here a block must start exactly where the one before it ended. A cut made by the
            // size limit drops no bytes, unlike a cut at a line break, which leaves the break out.
            int64_t expectedStart = 0;
            for (const FileRange& block : blocks) {
                EXPECT_EQ(block.start, expectedStart);
                EXPECT_LE(block.end - block.start, SearchIndexTokenizerWorkerChunked::kMaxBlockBytes);
                expectedStart = block.end;
            }
            EXPECT_EQ(expectedStart, text.size());
            expectTextsMatchBytes(blocks, text);
            // The cuts lie at the same bytes whatever the chunk size.
            if (first.empty())
                first = blocks;
            else
                EXPECT_EQ(test::bounds(blocks), test::bounds(first));
        }
    }
}

// A line longer than a block is cut where a word ends (after a character the index keeps in no word), looking back at
// most the look-back distance, so that no word is lost between two blocks; here on blocks of 100 bytes.
TEST(SearchIndexTokenizerWorkerTest, CutsALongLineWhereAWordEnds) {
    const SearchBlockLimits limits{100, 16};
    QByteArray words;
    for (int i = 0; i < 30; ++i) words += "abcdefgh ";
    QByteArray accented;
    // Each pair takes three bytes. In the combining mark case the pairs start at byte 91, so byte
    // 100 lies right after an accent: if a mark ended a word, the cut would be there and not at
    // 91.
    for (int i = 0; i < 10; ++i) accented += "e\xcc\x81";  // e and a combining acute accent
    QByteArray twoByteLetters;
    for (int i = 0; i < 45; ++i) twoByteLetters += "\xc3\xa9";
    const struct {
        const char* what;
        QByteArray content;
        Ranges expected;
    } cases[] = {
        {"words: each block ends after a space", words, {{0, 99}, {99, 198}, {198, 270}}},
        {"a word longer than the look-back is cut at the size",
         QByteArray(10, 'x') + " " + QByteArray(200, 'y'),
         {{0, 100}, {100, 200}, {200, 211}}},
        {"two-byte letters", twoByteLetters + " " + twoByteLetters.left(40), {{0, 91}, {91, 131}}},
        {"a comma ends a word", QByteArray(95, 'a') + "," + QByteArray(20, 'b'), {{0, 96}, {96, 116}}},
        {"a dash ends a word", QByteArray(93, 'a') + "\xe2\x80\x94" + QByteArray(20, 'b'), {{0, 96}, {96, 116}}},
        {"a replacement character ends a word",
         QByteArray(95, 'a') + "\xff" + QByteArray(20, 'b'),
         {{0, 96}, {96, 116}}},
        {"a combining mark belongs to its word", QByteArray(90, 'a') + " " + accented, {{0, 91}, {91, 121}}},
        {"the size falls where a word ends", QByteArray(100, 'a') + " " + QByteArray(10, 'b'), {{0, 100}, {100, 111}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Passing limits replaces the worker's default block size and look-back. In the last case
        // the cut stays at 100 because the character after it is the space, which then opens the
        // second block.
        SearchIndexTokenizerWorkerChunked worker(5, {}, limits);
        const auto blocks = test::runChunkedRanges(worker, c.content, {});
        EXPECT_EQ(test::bounds(blocks), c.expected);
        expectTextsMatchBytes(blocks, c.content);
    }
}

// The word's end is looked for in the text of earlier chunks too: the cuts do not depend on where the chunks were cut.
TEST(SearchIndexTokenizerWorkerTest, WordEndsAreFoundAcrossChunkBoundaries) {
    const SearchBlockLimits limits{100, 24};
    QByteArray text;
    // The runs of z grow from 20 to 65 bytes, so some are shorter than the 24-byte look-back and
    // some longer, and the positions of the cuts keep shifting against the words. The literal is
    // split before "ext" because an 'e' directly after \x80 would be read as one more hex digit.
    for (int i = 0; i < 6; ++i)
        text +=
            "h\xc3\xa9llo w\xc3\xb6rld \xf0\xa0\x80\x80"
            "ext e\xcc\x81t\xc3\xa9 \xff" +
            QByteArray(20 + 9 * i, 'z') + ", \xf0\x9f\x98\x80 and more words ";
    // 150 equal letters cannot fit in a block of 100 bytes, so at least one cut must fall inside
    // them.
    text += "\n" + QByteArray(150, 'q');
    SearchIndexTokenizerWorkerChunked whole(5, {}, limits);
    const auto expected = test::runChunkedRanges(whole, text, {});
    ASSERT_GE(expected.size(), 8u);
    expectTextsMatchBytes(expected, text);
    for (const FileRange& block : expected) EXPECT_LE(block.end - block.start, limits.maxBlockBytes);
    // Each cut inside a line lies next to a character that is no letter, digit or mark, or inside a run of one letter
    // longer than the look-back.
    int insideLongWords = 0;
    // Looks at each pair of neighbouring blocks; writing k + 1 < size() also avoids wrapping below
    // zero for an empty result.
    for (size_t k = 0; k + 1 < expected.size(); ++k) {
        const int64_t at = expected[k].end;
        // A gap between two blocks is a line break that was left out, so that cut needs no word
        // end.
        if (expected[k + 1].start != at) continue;
        const auto endsWord = [](char32_t c) { return !QChar::isLetterOrNumber(c) && !QChar::isMark(c); };
        // Decodes both sides of the cut and looks at the last character before it and the first
        // after it. One of them is enough: a block may end after a space or just before one. A
        // malformed byte decodes to the replacement character, which is no letter, digit or mark.
        const bool wordEnd = endsWord(utf8::decodeLenient(text.left(at)).toUcs4().back()) ||
                             endsWord(utf8::decodeLenient(text.mid(at)).toUcs4().front());
        // Compares the 24 bytes before the cut and the one after it with 25 copies of that last
        // byte. For a cut at 100 these are bytes 76 to 100.
        const bool longWord = text.mid(at - limits.wordLookBackBytes, limits.wordLookBackBytes + 1) ==
                              QByteArray(limits.wordLookBackBytes + 1, text.at(at));
        EXPECT_TRUE(wordEnd || longWord) << "cut at " << at;
        insideLongWords += longWord;
    }
    // Makes sure that the fallback for long words was really used, so the check above was not met
    // by word ends alone.
    EXPECT_GE(insideLongWords, 1);
    for (qsizetype cut = 1; cut < text.size(); ++cut) {
        SearchIndexTokenizerWorkerChunked worker(5, {}, limits);
        const auto blocks = test::runChunkedRanges(worker, text, {cut});
        ASSERT_EQ(test::bounds(blocks), test::bounds(expected)) << "cut at " << cut;
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].text, expected[i].text) << "cut at " << cut;
    }
    // In chunks of one byte the 24-byte look-back spans 24 chunks, so the worker must keep that
    // much earlier text, and its byte offsets, at hand.
    for (qsizetype size : {1, 2, 3, 7}) {
        SearchIndexTokenizerWorkerChunked worker(5, {}, limits);
        const auto blocks = test::runChunkedRanges(worker, text, test::everyNBytes(text.size(), size));
        ASSERT_EQ(test::bounds(blocks), test::bounds(expected)) << "chunks of " << size;
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].text, expected[i].text);
    }
}

}  // namespace
}  // namespace mivra
