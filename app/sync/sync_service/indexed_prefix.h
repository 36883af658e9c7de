#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/db/search/search_repository.h"
#include "sync/sync_service/byte_digest.h"

namespace mivra {

// What a file's search blocks were last built from: its first `bytes` bytes, known by their digest, at the file date
// of its sync record. A block ends where the text after its start says and only the last one can grow, so while the
// file still begins with those bytes, every block before the last is what a rebuild would store: the next pass
// reads from the last block on.
struct IndexedPrefix {
    std::int64_t fileDateMs = 0;
    std::int64_t bytes = 0;
    std::uint64_t digest = 0;
    // The last stored block; start 0 and no row for a file without blocks. For a tokenizer's ranges: the restart
    // point its worker learnt (see FileWorker::restartPoint), 0 for none.
    std::int64_t lastBlockStart = 0;
    std::optional<std::int64_t> lastBlockRowid;
    // How many blocks come before the last one.
    std::int64_t blocksBeforeLast = 0;
    // The token count of the sync record when the prefix was taken (the record's rows of any kind).
    std::int64_t recordTokens = 0;
};

namespace indexed_prefix {

// Reads and removes the prefix of the search index's sync record, inside the transaction that starts a pass on the
// record, so a pass that does not end leaves none. Given only while the record is synced at the prefix's file date.
std::optional<IndexedPrefix> takeInTransaction(Db& conn, std::int64_t syncRecordId);

// Records the bytes a pass read, with the file's last stored block and its count of blocks, inside the pass's last
// transaction.
void storeInTransaction(Db& conn, SearchRepository& search, std::int64_t syncRecordId, std::int64_t fileId,
                        std::int64_t fileDateMs, std::int64_t bytes, std::uint64_t digest, std::int64_t blocks);

// Records the bytes a pass of a tokenizer's ranges read, inside the pass's last transaction, with the restart point
// its worker learnt (0: where its next pass may start is told by the stored ranges themselves).
void storeForRangesInTransaction(Db& conn, std::int64_t syncRecordId, std::int64_t fileDateMs, std::int64_t bytes,
                                 std::uint64_t digest, std::int64_t restart = 0);

// The digests of a file's first bytes, for every prefix one pass checks: the records of a file hold the same bytes,
// cut at their own last block or range, so the file is read and hashed once, not once a record. Keeps the digest at
// every few megabytes it passed: a later cut reads from the one before it.
class PrefixDigests {
public:
    explicit PrefixDigests(QString path) : m_path(std::move(path)), m_marks(1) {}
    const QString& path() const { return m_path; }
    // The digest of the file's first `bytes` bytes; none when the file is shorter or cannot be read.
    std::optional<ByteDigest> upTo(std::int64_t bytes);

private:
    QString m_path;
    std::vector<ByteDigest> m_marks;  // [i]: of the first i * kMarkStride bytes; [0] from the start
};

// The digest of the file's bytes before the prefix's last block, when the file still begins with the prefix's bytes;
// none when it is shorter, differs or cannot be read.
std::optional<ByteDigest> headBeforeLastBlock(PrefixDigests& file, const IndexedPrefix& prefix);

}  // namespace indexed_prefix

// Follows the bytes a pass reads to tell the prefix it leaves: from the start of the file, or from the last block of
// a verified prefix on, carrying on the digest of the bytes before it. Bytes before that point (a read that also
// serves workers that start earlier) are passed over.
class PrefixReading {
public:
    PrefixReading() = default;
    PrefixReading(ByteDigest head, const IndexedPrefix& verified) : m_digest(head), m_verified(verified) {}

    void onBytes(std::int64_t offset, const char* data, std::int64_t size);
    // The length and digest of what was read, when it was one run from the start that still held the verified
    // prefix's bytes where it covered them (the file may change between the check and the pass).
    std::optional<std::pair<std::int64_t, std::uint64_t>> read() const;

private:
    ByteDigest m_digest;
    std::optional<IndexedPrefix> m_verified;
    bool m_broken = false;
};

}  // namespace mivra
