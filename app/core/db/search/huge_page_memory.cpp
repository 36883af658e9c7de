// Large blocks mapped on their own and marked for transparent huge pages; small ones from the heap.
#include "core/db/search/huge_page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace mivra::huge_pages {

bool mapped(std::size_t bytes) {
    return bytes >= kHugePageFrom;
}

std::size_t roomFor(std::size_t bytes) {
    if (!mapped(bytes)) return bytes;
    if (bytes > std::size_t(-1) - kHugePage) return std::size_t(-1);  // (no such block is had)
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* allocate(std::size_t bytes, bool zeroed) {
    if (!mapped(bytes)) {
        if (bytes == 0) bytes = 1;
        return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
    }
    const std::size_t room = roomFor(bytes);
    if (room > std::size_t(-1) - kHugePage) return nullptr;
    // A huge page more than the room, so that the block can start on a huge page's boundary; the ends around it go
    // back. (A fresh mapping is zero.)
    const std::size_t span = room + kHugePage;
    void* mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapping, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + room) ::munmap(reinterpret_cast<void*>(aligned + room), end - (aligned + room));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // (Where the system has no transparent huge pages this fails, and the block stays in small pages.)
    (void)::madvise(block, room, MADV_HUGEPAGE);
#endif
    return block;
}

std::size_t giveBack(void* block, std::size_t bytes, std::size_t keep) noexcept {
    if (!block || !mapped(bytes)) return 0;
    const std::size_t room = roomFor(bytes);
    // (Whole huge pages: the system would split one given back in part.)
    const std::size_t from = keep >= room ? room : (keep + kHugePage - 1) / kHugePage * kHugePage;
    if (from >= room) return 0;
    if (::madvise(static_cast<char*>(block) + from, room - from, MADV_DONTNEED) != 0) return 0;
    return room - from;
}

void release(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (!mapped(bytes)) {
        std::free(block);
        return;
    }
    ::munmap(block, roomFor(bytes));
}

}  // namespace mivra::huge_pages
