// The digest a file's indexed bytes are known by: the standard XXH64 values, whatever pieces the bytes come in.
#include "sync/sync_service/byte_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace mivra::test {
namespace {

std::uint64_t digestOf(const std::string& bytes) {
    ByteDigest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.value();
}

TEST(ByteDigestTest, GivesTheStandardValues) {
    EXPECT_EQ(digestOf(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(digestOf("a"), 0xD24EC4F1A98C6E5BULL);
    EXPECT_EQ(digestOf("abc"), 0x44BC2CF5AD770999ULL);
    EXPECT_EQ(digestOf("Nobody inspects the spammish repetition"), 0xFBCEA83C8A378BF1ULL);
}

// Pieces cut anywhere, across the 32-byte stripes and the carry, and a copy taken midway that carries on alone.
TEST(ByteDigestTest, TheSameBytesInAnyPiecesGiveTheSameDigest) {
    std::mt19937 random(3);
    std::string bytes(5000, '\0');
    for (char& c : bytes) c = char(random());
    for (const std::size_t length :
         {std::size_t(0), std::size_t(31), std::size_t(32), std::size_t(33), std::size_t(100), bytes.size()}) {
        SCOPED_TRACE(length);
        const std::string whole = bytes.substr(0, length);
        ByteDigest pieces;
        std::optional<ByteDigest> midway;
        for (std::size_t at = 0; at < length;) {
            const std::size_t take = std::min<std::size_t>(length - at, random() % 70);
            pieces.add(whole.data() + at, take);
            at += take;
            if (!midway && at >= length / 2) midway = pieces;
        }
        EXPECT_EQ(pieces.value(), digestOf(whole));
        EXPECT_EQ(pieces.length(), length);
        if (midway) {
            midway->add(whole.data() + midway->length(), length - midway->length());
            EXPECT_EQ(midway->value(), digestOf(whole));
        }
        // One byte changed anywhere changes it.
        if (length > 0) {
            std::string changed = whole;
            changed[random() % length] ^= 1;
            EXPECT_NE(digestOf(changed), digestOf(whole));
        }
    }
}

}  // namespace
}  // namespace mivra::test
