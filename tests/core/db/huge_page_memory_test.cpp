// Blocks of the huge-page memory read back what was written, start zeroed, keep what they are asked to keep as they
// grow, and give all their mapping back; the vectors on it keep their contents across the step from the heap to a
// mapped block.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/huge_page_memory.h"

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

}  // namespace
}  // namespace mivra
