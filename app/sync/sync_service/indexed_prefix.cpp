// The stored prefix of a file's search blocks: its table, the check that a file still begins with it, and the digest
// of what a pass reads.
#include "sync/sync_service/indexed_prefix.h"

#include <QByteArray>
#include <algorithm>
#include <bit>

#include "base/io/read_only_file.h"
#include "core/db/schema.h"

namespace mivra::indexed_prefix {

namespace {

std::string prefixTable() {
    return schema::kSearchPrefixTable.toStdString();
}

// Made by the first job that needs it: a database from before it has none, and then every file is compared whole.
void ensureTable(Db& conn) {
    // Only last_block_rowid may be null, for a row stored with no block to point at. The cascade
    // drops a row along with its sync record, which SQLite does only on a connection that enforces
    // foreign keys.
    conn.exec("CREATE TABLE IF NOT EXISTS " + prefixTable() + " (sync_record_id INTEGER PRIMARY KEY REFERENCES " +
              schema::kSyncRecordsTable.toStdString() +
              "(sync_record_id) ON DELETE CASCADE, file_date INTEGER NOT NULL, bytes INTEGER NOT NULL, digest INTEGER "
              "NOT NULL, last_block_start INTEGER NOT NULL, last_block_rowid INTEGER, blocks_before_last INTEGER NOT "
              "NULL);");
}

}  // namespace

// Hands a stored prefix out once: the row is read and then deleted in the caller's transaction, so
// a rollback brings it back, while after a commit there is none until a store function writes a
// new one.
std::optional<IndexedPrefix> takeInTransaction(Db& conn, std::int64_t syncRecordId) {
    ensureTable(conn);
    std::optional<IndexedPrefix> prefix;
    {
        // The join lets a row through only while its record is in the synced state and was
        // tokenized from the same file date the prefix was stored with; otherwise the result is
        // empty.
        Stmt stmt = conn.prepare(
            "SELECT p.file_date, p.bytes, p.digest, p.last_block_start, p.last_block_rowid, "
            "p.blocks_before_last, s.tokens_count FROM " +
            prefixTable() + " p JOIN " + schema::kSyncRecordsTable.toStdString() +
            " s USING (sync_record_id) WHERE sync_record_id = ? AND s.state = ? AND "
            "s.tokenizer_based_on_file_date = p.file_date");
        stmt.bindAll({syncRecordId, schema::value(schema::SyncRecordState::synced)});
        if (stmt.step()) {
            prefix.emplace();
            prefix->fileDateMs = stmt.columnInt(0);
            prefix->bytes = stmt.columnInt(1);
            // SQLite integers are signed, so the digest travels as the same 64 bits: all ones is
            // stored as -1 and comes back unchanged.
            prefix->digest = std::bit_cast<std::uint64_t>(stmt.columnInt(2));
            prefix->lastBlockStart = stmt.columnInt(3);
            if (!stmt.columnIsNull(4)) prefix->lastBlockRowid = stmt.columnInt(4);
            prefix->blocksBeforeLast = stmt.columnInt(5);
            prefix->recordTokens = stmt.columnIsNull(6) ? 0 : stmt.columnInt(6);
        }
    }
    // Runs even when the select found nothing, so a row that no longer fits its record is cleared
    // too.
    conn.execute("DELETE FROM " + prefixTable() + " WHERE sync_record_id = ?", {syncRecordId});
    return prefix;
}

namespace {

void storeRow(Db& conn, std::int64_t syncRecordId, std::int64_t fileDateMs, std::int64_t bytes, std::uint64_t digest,
              std::int64_t lastBlockStart, std::optional<std::int64_t> lastBlockRowid, std::int64_t blocksBeforeLast) {
    ensureTable(conn);
    // The record id is the primary key, so storing again for the same record replaces its earlier
    // row.
    Stmt insert = conn.prepare("INSERT OR REPLACE INTO " + prefixTable() +
                               " (sync_record_id, file_date, bytes, digest, last_block_start, last_block_rowid, "
                               "blocks_before_last) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bindAll({syncRecordId, fileDateMs, bytes, std::bit_cast<std::int64_t>(digest), lastBlockStart});
    insert.bind(6, lastBlockRowid ? DbValue(*lastBlockRowid) : DbValue(nullptr));
    insert.bind(7, blocksBeforeLast);
    insert.step();
}

}  // namespace

// The blocks argument counts the last stored block as well: with 5 blocks the row gets 4 before
// the last. When the search finds no stored block, the start is 0, the rowid null and the count is
// kept as given.
void storeInTransaction(Db& conn, SearchRepository& search, std::int64_t syncRecordId, std::int64_t fileId,
                        std::int64_t fileDateMs, std::int64_t bytes, std::uint64_t digest, std::int64_t blocks) {
    const std::optional<SearchRepository::StoredBlock> last = search.lastStoredBlockOfFile(fileId);
    storeRow(conn, syncRecordId, fileDateMs, bytes, digest, last ? last->start : 0,
             last ? std::optional(last->rowid) : std::nullopt, last ? blocks - 1 : blocks);
}

// Keeps the restart offset in the last block's start, with no rowid and a count of 0, so
// headBeforeLastBlock yields the digest up to that offset.
void storeForRangesInTransaction(Db& conn, std::int64_t syncRecordId, std::int64_t fileDateMs, std::int64_t bytes,
                                 std::uint64_t digest, std::int64_t restart) {
    storeRow(conn, syncRecordId, fileDateMs, bytes, digest, restart, std::nullopt, 0);
}

namespace {

constexpr std::int64_t kPiece = 256 * 1024;
// 4 MiB. It has to stay a multiple of kPiece, or reads would step over the marks.
constexpr std::int64_t kMarkStride = 16 * kPiece;

}  // namespace

// Entry i of m_marks is the digest of the first i * 4 MiB, and the list must hold at least one
// entry, since size() - 1 would wrap on an empty one. A negative length, a file shorter than asked
// or a failed read gives no digest.
std::optional<ByteDigest> PrefixDigests::upTo(std::int64_t bytes) {
    if (bytes < 0) return std::nullopt;
    try {
        ReadOnlyFile file(m_path);
        if (file.size() < bytes) return std::nullopt;
        // Starts from the furthest usable mark: for 10 MiB with marks at 0 and 4 MiB, min(2, 1)
        // picks the second and reading begins at 4 MiB.
        const std::size_t mark = std::min(std::size_t(bytes / kMarkStride), m_marks.size() - 1);
        ByteDigest digest = m_marks[mark];
        std::int64_t offset = std::int64_t(mark) * kMarkStride;
        QByteArray buffer(kPiece, Qt::Uninitialized);
        while (offset < bytes) {
            // Pieces end on the marks, where the digest is kept.
            const std::int64_t want = std::min(kPiece - offset % kPiece, bytes - offset);
            // A short read is fine: after 100 KiB the next request is 156 KiB, which ends on the
            // piece boundary again.
            const std::int64_t got = file.readAt(offset, buffer.data(), want);
            if (got <= 0) return std::nullopt;
            digest.add(buffer.constData(), std::size_t(got));
            offset += got;
            // Adds a mark only when it is the next one in line, so the list has no gaps and a
            // repeated pass adds no duplicates.
            if (offset % kMarkStride == 0 && std::size_t(offset / kMarkStride) == m_marks.size())
                m_marks.push_back(digest);
        }
        return digest;
    } catch (const std::exception&) {
        return std::nullopt;  // the pass reads the whole file and reports what is wrong with it
    }
}

// The whole prefix must match before its head is returned. The first call leaves marks behind, so
// the second rereads less than 4 MiB: with 10 MiB stored and the last block at 9 MiB, it reads
// only from 8 to 9.
std::optional<ByteDigest> headBeforeLastBlock(PrefixDigests& file, const IndexedPrefix& prefix) {
    if (prefix.lastBlockStart < 0 || prefix.lastBlockStart > prefix.bytes) return std::nullopt;
    const std::optional<ByteDigest> whole = file.upTo(prefix.bytes);
    if (!whole || whole->value() != prefix.digest) return std::nullopt;
    return file.upTo(prefix.lastBlockStart);
}

}  // namespace mivra::indexed_prefix

namespace mivra {

void PrefixReading::onBytes(std::int64_t offset, const char* data, std::int64_t size) {
    if (m_broken) return;
    const auto length = std::int64_t(m_digest.length());
    // Bytes already digested are skipped, not compared: at length 100, a piece of 50 bytes at
    // offset 80 loses 20 and adds 30.
    if (offset < length) {
        const std::int64_t skip = std::min(size, length - offset);
        offset += skip;
        data += skip;
        size -= skip;
        if (size == 0) return;
    }
    // A gap can't be filled in later, so the reading stays broken and read() returns nothing from
    // then on.
    if (offset != std::int64_t(m_digest.length())) {
        m_broken = true;
        return;
    }
    // Splits the piece where the verified prefix ends, because its digest can only be compared at
    // exactly that length. With 1000 verified bytes and 900 digested, a piece of 300 adds 100, is
    // checked, then adds 200.
    if (m_verified && std::int64_t(m_digest.length()) < m_verified->bytes) {
        const std::int64_t take = std::min(size, m_verified->bytes - std::int64_t(m_digest.length()));
        m_digest.add(data, std::size_t(take));
        data += take;
        size -= take;
        if (std::int64_t(m_digest.length()) == m_verified->bytes && m_digest.value() != m_verified->digest) {
            m_broken = true;
            return;
        }
    }
    m_digest.add(data, std::size_t(size));
}

std::optional<std::pair<std::int64_t, std::uint64_t>> PrefixReading::read() const {
    if (m_broken) return std::nullopt;
    const auto length = std::int64_t(m_digest.length());
    // A run that stops inside the verified prefix never reached the comparison, so it gives no
    // result.
    if (m_verified && length < m_verified->bytes) return std::nullopt;
    return std::pair{length, m_digest.value()};
}

}  // namespace mivra
