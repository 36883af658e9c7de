// A file's old prefix, read once for every record of a pass: the digest at any cut, in any order, is the digest of
// those bytes read whole, also across the kept marks and past the file's end.
#include "sync/sync_service/indexed_prefix.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>

namespace mivra::test {
namespace {

std::uint64_t digestOf(const QByteArray& bytes, std::int64_t size) {
    ByteDigest digest;
    digest.add(bytes.constData(), std::size_t(size));
    return digest.value();
}

TEST(PrefixDigestsTest, AnyCutInAnyOrderGivesTheDigestOfThoseBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("grown.log");
    QByteArray bytes(9 * 1024 * 1024 + 1234, '\0');
    std::mt19937 random(5);
    for (char& c : bytes) c = char(random());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    constexpr std::int64_t kMb = 1024 * 1024;
    const std::int64_t size = bytes.size();
    indexed_prefix::PrefixDigests digests(path);
    // The far cuts first, then cuts before, on and after the marks they left, and the far ones again.
    for (const std::int64_t cut : {size - 7, std::int64_t(3), 4 * kMb, 4 * kMb - 1, 4 * kMb + 1, 8 * kMb + 99,
                                   std::int64_t(0), std::int64_t(256 * 1024 + 3), size, size - 7}) {
        SCOPED_TRACE(cut);
        const std::optional<ByteDigest> digest = digests.upTo(cut);
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->length(), std::uint64_t(cut));
        EXPECT_EQ(digest->value(), digestOf(bytes, cut));
    }
    EXPECT_FALSE(digests.upTo(size + 1));
    EXPECT_FALSE(digests.upTo(-1));
    EXPECT_FALSE(indexed_prefix::PrefixDigests(dir.filePath("missing.log")).upTo(0));

    // The head before a prefix's last block, given only while the file begins with the prefix's bytes.
    IndexedPrefix prefix;
    prefix.bytes = 6 * kMb + 5;
    prefix.digest = digestOf(bytes, prefix.bytes);
    prefix.lastBlockStart = 5 * kMb + 17;
    const std::optional<ByteDigest> head = indexed_prefix::headBeforeLastBlock(digests, prefix);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->value(), digestOf(bytes, prefix.lastBlockStart));
    prefix.digest ^= 1;
    EXPECT_FALSE(indexed_prefix::headBeforeLastBlock(digests, prefix));
}

}  // namespace
}  // namespace mivra::test
