/*
 * Feeds sequences of ranges into a RangeSpill in one or more appends, then drains it in bounded
 * batches and compares the result with the input, element by element. The appends of a case share
 * one spill, and reading starts only after the last of them. A second test uses a folder that does
 * not exist and checks when the failure shows up and what its text contains.
 */
#include "sync/sync_service/range_spill.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <limits>
#include <random>

#include "base/utils/error.h"

namespace mivra::test {
namespace {

// `part` is reused without being cleared, so readBatch has to replace its contents: if it
// appended, earlier ranges would come back twice and the size check of the caller would fail.
std::vector<FileRange> readAll(RangeSpill& spill, std::size_t batch) {
    std::vector<FileRange> all, part;
    while (spill.readBatch(part, batch)) {
        EXPECT_LE(part.size(), batch);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Ranges come back as they went in, whatever their order, size or distance, across the spill's buffer boundaries.
TEST(RangeSpillTest, GivesBackWhatItKeptInOrder) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<FileRange> many;
    std::mt19937_64 random(7);
    std::int64_t at = 0;
    for (int i = 0; i < 600000; ++i) {  // several megabytes of encoded ranges
        // Starts never go down and lengths run from 0 to 39, so neighbours may overlap or be
        // empty; the fixed seed repeats the same list on every run.
        at += std::int64_t(random() % 300);
        many.emplace_back(at, at + std::int64_t(random() % 40));
    }
    struct Case {
        const char* name;
        std::vector<std::vector<FileRange>> appends;
        std::size_t batch;
    };
    // The batch sizes also cover uneven ends: six ranges by 4 come as 4 and 2, and 600000 by 7777
    // leave 1171 for the last read.
    const std::vector<Case> cases = {
        {"nothing", {}, 10},
        {"one range", {{FileRange(5, 9)}}, 10},
        {"empty appends between", {{}, {FileRange(0, 0)}, {}, {FileRange(3, 4)}}, 1},
        {"going back, empty and huge",
         {{FileRange(1000, 1001), FileRange(10, 2000), FileRange(10, 10), FileRange(0, kMax), FileRange(kMax - 1, kMax),
           FileRange(0, 1)}},
         4},
        {"many, batch larger than the rest", {many}, 7777},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeSpill spill(dir.path());
        std::vector<FileRange> expected;
        for (const auto& append : c.appends) {
            spill.append(append);
            expected.insert(expected.end(), append.begin(), append.end());
        }
        EXPECT_EQ(spill.size(), expected.size());
        const std::vector<FileRange> back = readAll(spill, c.batch);
        ASSERT_EQ(back.size(), expected.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            ASSERT_EQ(back[i].start, expected[i].start) << i;
            ASSERT_EQ(back[i].end, expected[i].end) << i;
        }
        // A drained spill must keep answering false, not start over.
        std::vector<FileRange> after;
        EXPECT_FALSE(spill.readBatch(after, 10));
    }
}

// A folder it cannot write in makes the first append fail with an error naming the folder; a spill that kept
// nothing never touches the disk.
TEST(RangeSpillTest, AFolderItCannotWriteInFailsTheFirstAppend) {
    RangeSpill unused("/nonexistent/folder");
    std::vector<FileRange> out;
    EXPECT_FALSE(unused.readBatch(out, 10));

    RangeSpill spill("/nonexistent/folder");
    try {
        spill.append({FileRange(1, 2)});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/folder"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace mivra::test
