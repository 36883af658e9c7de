#pragma once

#include <cstddef>
#include <cstdint>

namespace mivra {

// A 64-bit digest of a run of bytes fed in pieces of any size (XXH64 with seed 0), fast enough to hash a whole file
// next to reading it. A copy carries on from where the original stood, so one run can branch into two.
class ByteDigest {
public:
    void add(const char* data, std::size_t size);
    // The digest of everything added so far; adding more afterwards is allowed.
    std::uint64_t value() const;
    // How many bytes were added.
    std::uint64_t length() const { return m_length; }

private:
    void stripe(const unsigned char* p);

    std::uint64_t m_lanes[4] = {0x9E3779B185EBCA87ULL + 0xC2B2AE3D27D4EB4FULL, 0xC2B2AE3D27D4EB4FULL, 0,
                                0 - 0x9E3779B185EBCA87ULL};
    unsigned char m_pending[32] = {};
    std::size_t m_pendingSize = 0;
    std::uint64_t m_length = 0;
};

}  // namespace mivra
