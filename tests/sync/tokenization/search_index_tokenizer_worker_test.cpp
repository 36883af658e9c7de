#include "sync/tokenization/search_index_tokenizer_worker.h"

#include <gtest/gtest.h>

#include "base/utils/utf8_decoder.h"
#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

using test::Ranges;

QByteArray lines(int count, int length) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (i) out += '\n';
        out += QByteArray(length, char('a' + i));
    }
    return out;
}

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

TEST(SearchIndexTokenizerWorkerTest, ChunkedEqualsWholeForEveryBoundary) {
    QByteArray text = "h\xc3\xa9llo\r\n" + QByteArray(60, 'w') + "\xe2\x82\xac\n\n\xff\xfe" + QByteArray(62, 'z') +
                      "\r\n\r\n" + "\xf0\x9f\x98\x80" + QByteArray(70, 'q') + "\n\xe2\x82";
    SearchIndexTokenizerWorkerChunked whole(5, {});
    const auto expected = test::runChunkedRanges(whole, text, {});
    ASSERT_GE(expected.size(), 3u);
    expectTextsMatchBytes(expected, text);
    for (qsizetype cut = 1; cut < text.size(); ++cut) {
        SearchIndexTokenizerWorkerChunked worker(5, {});
        const auto blocks = test::runChunkedRanges(worker, text, {cut});
        ASSERT_EQ(test::bounds(blocks), test::bounds(expected)) << "cut at " << cut;
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].text, expected[i].text) << "cut at " << cut;
    }
    for (qsizetype size : {1, 2, 3, 7}) {
        SearchIndexTokenizerWorkerChunked worker(5, {});
        const auto blocks = test::runChunkedRanges(worker, text, test::everyNBytes(text.size(), size));
        ASSERT_EQ(test::bounds(blocks), test::bounds(expected)) << "chunks of " << size;
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i].text, expected[i].text);
    }
}

TEST(SearchIndexTokenizerWorkerTest, BoundsBlocksThatNoAcceptedLineBreakEnds) {
    // About 2.5 MiB each: two-byte characters without a line break, and a short line followed by line breaks only
    // (a run kept inside the block, since the line before it is shorter than 64 bytes).
    QByteArray noBreaks;
    for (int i = 0; i < 1310720; ++i) noBreaks += "\xc3\xa9";
    noBreaks += "x";
    const QByteArray onlyBreaks = "ab" + QByteArray(1310720, '\n') + QByteArray(1310720, '\r') + "\ny";
    for (const QByteArray& text : {noBreaks, onlyBreaks}) {
        std::vector<FileRange> first;
        for (qsizetype size : {65536, 100003}) {
            SCOPED_TRACE(size);
            SearchIndexTokenizerWorkerChunked worker(5, {});
            const auto blocks = test::runChunkedRanges(worker, text, test::everyNBytes(text.size(), size));
            ASSERT_EQ(blocks.size(), 3u);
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

}  // namespace
}  // namespace mivra
