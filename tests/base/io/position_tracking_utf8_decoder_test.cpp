/*
 * Feeds UTF-8 bytes to PositionTrackingUtf8Decoder in blocks and checks the text and the file
 * offsets of the chunks it returns. A sequence cut by a block's end is held back and comes out
 * with the block that completes it, or as a replacement character from finish. The helpers run one
 * decoder over a list of blocks and then join its chunks into a text with one offset per position.
 * This lets decodings with different cuts be compared directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/io/position_tracking_utf8_decoder.h"

using namespace mivra;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

// Gives one chunk per block, even an empty one, plus a last chunk if finish still had held bytes
// to give out. The blocks must be fed in file order, since the decoder carries its position and
// any unfinished sequence from one call to the next.
std::vector<Chunk> decodeBlocks(const std::vector<QByteArray>& blocks, int64_t start = 0) {
    PositionTrackingUtf8Decoder decoder(start);
    std::vector<Chunk> chunks;
    for (const QByteArray& block : blocks) chunks.push_back(decoder.feed(block));
    if (auto last = decoder.finish()) chunks.push_back(*last);
    return chunks;
}

// The chunks joined: the text, and the file offset of every position of the text.
struct Joined {
    QString text;
    std::vector<int64_t> offsets;
};

// Also checks that the chunks leave no gap or overlap: each must start where the one before ended,
// and the bytes counted through its text and replacements must lead exactly to its end.
Joined join(const std::vector<Chunk>& chunks, int64_t start) {
    Joined joined;
    int64_t expectedStart = start;
    for (const Chunk& chunk : chunks) {
        EXPECT_EQ(chunk.start, expectedStart);
        expectedStart = chunk.end;
        utf8::ByteCursor cursor(chunk.text, chunk.replacements);
        for (qsizetype p = 0; p < chunk.text.size(); ++p) joined.offsets.push_back(chunk.start + cursor.offsetOf(p));
        EXPECT_EQ(chunk.start + cursor.offsetOf(chunk.text.size()), chunk.end) << chunk.toString().toStdString();
        joined.text += chunk.text;
    }
    // The end offset is added once, after the loop, so `offsets` has one entry more than the text
    // has positions.
    joined.offsets.push_back(expectedStart);
    return joined;
}

}  // namespace

TEST(PositionTrackingUtf8Decoder, EdgeCases) {
    struct Expected {
        QString text;
        int64_t start, end;
    };
    struct Case {
        const char* name;
        std::vector<QByteArray> blocks;
        int64_t start;
        std::vector<Expected> chunks;
    } cases[] = {
        {"euro split over two blocks",
         {bytes({0x61, 0xE2, 0x82}), bytes({0xAC, 0x62})},
         10,
         {{"a", 10, 11}, {QString::fromUtf8("€b"), 11, 15}}},
        {"one block", {QByteArray("ab")}, 0, {{"ab", 0, 2}}},
        {"input ends inside a sequence", {bytes({0x61, 0xF0, 0x9F})}, 0, {{"a", 0, 1}, {QString(QChar(0xFFFD)), 1, 3}}},
        {"no input", {}, 0, {}},
        {"continuation bytes only", {bytes({0x80, 0x80})}, 0, {{QString::fromUtf16(u"\uFFFD\uFFFD"), 0, 2}}},
        {"start offset", {QByteArray("x")}, 4096, {{"x", 4096, 4097}}},
        {"empty block gives an empty chunk", {QByteArray("a"), QByteArray()}, 0, {{"a", 0, 1}, {"", 1, 1}}},
        {"block of only a lead byte waits",
         {bytes({0xF0}), bytes({0x9F, 0x98}), bytes({0x80})},
         0,
         {{"", 0, 0}, {"", 0, 0}, {QString::fromUtf8("😀"), 0, 4}}},
    };
    // In the first case the block 61 E2 82 at offset 10 yields only "a" as 10-11, and the two
    // bytes of the unfinished sequence wait. The next block, AC 62, completes it, so the second
    // chunk covers three bytes plus one, 11-15, and starts before its own block does.
    for (const Case& c : cases) {
        const std::vector<Chunk> chunks = decodeBlocks(c.blocks, c.start);
        ASSERT_EQ(chunks.size(), c.chunks.size()) << c.name;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].text, c.chunks[i].text) << c.name << " #" << i;
            EXPECT_EQ(chunks[i].start, c.chunks[i].start) << c.name << " #" << i;
            EXPECT_EQ(chunks[i].end, c.chunks[i].end) << c.name << " #" << i;
        }
    }
    // The replacement at the end stands for the two bytes it replaced.
    const std::vector<Chunk> truncated = decodeBlocks({bytes({0x61, 0xF0, 0x9F})});
    // Text index 0, two bytes: without this record the offset after the character could not be
    // told from the text alone.
    EXPECT_EQ(truncated.back().replacements, (utf8::Replacements{{0, 2}}));
}

// Decoding in blocks cut anywhere gives the same text and the same byte offset for every position as decoding at
// once, including malformed input.
TEST(PositionTrackingUtf8Decoder, ChunkedDecodingMatchesWholeDecodingAtEveryCut) {
    const QByteArray texts[] = {
        QByteArray("plain ascii text\r\n"),
        QByteArray("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xE4\xB8\xAD"),
        QByteArray("latin-1 caf\xE9 na\xEFve \xFF\xFE stray \x80\xBF truncated \xF0\x9F end\xE2\x82"),
        QByteArray("\xF0\x9F\x98\x80\xE0\x80\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF\xEF\xBF\xBD\xF1\x80\x80\xE1\x80\xC2"),
    };
    const int64_t start = (int64_t(1) << 32) + 7;  // offsets beyond 4 GiB
    for (const QByteArray& text : texts) {
        const Joined whole = join(decodeBlocks({text}, start), start);
        EXPECT_EQ(whole.offsets.back(), start + text.size());
        // Two blocks, cut at every position.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            // The cuts at 0 and at the full size make one of the two blocks empty, so that case is
            // covered too.
            const Joined split = join(decodeBlocks({text.first(cut), text.sliced(cut)}, start), start);
            ASSERT_EQ(split.text, whole.text) << "cut " << cut << " in " << text.toHex().data();
            ASSERT_EQ(split.offsets, whole.offsets) << "cut " << cut << " in " << text.toHex().data();
        }
        // Blocks of every fixed size, down to one byte each.
        for (qsizetype size = 1; size <= 5; ++size) {
            std::vector<QByteArray> blocks;
            for (qsizetype i = 0; i < text.size(); i += size) blocks.push_back(text.mid(i, size));
            const std::vector<Chunk> chunks = decodeBlocks(blocks, start);
            // The extra chunk appears when the text ends inside a sequence, as the third and
            // fourth texts do; then finish adds one to the chunk per block.
            EXPECT_GE(chunks.size(), blocks.size());
            EXPECT_LE(chunks.size(), blocks.size() + 1);
            const Joined split = join(chunks, start);
            EXPECT_EQ(split.text, whole.text) << "size " << size;
            EXPECT_EQ(split.offsets, whole.offsets) << "size " << size;
        }
    }
}
