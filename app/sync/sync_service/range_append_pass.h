#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/db/range_repository.h"
#include "sync/sync_service/indexed_prefix.h"
#include "sync/tokenization/file_workers.h"

namespace mivra {

// A tokenizer's part of one pass over a file, for a file that may only have grown since its ranges were stored.
//
// After each pass the record keeps the bytes its ranges were built from (length and digest). When the file still
// begins with them, the ranges that start well before their old end (see FileWorker::undecidedTailBytes) are the
// ones a rebuild would store: the pass keeps them and tokenizes from the last of them on. A worker with no such
// bound (a regular expression) keeps the ranges before the restart point its last pass learnt, stored with the
// bytes, and tokenizes from there (see FileWorker::restartPoint). A worker with neither, or a file that changed
// anywhere before, is tokenized from its start as before.
class RangeAppendPass {
public:
    RangeAppendPass(Db& conn, RangeRepositoryManager& ranges, std::int64_t syncRecordId, const QDateTime& fileDate);

    // Inside the transaction that starts the pass on the record, before the record's token count is reset.
    void beginInTransaction();
    // After beginInTransaction: where the worker starts reading, 0 or at most the start of the first range it
    // gives again (keptBefore), in which case the worker has been told to carry on from there. Only a pass that
    // keeps the record's old ranges (`keepsRanges`) carries on.
    std::int64_t startFor(indexed_prefix::PrefixDigests& file, FileWorker& worker, bool keepsRanges);
    // The stored ranges that start before this offset stay as they are; 0 when the worker starts from the start.
    std::int64_t keptBefore() const { return m_keptBefore; }
    // Every piece of the file the pass reads, in order.
    void onBytes(std::int64_t offset, const char* data, std::int64_t size) {
        if (m_records) m_reading.onBytes(offset, data, size);
    }
    // The ranges kept before where the worker started.
    std::int64_t rangesBefore() const { return m_rangesBefore; }
    // Inside the pass's last transaction, after the worker closed: records what the ranges were built from.
    void endInTransaction(const FileWorker& worker);

private:
    Db& m_conn;
    RangeRepositoryManager& m_ranges;
    std::int64_t m_syncRecordId;
    std::int64_t m_fileDateMs;
    std::optional<IndexedPrefix> m_prefix;
    // Only a worker that can carry on records what it read.
    bool m_records = false;
    PrefixReading m_reading;
    std::int64_t m_rangesBefore = 0;
    std::int64_t m_keptBefore = 0;
};

}  // namespace mivra
