#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace mivra {

// Memory for the large buffers a search fills: the size cache, the hits of the index reader. Memory a process has not
// touched yet costs a page fault for every page it touches first, and on a virtual machine each fault costs several
// microseconds: 18 MB of fresh 4 KB pages are some 4,500 of them, most of a fresh process's first search. A block of at
// least kHugePageFrom bytes is therefore mapped on its own, aligned to and rounded up to whole 2 MB pages, and marked
// for the system's transparent huge pages (which the system then gives on the first touch of each 2 MB, where it
// leaves them to the program's choice); where it gives none, the block is plain mapped memory, as a large malloc
// would be. A smaller block comes from the heap.
namespace huge_pages {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugePageFrom = kHugePage / 2;

// The bytes a block of `bytes` takes: whole huge pages for a large one.
std::size_t roomFor(std::size_t bytes);
// A block of `bytes` (zeroed when `zeroed`; a large one always is), or nullptr when there is no memory for it.
void* allocate(std::size_t bytes, bool zeroed = false);
// Gives back a block of allocate(`bytes`).
void release(void* block, std::size_t bytes) noexcept;
// True when a block of `bytes` is mapped on its own (and not taken from the heap).
bool mapped(std::size_t bytes);
// Gives the pages of a block of allocate(`bytes`) past its first `keep` bytes back to the system (a block mapped on its
// own; the heap's are left): they read as zero after it, and a later touch faults them in again. The block stays.
// Returns the bytes given back.
std::size_t giveBack(void* block, std::size_t bytes, std::size_t keep) noexcept;

}  // namespace huge_pages

// An allocator of huge_pages blocks, for the vectors that grow large.
template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* block = huge_pages::allocate(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) noexcept { huge_pages::release(block, n * sizeof(T)); }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// A zeroed array of trivially copyable T of a fixed room, kept in huge_pages memory. Growing makes a new block and
// copies what is asked to be kept; the room of a large block is whole huge pages, so a block grows far less often
// than it is asked to.
template <typename T>
class HugePageBlock {
public:
    HugePageBlock() = default;
    ~HugePageBlock() { reset(); }
    HugePageBlock(const HugePageBlock&) = delete;
    HugePageBlock& operator=(const HugePageBlock&) = delete;

    T* data() const { return m_data; }
    T& operator[](std::size_t i) const { return m_data[i]; }
    explicit operator bool() const { return m_data != nullptr; }
    // The elements the block has room for.
    std::size_t capacity() const { return m_capacity; }

    // A new block of room for at least `n` elements, all zero, in place of this one (whose contents go); false, and
    // no block, when there is no memory for it.
    bool allocate(std::size_t n) {
        reset();
        return grow(n, 0);
    }
    // Room for at least `n` elements, keeping the first `keep` ones (the rest of a new block is zero); false, and the
    // block as it was, when there is no memory for it.
    bool grow(std::size_t n, std::size_t keep) {
        if (n <= m_capacity && m_data) return true;
        if (n == 0) n = 1;
        if (n > std::size_t(-1) / sizeof(T)) return false;
        const std::size_t room = huge_pages::roomFor(n * sizeof(T)) / sizeof(T);
        T* grown = static_cast<T*>(huge_pages::allocate(room * sizeof(T), true));
        if (!grown) return false;
        if (m_data && keep) std::memcpy(grown, m_data, std::min(keep, m_capacity) * sizeof(T));
        reset();
        m_data = grown;
        m_capacity = room;
        return true;
    }
    void reset() {
        if (m_data) huge_pages::release(m_data, m_capacity * sizeof(T));
        m_data = nullptr;
        m_capacity = 0;
    }

private:
    T* m_data = nullptr;
    std::size_t m_capacity = 0;
};

}  // namespace mivra
