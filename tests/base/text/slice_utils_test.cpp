/*
 * Checks the code that takes character ranges over a text and lazily yields either the gaps
 * between them or the ranges themselves, paired with the UTF-8 byte offsets they cover. The
 * sequences are drained into plain vectors so that whole results compare at once. The root log
 * level is shared state here: it decides whether a slice carries its text, so the byte-tracking
 * cases set it before slicing. Two smaller groups cover listing map values in key order and the
 * result type that holds either a value or an error.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <QMap>
#include <map>

#include "base/log/logging.h"
#include "base/text/slice_utils.h"
#include "base/utils/result.h"

using namespace mivra;

namespace {

using Quad = std::array<int64_t, 4>;

// Flattens each pair to byte start, byte end, char start, char end, so one comparison covers both
// coordinate systems and the order of the results.
std::vector<Quad> quads(LazySequence<RangePair> sequence) {
    std::vector<Quad> out;
    for (const RangePair& p : sequence) out.push_back({p.fileRange.start, p.fileRange.end, p.range.start, p.range.end});
    return out;
}

// Puts the previous root level back on scope exit, also when a failed ASSERT returns early. Guards
// in one scope unwind in reverse, so an inner one restores the outer one's level first.
class LevelGuard {
public:
    explicit LevelGuard(const Level& level) : m_previous(logging::rootLevel()) { logging::setRootLevel(level); }
    ~LevelGuard() { logging::setRootLevel(m_previous); }

private:
    Level m_previous;
};

}  // namespace

// Empty gaps are left out: in ",a," the separators touch both ends, so only {1, 2} remains.
TEST(SliceUtils, GapsByCharacters) {
    struct Case {
        QString text;
        std::vector<Range> ranges;
        std::vector<std::pair<int64_t, int64_t>> expected;
    } cases[] = {
        {"abc", {}, {{0, 3}}},
        {"abc", {{0, 3}}, {}},
        {"a,b,,c", {{1, 2}, {3, 5}}, {{0, 1}, {2, 3}, {5, 6}}},
        {",a,", {{0, 1}, {2, 3}}, {{1, 2}}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const FileRange& r : SliceUtils::sliceGaps(c.text, c.ranges)) got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, c.expected) << c.text.toStdString();
    }
}

TEST(SliceUtils, GapsWithByteTracking) {
    LevelGuard level(Level::INFO);
    auto sequence = SliceUtils::sliceGapsWithByteTracking(10, QString::fromUtf8("aé"), {});
    // "aé" is two code units but 1 + 2 bytes, so from base 10 the file range ends at 13 while the
    // character range ends at 2.
    const auto only = sequence.next();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->fileRange, FileRange(10, 13));
    EXPECT_EQ(only->fileRange.text, QString::fromUtf8("aé"));  // the tail always carries its text
    EXPECT_EQ(only->range.start, 0);
    EXPECT_EQ(only->range.end, 2);
    EXPECT_FALSE(sequence.next());

    const QString text = QString::fromUtf8("é;😀;;x");
    // Byte widths are é 2, ; 1, 😀 4, ;; 2, x 1. The gaps therefore start at bytes 0, 3 and 9,
    // although their character starts are 0, 2 and 6.
    auto gaps = SliceUtils::sliceGapsWithByteTracking(0, text, {{1, 2}, {4, 6}});
    const std::vector<RangePair> got = gaps.toVector();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].fileRange, FileRange(0, 2));
    EXPECT_EQ(got[1].fileRange, FileRange(3, 7));
    EXPECT_EQ(got[2].fileRange, FileRange(9, 10));
    EXPECT_FALSE(got[0].fileRange.text);  // gap texts only at finest
    EXPECT_TRUE(got[2].fileRange.text);

    LevelGuard finest(Level::FINEST);
    const auto withText = SliceUtils::sliceGapsWithByteTracking(0, text, {{1, 2}, {4, 6}}).toVector();
    EXPECT_EQ(withText[0].fileRange.text, QString::fromUtf8("é"));
}

TEST(SliceUtils, InsideWithByteTracking) {
    LevelGuard level(Level::INFO);
    const QString text = QString::fromUtf16(u"a\u00E9\uFFFD\U0001F600b");  // a é <replaced 1 byte> 😀 b
    // The U+FFFD at index 2 stands for one source byte, so the emoji starts at 1 + 2 + 1 = 4,
    // which is 104 from base 100.
    const utf8::Replacements replacements{{2, 1}};
    // Ranges in any order; invalid ones are skipped.
    EXPECT_EQ(quads(SliceUtils::sliceInsideWithByteTracking(
                  100, text, {{3, 5}, {0, 1}, {-1, 2}, {4, 9}, {2, 2}, {1, 3}, {5, 6}}, replacements)),
              (std::vector<Quad>{{104, 108, 3, 5}, {100, 101, 0, 1}, {101, 104, 1, 3}, {108, 109, 5, 6}}));
    EXPECT_FALSE(SliceUtils::sliceInsideWithByteTracking(0, text, {{0, 1}}).next()->fileRange.text);

    LevelGuard fine(Level::FINE);
    EXPECT_EQ(SliceUtils::sliceInsideWithByteTracking(0, text, {{0, 2}}).next()->fileRange.text,
              QString::fromUtf8("aé"));
}

// Many ascending ranges over a long text: each range's offset comes from where the previous one ended, not from
// the start of the text, so this finishes at once.
TEST(SliceUtils, ManyRangesStayLinear) {
    const int count = 200000;
    QString text;
    std::vector<Range> ranges;
    for (int i = 0; i < count; ++i) {
        // The range must be taken before the append: it covers the é about to be added and leaves
        // the space as a gap.
        ranges.emplace_back(text.size(), text.size() + 1);
        text += QString::fromUtf8("é ");
    }
    int64_t expectedStart = 0;
    int seen = 0;
    for (const RangePair& p : SliceUtils::sliceInsideWithByteTracking(0, text, ranges)) {
        EXPECT_EQ(p.fileRange.start, expectedStart);
        // é and the space take 2 + 1 bytes.
        expectedStart += 3;
        ++seen;
    }
    EXPECT_EQ(seen, count);
    // No gap precedes the first range, and one space follows each range, the last of them as the
    // tail, hence exactly count gaps.
    EXPECT_EQ(SliceUtils::sliceGapsWithByteTracking(0, text, ranges).toVector().size(), size_t(count));
}

TEST(SliceUtils, OrderMapWithSequentialKeys) {
    EXPECT_EQ(SliceUtils::orderMapWithSequentialKeys(std::map<int, std::string>{{3, "c"}, {1, "a"}}),
              (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(SliceUtils::orderMapWithSequentialKeys(QMap<int, QString>()).empty());
    // A hash has no order of its own, so the result shows that keys are sorted, negative ones
    // first.
    QHash<int, QString> hash{{-2, "m"}, {7, "z"}, {0, "n"}};
    EXPECT_EQ(SliceUtils::orderMapWithSequentialKeys(hash), (std::vector<QString>{"m", "n", "z"}));
    // Far-apart keys cost nothing extra.
    std::map<int64_t, int> sparse{{int64_t(1) << 40, 2}, {-(int64_t(1) << 40), 1}};
    EXPECT_EQ(SliceUtils::orderMapWithSequentialKeys(sparse), (std::vector<int>{1, 2}));
}

TEST(Result, OkAndError) {
    auto ok = result::Result<int>::ok(5);
    ASSERT_TRUE(ok.isOk());
    EXPECT_EQ(ok.asOk()->value, 5);
    EXPECT_EQ(ok.asError(), nullptr);
    auto error = result::Result<int>::error(std::runtime_error("no answer"));
    EXPECT_FALSE(error.isOk());
    EXPECT_EQ(error.asError()->toString(), "Exception: no answer");
}
