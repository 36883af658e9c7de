/*
 * Checks how file ranges compare, hash and intersect, and how ranges, chunks and lines print
 * themselves. Identity rests on the two offsets alone, and ends are exclusive throughout. The
 * printed forms escape line breaks so that each stays on one line.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <unordered_set>

#include "base/io/byte_chunk.h"
#include "base/io/chunk.h"
#include "base/io/file_range.h"
#include "base/io/line.h"

using namespace mivra;

TEST(FileRange, EqualityAndHashIgnoreTheText) {
    const FileRange a(10, 20, QStringLiteral("one"));
    const FileRange b(10, 20, QStringLiteral("two"));
    const FileRange c(10, 21);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<FileRange>()(a), std::hash<FileRange>()(b));
    EXPECT_EQ(qHash(a), qHash(b));

    // Both sets get three ranges and keep two, because a and b collapse into one element despite
    // their different texts.
    std::unordered_set<FileRange> stdSet{a, b, c};
    QSet<FileRange> qtSet{a, b, c};
    EXPECT_EQ(stdSet.size(), 2u);
    EXPECT_EQ(qtSet.size(), 2);
    // Offsets beyond 4 GiB keep their full width.
    EXPECT_NE(FileRange(int64_t(1) << 33, (int64_t(1) << 33) + 1), FileRange(0, 1));
}

TEST(FileRange, IntersectUsesExclusiveEnds) {
    struct Case {
        int64_t windowStart, windowEnd;
        bool expected;
    } cases[] = {{0, 10, false}, {0, 11, true}, {19, 30, true}, {20, 30, false},
                 {12, 15, true}, {5, 25, true}, {15, 15, true}};
    // The range covers bytes 10 to 19. A window ending at 10 or starting at 20 only touches it and
    // does not count, while the empty window 15-15 lies inside and does.
    const FileRange range(10, 20);
    for (const Case& c : cases)
        EXPECT_EQ(range.intersect(c.windowStart, c.windowEnd), c.expected) << c.windowStart << "-" << c.windowEnd;
}

TEST(TextForms, RangesChunksAndLines) {
    EXPECT_EQ(FileRange(3, 7).toString(), "FileRange[3-7]:");
    EXPECT_EQ(FileRange(3, 7, QStringLiteral("a\r\nb")).toString(), "FileRange[3-7]:a\\r\\nb");
    // Of 300 characters the first 100 and the last 100 are printed, with three dots for the
    // middle.
    const QString longText = QString(150, u'x') + QString(150, u'y');
    EXPECT_EQ(FileRange(0, 300, longText).toString(),
              "FileRange[0-300]:" + QString(100, u'x') + "..." + QString(100, u'y'));
    EXPECT_EQ(Range(1, 4).toString(), "Range(1:4)");

    EXPECT_EQ((Chunk{QStringLiteral("ab\n"), 10, 13, {}}).toString(), "Chunk([10, 13]: ab\\n)");
    EXPECT_EQ((ByteChunk{QByteArray("a\xFF\n"), 5, 8}).toString(), QString::fromUtf8("Chunk[5-8]:a\xEF\xBF\xBD\\n"));

    Line line{0, 4, QStringLiteral("ab\r\n"), true, false, {}};
    EXPECT_EQ(line.toString(), "Line[0-4 ,isStart=true ] text=ab\\r\\n");
    line.isStart = false;
    line.isEnd = true;
    EXPECT_EQ(line.toString(), "Line[0-4  ,isEnd=true] text=ab\\r\\n");
}
