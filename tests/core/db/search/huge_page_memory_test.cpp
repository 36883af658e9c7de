// Blocks of the huge-page memory read back what was written, start zeroed, keep what they are asked to keep as they
// grow, and give all their mapping back; the vectors on it keep their contents across the step from the heap to a
// mapped block.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/search/huge_page_memory.h"

namespace mivra {
namespace {

using huge_pages::kHugePage;
using huge_pages::kHugePageFrom;

constexpr std::uint16_t valueAt(std::size_t i) {
    return std::uint16_t(i * 2654435761u >> 7) | 1;
}

// The bytes of every mapping of the process.
std::uint64_t mappedBytes() {
    std::ifstream maps("/proc/self/maps");
    std::uint64_t total = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::uint64_t from = 0, to = 0;
        char dash = 0;
        in >> std::hex >> from >> dash >> to;
        total += to - from;
    }
    return total;
}

TEST(HugePageMemoryTest, ABlockStartsZeroedReadsBackAndKeepsWhatItIsAskedToAsItGrows) {
    struct Case {
        const char* what;
        std::size_t first;   // elements first
        std::size_t second;  // then grown to, keeping the first ones
    };
    constexpr std::size_t kLarge = kHugePageFrom / sizeof(std::uint16_t);
    const std::vector<Case> cases = {
        {"small, grown small", 1000, 3000},
        {"small, grown beyond the heap's blocks", 1000, 3 * kLarge + 17},
        {"just large, grown within its huge page", kLarge, kLarge + 100},
        {"large, grown over several huge pages", 5 * kLarge + 1, 23 * kLarge + 5},
        {"large, asked for less", 9 * kLarge, 3 * kLarge},
    };
    for (const Case& c : cases) {
        HugePageBlock<std::uint16_t> block;
        ASSERT_TRUE(block.allocate(c.first)) << c.what;
        ASSERT_GE(block.capacity(), c.first) << c.what;
        if (huge_pages::mapped(c.first * sizeof(std::uint16_t))) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % kHugePage, 0u) << c.what;
            EXPECT_EQ(block.capacity() * sizeof(std::uint16_t) % kHugePage, 0u) << c.what;
        }
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < block.capacity(); ++i) nonZero += block[i] != 0;
        EXPECT_EQ(nonZero, 0u) << c.what;
        for (std::size_t i = 0; i < c.first; ++i) block[i] = valueAt(i);

        const std::size_t kept = c.first / 2;
        const std::uint16_t* before = block.data();
        const std::size_t room = block.capacity();
        ASSERT_TRUE(block.grow(c.second, kept)) << c.what;
        ASSERT_GE(block.capacity(), c.second) << c.what;
        std::size_t wrong = 0;
        const bool moved = block.data() != before;
        // A block that grows keeps its first `kept` rows and is zero after them; one that had room stays as it was.
        for (std::size_t i = 0; i < c.second; ++i) {
            const std::uint16_t expected = i < kept || (!moved && i < c.first) ? valueAt(i) : 0;
            wrong += block[i] != expected;
        }
        EXPECT_EQ(wrong, 0u) << c.what;
        EXPECT_EQ(moved, c.second > room) << c.what;

        ASSERT_TRUE(block.allocate(c.first)) << c.what;  // anew: zero again
        nonZero = 0;
        for (std::size_t i = 0; i < c.first; ++i) nonZero += block[i] != 0;
        EXPECT_EQ(nonZero, 0u) << c.what;
    }
}

TEST(HugePageMemoryTest, AVectorKeepsItsContentsFromTheHeapToMappedBlocksAndBetweenVectors) {
    HugePageVector<std::int64_t> rowids;
    const std::size_t n = 3 * kHugePage / sizeof(std::int64_t) + 11;
    for (std::size_t i = 0; i < n; ++i) rowids.push_back(std::int64_t(i * 7 - 3));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += rowids[i] != std::int64_t(i * 7 - 3);
    EXPECT_EQ(wrong, 0u);
    // Handed on and back, as the reader's parts are.
    HugePageVector<std::int64_t> other = std::move(rowids);
    rowids.swap(other);
    ASSERT_EQ(rowids.size(), n);
    EXPECT_EQ(rowids.back(), std::int64_t((n - 1) * 7 - 3));
    rowids.resize(5);
    rowids.shrink_to_fit();
    EXPECT_EQ(rowids, (HugePageVector<std::int64_t>{-3, 4, 11, 18, 25}));
}

// The ends of the mapping a large block is cut from, and the block itself, go back to the system.
TEST(HugePageMemoryTest, ReleasedBlocksLeaveNoMapping) {
    const std::size_t sizes[] = {kHugePageFrom, kHugePage + 1, 3 * kHugePage - 5, 7 * kHugePage};
    // (One round first: the heap and the file streams have their memory then.)
    for (int round = 0; round < 2; ++round) {
        const std::uint64_t before = mappedBytes();
        for (int i = 0; i < 40; ++i) {
            for (const std::size_t bytes : sizes) {
                void* block = huge_pages::allocate(bytes, i % 2 == 0);
                ASSERT_NE(block, nullptr);
                static_cast<unsigned char*>(block)[bytes - 1] = 1;
                huge_pages::release(block, bytes);
            }
        }
        if (round == 1) {
            EXPECT_LE(mappedBytes(), before + kHugePage);
        }
    }
}

// The pages of a block past what it is asked to keep go back to the system (they are no longer resident, and read as
// zero); those it keeps hold what was written. A block of the heap is left as it is.
TEST(HugePageMemoryTest, AGivenBackBlockKeepsItsFirstPagesOnly) {
    const long page = sysconf(_SC_PAGESIZE);
    const auto residentPages = [&](const void* block, std::size_t bytes) {
        std::vector<unsigned char> flags((bytes + std::size_t(page) - 1) / std::size_t(page));
        EXPECT_EQ(mincore(const_cast<void*>(block), bytes, flags.data()), 0);
        std::size_t n = 0;
        for (const unsigned char flag : flags) n += flag & 1;
        return n;
    };
    struct Case {
        const char* what;
        std::size_t bytes;
        std::size_t keep;
        std::size_t kept;  // the bytes that stay resident
    };
    const Case cases[] = {
        {"several huge pages, two kept", 6 * kHugePage, 2 * kHugePage, 2 * kHugePage},
        {"a part of a huge page kept keeps it whole", 6 * kHugePage, kHugePage + 1, 2 * kHugePage},
        {"nothing kept", 3 * kHugePage, 0, 0},
        {"all kept", 3 * kHugePage, 3 * kHugePage, 3 * kHugePage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* block = static_cast<std::uint16_t*>(huge_pages::allocate(c.bytes));
        ASSERT_NE(block, nullptr);
        const std::size_t n = c.bytes / sizeof(std::uint16_t);
        for (std::size_t i = 0; i < n; ++i) block[i] = valueAt(i);
        EXPECT_EQ(residentPages(block, c.bytes), c.bytes / std::size_t(page));
        EXPECT_EQ(huge_pages::giveBack(block, c.bytes, c.keep), c.bytes - c.kept);
        EXPECT_EQ(residentPages(block, c.bytes), c.kept / std::size_t(page));
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) wrong += block[i] != (i * sizeof(std::uint16_t) < c.kept ? valueAt(i) : 0);
        EXPECT_EQ(wrong, 0u);
        huge_pages::release(block, c.bytes);
    }
    std::vector<std::uint16_t> small(1000, 7);
    EXPECT_EQ(huge_pages::giveBack(small.data(), small.size() * sizeof(std::uint16_t), 0), 0u);
}

}  // namespace
}  // namespace mivra
