#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/io/file_range.h"
#include "core/db/search/search_repository.h"
#include "sync/sync_service/indexed_prefix.h"

namespace mivra {

// The search index's part of one pass over a file: it stores the blocks the pass gives and records what they were
// built from.
//
// A record built before keeps the blocks the pass gives again (same start, same text digest) and stores only those
// from the first difference on: text appended to a file, or changed near its end, costs the blocks from there on. A
// block ends only where the text after its start says, so the blocks before the first difference are those a rebuild
// would store. When the file still begins with the bytes the blocks were last built from, the pass need not even
// read the blocks before the last one: it starts at the last block (readFrom).
class SearchIndexPass {
public:
    SearchIndexPass(Db& conn, SearchRepository& search, std::int64_t fileId, std::int64_t syncRecordId, bool fresh,
                    const QDateTime& fileDate);

    // Inside the transaction that starts the pass on the record.
    void beginInTransaction();
    // After beginInTransaction: where the pass may start reading. The last stored block's start when the file still
    // begins with what the blocks were built from; 0 otherwise.
    std::int64_t readFrom(indexed_prefix::PrefixDigests& file);
    // Every piece of the file the pass reads, in order.
    void onBytes(std::int64_t offset, const char* data, std::int64_t size) { m_reading.onBytes(offset, data, size); }

    // A batch of the pass's blocks, inside the batch's transaction.
    void storeInTransaction(const std::vector<FileRange>& batch);
    // Inside the pass's last transaction, after its last batch: removes the stored blocks the pass did not give and
    // records what the blocks were built from.
    void endInTransaction();
    // The file's blocks after the pass, read and kept alike.
    std::int64_t blockCount() const;

    // Stored blocks read from the content store at a time: the pass holds no more of them, whatever the file's size.
    static constexpr int kStoredWindow = 4096;

private:
    // The stored block the pass compares next; null past the last. Reads the next window when the one held is done.
    const SearchRepository::StoredBlock* nextStored();
    void dropUnmatched();

    Db& m_conn;
    SearchRepository& m_search;
    std::int64_t m_fileId;
    std::int64_t m_syncRecordId;
    bool m_fresh;
    std::int64_t m_fileDateMs;
    std::optional<IndexedPrefix> m_prefix;
    // The prefix the pass starts after, when it reads from its last block.
    bool m_resumes = false;
    PrefixReading m_reading;

    // The window of stored blocks, in file order (their rowids'): those after m_storedAfter are still to be read.
    std::vector<SearchRepository::StoredBlock> m_stored;
    std::size_t m_at = 0;  // the next block of the window to compare
    std::int64_t m_storedAfter = 0;
    bool m_storedStarted = false;  // m_storedAfter is set
    bool m_storedRead = false;     // every stored block of the file is in the window or behind it
    bool m_replacing = false;      // past the first difference: every later block is new
    std::int64_t m_given = 0;      // the blocks the pass gave
};

}  // namespace mivra
